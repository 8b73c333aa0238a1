// The verification of a table family (VerifyTableFamily, verify.h): one
// Verifier walks the table's header, its blocks (verify_blocks.cpp), its
// records and BLOBs (verify_records.cpp) and its indexes and .VAL
// (verify_indexes.cpp) and collects the findings. For those files only.
#pragma once

#include "tutil/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "engine/text/codepage.h"
#include "tutil/blob_map.h"
#include "tutil/file_window.h"
#include "tutil/message_text.h"
#include "tutil/value_check.h"
#include "tutil/verify_table.h"

namespace kwt::tutil::verify_detail {

namespace vt = verifytable;

// The kinds of findings (the verification table's "Art").
constexpr char kHeaderKind[] = "Tabellenkopf";
constexpr char kChainKind[] = "Blockkette";
constexpr char kFreeKind[] = "Freiliste";
constexpr char kRecordKind[] = "Datensatz";
constexpr char kKeyKind[] = "Schlüsselfolge";
constexpr char kBlobKind[] = "BLOB";
constexpr char kBlobFileKind[] = "BLOB-Datei";
constexpr char kPrimaryKind[] = "Primärindex";
constexpr char kSecondaryKind[] = "Sekundärindex";
constexpr char kValKind[] = "Gültigkeitsprüfungen";

// Findings of one kind in one file listed one by one; the rest are counted
// in one closing finding (a table of garbage would give millions).
constexpr int kListed = 100;

constexpr uint64_t kMaxHeaderBytes = 0x10000;
constexpr size_t kRecordWindow = size_t(1) << 20;  // record pass: bytes per read
constexpr uint32_t kMaxBlockNo = 0xFFFF;            // block numbers are 16 bits

inline std::string Reason(const EDBEngineError& e) { return ReasonOf(e); }
inline std::string Reason(const std::string& what) { return ReasonOf(what); }

// "5", "5–9", "5, 7–9, 12 …" for sorted block numbers.
inline std::string Ranges(const std::vector<uint32_t>& v) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (shown == 8) return out + " …";
    out += (out.empty() ? "" : ", ") + std::to_string(v[i]) + (j > i ? "–" + std::to_string(v[j]) : "");
    ++shown;
    i = j + 1;
  }
  return out;
}

using Window = FileWindow;

// A block of the data chain.
struct ChainBlock {
  uint16_t no;
  int count;        // records that can be read (those past the end of the file left out)
  uint64_t before;  // records of the chain before it
};

class Verifier {
 public:
  Verifier(const std::string& path, const VerifyProgress& progress)
      : path_(path), name_(FilePart(path)), progress_(progress) {}

  VerifyResult Run();

 private:
  // ------------------------------------------------------------ findings

  void Add(const std::string& file, int64_t block, int64_t record, const char* kind, int severity, std::string text);

  VerifyResult Finish();

  void Progress(int p);

  // The field's name for messages, in UTF-8.
  std::string Label(int field) const;

  // ------------------------------------------------------------ header

  // Reads and decodes the header and opens the table with the engine (or,
  // when its blocks keep the engine from opening it, its header alone).
  // False when the header cannot be decoded: that is the one finding.
  bool OpenTable();

  void CheckHeader();

  // ------------------------------------------------------------ blocks

  BlockHeader Head(uint32_t no) const { return BlockHeader::Decode(heads_.data() + size_t(no - 1) * BlockHeader::kSize); }
  uint64_t Offset(uint32_t no) const { return h_.BlockOffset(uint16_t(no)); }
  Cipher DbCipher() const { return {h_.EncryptionKey(), false, h_.headerSize, bs_}; }
  bool PlausibleHead(const BlockHeader& b) const {
    return b.addDataSize >= -rs_ && (int(b.addDataSize) + rs_) % rs_ == 0;
  }

  // The block headers of the file, the chain, the free list, and the blocks
  // in neither.
  void WalkBlocks();

  void WalkChain();

  void WalkFreeList();

  // Blocks that belong to neither list. Those within the header's block
  // count are lost (their records no longer belong to the table); behind it
  // only those that hold records count, the rest is a tail of the file.
  void FindLostBlocks();

  void CheckCounts();

  // ------------------------------------------------------------ .MB

  void WalkBlobFile();

  // ------------------------------------------------------------ records

  void CheckRecords();

  void CheckKeyPair(const uint8_t* prev, const uint8_t* rec, uint16_t block, int64_t no);

  void CheckKeyOrderAcrossBlocks();

  void CheckRecord(const uint8_t* rec, uint16_t block, int64_t no);

  void CheckBlobRef(const FieldDesc& f, const uint8_t* p, uint16_t block, int64_t no, int field);

  void CheckAutoIncCounter();

  // ------------------------------------------------------------ indexes

  void CheckPrimaryIndex();

  size_t NonEmptyBlocks() const {
    return size_t(std::count_if(chain_.begin(), chain_.end(), [](const ChainBlock& c) { return c.count > 0; }));
  }

  void CheckSecondaryIndexes();

  static bool IsBlobFileName(const std::string& path);

  void CheckValFile();

  // ------------------------------------------------------------ state

  struct Omitted {
    int listed = 0;
    uint64_t count = 0;
    int severity = 0;
  };

  std::string path_, name_;
  VerifyProgress progress_;
  int lastProgress_ = -1;
  VerifyResult result_;
  std::map<std::pair<std::string, std::string>, Omitted> omitted_;
  bool chainDamaged_ = false;  // a finding of severity 2 about the chain or the free list

  File file_;
  uint64_t size_ = 0;
  Bytes raw_;
  TableHeader h_;
  TableFamily fam_;
  std::unique_ptr<Table> table_;       // the engine's open, when it succeeded
  std::unique_ptr<Table> headerOnly_;  // else its header alone
  Table* t_ = nullptr;
  std::string openProblem_;
  int rs_ = 0;
  uint64_t bs_ = 0;
  int capacity_ = 0;
  size_t kw_ = 0;

  uint32_t phys_ = 0;       // blocks the file holds (the last may be cut short)
  uint32_t withHeads_ = 0;  // blocks whose header lies in the file
  Bytes heads_;
  std::vector<uint8_t> owner_;  // 1: chain, 2: free list
  uint32_t beyondHeader_ = 0;   // highest block in use behind the header's block count
  std::vector<ChainBlock> chain_;
  uint64_t records_ = 0;

  std::vector<int> fields_;  // the fields whose values are checked
  bool keys_ = false;
  Bytes firstKeys_, lastKeys_;  // per chain block
  int64_t maxAutoInc_ = INT64_MIN;

  bool hasBlobFields_ = false;
  std::string mbName_;               // the .MB's name; empty when there is none
  std::unique_ptr<BlobMap> blobs_;   // its walk; null when it cannot be read
  std::string mbUnreadable_;         // why not
};

}  // namespace kwt::tutil::verify_detail
