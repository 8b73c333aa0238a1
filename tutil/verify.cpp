#include "tutil/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "engine/paradox/blob_file.h"
#include "engine/bytes.h"
#include "engine/text/codepage.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/field_codec.h"
#include "engine/io/file_io.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/key_compare.h"
#include "tutil/blob_map.h"
#include "tutil/file_window.h"
#include "tutil/message_text.h"
#include "tutil/value_check.h"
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
constexpr uint32_t kMaxBlockNo = 0xFFFF;            // block numbers are 16 bits

std::string Reason(const EDBEngineError& e) { return ReasonOf(e); }
std::string Reason(const std::string& what) { return ReasonOf(what); }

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
    // (A leftover of a table without BLOB fields is no finding.)
    if (!hasBlobFields_) return;
    try {
      blobs_ = std::make_unique<BlobMap>(mbPath, h_.EncryptionKey());
    } catch (const EDBEngineError& e) {
      Add(mbName_, 0, 0, kBlobFileKind, vt::kDamaged, "die BLOB-Datei ist nicht lesbar: " + Reason(e));
      mbUnreadable_ = Reason(e);
      return;
    }
    for (const BlobMapProblem& p : blobs_->Problems())
      Add(mbName_, int64_t(p.offset / mb::kUnit), 0, kBlobFileKind, vt::kDamaged, p.text);
  }

  // ------------------------------------------------------------ records

  void CheckRecords() {
    fields_.clear();
    for (size_t i = 0; i < h_.fields.size(); ++i) {
      const PxType t = h_.fields[i].type;
      if (HasValueCheck(t) || IsBlobType(t) || t == PxType::AutoInc) fields_.push_back(int(i));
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
      if (IsBlobType(f.type)) {
        CheckBlobRef(f, rec + f.offset, block, no, i);
      } else if (f.type == PxType::AutoInc) {
        const uint32_t u = getBE32(rec + f.offset);
        if (u != 0) maxAutoInc_ = std::max<int64_t>(maxAutoInc_, int32_t(u ^ 0x80000000u));
      } else {
        const ValueJudgement j = JudgeValue(f, rec);
        if (j.judgement != Judgement::kSound)
          Add(name_, block, no, kRecordKind, j.judgement == Judgement::kNote ? vt::kNote : vt::kDamaged,
              "Datensatz " + std::to_string(no) + ", " + Label(i) + ": " + j.text);
      }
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
    if (mbName_.empty()) {
      bad("der BLOB (" + std::to_string(ref.length) + " Bytes) liegt in der BLOB-Datei, die fehlt");
      return;
    }
    if (!blobs_) {
      bad("der BLOB (" + std::to_string(ref.length) + " Bytes) ist nicht lesbar: " + mbUnreadable_);
      return;
    }
    BlobPlace place;
    const std::string why = blobs_->Check(ref, place);
    if (!why.empty()) {
      bad(why);
      return;
    }
    // A BLOB belongs to one record: a second reference to it would lose it
    // to the other record's next change.
    if (!blobs_->Claim(place))
      bad("der BLOB bei Offset " + Hex(ref.offsetAndIndex & 0xFFFFFF00u) +
          (blobs_->InSubBlock(place) ? " (Eintrag " + std::to_string(place.slot) + ")" : "") +
          " gehört auch einem anderen Datensatz");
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
  std::string mbName_;               // the .MB's name; empty when there is none
  std::unique_ptr<BlobMap> blobs_;   // its walk; null when it cannot be read
  std::string mbUnreadable_;         // why not
};

}  // namespace

VerifyResult VerifyTableFamily(const std::string& dbPath, const VerifyProgress& progress) {
  return Verifier(dbPath, progress).Run();
}

}  // namespace kwt::tutil
