/*
 * Runs the verification of one table family from the header to the .VAL and gathers the findings.
 * The header comes first, because the later steps take record size, block size and key width from
 * it; the blocks, the .MB and the records follow, and the indexes come last because they are
 * compared with what the block and record steps left in the members. Findings pass through one
 * function, which limits their number and remembers damage to the chain or the free list. Failures
 * that rule out a check altogether leave as EDBEngineError instead.
 */
#include "tutil/verifier.h"

namespace kwt::tutil {

int VerifyResult::ErrorLevel() const {
  int level = 0;
  for (const VerifyFinding& f : findings) level = std::max(level, f.severity);
  return level;
}

namespace verify_detail {

VerifyResult Verifier::Run() {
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
  // An open that failed is not told again when the walks have already found damage in the chain or
  // the free list. Otherwise this finding, being of the chain kind, sets chainDamaged_ itself, so
  // the index checks below make no comparison with the data.
  if (!openProblem_.empty() && !chainDamaged_)
    Add(name_, 0, 0, kChainKind, vt::kDamaged, "die Tabelle lässt sich nicht öffnen: " + openProblem_);
  Progress(60);
  CheckPrimaryIndex();
  Progress(65);
  CheckSecondaryIndexes();
  CheckValFile();
  return Finish();
}

void Verifier::Add(const std::string& file, int64_t block, int64_t record, const char* kind, int severity, std::string text) {
  // Counted per file and kind: of 250 findings of one kind in one file, 100 are listed and 150
  // only counted. The highest severity of the counted ones goes into the closing finding, so
  // leaving them out cannot lower the error level.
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

// Moves the result out, so it must be the last call on a Verifier.
VerifyResult Verifier::Finish() {
  for (const auto& [key, o] : omitted_)
    if (o.count > 0)
      result_.findings.push_back({key.first, 0, 0, key.second, o.severity,
                                  "weitere " + Count(o.count, "Befund", "Befunde") +
                                      " dieser Art, nicht einzeln aufgeführt"});
  Progress(100);
  return std::move(result_);
}

void Verifier::Progress(int p) {
  if (progress_ && p > lastProgress_) {
    lastProgress_ = p;
    progress_(p);
  }
}

std::string Verifier::Label(int field) const {
  const std::string& stored = h_.fields[size_t(field)].name;
  std::string name;
  try {
    name = t_ ? t_->Cp().ToUtf8(stored) : stored;
  } catch (const EDBEngineError&) {
    // A name the code page cannot convert is replaced by the field's position, counted from 1.
    name = "Nr. " + std::to_string(field + 1);
  }
  return "Feld '" + name + "'";
}

bool Verifier::OpenTable() {
  file_ = File(path_, File::Mode::ReadOnly);
  if (!file_.TryLock(File::LockKind::Shared, lockrange::kOpen, lockrange::kLen))
    RaiseEngine(dbierr::kLocked, "Datei: " + path_ + " (exklusiv geöffnet)");
  size_ = file_.Size();
  raw_.assign(size_t(std::min<uint64_t>(size_, kMaxHeaderBytes)), 0);
  file_.ReadExact(0, raw_);
  try {
    h_ = DecodeHeader(raw_, size_, path_);
  } catch (const EDBEngineError& e) {
    // Only a header that cannot be decoded becomes a finding; every other code goes on to the
    // caller.
    if (e.Code() != dbierr::kCorruptHeader) throw;
    Add(name_, 0, 0, kHeaderKind, vt::kDamaged, "der Tabellenkopf ist nicht lesbar: " + Reason(e));
    return false;
  }
  if (!h_.IsDataFile()) RaiseEngine(dbierr::kNotATable, "Datei: " + path_ + " (Indexdatei, keine Tabelle)");
  // A protected table is verified only with its password (its key does
  // not make anyone a user of the table).
  CheckPassword(h_, path_);
  // When damaged blocks stop the engine, a Table opened for its header alone still gives code
  // page, key comparison and key width through t_. table_ then stays null, which keeps the
  // secondary indexes from being compared with the data.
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

void Verifier::CheckHeader() {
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
    // Both copies must be 0x100 plus the version: a fileVersionId of 12 asks for 0x10C twice.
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

}  // namespace verify_detail

VerifyResult VerifyTableFamily(const std::string& dbPath, const VerifyProgress& progress) {
  return verify_detail::Verifier(dbPath, progress).Run();
}

}  // namespace kwt::tutil
