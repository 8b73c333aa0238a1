// What the files of the secondary index code share (secondary_index.cpp:
// definitions and names; secondary_index_entries.cpp: the entries of a
// table's records, sorted; secondary_index_build.cpp: writing the files;
// secondary_index_verify.cpp: checking them): not for other callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/text/collation.h"

namespace kwt::secondary_detail {

constexpr uint32_t kMaxHeaderBytes = 0x10000;

// S and I fields of an X record: big-endian with the sign bit flipped.
inline void PutShort(uint8_t* p, int v) { putBE16(p, uint16_t(uint16_t(v) ^ 0x8000)); }
inline void PutLong(uint8_t* p, uint32_t v) { putBE32(p, v ^ 0x80000000u); }
inline int GetShort(const uint8_t* p) { return int16_t(getBE16(p) ^ 0x8000); }

// ---- definitions and names (secondary_index.cpp)

// The extension of a file name without the dot, upper-cased ("XG0").
std::string ExtensionOf(const std::string& path);

// A field name for messages: UTF-8 when the code page allows, else as stored.
std::string FieldLabel(const Table& t, const std::string& stored);

std::string IndexLabel(const SecondaryIndexDef& def);

// Raise kInvalidParam for a definition that does not fit the table,
// kCorruptIndex for an X file that cannot be read as one.
[[noreturn]] void Invalid(const Table& t, const SecondaryIndexDef& def, const std::string& what);
[[noreturn]] void CorruptX(const std::string& xPath, const std::string& what);

// What any index over `t` needs of `def`.
void Validate(const Table& t, const SecondaryIndexDef& def);

// What the files of `def` need of the table's level.
void ValidateForFiles(const Table& t, const SecondaryIndexDef& def, bool composite);

// ---- the entries of a table's records (secondary_index_entries.cpp)

// The record layout of the X file of `def`; `orderOnly` leaves out the
// trailing Blk Num / Tup No / Tup Offset fields (the key of IndexOrder).
struct Layout {
  struct Copy {
    int from;   // offset in the table record
    int to;     // offset in the X record
    int width;
    bool upper;  // case-insensitive Alpha: stored upper-cased
  };
  std::vector<FieldDesc> fields;  // X fields with their offsets
  std::vector<KeyPart> parts;     // the key fields of the X file
  std::vector<Copy> copies;
  int nsec = 0;
  int keyFields = 0;
  int keyWidth = 0;
  int recordSize = 0;
  int blkNum = -1, tupNo = -1, tupOffset = -1;  // offsets of the trailing fields, -1 = none
  int blkNumField = -1;
};

Layout MakeLayout(const Table& t, const SecondaryIndexDef& def, bool orderOnly);

// The table's collator; for a sort order the engine does not know, byte
// order serves as long as no Alpha field is part of the key.
std::shared_ptr<const KeyCollator> CollatorFor(const Table& t, const std::vector<KeyPart>& parts);

// The records of `t` in the X layout `l`, in table order, and their sort
// permutation (equal keys in table order).
struct Entries {
  Layout l;
  std::shared_ptr<const KeyCollator> c;
  Bytes raw;                    // recordSize bytes per record, in table order
  std::vector<uint32_t> order;  // the sorted order of `raw`
  uint32_t n = 0;
  // The i-th record in sorted order.
  const uint8_t* Rec(uint32_t i) const { return raw.data() + size_t(order[i]) * size_t(l.recordSize); }
};

// The entry of record `rec` (table record size `tableRs`) in the X layout
// `l`, written to `x`: the record at place `r` of block `no`, table position
// `pos` (0-based).
inline void PutEntry(const Layout& l, const KeyCollator& c, const uint8_t* rec, uint8_t* x, uint16_t no, uint32_t pos,
                     int r, int tableRs) {
  for (const Layout::Copy& cp : l.copies) {
    if (cp.upper) {
      const std::string u = c.Upper({reinterpret_cast<const char*>(rec + cp.from), size_t(cp.width)});
      std::memcpy(x + cp.to, u.data(), size_t(cp.width));
    } else if (cp.width == 4) {
      std::memcpy(x + cp.to, rec + cp.from, 4);  // the common widths copied inline
    } else if (cp.width == 8) {
      std::memcpy(x + cp.to, rec + cp.from, 8);
    } else if (cp.width == 2) {
      std::memcpy(x + cp.to, rec + cp.from, 2);
    } else {
      std::memcpy(x + cp.to, rec + cp.from, size_t(cp.width));
    }
  }
  if (l.blkNum >= 0) PutShort(x + l.blkNum, no);
  if (l.tupNo >= 0) PutLong(x + l.tupNo, pos + 1);
  if (l.tupOffset >= 0) PutShort(x + l.tupOffset, r * tableRs);
}

// Raises kTableFull for a block number that an X record cannot hold.
void CheckBlockNumber(const std::string& path, const Layout& l, uint16_t no);

// Calls fn(record, block number, position in the table, place in the
// block) for every record of `t` in table order and returns how many there
// were; raises kCorruptData when the blocks hold more records than the
// header counts.
template <class Fn>
uint32_t ForEachRecord(Table& t, const Layout& l, Fn&& fn) {
  t.ReadWholeChain();  // the count must be the chain's
  const uint32_t n = t.RecordCount();
  const size_t tableRs = size_t(t.Header().recordSize);
  uint32_t pos = 0;
  for (int b = 0; b < t.BlockCount(); ++b) {
    const int count = t.BlockRecords(b);
    if (count == 0) continue;
    const uint16_t no = t.BlockNumber(b);
    CheckBlockNumber(t.Path(), l, no);
    // The records of a block lie side by side.
    const uint8_t* recs = t.Record({b, 0});
    for (int r = 0; r < count; ++r, ++pos) {
      if (pos >= n) RaiseEngine(dbierr::kCorruptData, "Datei: " + t.Path() + " (Satzanzahl stimmt nicht)");
      fn(recs + size_t(r) * tableRs, no, pos, r);
    }
  }
  return pos;
}

// The entries of every record of `t` in the layout `l`, in table order.
void Gather(Table& t, const Layout& l, const KeyCollator& c, Bytes& out);

// Whether NormalizeKey would leave the key of `rec` as it is, for parts
// that are neither descending nor case-insensitive: every Alpha value has
// only zeros after its end.
bool KeyIsNormal(const std::vector<KeyPart>& parts, const uint8_t* rec);

// What a gatherer learned of the keys as it wrote them: whether all are
// their own normalized form, and how many leading key bytes all share.
struct KnownKeys {
  bool normal = true;
  size_t shared = 0;
};

// The permutation that sorts the `n` records of `recs` (rs bytes each) by
// `parts`, equal keys in their given order. `overwrite` allows the key bytes
// of `recs` to be replaced by their normalized form.
std::vector<uint32_t> SortPositions(const KeyCollator& c, const std::vector<KeyPart>& parts, Bytes& recs, size_t rs,
                                    uint32_t n, bool overwrite, const KnownKeys* known = nullptr);

// The entries of `def` over `t`, sorted.
Entries Collect(Table& t, const SecondaryIndexDef& def);

// Index (0-based) of the first entry whose secondary fields equal those of
// the entry before it; -1 when all differ.
int64_t FirstDuplicate(const Entries& e);

}  // namespace kwt::secondary_detail
