#include "tutil/rebuild.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>

#include <unistd.h>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/table_hold.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/packed_blocks.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"
#include "engine/text/codepage.h"
#include "tutil/blob_map.h"
#include "tutil/block_layout.h"
#include "tutil/family_backup.h"
#include "tutil/kept_records.h"
#include "tutil/message_text.h"
#include "tutil/rebuild_header.h"
#include "tutil/repair_log.h"
#include "tutil/salvage.h"
#include "tutil/structure_fit.h"

namespace kwt::tutil {

namespace {

constexpr uint64_t kMaxHeaderBytes = 0x10000;
// Beyond the backup and the new family: headers, the log, the files of the
// key-violation and problem tables.
constexpr uint64_t kSpaceMargin = uint64_t(1) << 20;
// The new family may come out a little larger than the old one (a .MB
// written anew, indexes that were missing): an eighth on top.
constexpr uint64_t kGrowthShare = 8;
// From this file version on a table's header size is a multiple of 2048.
constexpr uint8_t kAlignedHeaderVersion = 4;

// The header of the table at `dbPath` as stored, decoded (false when it
// cannot be read).
bool OwnHeader(const std::string& dbPath, TableHeader& h) {
  try {
    File f(dbPath, File::Mode::ReadOnly);
    Bytes head(size_t(std::min<uint64_t>(f.Size(), kMaxHeaderBytes)), 0);
    f.ReadSome(0, head);
    h = DecodeHeader(head, f.Size(), dbPath);
    return true;
  } catch (const EDBEngineError&) {
    return false;
  }
}

uint16_t U16Option(const TableStructure& s, const char* name, uint16_t otherwise) {
  const Bytes* b = s.options.Find(name);
  return b && b->size() == 2 ? getLE16(b->data()) : otherwise;
}

std::string TextOption(const TableStructure& s, const char* name) {
  const Bytes* b = s.options.Find(name);
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// The header the new table is written with (`image`: its bytes, counters
// zero) and the header the structure was stored with (`stored`, for the
// validity checks; false when the structure came without one).
struct NewHeader {
  TableHeader h;
  Bytes image;
  TableHeader stored;
  bool hasStored = false;
};

// `described`: the header the structure was stored with, when there is
// one (`hasDescribed`), with the layout its blocks were found in.
NewHeader HeaderFor(const TableStructure& s, const TableHeader& described, bool hasDescribed, uint32_t key,
                    const std::string& dbPath, const std::string& auxPath) {
  NewHeader n;
  n.stored = described;
  n.hasStored = hasDescribed;
  if (n.hasStored) {
    n.h = CleanHeader(n.stored, s, key, dbPath, n.image);
    return n;
  }
  // A structure without a stored header that describes it: a table made
  // from its fields by the engine gives the header.
  int keyFields = 0;
  for (const CrtIndex& x : s.indexes)
    if (x.primary) keyFields = int(x.fields.size());
  const int codepage = U16Option(s, crtopt::kCodePage, 0);
  const auto cp = Codepage::Get(codepage ? codepage : kAnsiCodepage);
  std::vector<NewField> fields;
  for (const CrtField& f : s.fields) fields.push_back(FieldOf(f, cp.get()));
  TableHeader like;
  like.fileVersionId = VersionIdForLevel(std::max<int>(U16Option(s, crtopt::kLevel, 7), 3));
  like.maxTableSize = uint8_t(std::max<int>(U16Option(s, crtopt::kBlockSize, 2048) / 1024, 1));
  const Bytes* code = s.options.Find(crtopt::kSortCode);
  like.sortOrder = code && !code->empty() ? (*code)[0] : 0;
  like.encryption1 = like.encryption2 = key;
  CreateLike(auxPath, fields, keyFields, like, codepage, TextOption(s, crtopt::kSortName));
  File f(auxPath, File::Mode::ReadOnly);
  n.image.assign(size_t(f.Size()), 0);
  f.ReadExact(0, n.image);
  n.h = DecodeHeader(n.image, n.image.size(), auxPath);
  n.image.resize(n.h.headerSize);
  return n;
}

uint64_t SizeOf(const std::string& path) {
  try {
    return File(path, File::Mode::ReadOnly).Size();
  } catch (const EDBEngineError&) {
    return 0;
  }
}

// The header the validity checks `val` belong to: `from`, or, when only its
// link to them (0x2E) or its field numbers are noise and the checks name
// its fields by name, types and sizes, `from` with the checks' link and
// without the field numbers.
TableHeader ValOwner(const Bytes& val, const TableHeader& from) {
  try {
    const ValFile v = DecodeValFile(val, from.fields, "VAL");
    std::string why;
    (void)FieldsOfEntries(v, from, why);
    if (why.empty()) return from;
    TableHeader byName = from;
    byName.changeCount2 = v.tableChange;
    byName.fieldNumbers.clear();
    why.clear();
    (void)FieldsOfEntries(v, byName, why);
    if (why.empty()) return byName;
  } catch (const EDBEngineError&) {
  }
  return from;
}

// Where the blocks of the table at `dbPath` lie, into `described` (the
// header the structure was stored with): as the table's own header `own`
// says (null: unreadable), else as the structure's (a table whose header
// is gone had the layout of the table that lends it), unless the blocks
// link up elsewhere (noise in the header's size or block size).
void PlaceBlocks(const std::string& dbPath, const TableHeader* own, uint32_t key, TableHeader& described) {
  const TableHeader& from = own && own->recordSize == described.recordSize ? *own : described;
  const File f(dbPath, File::Mode::ReadOnly);
  TableHeader contents = from;
  (void)BuildHeader(contents);
  const BlockLayout found =
      FindBlockLayout(f, f.Size(), described.recordSize, {from.headerSize, uint32_t(from.BlockSize())}, key,
                      from.fileVersionId >= kAlignedHeaderVersion, contents.realHeaderSize);
  described.headerSize = uint16_t(found.headerSize);
  described.maxTableSize = uint8_t(found.blockSize / 1024);
}

uint32_t RecordsOf(const std::string& path) {
  TableHeader h;
  if (!OwnHeader(path, h)) RaiseEngine(dbierr::kCorruptHeader, "Datei: " + path);
  return h.numRecords;
}

// The field names of `h` for messages, in UTF-8.
std::string FieldLabel(const TableHeader& h, const Codepage& cp, size_t i) {
  try {
    return "Feld '" + cp.ToUtf8(h.fields[i].name) + "'";
  } catch (const EDBEngineError&) {
    return "Feld " + std::to_string(i + 1);
  }
}

// Every record found is in exactly one of the new table, the key
// violations and the problem table (as their headers count them), or the
// rebuild fails here.
void CheckEveryRecordPlaced(const std::string& dbPath, const std::string& folder, const std::string& auxPath,
                            const RebuildNames& names, const Salvage& found, const RebuildReport& result) {
  const uint32_t inTable = RecordsOf(auxPath);
  const uint32_t inViolations = result.keyViolations ? RecordsOf(folder + "/" + names.keyViolations) : 0;
  const uint32_t inProblems = result.problems ? RecordsOf(folder + "/" + names.problems) : 0;
  if (inTable == result.kept && inViolations == result.keyViolations && inProblems == result.problems &&
      uint64_t(inTable) + inViolations + inProblems == found.records.size())
    return;
  RaiseEngine(dbierr::kCorruptData,
              "Datei: " + dbPath + " (von " + Count(found.records.size(), "gefundenen Datensatz", "gefundenen Datensätzen") +
                  " stehen " + std::to_string(inTable) + " in der neuen Tabelle, " + std::to_string(inViolations) +
                  " in " + names.keyViolations + " und " + std::to_string(inProblems) + " in " + names.problems +
                  "); die Tabelle wurde nicht verändert");
}

// The log of the rebuild: what it found, where the records went, and every
// record that lost something (a record not among `problems` and
// `violations` is in the table). Counts the BLOBs lost into `result`.
RepairLogData LogOf(const std::string& dbPath, const TableHeader& h, const Salvage& found,
                    const std::vector<SideRecord>& problems, const std::vector<SideRecord>& violations,
                    const RebuildNames& names, bool hadBlobFile, RebuildReport& result) {
  const auto cp = Codepage::Get(h.extended ? h.codePage : kOemCodepage);
  RepairLogData log;
  log.table = dbPath;
  std::vector<const std::string*> went(found.records.size(), nullptr);
  const std::string inTable = "Tabelle";
  for (const SideRecord& sr : problems) went[size_t(sr.found - found.records.data())] = &names.problems;
  for (const SideRecord& sr : violations)
    if (sr.found) went[size_t(sr.found - found.records.data())] = &names.keyViolations;
  for (size_t k = 0; k < found.records.size(); ++k) {
    const FoundRecord& r = found.records[k];
    (r.inChain ? log.fromChain : log.outsideChain) += 1;
    if (r.Intact()) continue;
    const RecordProblem& p = found.problems[size_t(r.problem)];
    LoggedRecord l;
    l.block = r.block;
    l.place = r.place + 1;
    l.identity = RecordIdentity(h, r.data, *cp);
    l.destination = went[k] ? *went[k] : inTable;
    uint32_t lost = 0;
    for (size_t i = 0; i < p.unreadable.size(); ++i) {
      if (!p.unreadable[i]) continue;
      l.losses.push_back(FieldLabel(h, *cp, i) + ": " + p.why[i]);
      lost += IsBlobType(h.fields[i].type) ? 1 : 0;
    }
    result.blobsLost += lost;
    result.recordsWithLostBlobs += lost > 0 ? 1 : 0;
    log.records.push_back(std::move(l));
  }
  log.found = found.records.size();
  log.kept = result.kept;
  log.keyViolations = result.keyViolations;
  log.problems = result.problems;
  log.blobsLost = result.blobsLost;
  log.recordsWithLostBlobs = result.recordsWithLostBlobs;
  if (HasBlobFields(h))
    log.blobFile = !hadBlobFile             ? "Die BLOB-Datei fehlte; die Tabelle hat eine neue, leere."
                   : result.blobFileRebuilt ? "Die BLOB-Datei wurde aus den lesbaren BLOBs neu aufgebaut."
                                            : "Die BLOB-Datei war in Ordnung und wurde übernommen.";
  return log;
}

}  // namespace

uint64_t RebuildSpaceNeeded(const std::string& dbPath) {
  uint64_t family = 0;
  for (const std::string& f : FindFamily(dbPath).All()) family += SizeOf(f);
  return family + family + family / kGrowthShare + kSpaceMargin;
}

RebuildReport RebuildTable(const std::string& dbPath, const TableStructure& s, const std::string& folder,
                           const RebuildNames& names, const std::function<void(int)>& progress,
                           const SoundData* sound) {
  auto report = [&](int p) {
    if (progress) progress(p);
  };
  if (s.fields.empty()) RaiseEngine(dbierr::kInvalidParam, "Die Beschreibung der Tabelle enthält keine Felder");
  if (!FileExists(dbPath)) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + dbPath);
  // The write gate: what a killed writer left first; a table in use, in a
  // folder marked read-only or with a protected member is not touched. A
  // protected table is repaired only with its password; everything the
  // repair writes is protected with the table's key.
  if (CheckFamilyWrite(dbPath, {.whole = false}) != dbPath)
    RaiseEngine(dbierr::kInvalidParam, "Datei: " + dbPath + " (ein Verweis: die Tabelle wird dort repariert, wo ihre Dateien liegen)");
  const TableHold hold(dbPath);
  RemoveStaleTempFiles(dbPath);
  report(0);
  const std::string mbPath = CompanionPath(dbPath, "MB");
  // What the verification found holds while the files are those it read.
  const bool verifiedSound = sound && StampOf(dbPath) == sound->db && StampOf(mbPath) == sound->mb;
  // 1. The header of the new table, the fit of the structure, the room.
  // The table stays protected with its key (with the structure's, when its
  // own header cannot be read).
  TableHeader own, described;
  bool describedFound = false;
  {
    Bytes raw;
    described = TemplateHeader(s, raw, describedFound);
  }
  const bool ownReadable = OwnHeader(dbPath, own) && own.IsDataFile();
  const uint32_t key = ownReadable ? own.EncryptionKey() : describedFound ? described.EncryptionKey() : 0;
  if (describedFound) PlaceBlocks(dbPath, ownReadable ? &own : nullptr, key, described);
  const std::string auxPath = folder + "/" + names.aux;
  const NewHeader header = HeaderFor(s, described, describedFound, key, dbPath, auxPath);
  const TableHeader& h = header.h;
  const TableHeader& layout = header.hasStored ? header.stored : h;
  CheckStructureFits(dbPath, layout);
  CheckFreeSpace(folder + "/" + names.backup, RebuildSpaceNeeded(dbPath));

  // 2. The backup, before anything changes.
  BackUp(dbPath, folder, names.backup);
  report(5);

  // 3. The records, their BLOBs checked against a walk of the .MB (or, as
  // the verification found them sound, the chain's as they are).
  const bool hasMb = FileExists(mbPath);
  std::unique_ptr<BlobMap> map;
  std::unique_ptr<BlobFile> blobs;
  std::string noBlobs = "BLOB-Datei fehlt";
  auto openBlobs = [&](bool walk) {
    if (!hasMb || !HasBlobFields(h)) return;
    try {
      if (walk) map = std::make_unique<BlobMap>(mbPath, h.EncryptionKey());
      blobs = std::make_unique<BlobFile>(mbPath, false, h.EncryptionKey());
    } catch (const EDBEngineError& e) {
      // A BLOB file without a valid header block: no reference into it is
      // sound.
      map.reset();
      noBlobs = "BLOB-Datei nicht lesbar: " + ReasonOf(e);
    }
  };
  openBlobs(!verifiedSound);
  const auto salvageProgress = [&](int p) { report(5 + p * 40 / 100); };
  Salvage found = SalvageRecords(dbPath, layout, map.get(), noBlobs, verifiedSound, salvageProgress);
  bool trusted = verifiedSound;
  if (trusted && (found.lostBlocks > 0 || (hasMb && HasBlobFields(h) && !blobs))) {
    // Records outside the chain after all, or a .MB that cannot be read
    // after all: every record is judged.
    trusted = false;
    openBlobs(true);
    found = SalvageRecords(dbPath, layout, map.get(), noBlobs, false, salvageProgress);
  }

  // 4. The new family in the repair folder.
  {
    const TableFamily old = FindFamily(auxPath);
    for (const std::string& f : old.All()) RemovePath(f);
  }
  {
    TempFile db(auxPath);
    db.file().WriteExact(0, header.image);
    db.Commit(false);
  }
  RebuildReport result;
  result.found = uint32_t(found.records.size());
  result.lostBlocks = found.lostBlocks;
  result.garbageBlocks = found.garbageBlocks;
  std::vector<SideRecord> violations, problems;
  std::deque<Bytes> evictedBytes;  // records a unique secondary index turned away
  // A unique secondary index over values that repeat sends the later
  // records to the key violations; which ones is known only from the
  // written table, so its indexes are then built from the table.
  const bool uniqueIndex =
      std::any_of(s.indexes.begin(), s.indexes.end(), [](const CrtIndex& x) { return !x.primary && x.unique; });
  struct SecondaryToBuild {
    SecondaryIndexDef def;
    IndexPaths paths;
    std::unique_ptr<SecondaryEntryCollector> entries;
  };
  auto secondaryIndexes = [&](const Table& aux) {
    std::vector<SecondaryToBuild> v;
    for (const CrtIndex& x : s.indexes) {
      if (x.primary) continue;
      SecondaryToBuild b;
      b.def.name = x.name;
      b.def.fields.assign(x.fields.begin(), x.fields.end());
      b.def.descending = x.descending;
      b.def.caseInsensitive = x.caseInsensitive;
      b.def.unique = x.unique;
      b.def.maintained = x.maintained && aux.KeyFieldCount() > 0;
      // Under the file names they had.
      if (!x.file.empty()) {
        b.paths.x = CompanionPath(auxPath, x.file);
        std::string y = x.file;
        y[0] = y[0] == 'x' ? 'y' : 'Y';
        b.paths.y = CompanionPath(auxPath, y);
      } else {
        b.paths = SecondaryIndexPaths(aux, b.def);
      }
      v.push_back(std::move(b));
    }
    return v;
  };
  const std::string auxMb = CompanionPath(auxPath, "MB");
  {
    // Which records go where: those whose values cannot be read into the
    // problem table; of the others, in key order, the first of each key
    // into the table (the chain's before the others), the rest into the
    // key violations.
    std::vector<const FoundRecord*> intact;
    for (const FoundRecord& r : found.records) {
      if (!r.Intact() && found.problems[size_t(r.problem)].valuesDamaged)
        problems.push_back({r.data, &r, blobs.get()});
      else
        intact.push_back(&r);
    }
    // The .MB: copied as it is, or made anew below.
    const bool blobFields = HasBlobFields(h);
    if (blobFields) BlobFile::CreateEmpty(auxMb, h.EncryptionKey());
    Table aux(auxPath, OpenMode::Exclusive);
    const bool keyed = aux.KeyFieldCount() > 0;
    if (keyed && !aux.CanCompareKeys())
      RaiseEngine(dbierr::kUnknownSortOrder,
                  "Datei: " + dbPath + " (Sortierfolge '" + aux.Driver().name + "'); die Tabelle wurde nicht verändert");
    // (The chain of a sound table is in key order already.)
    const auto keyLess = [&](const FoundRecord* a, const FoundRecord* b) {
      return aux.CompareRecordKeys(a->data, b->data) < 0;
    };
    if (keyed && !std::is_sorted(intact.begin(), intact.end(), keyLess))
      std::stable_sort(intact.begin(), intact.end(), keyLess);
    std::vector<const FoundRecord*> kept;
    kept.reserve(intact.size());
    int32_t highest = h.autoInc;
    std::vector<int> autoInc;
    for (size_t i = 0; i < h.fields.size(); ++i)
      if (h.fields[i].type == PxType::AutoInc) autoInc.push_back(int(i));
    for (const FoundRecord* r : intact) {
      if (keyed && !kept.empty() && aux.CompareRecordKeys(kept.back()->data, r->data) == 0) {
        violations.push_back({r->data, r, blobs.get()});
        continue;
      }
      kept.push_back(r);
      for (int i : autoInc) {
        const Value v = DecodeField(h.fields[size_t(i)], r->data);
        if (!v.IsNull()) highest = std::max<int32_t>(highest, int32_t(v.i));
      }
    }
    std::unique_ptr<BlobFile> newBlobs;
    if (blobFields) {
      if ((trusted && blobs) || BlobFileCopyable(map.get(), h, kept, found)) {
        CopyFile(mbPath, auxMb);
      } else {
        newBlobs = std::make_unique<BlobFile>(auxMb, true, h.EncryptionKey());
        result.blobFileRebuilt = true;
      }
    }
    KeptRecords keptBytes(h, found, blobs.get(), newBlobs.get());

    // The records packed into full blocks, the index entries gathered on
    // the way.
    std::vector<SecondaryToBuild> secondaries = secondaryIndexes(aux);
    if (!uniqueIndex)
      for (SecondaryToBuild& b : secondaries)
        b.entries = std::make_unique<SecondaryEntryCollector>(aux, b.def, uint32_t(kept.size()));
    TempFile db(auxPath);
    db.file().WriteExact(0, header.image);
    PackedBlockWriter writer(db.file(), h, aux.KeyWidth(), h.EncryptionKey(), uint32_t(kept.size()),
                             [&](const uint8_t* recs, int count, uint16_t block, int first) {
                               for (SecondaryToBuild& b : secondaries)
                                 if (b.entries) b.entries->Add(recs, count, block, first);
                             });
    size_t done = 0;
    for (const FoundRecord* r : kept) {
      writer.Add(keptBytes.Bytes(*r), 1);
      if (++done % 4096 == 0) report(45 + int(done * 40 / kept.size()));
    }
    writer.Finish();
    if (newBlobs) newBlobs->Flush();
    result.kept = writer.Added();
    TableHeader nh = writer.WrittenHeader(h);
    nh.autoInc = std::max(h.autoInc, highest);
    Bytes head = header.image;
    PatchCounters(nh, head);
    db.file().WriteExact(0, head);
    // The primary index, also of a table left without records.
    if (keyed) {
      const std::vector<IndexLeaf> leaves = writer.Leaves();
      ReplaceFile(CompanionPath(auxPath, "PX"), BuildPrimaryIndex(nh, leaves, false, nh.changeCount1));
    }
    db.Commit(false);
    report(85);
    for (SecondaryToBuild& b : secondaries)
      if (b.entries) {
        WriteSecondaryIndex(BuildSecondaryIndex(aux, nh, std::move(*b.entries), b.paths.x, b.paths.y));
        b.entries.reset();
      }
    aux.Close();
  }
  std::unique_ptr<BlobFile> auxBlobs;  // the BLOBs of records the unique indexes turned away
  if (uniqueIndex) {
    Table aux(auxPath, OpenMode::Exclusive);
    const std::vector<SecondaryToBuild> secondaries = secondaryIndexes(aux);
    for (const SecondaryToBuild& b : secondaries) {
      if (!b.def.unique) continue;
      std::vector<uint32_t> repeated = RepeatedIndexValues(aux, b.def);
      std::sort(repeated.rbegin(), repeated.rend());
      for (uint32_t pos : repeated) {
        const RecordPos at = aux.Locate(pos);
        const uint8_t* rec = aux.Record(at);
        evictedBytes.emplace_back(rec, rec + aux.Header().recordSize);
        if (!auxBlobs && FileExists(auxMb)) auxBlobs = std::make_unique<BlobFile>(auxMb, false, h.EncryptionKey());
        violations.push_back({evictedBytes.back().data(), nullptr, auxBlobs.get()});
        aux.Remove(at);
        --result.kept;
      }
    }
    aux.Flush();
    for (const SecondaryToBuild& b : secondaries)
      WriteSecondaryIndex(BuildSecondaryIndex(aux, b.def, b.paths.x, b.paths.y));
    aux.Close();
  }
  // The validity checks as stored, carried over to the new header.
  if (const Bytes* val = s.options.Find(crtopt::kValFile)) {
    const Bytes* storedHeader = s.options.Find(crtopt::kHeader);
    TableHeader from = header.stored;
    bool known = header.hasStored;
    if (!known && storedHeader) {
      try {
        from = DecodeHeader(*storedHeader, storedHeader->size(), "Kopf der Beschreibung");
        known = true;
      } catch (const EDBEngineError&) {
      }
    }
    TableHeader now;
    if (known && OwnHeader(auxPath, now))
      ReplaceFile(CompanionPath(auxPath, "VAL"), RetargetValFile(*val, ValOwner(*val, from), now, "VAL"));
  }
  report(90);

  // 5. What does not go back into the table, and the log.
  if (!violations.empty()) WriteSideTable(folder + "/" + names.keyViolations, auxPath, h, found, violations, false);
  if (!problems.empty()) WriteSideTable(folder + "/" + names.problems, auxPath, h, found, problems, true);
  result.keyViolations = uint32_t(violations.size());
  result.problems = uint32_t(problems.size());
  CheckEveryRecordPlaced(dbPath, folder, auxPath, names, found, result);
  WriteRepairLog(folder, LogOf(dbPath, h, found, problems, violations, names, hasMb, result));
  report(95);

  // 6. The new family takes the table's place.
  MakeDurable(auxPath);
  ReplaceByFamily(dbPath, auxPath, {});
  report(100);
  return result;
}

}  // namespace kwt::tutil
