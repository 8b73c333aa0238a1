#include "engine/paradox/secondary_index.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>

#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "engine/paradox/key_compare.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/io/file_io.h"
#include "engine/paradox/primary_index.h"
#include "engine/text/sort_order.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "engine/io/temp_file.h"

namespace kwt {

namespace {

constexpr const char* kBlkNum = "Blk Num";
constexpr const char* kTupNo = "Tup No";
constexpr const char* kTupOffset = "Tup Offset";
constexpr int kMaxShort = 32767;     // largest value of an S field
constexpr uint32_t kMaxHeaderBytes = 0x10000;

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a file name without the dot, upper-cased ("XG0").
std::string ExtensionOf(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : Upper(name.substr(dot + 1));
}


void PutShort(uint8_t* p, int v) { putBE16(p, uint16_t(uint16_t(v) ^ 0x8000)); }
void PutLong(uint8_t* p, uint32_t v) { putBE32(p, v ^ 0x80000000u); }
int GetShort(const uint8_t* p) { return int16_t(getBE16(p) ^ 0x8000); }

FieldDesc MakeField(const char* name, PxType type, uint8_t size) {
  FieldDesc f;
  f.name = name;
  f.type = type;
  f.size = size;
  f.width = FieldWidth(type, size);
  return f;
}

// A field name for messages: UTF-8 when the code page allows, else as stored.
std::string FieldLabel(const Table& t, const std::string& stored) {
  try {
    return t.Cp().ToUtf8(stored);
  } catch (const EDBEngineError&) {
    return stored;
  }
}

std::string IndexLabel(const SecondaryIndexDef& def) { return "Index '" + def.name + "'"; }

[[noreturn]] void Invalid(const Table& t, const SecondaryIndexDef& def, const std::string& what) {
  RaiseEngine(dbierr::kInvalidParam, "Datei: " + t.Path() + " (" + IndexLabel(def) + ": " + what + ")");
}

[[noreturn]] void CorruptX(const std::string& xPath, const std::string& what) {
  RaiseEngine(dbierr::kCorruptIndex, "Datei: " + xPath + " (" + what + ")");
}

// What any index over `t` needs of `def`.
void Validate(const Table& t, const SecondaryIndexDef& def) {
  const auto& fields = t.Fields();
  if (def.fields.empty()) Invalid(t, def, "keine Felder angegeben");
  for (size_t i = 0; i < def.fields.size(); ++i) {
    const int f = def.fields[i];
    if (f < 0 || f >= int(fields.size())) Invalid(t, def, "Feldnummer " + std::to_string(f + 1) + " gibt es nicht");
    const FieldDesc& fd = fields[size_t(f)];
    if (IsBlobType(fd.type))
      Invalid(t, def, "das BLOB-Feld '" + FieldLabel(t, fd.name) + "' kann nicht indiziert werden");
    for (size_t j = 0; j < i; ++j)
      if (def.fields[j] == f) Invalid(t, def, "Feld '" + FieldLabel(t, fd.name) + "' mehrfach angegeben");
  }
  if (!def.descending.empty() && def.descending.size() != def.fields.size())
    Invalid(t, def, "die Liste der absteigenden Felder passt nicht zu den Feldern");
  if (def.maintained && t.KeyFieldCount() == 0)
    Invalid(t, def, "gewartete Sekundärindizes setzen einen Primärschlüssel voraus");
}

// What the files of `def` need of the table's level.
void ValidateForFiles(const Table& t, const SecondaryIndexDef& def, bool composite) {
  const int level = t.Header().Level();
  if (level < 4 && (composite || def.unique))
    Invalid(t, def, "zusammengesetzte, benannte, eindeutige und von Groß-/Kleinschreibung unabhängige "
                    "Indizes gibt es erst ab Tabellenstufe 4");
  bool anyDesc = false;
  for (size_t i = 0; i < def.fields.size(); ++i) anyDesc |= def.Descending(i);
  if (anyDesc && level < 7) Invalid(t, def, "absteigende Indizes gibt es erst ab Tabellenstufe 7");
  if (composite && def.name.empty()) Invalid(t, def, "der Index braucht einen Namen");
  const size_t xFields = def.fields.size() + (def.maintained ? size_t(t.KeyFieldCount()) + 1 : 3);
  if (xFields > 255) Invalid(t, def, "zu viele Felder");
}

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

Layout MakeLayout(const Table& t, const SecondaryIndexDef& def, bool orderOnly) {
  const auto& tf = t.Fields();
  Layout l;
  const auto add = [&l](FieldDesc f) {
    f.offset = l.recordSize;
    l.recordSize += f.width;
    l.fields.push_back(std::move(f));
    return l.fields.back().offset;
  };
  const auto copy = [&](const FieldDesc& src, bool upper) {
    const int to = add(src);
    l.copies.push_back({src.offset, to, src.width, upper});
  };
  for (int f : def.fields) {
    const FieldDesc& src = tf[size_t(f)];
    copy(src, def.caseInsensitive && src.type == PxType::Alpha);
  }
  l.nsec = int(def.fields.size());
  if (def.maintained) {
    for (int i = 0; i < t.KeyFieldCount(); ++i) copy(tf[size_t(i)], false);
    l.keyFields = int(l.fields.size());
    if (!orderOnly) {
      l.blkNumField = int(l.fields.size());
      l.blkNum = add(MakeField(kBlkNum, PxType::Short, 2));
    }
  } else if (!orderOnly) {
    l.tupNo = add(MakeField(kTupNo, PxType::Long, 4));
    l.blkNumField = int(l.fields.size());
    l.blkNum = add(MakeField(kBlkNum, PxType::Short, 2));
    l.tupOffset = add(MakeField(kTupOffset, PxType::Short, 2));
    l.keyFields = l.nsec + 2;
  } else {
    l.keyFields = l.nsec;
  }
  for (int i = 0; i < l.keyFields; ++i) {
    KeyPart p{l.fields[size_t(i)]};
    if (i < l.nsec) {
      p.descending = def.Descending(size_t(i));
      p.caseInsensitive = def.caseInsensitive && p.field.type == PxType::Alpha;
    }
    l.parts.push_back(p);
    l.keyWidth += p.field.width;
  }
  return l;
}

// The table's collator; for a sort order the engine does not know, byte
// order serves as long as no Alpha field is part of the key.
std::shared_ptr<const KeyCollator> CollatorFor(const Table& t, const std::vector<KeyPart>& parts) {
  try {
    return KeyCollator::For(t.Driver(), t.CodepageNumber());
  } catch (const EDBEngineError& e) {
    if (e.Code() != dbierr::kUnknownSortOrder) throw;
    for (const KeyPart& p : parts)
      if (p.field.type == PxType::Alpha) throw;
    return KeyCollator::For(*DriverByName("ascii"), 437);
  }
}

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

void CheckBlockNumber(const std::string& path, const Layout& l, uint16_t no) {
  if (l.blkNum >= 0 && no > kMaxShort)
    RaiseEngine(dbierr::kTableFull,
                "Datei: " + path + " (Blocknummer " + std::to_string(no) + " zu groß für einen Sekundärindex)");
}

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

void Gather(Table& t, const Layout& l, const KeyCollator& c, Bytes& out) {
  t.ReadWholeChain();  // the count must be the chain's
  const uint32_t n = t.RecordCount();
  const size_t rs = size_t(l.recordSize);
  out.assign(size_t(n) * rs, 0);
  const int tableRs = t.Header().recordSize;
  const uint32_t walked = ForEachRecord(t, l, [&](const uint8_t* rec, uint16_t no, uint32_t pos, int r) {
    PutEntry(l, c, rec, out.data() + size_t(pos) * rs, no, pos, r, tableRs);
  });
  if (walked != n) RaiseEngine(dbierr::kCorruptData, "Datei: " + t.Path() + " (Satzanzahl stimmt nicht)");
}

// Under a byte order the key parts of a record can be turned into bytes
// whose plain comparison is the order of CompareKeys: Alpha values end at
// their first NUL (zeros after it), case-insensitive parts upper-cased as the
// collator compares them, descending parts inverted. Writes the key of `rec`
// (the parts lie at the start of the record) to `out`.
void NormalizeKey(const KeyCollator& c, const std::vector<KeyPart>& parts, const uint8_t* rec, uint8_t* out) {
  for (const KeyPart& p : parts) {
    const size_t w = size_t(p.field.width);
    const uint8_t* src = rec + p.field.offset;
    uint8_t* dst = out + p.field.offset;
    if (p.field.type == PxType::Alpha) {
      const void* nul = std::memchr(src, 0, w);
      const size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - src) : w;
      if (p.caseInsensitive) {
        const std::string u = c.Upper({reinterpret_cast<const char*>(src), len});
        std::memcpy(dst, u.data(), len);
      } else {
        std::memmove(dst, src, len);
      }
      std::memset(dst + len, 0, w - len);
    } else {
      std::memmove(dst, src, w);
    }
    if (p.descending)
      for (size_t i = 0; i < w; ++i) dst[i] = uint8_t(~dst[i]);
  }
}

// Whether NormalizeKey would leave the key of `rec` as it is, for parts
// that are neither descending nor case-insensitive: every Alpha value has
// only zeros after its end.
bool KeyIsNormal(const std::vector<KeyPart>& parts, const uint8_t* rec) {
  static const uint8_t zeros[256] = {};
  for (const KeyPart& p : parts) {
    if (p.field.type != PxType::Alpha) continue;
    const uint8_t* src = rec + p.field.offset;
    const size_t w = size_t(p.field.width);
    const void* nul = std::memchr(src, 0, w);
    if (!nul) continue;
    const size_t tail = size_t(src + w - static_cast<const uint8_t*>(nul));
    if (tail > sizeof zeros || std::memcmp(nul, zeros, tail) != 0) return false;
  }
  return true;
}

// Sorting by normalized keys: an entry carries the 8 key bytes that follow
// the prefix all keys share, as a number that compares like those bytes.
// A stable radix sort by that number keeps entries equal in it in table
// order; runs of them are then sorted by the rest of their keys.
struct SortItem {
  uint64_t key;
  uint32_t pos;
};

uint64_t LoadBE(const uint8_t* p, size_t avail) {
  if (avail >= 8) return getBE64(p);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < avail ? p[i] : 0);
  return v;
}

// Sorts the `n` items at `a` stably by the low `bytes` bytes of their keys
// (the bytes above are equal), using `tmp` (room for `n`) as scratch. Large
// ranges are split by their highest byte first, until the parts fit in the
// cache; those are sorted least significant byte first.
void RadixSort(SortItem* a, SortItem* tmp, size_t n, int bytes) {
  if (n < 2 || bytes == 0) return;
  if (n <= 32) {
    for (size_t i = 1; i < n; ++i) {
      const SortItem v = a[i];
      size_t j = i;
      for (; j > 0 && a[j - 1].key > v.key; --j) a[j] = a[j - 1];
      a[j] = v;
    }
    return;
  }
  constexpr size_t kInCache = size_t(1) << 15;  // items: 512 KiB
  if (n > kInCache) {
    const int d = bytes - 1;
    size_t next[256] = {};
    for (size_t i = 0; i < n; ++i) ++next[(a[i].key >> (8 * d)) & 0xFF];
    if (next[(a[0].key >> (8 * d)) & 0xFF] == n) return RadixSort(a, tmp, n, d);
    size_t at = 0;
    size_t starts[257];
    for (int v = 0; v < 256; ++v) {
      starts[v] = at;
      at += next[v];
      next[v] = starts[v];
    }
    starts[256] = n;
    for (size_t i = 0; i < n; ++i) tmp[next[(a[i].key >> (8 * d)) & 0xFF]++] = a[i];
    for (int v = 0; v < 256; ++v) {
      const size_t from = starts[v], len = starts[v + 1] - starts[v];
      if (len == 0) continue;
      RadixSort(tmp + from, a + from, len, d);
      std::memcpy(a + from, tmp + from, len * sizeof(SortItem));
    }
    return;
  }
  size_t counts[8][256] = {};
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < bytes; ++d) ++counts[d][(a[i].key >> (8 * d)) & 0xFF];
  // Least significant byte first; a byte all keys share needs no pass.
  SortItem* from = a;
  SortItem* to = tmp;
  for (int d = 0; d < bytes; ++d) {
    if (counts[d][(from[0].key >> (8 * d)) & 0xFF] == n) continue;
    size_t next[256];
    size_t at = 0;
    for (int v = 0; v < 256; ++v) {
      next[v] = at;
      at += counts[d][v];
    }
    for (size_t i = 0; i < n; ++i) to[next[(from[i].key >> (8 * d)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, n * sizeof(SortItem));
}

// What a gatherer learned of the keys as it wrote them: whether all are
// their own normalized form, and how many leading key bytes all share.
struct KnownKeys {
  bool normal = true;
  size_t shared = 0;
};

// `shared`: the count of leading key bytes all keys share when known, else
// SIZE_MAX.
std::vector<uint32_t> SortNormalized(const uint8_t* keys, size_t stride, size_t kw, uint32_t n,
                                     size_t shared = SIZE_MAX) {
  // The prefix every key shares decides nothing.
  size_t skip = n ? std::min(kw, shared) : 0;
  for (uint32_t i = 1; i < n && skip > 0 && shared == SIZE_MAX; ++i) {
    const uint8_t* a = keys;
    const uint8_t* b = keys + size_t(i) * stride;
    if (std::memcmp(a, b, skip) == 0) continue;
    size_t j = 0;
    while (j < skip && a[j] == b[j]) ++j;
    skip = j;
  }
  const size_t avail = kw - skip;
  const size_t restAt = skip + std::min<size_t>(avail, 8);
  const size_t rest = kw - restAt;
  std::vector<SortItem> items(n), spare(n);
  for (uint32_t i = 0; i < n; ++i) items[i] = {LoadBE(keys + size_t(i) * stride + skip, avail), i};
  RadixSort(items.data(), spare.data(), n, 8);
  SortItem* from = items.data();
  if (rest) {
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && from[j].key == from[i].key) ++j;
      if (j - i > 1)
        std::sort(from + i, from + j, [&](const SortItem& x, const SortItem& y) {
          const int r = std::memcmp(keys + size_t(x.pos) * stride + restAt, keys + size_t(y.pos) * stride + restAt, rest);
          return r != 0 ? r < 0 : x.pos < y.pos;
        });
      i = j;
    }
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = from[i].pos;
  return order;
}

// The permutation that sorts the `n` records of `recs` (rs bytes each) by
// `parts`, equal keys in their given order. `overwrite` allows the key bytes
// of `recs` to be replaced by their normalized form.
std::vector<uint32_t> SortPositions(const KeyCollator& c, const std::vector<KeyPart>& parts, Bytes& recs, size_t rs,
                                    uint32_t n, bool overwrite, const KnownKeys* known = nullptr) {
  if (c.ByteOrder()) {
    size_t kw = 0;
    for (const KeyPart& p : parts) kw = std::max(kw, size_t(p.field.offset + p.field.width));
    Bytes own;
    uint8_t* keys = recs.data();
    size_t stride = rs;
    if (!overwrite) {
      // Keys that are their own normalized form (what writers usually
      // store: zeros after the text) are sorted where they are.
      bool normal = true;
      for (const KeyPart& p : parts) normal = normal && !p.descending && !p.caseInsensitive;
      if (known) {
        normal = normal && known->normal;
        if (normal) return SortNormalized(recs.data(), rs, kw, n, known->shared);
      }
      for (uint32_t i = 0; normal && i < n; ++i) normal = KeyIsNormal(parts, recs.data() + size_t(i) * rs);
      if (normal) return SortNormalized(recs.data(), rs, kw, n);
      own.resize(size_t(n) * kw);
      keys = own.data();
      stride = kw;
    }
    for (uint32_t i = 0; i < n; ++i) NormalizeKey(c, parts, recs.data() + size_t(i) * rs, keys + size_t(i) * stride);
    return SortNormalized(keys, stride, kw, n);
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* base = recs.data();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int r = CompareKeys(c, parts, base + size_t(a) * rs, base + size_t(b) * rs);
    return r != 0 ? r < 0 : a < b;
  });
  return order;
}

Entries Collect(Table& t, const SecondaryIndexDef& def) {
  Entries e;
  e.l = MakeLayout(t, def, false);
  e.c = CollatorFor(t, e.l.parts);
  Gather(t, e.l, *e.c, e.raw);
  e.n = t.RecordCount();
  e.order = SortPositions(*e.c, e.l.parts, e.raw, size_t(e.l.recordSize), e.n, false);
  return e;
}

// Index (0-based) of the first entry whose secondary fields equal those of
// the entry before it; -1 when all differ.
int64_t FirstDuplicate(const Entries& e) {
  const std::span<const KeyPart> sec(e.l.parts.data(), size_t(e.l.nsec));
  for (uint32_t i = 1; i < e.n; ++i)
    if (CompareKeys(*e.c, sec, e.Rec(i - 1), e.Rec(i)) == 0) return int64_t(i);
  return -1;
}

}  // namespace

std::vector<uint32_t> RepeatedIndexValues(Table& t, const SecondaryIndexDef& def) {
  const Entries e = Collect(t, def);
  const std::span<const KeyPart> sec(e.l.parts.data(), size_t(e.l.nsec));
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i < e.n; ++i)
    if (CompareKeys(*e.c, sec, e.Rec(i - 1), e.Rec(i)) == 0) out.push_back(e.order[i]);
  return out;
}

namespace {

// Byte 0x2D of a new X file: one more than the file it replaces, else the
// table's; never below 2 (an index whose count is below 2 is ignored).
uint8_t NextChangeCount(const std::string& xPath, uint8_t tableCount) {
  int v = tableCount;
  try {
    if (FileExists(xPath)) {
      File f(xPath, File::Mode::ReadOnly);
      uint8_t head[hdr::kChangeCount1 + 1] = {};
      if (f.Size() >= sizeof head) {
        f.ReadExact(0, head);
        v = head[hdr::kChangeCount1] + 1;
      }
    }
  } catch (const EDBEngineError&) {
    // An unreadable old file: start from the table's count.
  }
  v &= 0xFF;
  return uint8_t(v < 2 ? 2 : v);
}

// The chain of an X file on disk: block numbers, record counts and records.
struct DiskX {
  TableHeader h;
  std::vector<uint16_t> blocks;
  std::vector<int> counts;
  Bytes recs;  // all records in chain order
  uint32_t n = 0;
};

// Reads the chain of the X file; returns a German problem description, empty when readable.
std::string ReadDiskX(const std::string& path, DiskX& d) {
  const std::string name = FilePart(path);
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
    f.ReadExact(0, head);
    d.h = DecodeHeader(head, size, path);
    const int rs = d.h.recordSize;
    const int capacity = d.h.RecordsPerBlock();
    std::vector<bool> seen(size_t(d.h.fileBlocks) + 1, false);
    Bytes block(size_t(d.h.BlockSize()));
    for (uint16_t no = d.h.firstBlock; no != 0;) {
      if (no > d.h.fileBlocks || seen[no])
        return "Indexdatei " + name + ": Blockkette bei Block " + std::to_string(no) + " unterbrochen";
      seen[no] = true;
      const uint64_t off = d.h.BlockOffset(no);
      if (off + BlockHeader::kSize > size) return "Indexdatei " + name + ": Block " + std::to_string(no) + " fehlt";
      std::memset(block.data(), 0, block.size());
      f.ReadSome(off, block);
      if (const uint32_t key = d.h.EncryptionKey()) crypt::DecodeBlock(key, no, block);
      const BlockHeader bh = BlockHeader::Decode(block.data());
      if (bh.addDataSize < -rs || (bh.addDataSize + rs) % rs != 0)
        return "Indexdatei " + name + ": ungültige Belegung in Block " + std::to_string(no);
      const int count = bh.RecordCount(rs);
      if (count > capacity || off + BlockHeader::kSize + uint64_t(count) * uint64_t(rs) > size)
        return "Indexdatei " + name + ": Block " + std::to_string(no) + " zu voll";
      d.blocks.push_back(no);
      d.counts.push_back(count);
      d.recs.insert(d.recs.end(), block.begin() + BlockHeader::kSize,
                    block.begin() + BlockHeader::kSize + size_t(count) * size_t(rs));
      d.n += uint32_t(count);
      no = bh.next;
    }
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + name + ": " + e.what();
  }
  return {};
}

}  // namespace

bool IsXFile(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return ext.size() == 3 && ext[0] == 'X';
}

// ------------------------------------------------------------ definitions

SecondaryIndexDef ReadSecondaryIndexDef(const Table& t, const std::string& xPath) {
  File f(xPath, File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
  f.ReadExact(0, head);
  const TableHeader h = DecodeHeader(head, size, xPath);
  const bool maintained = h.fileType == FileType::XMaintained || h.fileType == FileType::XgMaintained;
  const bool plain = h.fileType == FileType::XNonMaintained || h.fileType == FileType::XgNonMaintained;
  if (!maintained && !plain) CorruptX(xPath, "keine Sekundärindexdatei");
  const bool composite = h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained;
  const auto& tf = t.Fields();
  const int pk = t.KeyFieldCount();
  if (maintained && pk == 0) CorruptX(xPath, "gewarteter Index einer Tabelle ohne Primärschlüssel");
  const int keyFields = h.primaryKeyFields;
  const int nsec = maintained ? keyFields - pk : keyFields - 2;
  if (nsec < 1 || keyFields + 1 != h.numFields) CorruptX(xPath, "Anzahl der Schlüsselfelder passt nicht zur Tabelle");

  SecondaryIndexDef def;
  def.maintained = maintained;
  def.caseInsensitive = (h.optionBits & xopt::kCaseInsensitive) != 0;
  def.unique = (h.optionBits & xopt::kUnique) != 0;
  bool anyFlag = false;
  for (int i = 0; i < nsec; ++i) {
    int position;
    bool desc = false;
    if (!h.fieldNumbers.empty()) {
      const uint16_t v = uint16_t(h.fieldNumbers[size_t(i)]);
      position = v & 0x7FFF;
      desc = (v & 0x8000) != 0;
    } else {
      if (nsec != 1) CorruptX(xPath, "Felder des Index nicht angegeben");
      position = h.indexFieldNumber;
    }
    if (position < 1 || position > int(tf.size())) CorruptX(xPath, "Feldnummer außerhalb der Tabelle");
    def.fields.push_back(position - 1);
    def.descending.push_back(desc);
    anyFlag |= desc;
  }
  if (!anyFlag && (h.optionBits & xopt::kDescending)) def.descending.assign(def.fields.size(), true);

  // The fields of the X record must be those of the table.
  const auto sameField = [](const FieldDesc& a, const FieldDesc& b) { return a.type == b.type && a.size == b.size; };
  for (int i = 0; i < nsec; ++i)
    if (!sameField(h.fields[size_t(i)], tf[size_t(def.fields[size_t(i)])]))
      CorruptX(xPath, "Feld " + std::to_string(i + 1) + " passt nicht zur Tabelle");
  if (maintained) {
    for (int i = 0; i < pk; ++i)
      if (!sameField(h.fields[size_t(nsec + i)], tf[size_t(i)]))
        CorruptX(xPath, "Schlüsselfeld " + std::to_string(i + 1) + " passt nicht zur Tabelle");
    if (h.fields.back().type != PxType::Short) CorruptX(xPath, "Blocknummernfeld fehlt");
  } else {
    const size_t s = size_t(nsec);
    if (h.fields[s].type != PxType::Long || h.fields[s + 1].type != PxType::Short ||
        h.fields[s + 2].type != PxType::Short)
      CorruptX(xPath, "Satznummernfelder fehlen");
  }
  if (composite) {
    def.name = FieldLabel(t, h.indexName);
  } else {
    def.name = FieldLabel(t, tf[size_t(def.fields.front())].name);
  }
  return def;
}

bool NamedAfterField(const Table& t, const SecondaryIndexDef& def) {
  if (def.fields.size() != 1 || def.caseInsensitive) return false;
  if (def.name.empty()) return true;
  const int f = def.fields.front();
  if (f < 0 || f >= int(t.Fields().size())) return false;
  return Upper(def.name) == Upper(FieldLabel(t, t.Fields()[size_t(f)].name));
}

std::string YPathFor(const std::string& xPath) {
  const std::string name = FilePart(xPath);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return xPath;
  std::string ext = Upper(name.substr(dot + 1));
  ext[0] = 'Y';
  return CompanionPath(xPath, ext);
}

IndexPaths SecondaryIndexPaths(const Table& t, const SecondaryIndexDef& def) {
  if (NamedAfterField(t, def)) {
    static const char* digits = "0123456789ABCDEF";
    const int no = def.fields.front() + 1;
    const std::string nn{digits[(no >> 4) & 15], digits[no & 15]};
    return {CompanionPath(t.Path(), "X" + nn), CompanionPath(t.Path(), "Y" + nn)};
  }
  for (const char d : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    const std::string x = CompanionPath(t.Path(), std::string("XG") + d);
    const std::string y = CompanionPath(t.Path(), std::string("YG") + d);
    if (!FileExists(x) && !FileExists(y)) return {x, y};
  }
  Invalid(t, def, "alle Dateinamen für Sekundärindizes sind vergeben");
}

// ------------------------------------------------------------ building

namespace {

// Whether the files of `def` at `xPath` are those of a composite index
// (.XGn); raises when the definition or the name does not fit the table.
bool CheckIndexFiles(const Table& t, const SecondaryIndexDef& def, const std::string& xPath) {
  Validate(t, def);
  // The file name decides between .Xnn and .XGn, so that an existing index
  // keeps its kind when it is rebuilt.
  const std::string ext = ExtensionOf(xPath);
  bool composite = !NamedAfterField(t, def);
  if (ext.size() == 3 && ext.compare(0, 2, "XG") == 0) {
    composite = true;
  } else if (ext.size() == 3 && ext[0] == 'X') {
    if (composite || ext != ExtensionOf(SecondaryIndexPaths(t, def).x))
      Invalid(t, def, "der Dateiname " + FilePart(xPath) + " passt nicht zum Index");
  }
  ValidateForFiles(t, def, composite);
  return composite;
}

// The X and Y images of the sorted entries `e` of `def` over table `t`,
// whose header is `db` and which has a data block (`tableHasBlocks`).
IndexImages BuildImages(const Table& t, const TableHeader& db, bool tableHasBlocks, const SecondaryIndexDef& def,
                        bool composite, const std::string& xPath, const std::string& yPath, const Entries& e) {
  if (def.unique) {
    const int64_t dup = FirstDuplicate(e);
    if (dup >= 0)
      RaiseEngine(dbierr::kKeyViol, "Datei: " + t.Path() + " (" + IndexLabel(def) +
                                        " ist eindeutig, aber ein Wert kommt mehrfach vor)");
  }
  const Layout& l = e.l;

  TableHeader x;
  x.fileType = composite ? (def.maintained ? FileType::XgMaintained : FileType::XgNonMaintained)
                         : (def.maintained ? FileType::XMaintained : FileType::XNonMaintained);
  x.maxTableSize = db.maxTableSize;
  x.fileVersionId = db.fileVersionId;
  x.sortOrder = db.sortOrder;
  x.sortOrderName = db.extended ? db.sortOrderName : t.Driver().name;
  x.codePage = db.codePage;
  x.changeCount1 = NextChangeCount(xPath, db.changeCount1);
  x.changeCount2 = db.changeCount2;
  x.indexChangeCount = 0xFF;
  // The indexes of a protected table are protected with the table's key.
  x.encryption1 = x.encryption2 = db.EncryptionKey();
  x.indexFieldNumber = uint8_t(def.fields.front() + 1);
  x.primaryKeyFields = int16_t(l.keyFields);
  bool allDesc = true;
  for (size_t i = 0; i < def.fields.size(); ++i) allDesc &= def.Descending(i);
  x.optionBits = uint8_t((def.caseInsensitive ? xopt::kCaseInsensitive : 0) | (allDesc ? xopt::kDescending : 0) |
                         (def.unique ? xopt::kUnique : 0));
  x.fields = l.fields;
  x.tableName = FilePart(xPath);
  if (db.extended) {
    // Secondary fields by their position in the table (0x8000 = descending),
    // then the position of every other field in the X record itself.
    int highest = 0;
    for (size_t i = 0; i < l.fields.size(); ++i) {
      int v = int(i) + 1;
      if (i < size_t(l.nsec)) v = def.fields[i] + 1;
      highest = std::max(highest, v);
      x.fieldNumbers.push_back(int16_t(uint16_t(v | (i < size_t(l.nsec) && def.Descending(i) ? 0x8000 : 0))));
    }
    x.hiFieldId = uint16_t(highest + 1);
  }
  if (composite) x.indexName = t.Cp().FromUtf8(def.name);

  const int rs = l.recordSize;
  const int blockSize = x.BlockSize();
  const int capacity = (blockSize - BlockHeader::kSize) / rs;
  if (capacity < 1) Invalid(t, def, "Indexsatz zu lang für die Blockgröße");
  const bool emptyBlock = e.n == 0 && tableHasBlocks;
  const size_t blocks = emptyBlock ? 1 : (size_t(e.n) + size_t(capacity) - 1) / size_t(capacity);
  if (blocks > 0xFFFF)
    RaiseEngine(dbierr::kTableFull, "Datei: " + xPath + " (zu viele Blöcke für den Sekundärindex)");
  x.numRecords = e.n;
  x.usedBlocks = x.fileBlocks = uint16_t(blocks);
  x.firstBlock = blocks ? 1 : 0;
  x.lastBlock = uint16_t(blocks);

  IndexImages out;
  out.xPath = xPath;
  out.yPath = yPath;
  out.x = BuildHeader(x);
  const size_t headerSize = out.x.size();
  out.x.resize(headerSize + blocks * size_t(blockSize), 0);
  std::vector<IndexLeaf> leaves;
  leaves.reserve(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* p = out.x.data() + headerSize + b * size_t(blockSize);
    const size_t first = b * size_t(capacity);
    const int count = emptyBlock ? 0 : int(std::min(size_t(capacity), size_t(e.n) - first));
    BlockHeader{uint16_t(b + 1 < blocks ? b + 2 : 0), uint16_t(b), BlockHeader::AddDataSizeFor(count, rs)}.Encode(p);
    if (count == 0) continue;
    // The records in sorted order (read from all over the gathered ones:
    // ask for them a few ahead).
    for (int j = 0; j < count; ++j) {
      const uint32_t i = uint32_t(first) + uint32_t(j);
      if (i + 32 < e.n) {
        const uint8_t* ahead = e.Rec(i + 32);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + rs - 1);
      }
      std::memcpy(p + BlockHeader::kSize + size_t(j) * size_t(rs), e.Rec(i), size_t(rs));
    }
    leaves.push_back({p + BlockHeader::kSize, uint16_t(b + 1), uint16_t(count)});
  }
  // The Y file takes its keys from the plain X blocks; the X file is
  // encrypted once the Y file is built.

  TableHeader y;
  y.fileType = composite ? FileType::YgIndex : FileType::YIndex;
  y.maxTableSize = x.maxTableSize;
  y.fileVersionId = x.fileVersionId;
  y.sortOrder = x.sortOrder;
  y.tableName = FilePart(yPath);
  y.indexChangeCount = x.changeCount1;
  y.autoInc = 1;
  y.encryption1 = db.EncryptionKey();
  y.fields.assign(l.fields.begin(), l.fields.begin() + l.keyFields);
  out.y = BuildBTree(std::move(y), leaves, emptyBlock, "den Sekundärindex '" + def.name + "'");
  if (const uint32_t key = x.EncryptionKey()) crypt::EncodeFileImage(key, x, out.x);
  return out;
}

}  // namespace

IndexImages BuildSecondaryIndex(Table& t, const SecondaryIndexDef& def, const std::string& xPath,
                                const std::string& yPath) {
  const bool composite = CheckIndexFiles(t, def, xPath);
  const Entries e = Collect(t, def);
  return BuildImages(t, t.Header(), t.BlockCount() > 0, def, composite, xPath, yPath, e);
}

struct SecondaryEntryCollector::State {
  SecondaryIndexDef def;
  std::string path;  // of the table, for messages
  int tableRs = 0;
  uint32_t expected = 0;
  Entries e;
  // Under a byte order without descending or case-insensitive parts, what
  // the sort would otherwise find out in passes of its own over the
  // entries, learned while each one is still in the cache.
  bool track = false;
  KnownKeys known;
};

SecondaryEntryCollector::SecondaryEntryCollector(const Table& t, const SecondaryIndexDef& def, uint32_t records)
    : s_(std::make_unique<State>()) {
  Validate(t, def);
  s_->def = def;
  s_->path = t.Path();
  s_->tableRs = t.Header().recordSize;
  s_->expected = records;
  Entries& e = s_->e;
  e.l = MakeLayout(t, def, false);
  e.c = CollatorFor(t, e.l.parts);
  e.raw.assign(size_t(records) * size_t(e.l.recordSize), 0);
  s_->track = e.c->ByteOrder();
  for (const KeyPart& p : e.l.parts) {
    s_->track = s_->track && !p.descending && !p.caseInsensitive;
    s_->known.shared = std::max(s_->known.shared, size_t(p.field.offset + p.field.width));
  }
}

SecondaryEntryCollector::~SecondaryEntryCollector() = default;

void SecondaryEntryCollector::Add(const uint8_t* recs, int count, uint16_t blockNo, int first) {
  Entries& e = s_->e;
  CheckBlockNumber(s_->path, e.l, blockNo);
  if (count < 0 || uint64_t(e.n) + uint64_t(count) > s_->expected)
    RaiseEngine(dbierr::kCorruptData, "Datei: " + s_->path + " (Satzanzahl stimmt nicht)");
  const size_t rs = size_t(e.l.recordSize);
  const int tableRs = s_->tableRs;
  const KeyCollator& c = *e.c;
  KnownKeys& known = s_->known;
  for (int r = 0; r < count; ++r, ++e.n) {
    uint8_t* x = e.raw.data() + size_t(e.n) * rs;
    PutEntry(e.l, c, recs + size_t(r) * size_t(tableRs), x, blockNo, e.n, first + r, tableRs);
    if (!s_->track) continue;
    if (known.normal) known.normal = KeyIsNormal(e.l.parts, x);
    const uint8_t* a = e.raw.data();
    if (known.shared > 0 && e.n > 0 && std::memcmp(a, x, known.shared) != 0) {
      size_t j = 0;
      while (j < known.shared && a[j] == x[j]) ++j;
      known.shared = j;
    }
  }
}

IndexImages BuildSecondaryIndex(const Table& t, const TableHeader& written, SecondaryEntryCollector&& entries,
                                const std::string& xPath, const std::string& yPath) {
  SecondaryEntryCollector::State& s = *entries.s_;
  Entries& e = s.e;
  if (e.n != s.expected || e.n != written.numRecords)
    RaiseEngine(dbierr::kCorruptData, "Datei: " + t.Path() + " (Satzanzahl stimmt nicht)");
  const bool composite = CheckIndexFiles(t, s.def, xPath);
  e.order = SortPositions(*e.c, e.l.parts, e.raw, size_t(e.l.recordSize), e.n, false, s.track ? &s.known : nullptr);
  return BuildImages(t, written, written.firstBlock != 0, s.def, composite, xPath, yPath, e);
}

void WriteSecondaryIndex(const IndexImages& images) {
  ReplaceFile(images.xPath, images.x);
  ReplaceFile(images.yPath, images.y);
}

void WriteSecondaryIndex(Table& t, const IndexImages& images) {
  t.ReplaceCompanion(images.xPath, images.x);
  t.ReplaceCompanion(images.yPath, images.y);
}

void RebuildSecondaryIndexes(Table& t, const std::function<void(int)>& progress, SecondaryKinds kinds) {
  if (progress) progress(0);
  if (t.ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + t.Path());
  t.Flush();
  // Every definition first: a damaged X file stops the rebuild before any
  // index has been replaced.
  std::vector<std::pair<std::string, SecondaryIndexDef>> defs;
  for (const std::string& path : t.SecondaryIndexFiles()) {
    if (!IsXFile(path)) continue;
    SecondaryIndexDef def = ReadSecondaryIndexDef(t, path);
    const bool wanted = kinds == SecondaryKinds::All ||
                        (kinds == SecondaryKinds::MaintainedOnly ? def.maintained : !def.maintained);
    if (wanted) defs.emplace_back(path, std::move(def));
  }
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string& xPath = defs[i].first;
    WriteSecondaryIndex(t, BuildSecondaryIndex(t, defs[i].second, xPath, YPathFor(xPath)));
    if (progress) progress(int((i + 1) * 100 / defs.size()));
  }
  t.Flush();
  if (defs.empty() && progress) progress(100);
}

bool RefreshSecondaryIndex(Table& t, const std::string& xPath) {
  if (t.ReadOnly()) return false;
  t.Flush();
  if (VerifySecondaryIndex(t, xPath, false).empty()) return false;
  // A damaged X file raises here instead of being overwritten.
  const SecondaryIndexDef def = ReadSecondaryIndexDef(t, xPath);
  WriteSecondaryIndex(t, BuildSecondaryIndex(t, def, xPath, YPathFor(xPath)));
  t.Flush();
  return true;
}

// ------------------------------------------------------------ checking

std::string VerifySecondaryIndex(Table& t, const std::string& xPath, bool compareBlockHints) {
  const std::string xName = FilePart(xPath);
  SecondaryIndexDef def;
  try {
    def = ReadSecondaryIndexDef(t, xPath);
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  const Entries e = Collect(t, def);
  const Layout& l = e.l;
  if (def.unique) {
    const int64_t dup = FirstDuplicate(e);
    if (dup >= 0)
      return "Indexdatei " + xName + ": der Index ist eindeutig, aber der Wert von Eintrag " + std::to_string(dup + 1) +
             " kommt mehrfach vor";
  }

  DiskX d;
  if (std::string problem = ReadDiskX(xPath, d); !problem.empty()) return problem;
  if (d.h.recordSize != l.recordSize) return "Indexdatei " + xName + ": Satzlänge passt nicht zum Index";
  if (d.h.numRecords != d.n)
    return "Indexdatei " + xName + ": der Kopf nennt " + std::to_string(d.h.numRecords) + " Einträge, die Blöcke halten " +
           std::to_string(d.n);
  if (d.n != e.n)
    return "Indexdatei " + xName + ": " + std::to_string(d.n) + " Einträge, die Tabelle hat " + std::to_string(e.n) +
           " Datensätze";
  const size_t rs = size_t(l.recordSize);
  for (uint32_t i = 0; i < e.n; ++i) {
    const uint8_t* have = d.recs.data() + size_t(i) * rs;
    const uint8_t* want = e.Rec(i);
    for (size_t f = 0; f < l.fields.size(); ++f) {
      if (def.maintained && int(f) == l.blkNumField && !compareBlockHints) continue;
      const FieldDesc& fd = l.fields[f];
      if (std::memcmp(have + fd.offset, want + fd.offset, size_t(fd.width)) == 0) continue;
      std::string text = "Indexdatei " + xName + ": Eintrag " + std::to_string(i + 1) + " weicht im Feld '" +
                         FieldLabel(t, fd.name) + "' von den Daten ab";
      if (int(f) == l.blkNumField)
        text += " (gespeichert Block " + std::to_string(GetShort(have + fd.offset)) + ", aktuell Block " +
                std::to_string(GetShort(want + fd.offset)) + ")";
      return text;
    }
  }

  // The Y file: one entry per non-empty X block, in chain order.
  const std::string yPath = YPathFor(xPath);
  const std::string yName = FilePart(yPath);
  if (!FileExists(yPath)) return "Baumdatei " + yName + " fehlt";
  std::vector<IndexEntry> leaves;
  try {
    leaves = ReadIndexLeaves(yPath);
  } catch (const EDBEngineError& ex) {
    return "Baumdatei " + yName + ": " + ex.what();
  }
  size_t leaf = 0, recStart = 0;
  for (size_t b = 0; b < d.blocks.size(); ++b) {
    const int count = d.counts[b];
    const size_t first = recStart;
    recStart += size_t(count);
    if (count == 0) continue;
    if (leaf >= leaves.size())
      return "Baumdatei " + yName + ": Block " + std::to_string(d.blocks[b]) + " der Indexdatei fehlt";
    const IndexEntry& le = leaves[leaf++];
    const std::string where = "Baumdatei " + yName + ": Verweis " + std::to_string(leaf);
    if (le.key.size() != size_t(l.keyWidth)) return "Baumdatei " + yName + ": Schlüssellänge passt nicht zum Index";
    if (le.child != d.blocks[b])
      return where + " zeigt auf Block " + std::to_string(le.child) + " statt " + std::to_string(d.blocks[b]);
    if (le.count != count)
      return where + " zählt " + std::to_string(le.count) + " Einträge statt " + std::to_string(count);
    if (std::memcmp(le.key.data(), d.recs.data() + first * rs, size_t(l.keyWidth)) != 0)
      return where + ": Schlüssel weicht vom ersten Eintrag des Blocks " + std::to_string(d.blocks[b]) + " ab";
  }
  if (leaf != leaves.size())
    return "Baumdatei " + yName + ": " + std::to_string(leaves.size()) + " Verweise, die Indexdatei hat " +
           std::to_string(leaf) + " belegte Blöcke";
  return {};
}

namespace {

// Two independent 64-bit hashes of an entry's bytes: their sums over all
// entries are the same for any order of the same entries.
struct EntrySums {
  uint64_t a = 0, b = 0;
  uint32_t n = 0;
  bool operator==(const EntrySums&) const = default;

  static uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
  }
  void Add(const uint8_t* p, size_t len) {
    uint64_t x = 0x9E3779B97F4A7C15ull ^ len, y = 0xD1B54A32D192ED03ull + len;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      x = Mix(x ^ w) + 0x632BE59BD9B4E019ull;
      y = Mix(y + w * 0x94D049BB133111EBull);
    }
    uint64_t w = 0;
    for (size_t k = 0; i < len; ++i, ++k) w |= uint64_t(p[i]) << (8 * k);
    a += Mix(x ^ w);
    b += Mix(y + w * 0x94D049BB133111EBull + 1);
    ++n;
  }
};

}  // namespace

std::string VerifySecondaryIndexStreaming(Table& t, const std::string& xPath, bool compareBlockHints) {
  const std::string xName = FilePart(xPath);
  SecondaryIndexDef def;
  try {
    def = ReadSecondaryIndexDef(t, xPath);
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  const Layout l = MakeLayout(t, def, false);
  const auto c = CollatorFor(t, l.parts);
  const size_t rs = size_t(l.recordSize);
  const std::span<const KeyPart> keyParts(l.parts);
  const std::span<const KeyPart> secParts(l.parts.data(), size_t(l.nsec));
  const bool skipHint = def.maintained && !compareBlockHints && l.blkNum >= 0;
  // Whatever differs: the regenerating check tells where.
  const auto precisely = [&]() -> std::string {
    std::string p = VerifySecondaryIndex(t, xPath, compareBlockHints);
    return p.empty() ? "Indexdatei " + xName + ": die Einträge weichen von den Daten ab" : p;
  };

  // The entries the records give.
  EntrySums want;
  {
    Bytes x(rs, 0);
    const int tableRs = t.Header().recordSize;
    ForEachRecord(t, l, [&](const uint8_t* rec, uint16_t no, uint32_t pos, int r) {
      PutEntry(l, *c, rec, x.data(), no, pos, r, tableRs);
      if (skipHint) std::memset(x.data() + l.blkNum, 0, 2);
      want.Add(x.data(), rs);
    });
  }

  // The X file, block by block along its chain.
  EntrySums have;
  std::vector<uint16_t> blocks;
  std::vector<int> counts;
  Bytes firstKeys;
  TableHeader h;
  try {
    File f(xPath, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
    f.ReadExact(0, head);
    h = DecodeHeader(head, size, xPath);
    if (h.recordSize != l.recordSize) return "Indexdatei " + xName + ": Satzlänge passt nicht zum Index";
    const int capacity = h.RecordsPerBlock();
    std::vector<bool> seen(size_t(h.fileBlocks) + 1, false);
    Bytes block(size_t(h.BlockSize()));
    Bytes prev(rs, 0);
    bool havePrev = false;
    for (uint16_t no = h.firstBlock; no != 0;) {
      if (no > h.fileBlocks || seen[no])
        return "Indexdatei " + xName + ": Blockkette bei Block " + std::to_string(no) + " unterbrochen";
      seen[no] = true;
      const uint64_t off = h.BlockOffset(no);
      if (off + BlockHeader::kSize > size) return "Indexdatei " + xName + ": Block " + std::to_string(no) + " fehlt";
      const size_t got = f.ReadSome(off, block);
      if (const uint32_t key = h.EncryptionKey()) crypt::DecodeBlock(key, no, block);
      const BlockHeader bh = BlockHeader::Decode(block.data());
      if (bh.addDataSize < -int(rs) || (bh.addDataSize + int(rs)) % int(rs) != 0)
        return "Indexdatei " + xName + ": ungültige Belegung in Block " + std::to_string(no);
      const int count = bh.RecordCount(int(rs));
      if (count > capacity || BlockHeader::kSize + size_t(count) * rs > got)
        return "Indexdatei " + xName + ": Block " + std::to_string(no) + " zu voll";
      blocks.push_back(no);
      counts.push_back(count);
      if (count > 0)
        firstKeys.insert(firstKeys.end(), block.begin() + BlockHeader::kSize,
                         block.begin() + BlockHeader::kSize + l.keyWidth);
      for (int i = 0; i < count; ++i) {
        uint8_t* e = block.data() + BlockHeader::kSize + size_t(i) * rs;
        if (havePrev) {
          if (CompareKeys(*c, keyParts, prev.data(), e) >= 0) return precisely();
          if (def.unique && CompareKeys(*c, secParts, prev.data(), e) == 0) return precisely();
        }
        std::memcpy(prev.data(), e, rs);
        havePrev = true;
        if (skipHint) std::memset(e + l.blkNum, 0, 2);
        have.Add(e, rs);
      }
      no = bh.next;
    }
  } catch (const EDBEngineError& e) {
    return "Indexdatei " + xName + ": " + e.what();
  }
  if (h.numRecords != have.n)
    return "Indexdatei " + xName + ": der Kopf nennt " + std::to_string(h.numRecords) + " Einträge, die Blöcke halten " +
           std::to_string(have.n);
  if (!(have == want)) return precisely();

  // The Y file: one entry per non-empty X block, in chain order.
  const std::string yPath = YPathFor(xPath);
  const std::string yName = FilePart(yPath);
  if (!FileExists(yPath)) return "Baumdatei " + yName + " fehlt";
  std::vector<IndexEntry> leaves;
  try {
    leaves = ReadIndexLeaves(yPath);
  } catch (const EDBEngineError& ex) {
    return "Baumdatei " + yName + ": " + ex.what();
  }
  size_t leaf = 0, filled = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (counts[b] == 0) continue;
    if (leaf >= leaves.size())
      return "Baumdatei " + yName + ": Block " + std::to_string(blocks[b]) + " der Indexdatei fehlt";
    const IndexEntry& le = leaves[leaf++];
    const std::string where = "Baumdatei " + yName + ": Verweis " + std::to_string(leaf);
    if (le.key.size() != size_t(l.keyWidth)) return "Baumdatei " + yName + ": Schlüssellänge passt nicht zum Index";
    if (le.child != blocks[b])
      return where + " zeigt auf Block " + std::to_string(le.child) + " statt " + std::to_string(blocks[b]);
    if (le.count != counts[b])
      return where + " zählt " + std::to_string(le.count) + " Einträge statt " + std::to_string(counts[b]);
    if (std::memcmp(le.key.data(), firstKeys.data() + filled * size_t(l.keyWidth), size_t(l.keyWidth)) != 0)
      return where + ": Schlüssel weicht vom ersten Eintrag des Blocks " + std::to_string(blocks[b]) + " ab";
    ++filled;
  }
  if (leaf != leaves.size())
    return "Baumdatei " + yName + ": " + std::to_string(leaves.size()) + " Verweise, die Indexdatei hat " +
           std::to_string(leaf) + " belegte Blöcke";
  return {};
}

// ------------------------------------------------------------ cursor order

std::vector<uint32_t> IndexOrder(Table& t, const SecondaryIndexDef& def) {
  Validate(t, def);
  const Layout l = MakeLayout(t, def, true);
  const auto c = CollatorFor(t, l.parts);
  Bytes keys;
  Gather(t, l, *c, keys);
  return SortPositions(*c, l.parts, keys, size_t(l.recordSize), t.RecordCount(), true);
}

}  // namespace kwt
