#include "tutil/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "engine/blob_file.h"
#include "engine/bytes.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/family.h"
#include "engine/passwords.h"
#include "engine/field_codec.h"
#include "engine/file_io.h"
#include "engine/primary_index.h"
#include "engine/secondary_index.h"
#include "engine/table.h"
#include "engine/table_crypt.h"
#include "engine/table_header.h"
#include "engine/val_file.h"
#include "tutil/verify_table.h"

namespace kwt::tutil {

int VerifyResult::ErrorLevel() const {
  int level = 0;
  for (const VerifyFinding& f : findings) level = std::max(level, f.severity);
  return level;
}

namespace {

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
constexpr size_t kBlobWindow = size_t(256) << 10;  // walk of the .MB
constexpr uint32_t kMaxBlockNo = 0xFFFF;            // block numbers are 16 bits
constexpr int64_t kLastDay = 3'652'059;             // 31 December 9999
constexpr int kBcdSureDigits = 15;                  // significant BCD digits a double carries for sure

// The reason an engine error gives after its file name ("Datei: x (why)"),
// else its detail line, else its message.
std::string Reason(const std::string& what) {
  std::string why = what;
  const size_t nl = why.find('\n');
  if (nl != std::string::npos) why = why.substr(nl + 1);
  const size_t nl2 = why.find('\n');
  if (nl2 != std::string::npos) why = why.substr(0, nl2);
  const size_t open = why.find(" (");
  if (why.rfind("Datei: ", 0) == 0) {
    if (open != std::string::npos && why.back() == ')') return why.substr(open + 2, why.size() - open - 3);
    // No reason of its own: the message of the code says it.
    return what.substr(0, what.find('\n'));
  }
  return why;
}
std::string Reason(const EDBEngineError& e) { return Reason(std::string(e.what())); }

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "5", "5–9", "5, 7–9, 12 …" for sorted block numbers.
std::string Ranges(const std::vector<uint32_t>& v) {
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

// How the bytes of a protected table's file are encrypted: the blocks of
// a .DB behind its header, or the whole .MB.
struct Cipher {
  uint32_t key = 0;  // 0: plain
  bool blob = false;
  uint64_t base = 0;  // .DB: header size
  uint64_t unit = 0;  // .DB: block size
};

// Positioned reads through a window of the file, so that neighbouring reads
// come without another system call. An encrypted file is read in whole
// blocks (chunks of the .MB) and decrypted.
class Window {
 public:
  Window(const File& f, uint64_t size, size_t window, Cipher cipher = {})
      : f_(f), size_(size), cap_(window), c_(cipher) {
    if (c_.key != 0 && c_.blob) c_.unit = crypt::kChunk;
  }
  // The bytes [off, off + n), valid until the next call; null when they do
  // not all lie in the file.
  const uint8_t* At(uint64_t off, size_t n) {
    if (off > size_ || n > size_ - off) return nullptr;
    if (len_ != 0 && off >= at_ && off + n <= at_ + len_) return buf_.data() + (off - at_);
    uint64_t from = off;
    size_t want = size_t(std::min<uint64_t>(std::max(cap_, n), size_ - off));
    if (c_.key != 0 && off >= c_.base) {
      from = c_.base + (off - c_.base) / c_.unit * c_.unit;
      const uint64_t end = std::min<uint64_t>(size_, c_.base + (off + want - c_.base + c_.unit - 1) / c_.unit * c_.unit);
      want = size_t(end - from);
    }
    if (buf_.size() < want) buf_.resize(want);
    len_ = f_.ReadSome(from, std::span<uint8_t>(buf_.data(), want));
    at_ = from;
    if (c_.key != 0 && off >= c_.base) {
      if (c_.blob) {
        crypt::DecodeBlobBytes(c_.key, std::span<uint8_t>(buf_.data(), len_));
      } else {
        for (size_t at = 0; at < len_; at += size_t(c_.unit))
          crypt::DecodeBlock(c_.key, uint32_t((from + at - c_.base) / c_.unit + 1),
                             std::span<uint8_t>(buf_.data() + at, std::min<size_t>(size_t(c_.unit), len_ - at)));
      }
    }
    if (len_ < n + (off - from)) {  // the file shrank meanwhile
      len_ = 0;
      return nullptr;
    }
    return buf_.data() + (off - from);
  }

 private:
  const File& f_;
  uint64_t size_;
  size_t cap_;
  Cipher c_;
  Bytes buf_;
  uint64_t at_ = 0;
  size_t len_ = 0;
};

// A block of the data chain.
struct ChainBlock {
  uint16_t no;
  int count;        // records that can be read (those past the end of the file left out)
  uint64_t before;  // records of the chain before it
};

// A block of the .MB found by walking it.
struct MbBlock {
  uint64_t offset;
  uint8_t type;
  uint16_t units;
  uint32_t length = 0;  // type 2: the stored length
  int32_t slots = -1;   // type 3: index into slotLengths_
};

// Slot entries of a sub-allocated block: the length of each slot's BLOB.
constexpr uint16_t kSlotFree = 0;
constexpr uint16_t kSlotInvalid = 0xFFFF;
using SlotLengths = std::array<uint16_t, mb::kSlots>;

class Verifier {
 public:
  Verifier(const std::string& path, const VerifyProgress& progress)
      : path_(path), name_(FilePart(path)), progress_(progress) {}

  VerifyResult Run() {
    const NoAtimeReads noAtime;
    Progress(0);
    if (!OpenTable()) return Finish();
    fam_ = FindFamily(path_);
    CheckHeader();
    WalkBlocks();
    CheckCounts();
    Progress(3);
    WalkBlobFile();
    Progress(6);
    CheckRecords();
    CheckKeyOrderAcrossBlocks();
    CheckAutoIncCounter();
    if (!openProblem_.empty() && !chainDamaged_)
      Add(name_, 0, 0, kChainKind, vt::kDamaged, "die Tabelle lässt sich nicht öffnen: " + openProblem_);
    Progress(60);
    CheckPrimaryIndex();
    Progress(65);
    CheckSecondaryIndexes();
    CheckValFile();
    return Finish();
  }

 private:
  // ------------------------------------------------------------ findings

  void Add(const std::string& file, int64_t block, int64_t record, const char* kind, int severity, std::string text) {
    Omitted& o = omitted_[{file, kind}];
    if (o.listed >= kListed) {
      ++o.count;
      o.severity = std::max(o.severity, severity);
      return;
    }
    ++o.listed;
    if (severity == vt::kDamaged && (std::strcmp(kind, kChainKind) == 0 || std::strcmp(kind, kFreeKind) == 0))
      chainDamaged_ = true;
    result_.findings.push_back({file, int32_t(std::clamp<int64_t>(block, 0, INT32_MAX)),
                                std::clamp<int64_t>(record, 0, INT32_MAX), kind, severity, std::move(text)});
  }

  VerifyResult Finish() {
    for (const auto& [key, o] : omitted_)
      if (o.count > 0)
        result_.findings.push_back({key.first, 0, 0, key.second, o.severity,
                                    "weitere " + Count(o.count, "Befund", "Befunde") +
                                        " dieser Art, nicht einzeln aufgeführt"});
    Progress(100);
    return std::move(result_);
  }

  void Progress(int p) {
    if (progress_ && p > lastProgress_) {
      lastProgress_ = p;
      progress_(p);
    }
  }

  // The field's name for messages, in UTF-8.
  std::string Label(int field) const {
    const std::string& stored = h_.fields[size_t(field)].name;
    std::string name;
    try {
      name = t_ ? t_->Cp().ToUtf8(stored) : stored;
    } catch (const EDBEngineError&) {
      name = "Nr. " + std::to_string(field + 1);
    }
    return "Feld '" + name + "'";
  }

  // ------------------------------------------------------------ header

  // Reads and decodes the header and opens the table with the engine (or,
  // when its blocks keep the engine from opening it, its header alone).
  // False when the header cannot be decoded: that is the one finding.
  bool OpenTable() {
    file_ = File(path_, File::Mode::ReadOnly);
    if (!file_.TryLock(File::LockKind::Shared, lockrange::kOpen, lockrange::kLen))
      RaiseEngine(dbierr::kLocked, "Datei: " + path_ + " (exklusiv geöffnet)");
    size_ = file_.Size();
    raw_.assign(size_t(std::min<uint64_t>(size_, kMaxHeaderBytes)), 0);
    file_.ReadExact(0, raw_);
    try {
      h_ = DecodeHeader(raw_, size_, path_);
    } catch (const EDBEngineError& e) {
      if (e.Code() != dbierr::kCorruptHeader) throw;
      Add(name_, 0, 0, kHeaderKind, vt::kDamaged, "der Tabellenkopf ist nicht lesbar: " + Reason(e));
      return false;
    }
    if (!h_.IsDataFile()) RaiseEngine(dbierr::kNotATable, "Datei: " + path_ + " (Indexdatei, keine Tabelle)");
    // A protected table is verified only with its password (its key does
    // not make anyone a user of the table).
    CheckPassword(h_, path_);
    try {
      table_ = std::make_unique<Table>(path_, OpenMode::SharedReadOnly);
      t_ = table_.get();
    } catch (const EDBEngineError& e) {
      if (e.Code() != dbierr::kCorruptData && e.Code() != dbierr::kReadError) throw;
      openProblem_ = Reason(e);
      headerOnly_ = std::make_unique<Table>(path_, OpenMode::SharedReadOnly, true);
      t_ = headerOnly_.get();
    }
    rs_ = h_.recordSize;
    bs_ = uint64_t(h_.BlockSize());
    capacity_ = h_.RecordsPerBlock();
    kw_ = size_t(t_->KeyWidth());
    return true;
  }

  void CheckHeader() {
    const auto add = [&](std::string text) { Add(name_, 0, 0, kHeaderKind, vt::kDamaged, std::move(text)); };
    const int version = h_.fileVersionId;
    if (version >= 4 && h_.headerSize % hdr::kHeaderAlign != 0)
      add("die Kopfgröße " + std::to_string(h_.headerSize) + " ist kein Vielfaches von " +
          std::to_string(hdr::kHeaderAlign));
    if (h_.realHeaderSize > h_.headerSize)
      add("der belegte Teil des Kopfes (" + std::to_string(h_.realHeaderSize) + " Bytes) ist größer als der Kopf (" +
          std::to_string(h_.headerSize) + " Bytes)");
    if (h_.extended) {
      const uint16_t want = uint16_t(0x100 + version);
      const uint16_t v2 = getLE16(raw_.data() + hdr::kFileVerId2), v3 = getLE16(raw_.data() + hdr::kFileVerId3);
      if (v2 != want || v3 != want)
        add("die Versionskennungen " + Hex(v2) + "/" + Hex(v3) + " passen nicht zur Dateiversion " +
            std::to_string(version) + " (erwartet " + Hex(want) + ")");
    }
    for (size_t i = 0; i < h_.fields.size(); ++i) {
      const int need = MinLevelFor(h_.fields[i].type);
      if (need > h_.Level())
        add(Label(int(i)) + " vom Typ '" + TypeLetter(h_.fields[i].type) + "' gibt es erst ab Tabellenstufe " +
            std::to_string(need) + ", die Tabelle hat Stufe " + std::to_string(h_.Level()));
    }
    const uint16_t maxBlocks = getLE16(raw_.data() + hdr::kMaxBlocks);
    if (maxBlocks != h_.fileBlocks)
      add("die Blockanzahl an Offset 0x3A (" + std::to_string(maxBlocks) + ") weicht von der an 0x0C (" +
          std::to_string(h_.fileBlocks) + ") ab");
  }

  // ------------------------------------------------------------ blocks

  BlockHeader Head(uint32_t no) const { return BlockHeader::Decode(heads_.data() + size_t(no - 1) * BlockHeader::kSize); }
  uint64_t Offset(uint32_t no) const { return h_.BlockOffset(uint16_t(no)); }
  Cipher DbCipher() const { return {h_.EncryptionKey(), false, h_.headerSize, bs_}; }
  bool PlausibleHead(const BlockHeader& b) const {
    return b.addDataSize >= -rs_ && (int(b.addDataSize) + rs_) % rs_ == 0;
  }

  // The block headers of the file, the chain, the free list, and the blocks
  // in neither.
  void WalkBlocks() {
    const uint64_t hs = h_.headerSize;
    phys_ = size_ > hs ? uint32_t(std::min<uint64_t>((size_ - hs + bs_ - 1) / bs_, kMaxBlockNo)) : 0;
    withHeads_ = size_ >= hs + BlockHeader::kSize
                     ? uint32_t(std::min<uint64_t>(phys_, (size_ - hs - BlockHeader::kSize) / bs_ + 1))
                     : 0;
    heads_.assign(size_t(withHeads_) * BlockHeader::kSize, 0);
    if (withHeads_ > 0 && (h_.Encrypted() ||
                           !file_.CopyStrided(size_, hs, bs_, withHeads_, BlockHeader::kSize, heads_.data()))) {
      Window w(file_, size_, kRecordWindow, DbCipher());
      for (uint32_t b = 1; b <= withHeads_; ++b)
        if (const uint8_t* p = w.At(Offset(b), BlockHeader::kSize))
          std::memcpy(heads_.data() + size_t(b - 1) * BlockHeader::kSize, p, BlockHeader::kSize);
    }
    owner_.assign(size_t(withHeads_) + 1, 0);
    WalkChain();
    WalkFreeList();
    FindLostBlocks();
  }

  void WalkChain() {
    uint32_t no = h_.firstBlock, prev = 0;
    uint64_t before = 0;
    while (no != 0) {
      if (no > withHeads_) {
        Add(name_, prev ? prev : no, 0, kChainKind, vt::kDamaged,
            (prev ? "Block " + std::to_string(prev) + " verweist auf Block " + std::to_string(no)
                  : "der Kopf nennt Block " + std::to_string(no) + " als ersten Block der Kette") +
                " hinter dem Dateiende (die Datei hält " + Count(withHeads_, "Block", "Blöcke") + ")");
        break;
      }
      if (owner_[no] == 1) {
        Add(name_, prev, 0, kChainKind, vt::kDamaged,
            "die Blockkette läuft im Kreis: Block " + std::to_string(prev) + " verweist zurück auf Block " +
                std::to_string(no));
        break;
      }
      owner_[no] = 1;
      if (no > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, no);
      // (A stale previous-block pointer is no finding: readers follow the
      // forward pointers, and the next write puts it right.)
      const BlockHeader b = Head(no);
      int count = 0;
      if (!PlausibleHead(b)) {
        Add(name_, no, 0, kChainKind, vt::kDamaged,
            "Block " + std::to_string(no) + " hat eine unmögliche Belegungsangabe (" + std::to_string(b.addDataSize) +
                " bei " + std::to_string(rs_) + " Bytes je Datensatz); seine Datensätze sind nicht lesbar");
      } else if ((count = b.RecordCount(rs_)) > capacity_) {
        Add(name_, no, 0, kChainKind, vt::kDamaged,
            "Block " + std::to_string(no) + " gibt " + Count(count, "Datensatz", "Datensätze") + " an, fasst aber nur " +
                std::to_string(capacity_) + "; seine Datensätze sind nicht lesbar");
        count = 0;
      } else {
        const uint64_t room = size_ - Offset(no) - BlockHeader::kSize;
        const int present = int(std::min<uint64_t>(uint64_t(count), room / uint64_t(rs_)));
        if (present < count)
          Add(name_, no, 0, kChainKind, vt::kDamaged,
              "Block " + std::to_string(no) + " endet hinter dem Dateiende (Datei abgeschnitten): nur " +
                  std::to_string(present) + " von " + Count(count, "Datensatz", "Datensätzen") + " sind vorhanden");
        count = present;
      }
      chain_.push_back({uint16_t(no), count, before});
      before += uint64_t(count);
      prev = no;
      no = b.next;
    }
  }

  void WalkFreeList() {
    uint32_t no = h_.firstFreeBlock, prev = 0;
    while (no != 0) {
      const std::string from = prev ? "Block " + std::to_string(prev) + " der Freiliste" : "der Kopf";
      if (no > withHeads_) {
        Add(name_, prev ? prev : no, 0, kFreeKind, vt::kDamaged,
            from + " verweist auf Block " + std::to_string(no) + " hinter dem Dateiende (die Datei hält " +
                Count(withHeads_, "Block", "Blöcke") + ")");
        return;
      }
      if (owner_[no] == 1) {
        Add(name_, no, 0, kFreeKind, vt::kDamaged,
            "Block " + std::to_string(no) + " steht in der Blockkette und in der Freiliste (" + from +
                " verweist auf ihn)");
        return;
      }
      if (owner_[no] == 2) {
        Add(name_, prev, 0, kFreeKind, vt::kDamaged,
            "die Freiliste läuft im Kreis: " + from + " verweist zurück auf Block " + std::to_string(no));
        return;
      }
      owner_[no] = 2;
      if (no > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, no);
      prev = no;
      no = Head(no).next;
    }
  }

  // Blocks that belong to neither list. Those within the header's block
  // count are lost (their records no longer belong to the table); behind it
  // only those that hold records count, the rest is a tail of the file.
  void FindLostBlocks() {
    std::vector<uint32_t> empty;
    // Runs of neighbouring blocks with records: one finding each.
    uint32_t runFirst = 0, runLast = 0;
    uint64_t runRecords = 0;
    const auto endRun = [&] {
      if (runFirst == 0) return;
      Add(name_, runFirst, 0, kChainKind, vt::kDamaged,
          (runFirst == runLast ? "Block " + std::to_string(runFirst) + " gehört"
                               : "die Blöcke " + std::to_string(runFirst) + "–" + std::to_string(runLast) + " gehören") +
              " weder zur Blockkette noch zur Freiliste und " + (runFirst == runLast ? "hält " : "halten ") +
              Count(runRecords, "Datensatz", "Datensätze") + ", die der Tabelle fehlen (verlorene Verbindung)");
      runFirst = 0;
      runRecords = 0;
    };
    for (uint32_t b = 1; b <= withHeads_; ++b) {
      if (owner_[b] != 0) {
        endRun();
        continue;
      }
      const BlockHeader head = Head(b);
      int count = PlausibleHead(head) ? head.RecordCount(rs_) : 0;
      if (count > capacity_ || Offset(b) + BlockHeader::kSize + uint64_t(count) * uint64_t(rs_) > size_) count = 0;
      if (count > 0) {
        if (runFirst == 0) runFirst = b;
        runLast = b;
        runRecords += uint64_t(count);
        if (b > h_.fileBlocks) beyondHeader_ = std::max(beyondHeader_, b);
        continue;
      }
      endRun();
      if (b <= h_.fileBlocks) empty.push_back(b);
    }
    endRun();
    if (!empty.empty())
      Add(name_, empty.front(), 0, kChainKind, vt::kDamaged,
          (empty.size() == 1 ? "Block " + Ranges(empty) + " gehört" : "die Blöcke " + Ranges(empty) + " gehören") +
              " weder zur Blockkette noch zur Freiliste");
  }

  void CheckCounts() {
    const auto add = [&](std::string text) { Add(name_, 0, 0, kHeaderKind, vt::kDamaged, std::move(text)); };
    uint64_t records = 0;
    for (const ChainBlock& c : chain_) records += uint64_t(c.count);
    records_ = records;
    if (h_.fileBlocks > phys_)
      add("der Kopf nennt " + Count(h_.fileBlocks, "Block", "Blöcke") + ", die Datei endet nach Block " +
          std::to_string(phys_) + " (" + std::to_string(size_) + " Bytes)");
    else if (beyondHeader_ > h_.fileBlocks)
      add("der Kopf nennt " + Count(h_.fileBlocks, "Block", "Blöcke") + ", die Datei nutzt Blöcke bis " +
          std::to_string(beyondHeader_));
    if (h_.usedBlocks != chain_.size())
      add("der Kopf nennt " + Count(h_.usedBlocks, "belegten Block", "belegte Blöcke") + ", die Blockkette hat " +
          std::to_string(chain_.size()));
    const uint32_t last = chain_.empty() ? 0 : chain_.back().no;
    if (h_.lastBlock != last)
      add("der Kopf nennt Block " + std::to_string(h_.lastBlock) + " als letzten der Kette, die Kette endet " +
          (last ? "mit Block " + std::to_string(last) : std::string("vor ihrem ersten Block")));
    if (h_.numRecords != records)
      add("der Kopf nennt " + Count(h_.numRecords, "Datensatz", "Datensätze") + ", die Blockkette enthält " +
          std::to_string(records));
  }

  // ------------------------------------------------------------ .MB

  void WalkBlobFile() {
    hasBlobFields_ = std::any_of(h_.fields.begin(), h_.fields.end(), [](const FieldDesc& f) { return IsBlobType(f.type); });
    const std::string mbPath = CompanionPath(path_, "MB");
    if (!FileExists(mbPath)) return;
    mbName_ = FilePart(mbPath);
    try {
      mbFile_ = File(mbPath, File::Mode::ReadOnly);
    } catch (const EDBEngineError& e) {
      if (hasBlobFields_) Add(mbName_, 0, 0, kBlobFileKind, vt::kDamaged, "die BLOB-Datei ist nicht lesbar: " + Reason(e));
      return;
    }
    hasMb_ = true;
    mbSize_ = mbFile_.Size();
    // An empty leftover of a table without BLOBs is no finding (a reference
    // into it is).
    if (mbSize_ == 0 || !hasBlobFields_) return;
    const auto add = [&](uint64_t offset, std::string text) {
      Add(mbName_, int64_t(offset / mb::kUnit), 0, kBlobFileKind, vt::kDamaged, std::move(text));
    };
    Window w(mbFile_, mbSize_, kBlobWindow, {h_.EncryptionKey(), true});
    const uint8_t* head = w.At(0, 3);
    if (!head || mbSize_ < mb::kUnit) {
      add(0, "die BLOB-Datei ist kürzer als ihr Kopfblock (" + std::to_string(mbSize_) + " Bytes)");
      return;
    }
    if (head[0] != mb::kTypeHeader || getLE16(head + 1) != 1) {
      add(0, "der Kopfblock der BLOB-Datei ist ungültig (Art " + std::to_string(head[0]) + ", " +
                 std::to_string(getLE16(head + 1)) + " Einheiten)");
      return;
    }
    const uint64_t units = mbSize_ / mb::kUnit;
    mbStart_.assign(size_t(units), -1);
    mbStart_[0] = -2;
    uint64_t off = mb::kUnit;
    while (off < mbSize_) {
      const uint8_t* p = w.At(off, 3);
      if (!p || off + mb::kUnit > mbSize_) break;  // the cut tail: reported below
      const uint8_t type = p[0];
      const uint16_t n = getLE16(p + 1);
      const bool known = type == mb::kTypeSingle || type == mb::kTypeSuballocated || type == mb::kTypeFree ||
                         type == 1;  // a free block of another kind, as other readers say
      if (n == 0 || !known) {
        add(off, "ungültiger Block bei Offset " + Hex(off) + " (Art " + std::to_string(type) + ", " +
                     std::to_string(n) + " Einheiten); der Rest der BLOB-Datei ist nicht lesbar");
        break;
      }
      const uint64_t end = off + uint64_t(n) * mb::kUnit;
      if (end > mbSize_) {
        add(off, "der Block bei Offset " + Hex(off) + " (" + std::to_string(n) +
                     " Einheiten) reicht über das Ende der BLOB-Datei (" + std::to_string(mbSize_) + " Bytes)");
        break;
      }
      MbBlock blk{off, type, n};
      if (type == mb::kTypeSingle) {
        const uint8_t* q = w.At(off, mb::kSingleHeader);
        if (!q) break;  // the file shrank meanwhile
        blk.length = getLE32(q + 3);
        if (uint64_t(mb::kSingleHeader) + blk.length > uint64_t(n) * mb::kUnit)
          add(off, "der BLOB im Block bei Offset " + Hex(off) + " ist " + std::to_string(blk.length) +
                       " Bytes lang, der Block fasst nur " + std::to_string(uint64_t(n) * mb::kUnit - mb::kSingleHeader));
      } else if (type == mb::kTypeSuballocated) {
        if (n != 1)
          add(off, "der Teilblock bei Offset " + Hex(off) + " ist " + std::to_string(n) + " Einheiten groß statt einer");
        const uint8_t* q = w.At(off, mb::kSlotTable + mb::kSlots * mb::kSlotSize);
        if (!q) break;
        blk.slots = int32_t(slotLengths_.size());
        slotLengths_.push_back(ReadSlots(q, off));
      }
      const size_t first = size_t(off / mb::kUnit), last = size_t(end / mb::kUnit);
      mbStart_[first] = int32_t(mbBlocks_.size());
      for (size_t u = first + 1; u < last; ++u) mbStart_[u] = -2;
      mbBlocks_.push_back(blk);
      off = end;
    }
    mbWalked_ = off;
    if (mbSize_ % mb::kUnit != 0)
      add(mbSize_ / mb::kUnit * mb::kUnit, "die BLOB-Datei endet mitten in einer Einheit von " +
                                               std::to_string(mb::kUnit) + " Bytes (" + std::to_string(mbSize_) +
                                               " Bytes)");
  }

  // The slot table of a sub-allocated block: each entry's length, its
  // place inside the block's data area, and no two entries on one chunk.
  SlotLengths ReadSlots(const uint8_t* b, uint64_t off) {
    SlotLengths lengths{};
    std::array<int8_t, 256> owner;
    owner.fill(-1);
    for (int i = 0; i < mb::kSlots; ++i) {
      const uint8_t* se = b + mb::kSlotTable + mb::kSlotSize * i;
      if (se[0] == 0 || se[1] == 0 || se[4] == 0) continue;  // free
      const int first = se[0], chunks = se[1], last = se[4];
      if (first < mb::kFirstChunk || last > mb::kChunk || first + chunks > 256) {
        lengths[size_t(i)] = kSlotInvalid;
        Add(mbName_, int64_t(off / mb::kUnit), 0, kBlobFileKind, vt::kDamaged,
            "Eintrag " + std::to_string(i) + " des Teilblocks bei Offset " + Hex(off) + " liegt außerhalb des Blocks");
        continue;
      }
      lengths[size_t(i)] = uint16_t((chunks - 1) * mb::kChunk + last);
      for (int c = first; c < first + chunks; ++c) {
        if (owner[size_t(c)] >= 0) {
          Add(mbName_, int64_t(off / mb::kUnit), 0, kBlobFileKind, vt::kDamaged,
              "die Einträge " + std::to_string(owner[size_t(c)]) + " und " + std::to_string(i) +
                  " des Teilblocks bei Offset " + Hex(off) + " überlappen sich");
          break;
        }
        owner[size_t(c)] = int8_t(i);
      }
    }
    return lengths;
  }

  // ------------------------------------------------------------ records

  void CheckRecords() {
    fields_.clear();
    for (size_t i = 0; i < h_.fields.size(); ++i) {
      const PxType t = h_.fields[i].type;
      if (t != PxType::Short && t != PxType::Long && t != PxType::Bytes) fields_.push_back(int(i));
    }
    keys_ = t_->CanCompareKeys();
    firstKeys_.assign(chain_.size() * kw_, 0);
    lastKeys_.assign(chain_.size() * kw_, 0);
    // In the order of the file: one read for many blocks.
    std::vector<size_t> order(chain_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return chain_[a].no < chain_[b].no; });
    Window w(file_, size_, kRecordWindow, DbCipher());
    uint64_t done = 0;
    const size_t rs = size_t(rs_);
    for (size_t k = 0; k < order.size(); ++k) {
      const ChainBlock& c = chain_[order[k]];
      if (c.count == 0) continue;
      const uint8_t* recs = w.At(Offset(c.no) + BlockHeader::kSize, size_t(c.count) * rs);
      if (!recs) continue;  // the file shrank meanwhile
      for (int r = 0; r < c.count; ++r) {
        const uint8_t* rec = recs + size_t(r) * rs;
        const int64_t no = int64_t(c.before) + r + 1;
        CheckRecord(rec, c.no, no);
        if (keys_ && r > 0) CheckKeyPair(rec - rs, rec, c.no, no);
      }
      if (kw_ > 0) {
        std::memcpy(firstKeys_.data() + order[k] * kw_, recs, kw_);
        std::memcpy(lastKeys_.data() + order[k] * kw_, recs + size_t(c.count - 1) * rs, kw_);
      }
      done += uint64_t(c.count);
      if (records_ > 0 && (k & 63) == 0) Progress(6 + int(done * 54 / records_));
    }
  }

  void CheckKeyPair(const uint8_t* prev, const uint8_t* rec, uint16_t block, int64_t no) {
    const int c = t_->CompareRecordKeys(prev, rec);
    if (c < 0) return;
    Add(name_, block, no, kKeyKind, vt::kDamaged,
        c == 0 ? "der Schlüssel von Datensatz " + std::to_string(no) + " kommt doppelt vor"
               : "die Schlüssel sind bei Datensatz " + std::to_string(no) + " nicht aufsteigend geordnet");
  }

  void CheckKeyOrderAcrossBlocks() {
    if (!keys_) return;
    const uint8_t* prev = nullptr;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (chain_[i].count == 0) continue;
      const uint8_t* first = firstKeys_.data() + i * kw_;
      if (prev) CheckKeyPair(prev, first, chain_[i].no, int64_t(chain_[i].before) + 1);
      prev = lastKeys_.data() + i * kw_;
    }
  }

  void CheckRecord(const uint8_t* rec, uint16_t block, int64_t no) {
    for (int i : fields_) {
      const FieldDesc& f = h_.fields[size_t(i)];
      const uint8_t* p = rec + f.offset;
      switch (f.type) {
        case PxType::Alpha: {
          // Text ends at its first NUL and zeros fill the field up (keys
          // compare the whole width, so anything else there reorders them).
          const size_t w = size_t(f.width);
          const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, w));
          if (end && std::any_of(end + 1, p + w, [](uint8_t c) { return c != 0; }))
            Bad(block, no, i, "hinter dem Textende stehen Bytes, die nicht 0 sind (nach " +
                                  std::to_string(end - p) + " Zeichen)");
          break;
        }
        case PxType::Date: {
          const uint32_t u = getBE32(p);
          if (u == 0) break;
          const int64_t day = int32_t(u ^ 0x80000000u);
          if (day < 1 || day > kLastDay)
            Bad(block, no, i, "unmögliches Datum (Tag " + std::to_string(day) + ", gültig sind 1.1.0001 bis 31.12.9999)");
          break;
        }
        case PxType::Time: {
          const uint32_t u = getBE32(p);
          if (u == 0) break;
          const int64_t ms = int32_t(u ^ 0x80000000u);
          if (ms < 0 || ms >= kMsPerDay)
            Bad(block, no, i, "unmögliche Uhrzeit (" + std::to_string(ms) + " ms nach Mitternacht)");
          break;
        }
        case PxType::Number:
        case PxType::Currency:
        case PxType::Timestamp: {
          const uint64_t u = getBE64(p);
          if (u == 0) break;
          const double d = DecodeStoredDouble(u);
          if (!std::isfinite(d)) {
            Bad(block, no, i, std::isnan(d) ? "der Wert ist keine Zahl (NaN)" : "der Wert ist unendlich");
          } else if (f.type == PxType::Timestamp &&
                     (d < double(kMsPerDay) || d >= double(kLastDay + 1) * double(kMsPerDay))) {
            Bad(block, no, i, "unmöglicher Zeitstempel (" + DayCount(d / double(kMsPerDay)) +
                                  " Tage, gültig sind 1.1.0001 bis 31.12.9999)");
          }
          break;
        }
        case PxType::Logical:
          if (p[0] != 0 && p[0] != 0x80 && p[0] != 0x81)
            Bad(block, no, i, "ungültiger logischer Wert " + Hex(p[0]) + " (gültig sind 0x80, 0x81 und leer)");
          break;
        case PxType::AutoInc: {
          const uint32_t u = getBE32(p);
          if (u != 0) maxAutoInc_ = std::max<int64_t>(maxAutoInc_, int32_t(u ^ 0x80000000u));
          break;
        }
        case PxType::Bcd: CheckBcd(f, p, block, no, i); break;
        case PxType::Memo:
        case PxType::Blob:
        case PxType::FmtMemo:
        case PxType::Ole:
        case PxType::Graphic: CheckBlobRef(f, p, block, no, i); break;
        default: break;
      }
    }
  }

  static double DecodeStoredDouble(uint64_t u) {
    u = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }

  // A day count for messages; far out of range as a number of its own size.
  static std::string DayCount(double days) {
    if (std::fabs(days) < 1e15) return std::to_string(int64_t(std::floor(days)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", days);
    return buf;
  }

  void Bad(uint16_t block, int64_t no, int field, const std::string& what) {
    Add(name_, block, no, kRecordKind, vt::kDamaged, "Datensatz " + std::to_string(no) + ", " + Label(field) + ": " + what);
  }

  // BCD: byte 0 holds the sign (bit 7), "not blank" (bit 6) and the decimals
  // (bits 0-5, as the header's size byte); 32 digit nibbles follow. Values
  // written from doubles carry garbage nibbles far behind their significant
  // digits, which other readers stop at; a value is unreadable when such a
  // nibble comes before the digits a double holds for sure.
  void CheckBcd(const FieldDesc& f, const uint8_t* p, uint16_t block, int64_t no, int field) {
    if (!(p[0] & 0x40)) return;  // blank
    const int decimals = p[0] & 0x3F;
    if (decimals != f.size) {
      Bad(block, no, field, "BCD-Wert mit " + std::to_string(decimals) + " Nachkommastellen, das Feld hat " +
                                std::to_string(f.size));
      return;
    }
    const bool negative = !(p[0] & 0x80);
    int significant = 0;
    for (int i = 0; i < 32; ++i) {
      int nib = (i % 2 == 0) ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 0x0F;
      if (negative) nib = 15 - nib;
      if (nib > 9) {
        if (significant < kBcdSureDigits)
          Bad(block, no, field, "BCD-Wert nicht lesbar (ungültige Ziffer an Stelle " + std::to_string(i + 1) + ")");
        return;
      }
      if (nib != 0 || significant > 0) ++significant;
    }
  }

  void CheckBlobRef(const FieldDesc& f, const uint8_t* p, uint16_t block, int64_t no, int field) {
    const uint32_t leader = uint32_t(f.width - kBlobTrailer);
    const uint8_t* trailer = p + leader;
    BlobRef ref;
    ref.offsetAndIndex = getLE32(trailer);
    ref.length = getLE32(trailer + 4);
    ref.modNr = getLE16(trailer + 8);
    if (ref.length == 0) return;                                   // blank
    if (ref.length <= leader && ref.offsetAndIndex == 0) return;  // held by the leader
    const auto bad = [&](const std::string& what) {
      Add(name_, block, no, kBlobKind, vt::kDamaged, "Datensatz " + std::to_string(no) + ", " + Label(field) + ": " + what);
    };
    if (!hasMb_) {
      bad("der BLOB (" + std::to_string(ref.length) + " Bytes) liegt in der BLOB-Datei, die fehlt");
      return;
    }
    const uint64_t off = ref.offsetAndIndex & 0xFFFFFF00u;
    const uint32_t slot = ref.offsetAndIndex & 0xFF;
    if (off == 0 || off % mb::kUnit != 0) {
      bad("der Verweis " + Hex(ref.offsetAndIndex) + " zeigt auf keinen Blockanfang der BLOB-Datei");
      return;
    }
    if (off + mb::kUnit > mbSize_) {
      bad("der Verweis zeigt auf Offset " + Hex(off) + " hinter dem Ende der BLOB-Datei (" + std::to_string(mbSize_) +
          " Bytes)");
      return;
    }
    const uint64_t unit = off / mb::kUnit;
    if (off >= mbWalked_ || unit >= mbStart_.size()) {
      // Behind a part of the file that could not be walked: the engine's
      // own check of the reference.
      if (!blobsTried_) {  // opened once, at the first such reference
        blobsTried_ = true;
        try {
          blobs_ = std::make_unique<BlobFile>(CompanionPath(path_, "MB"), false, h_.EncryptionKey());
        } catch (const EDBEngineError& e) {
          blobsProblem_ = Reason(e);
        }
      }
      if (!blobs_) {
        bad("der BLOB bei Offset " + Hex(off) + " ist nicht lesbar: " + blobsProblem_);
        return;
      }
      try {
        blobs_->Check(ref, "", "");
      } catch (const EDBEngineError& e) {
        bad("der BLOB bei Offset " + Hex(off) + " ist nicht lesbar: " + Reason(e));
      }
      return;
    }
    const int32_t idx = mbStart_[size_t(unit)];
    if (idx < 0) {
      bad("der Verweis zeigt auf Offset " + Hex(off) + " mitten in einen Block der BLOB-Datei");
      return;
    }
    const MbBlock& b = mbBlocks_[size_t(idx)];
    if (b.type == mb::kTypeFree || b.type == 1) {
      bad("der BLOB-Block bei Offset " + Hex(off) + " ist frei: der BLOB wurde gelöscht");
      return;
    }
    if (b.type == mb::kTypeSingle) {
      if (slot != mb::kSingleSlot) {
        bad("der Verweis nennt Eintrag " + std::to_string(slot) + " eines Teilblocks, bei Offset " + Hex(off) +
            " steht aber ein Einzelblock");
        return;
      }
      if (b.length != ref.length) {
        bad("der Datensatz nennt " + std::to_string(ref.length) + " Bytes, der Block bei Offset " + Hex(off) + " " +
            std::to_string(b.length));
        return;
      }
      MarkUsed(idx, 0, block, no, field, off);
      return;
    }
    // Sub-allocated.
    if (slot == mb::kSingleSlot || slot >= uint32_t(mb::kSlots)) {
      bad(slot == mb::kSingleSlot ? "der Verweis nennt einen Einzelblock, bei Offset " + Hex(off) + " steht aber ein Teilblock"
                                  : "der Verweis nennt den ungültigen Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off));
      return;
    }
    const uint16_t len = slotLengths_[size_t(b.slots)][slot];
    if (len == kSlotFree) {
      bad("Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off) + " ist frei: der BLOB wurde gelöscht");
      return;
    }
    if (len == kSlotInvalid) {
      bad("Eintrag " + std::to_string(slot) + " des Teilblocks bei Offset " + Hex(off) + " ist ungültig");
      return;
    }
    if (len != ref.length) {
      bad("der Datensatz nennt " + std::to_string(ref.length) + " Bytes, Eintrag " + std::to_string(slot) +
          " des Teilblocks bei Offset " + Hex(off) + " " + std::to_string(len));
      return;
    }
    MarkUsed(idx, slot, block, no, field, off);
  }

  // A BLOB belongs to one record: a second reference to it would lose it
  // to the other record's next change.
  void MarkUsed(int32_t idx, uint32_t slot, uint16_t block, int64_t no, int field, uint64_t off) {
    if (used_.size() != mbBlocks_.size()) used_.assign(mbBlocks_.size(), 0);
    uint64_t& bits = used_[size_t(idx)];
    const uint64_t bit = uint64_t(1) << slot;
    if (bits & bit) {
      Add(name_, block, no, kBlobKind, vt::kDamaged,
          "Datensatz " + std::to_string(no) + ", " + Label(field) + ": der BLOB bei Offset " + Hex(off) +
              (mbBlocks_[size_t(idx)].type == mb::kTypeSuballocated ? " (Eintrag " + std::to_string(slot) + ")" : "") +
              " gehört auch einem anderen Datensatz");
      return;
    }
    bits |= bit;
  }

  void CheckAutoIncCounter() {
    if (maxAutoInc_ > h_.autoInc)
      Add(name_, 0, 0, kHeaderKind, vt::kDamaged,
          "der Zähler für Autoinkrement-Werte steht auf " + std::to_string(h_.autoInc) +
              ", vergeben ist aber schon " + std::to_string(maxAutoInc_));
  }

  // ------------------------------------------------------------ indexes

  void CheckPrimaryIndex() {
    const std::string pxName = fam_.px.empty() ? FilePart(CompanionPath(path_, "PX")) : FilePart(fam_.px);
    const auto add = [&](int64_t block, std::string text) {
      Add(pxName, block, 0, kPrimaryKind, vt::kIndexOnly, std::move(text));
    };
    const bool keyed = h_.primaryKeyFields > 0;
    if (!keyed) return;  // an unkeyed table ignores a .PX
    if (fam_.px.empty()) {
      if (FileExists(CompanionPath(path_, "PX")))
        add(0, "die Datei des Primärindex ist keine Indexdatei");
      else
        add(0, "der Primärindex (.PX) der Tabelle mit Schlüssel fehlt");
      return;
    }
    TableHeader px;
    try {
      File f(fam_.px, File::Mode::ReadOnly);
      const uint64_t size = f.Size();
      Bytes head(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)));
      f.ReadExact(0, head);
      px = DecodeHeader(head, size, fam_.px);
    } catch (const EDBEngineError& e) {
      add(0, "der Kopf des Primärindex ist nicht lesbar: " + Reason(e));
      return;
    }
    if (px.fileType != FileType::PrimaryIndex) {
      add(0, "die Datei ist kein Primärindex (Dateityp " + std::to_string(int(px.fileType)) + ")");
      return;
    }
    bool fits = px.numFields == h_.primaryKeyFields;
    for (int i = 0; fits && i < px.numFields; ++i)
      fits = px.fields[size_t(i)].type == h_.fields[size_t(i)].type && px.fields[size_t(i)].size == h_.fields[size_t(i)].size;
    if (!fits) {
      add(0, "die Schlüsselfelder des Primärindex passen nicht zu denen der Tabelle");
      return;
    }
    if (px.sortOrder != h_.sortOrder)
      add(0, "der Primärindex hat die Sortierfolge " + Hex(px.sortOrder) + ", die Tabelle " + Hex(h_.sortOrder));
    if (px.indexChangeCount == 0 && h_.changeCount1 != 0)
      add(0, "der Änderungszähler des Primärindex (Offset 0x2C) ist 0: der Index gilt als ungültig");
    // Against a broken chain the index cannot be judged; the rebuild
    // follows anyway.
    if (chainDamaged_) return;
    std::vector<IndexEntry> leaves;
    try {
      leaves = ReadIndexLeaves(fam_.px);
    } catch (const EDBEngineError& e) {
      add(0, "der Primärindex ist nicht lesbar: " + Reason(e));
      return;
    }
    if (keys_)
      for (size_t i = 1; i < leaves.size(); ++i)
        if (t_->CompareRecordKeys(reinterpret_cast<const uint8_t*>(leaves[i - 1].key.data()),
                                  reinterpret_cast<const uint8_t*>(leaves[i].key.data())) > 0) {
          add(0, "die Einträge des Primärindex sind bei Eintrag " + std::to_string(i + 1) + " nicht aufsteigend geordnet");
          return;
        }
    size_t leaf = 0;
    for (size_t i = 0; i < chain_.size(); ++i) {
      const ChainBlock& c = chain_[i];
      if (c.count == 0) continue;
      if (leaf >= leaves.size()) {
        add(c.no, "der Primärindex verweist nicht auf Datenblock " + std::to_string(c.no) + " (" +
                      Count(leaves.size(), "Verweis", "Verweise") + " für " + std::to_string(NonEmptyBlocks()) +
                      " Datenblöcke)");
        return;
      }
      const IndexEntry& e = leaves[leaf++];
      const std::string where = "Verweis " + std::to_string(leaf) + " des Primärindex";
      if (e.child != c.no) {
        add(c.no, where + " zeigt auf Block " + std::to_string(e.child) + " statt auf Block " + std::to_string(c.no));
        return;
      }
      if (e.count != c.count) {
        add(c.no, where + " zählt " + std::to_string(e.count) + " Datensätze in Block " + std::to_string(c.no) +
                      ", der Block hält " + std::to_string(c.count));
        return;
      }
      if (std::memcmp(e.key.data(), firstKeys_.data() + i * kw_, kw_) != 0) {
        add(c.no, where + ": der Schlüssel weicht vom ersten Datensatz des Blocks " + std::to_string(c.no) + " ab");
        return;
      }
    }
    if (leaf != leaves.size())
      add(0, "der Primärindex hat " + Count(leaves.size(), "Verweis", "Verweise") + ", die Tabelle " +
                 std::to_string(leaf) + " belegte Datenblöcke");
  }

  size_t NonEmptyBlocks() const {
    return size_t(std::count_if(chain_.begin(), chain_.end(), [](const ChainBlock& c) { return c.count > 0; }));
  }

  void CheckSecondaryIndexes() {
    const std::vector<std::string>& files = fam_.secondary;
    const size_t xs = size_t(std::count_if(files.begin(), files.end(), [](const std::string& f) { return IsXFile(f); }));
    size_t done = 0;
    for (const std::string& x : files) {
      if (!IsXFile(x)) continue;
      const std::string xName = FilePart(x);
      SecondaryIndexDef def;
      bool fits = true;
      try {
        def = ReadSecondaryIndexDef(*t_, x);
      } catch (const EDBEngineError& e) {
        fits = false;
        Add(xName, 0, 0, kSecondaryKind, vt::kIndexOnly, "die Indexdatei passt nicht mehr zur Tabelle: " + Reason(e));
      }
      // Against the data only when the engine reads the chain as it is.
      if (fits && table_ && !chainDamaged_) {
        try {
          std::string problem = VerifySecondaryIndexStreaming(*table_, x, false);
          if (!problem.empty()) {
            // A unique index over repeated values: the rebuild would refuse it.
            const bool data = problem.find(" ist eindeutig, aber ") != std::string::npos;
            if (!def.maintained && !data) problem = "nicht gepflegter Index veraltet: " + problem;
            Add(xName, 0, 0, kSecondaryKind, data ? vt::kDamaged : vt::kIndexOnly, std::move(problem));
          }
        } catch (const EDBEngineError& e) {
          // A sort order without a collation here cannot be compared;
          // other failures are the table's (reported above).
          if (e.Code() != dbierr::kUnknownSortOrder && e.Code() != dbierr::kNotSupported)
            Add(xName, 0, 0, kSecondaryKind, vt::kIndexOnly, "der Index lässt sich nicht prüfen: " + Reason(e));
        }
      }
      ++done;
      Progress(65 + int(done * 33 / std::max<size_t>(xs, 1)));
    }
    for (const std::string& y : files) {
      if (IsXFile(y)) continue;
      const auto isItsX = [&](const std::string& x) { return IsXFile(x) && YPathFor(x) == y; };
      const bool hasX = std::any_of(files.begin(), files.end(), isItsX) ||
                        std::any_of(fam_.damaged.begin(), fam_.damaged.end(), isItsX);
      if (!hasX)
        Add(FilePart(y), 0, 0, kSecondaryKind, vt::kIndexOnly,
            "zur Baumdatei fehlt die X-Datei mit der Definition des Index");
    }
    for (const std::string& d : fam_.damaged) {
      if (IsBlobFileName(d)) continue;  // the walk of the .MB tells about it
      Add(FilePart(d), 0, 0, kSecondaryKind, vt::kIndexOnly, "die Datei ist keine lesbare Indexdatei");
    }
  }

  static bool IsBlobFileName(const std::string& path) {
    const std::string name = FilePart(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return ext == "MB";
  }

  void CheckValFile() {
    const ValChecks v = ReadValChecks(path_, h_);
    const std::string valName = FilePart(CompanionPath(path_, "VAL"));
    if (v.state == ValState::OutOfDate)
      Add(valName, 0, 0, kValKind, vt::kIndexOnly, "die Gültigkeitsprüfungen sind veraltet: " + v.problem);
    else if (v.state == ValState::Damaged)
      Add(valName, 0, 0, kValKind, vt::kDamaged, "die Datei der Gültigkeitsprüfungen ist nicht lesbar: " + Reason(v.problem));
    Progress(99);
  }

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
  bool hasMb_ = false;
  std::string mbName_;
  File mbFile_;
  uint64_t mbSize_ = 0;
  uint64_t mbWalked_ = 0;            // the walk found every block before this offset
  std::vector<int32_t> mbStart_;     // per unit: index into mbBlocks_, -2 inside a block, -1 unknown
  std::vector<MbBlock> mbBlocks_;
  std::vector<SlotLengths> slotLengths_;
  std::vector<uint64_t> used_;       // per block: the slots (bit 0: the single BLOB) referred to
  std::unique_ptr<BlobFile> blobs_;  // for references behind the walked part
  bool blobsTried_ = false;
  std::string blobsProblem_;         // why it cannot be opened
};

}  // namespace

VerifyResult VerifyTableFamily(const std::string& dbPath, const VerifyProgress& progress) {
  return Verifier(dbPath, progress).Run();
}

}  // namespace kwt::tutil
