#include "tutil/rebuild.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>

#include <unistd.h>

#include "engine/blob_file.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/family.h"
#include "engine/family_swap.h"
#include "engine/write_gate.h"
#include "engine/file_io.h"
#include "engine/packed_blocks.h"
#include "engine/primary_index.h"
#include "engine/passwords.h"
#include "engine/secondary_index.h"
#include "engine/table.h"
#include "engine/table_create.h"
#include "engine/table_hold.h"
#include "engine/temp_file.h"
#include "engine/val_file.h"
#include "tutil/salvage.h"

namespace kwt::tutil {

namespace {

constexpr size_t kCopyChunk = size_t(1) << 20;

// The stem and extension of a file name ("Backup" and "Db" of "Backup.Db").
std::string StemOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Copies `from` to `to` byte for byte through a temporary file; durable.
// The kernel copies where it can (copy_file_range: no trip through this
// process, a shared extent on file systems that offer one); otherwise, and
// for whatever it left, the bytes go through a buffer.
void CopyFile(const std::string& from, const std::string& to) {
  File in(from, File::Mode::ReadOnly);
  const uint64_t size = in.Size();
  TempFile out(to);
  uint64_t copied = 0;
  while (copied < size) {
    loff_t inAt = loff_t(copied), outAt = loff_t(copied);
    const ssize_t n = ::copy_file_range(in.Fd(), &inAt, out.file().Fd(), &outAt, size_t(size - copied), 0);
    if (n <= 0) break;  // not offered here, or the source shrank: the loop below reads exactly
    copied += uint64_t(n);
  }
  Bytes buf(std::min<uint64_t>(size - copied, kCopyChunk), 0);
  for (uint64_t at = copied; at < size;) {
    const size_t n = size_t(std::min<uint64_t>(size - at, buf.size()));
    in.ReadExact(at, std::span<uint8_t>(buf.data(), n));
    out.file().WriteExact(at, std::span<const uint8_t>(buf.data(), n));
    at += n;
  }
  out.Commit(true);
}

// Every file of the family into `folder`, each with the stem of `backup`
// and its own extension (the .DB with the backup's extension).
void BackUp(const std::string& dbPath, const std::string& folder, const std::string& backup) {
  const TableFamily fam = FindFamily(dbPath);
  for (const std::string& f : fam.All()) {
    const std::string ext = f == fam.db ? ExtensionOf(backup) : ExtensionOf(FilePart(f));
    CopyFile(f, folder + "/" + StemOf(backup) + "." + ext);
  }
  SyncFolderOf(folder + "/" + backup);
}

// fsyncs every file of the family of `dbPath` and its folder.
void MakeDurable(const std::string& dbPath) {
  for (const std::string& f : FindFamily(dbPath).All()) File(f, File::Mode::ReadOnly).Sync();
  SyncFolderOf(dbPath);
}

// The key of the table at `dbPath` as its header has it (0 when it is not
// protected or its header cannot be read).
uint32_t OwnKey(const std::string& dbPath) {
  try {
    File f(dbPath, File::Mode::ReadOnly);
    Bytes head(size_t(std::min<uint64_t>(f.Size(), 0x10000)), 0);
    f.ReadSome(0, head);
    return DecodeHeader(head, f.Size(), dbPath).EncryptionKey();
  } catch (const EDBEngineError&) {
    return 0;
  }
}

// A new, empty table at `path` with the fields of `s` (or of `fields`
// given), keyed by `keyFields`, in the level, block size and sort order of
// the header `like`, protected with its key.
void CreateLike(const std::string& path, const std::vector<NewField>& fields, int keyFields, const TableHeader& like,
                int codepage, const std::string& sortName) {
  NewTable t;
  t.passwordKey = like.EncryptionKey();
  t.fields = fields;
  t.keyFields = keyFields;
  t.level = like.Level();
  t.blockSize = like.BlockSize();
  t.sortName = sortName;
  t.codepage = codepage;
  t.sortCode = like.sortOrder;
  t.keepSort = true;
  CreateTableFiles(path, t);
}

NewField FieldOf(const CrtField& f, const Codepage* cp) {
  NewField n;
  n.name = cp ? cp->ToUtf8(f.name) : f.name;
  n.type = PxType(f.type);
  switch (n.type) {
    case PxType::Alpha:
    case PxType::Bytes:
    case PxType::Bcd: n.size = f.sizeByte; break;
    default: n.size = IsBlobType(n.type) ? int(f.sizeByte) - kBlobTrailer : 0;
  }
  n.required = f.required && n.type != PxType::AutoInc;
  return n;
}

uint16_t U16Option(const TableStructure& s, const char* name, uint16_t otherwise) {
  const Bytes* b = s.options.Find(name);
  return b && b->size() == 2 ? getLE16(b->data()) : otherwise;
}

std::string TextOption(const TableStructure& s, const char* name) {
  const Bytes* b = s.options.Find(name);
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// The .DB of an empty table with the stored header `raw`: the counts
// zeroed, the flags that ask for a rebuild cleared.
Bytes EmptyTableImage(Bytes raw, const TableHeader& h) {
  TableHeader e = h;
  e.numRecords = 0;
  e.usedBlocks = e.fileBlocks = e.firstBlock = e.lastBlock = 0;
  e.firstFreeBlock = 0;
  PatchCounters(e, raw);
  raw[hdr::kModifiedFlags1] = 0;
  raw[hdr::kModifiedFlags2] = 0;
  raw[hdr::kIndexUpdateRequired] = 0;
  return raw;
}

// Writes the record `bytes` (of the table whose BLOBs `source` holds) into
// `t`: its BLOB contents go into `t`'s own .MB; fields marked in `blank`
// stay empty; `extra` is called to fill the fields behind the original ones.
void InsertCopy(Table& t, std::span<const uint8_t> bytes, const std::vector<FieldDesc>& fields, const std::vector<bool>& blank,
                const BlobFile* source, const std::function<void(uint8_t*)>& extra) {
  Bytes rec(t.Header().recordSize, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), rec.size()), rec.begin());
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& f = fields[i];
    if (i < blank.size() && blank[i]) {
      std::memset(rec.data() + f.offset, 0, size_t(f.width));
      continue;
    }
    if (!IsBlobType(f.type)) continue;
    const BlobRef ref = DecodeBlobRef(f, rec.data());
    if (ref.length == 0 || (ref.offsetAndIndex == 0 && ref.length <= uint32_t(f.width - kBlobTrailer))) continue;
    std::memset(rec.data() + f.offset, 0, size_t(f.width));
    if (source) t.StoreBlob(int(i), source->Read(ref, "BLOB", ""), rec.data());
  }
  if (extra) extra(rec.data());
  t.Insert(rec.data());
}

}  // namespace

RebuildReport RebuildTable(const std::string& dbPath, const TableStructure& s, const std::string& folder,
                           const RebuildNames& names, const std::function<void(int)>& progress) {
  auto report = [&](int p) {
    if (progress) progress(p);
  };
  if (s.fields.empty()) RaiseEngine(dbierr::kInvalidParam, "Die Beschreibung der Tabelle enthält keine Felder");
  if (!FileExists(dbPath)) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + dbPath);
  // The write gate: what a killed writer left first; a table in use, in a
  // folder marked read-only or with a protected member is not touched. A
  // protected table is repaired only with its password; everything the
  // repair writes is protected with the table's key.
  if (CheckFamilyWrite(dbPath) != dbPath)
    RaiseEngine(dbierr::kInvalidParam, "Datei: " + dbPath + " (ein Verweis: die Tabelle wird dort repariert, wo ihre Dateien liegen)");
  const TableHold hold(dbPath);
  RemoveStaleTempFiles(dbPath);
  report(0);
  const uint32_t key = OwnKey(dbPath);

  // The header the new table is written with: as stored when it describes
  // the structure, else the header of a table made from the fields.
  const std::string auxPath = folder + "/" + names.aux;
  Bytes raw;
  bool stored = false;
  TableHeader h = TemplateHeader(s, raw, stored);
  if (stored && key != 0 && h.EncryptionKey() != key) {
    putLE32(raw.data() + (h.extended ? hdr::kEncryption2 : hdr::kEncryption1), key);
    h = DecodeHeader(raw, raw.size(), "Kopf der Beschreibung");
  }
  const int codepage = U16Option(s, crtopt::kCodePage, 0);
  const std::string sortName = TextOption(s, crtopt::kSortName);
  if (!stored) {
    int keyFields = 0;
    for (const CrtIndex& x : s.indexes)
      if (x.primary) keyFields = int(x.fields.size());
    const auto cp = Codepage::Get(codepage ? codepage : 1252);
    std::vector<NewField> fields;
    for (const CrtField& f : s.fields) fields.push_back(FieldOf(f, cp.get()));
    TableHeader like;
    like.fileVersionId = VersionIdForLevel(std::max<int>(U16Option(s, crtopt::kLevel, 7), 3));
    like.maxTableSize = uint8_t(std::max<int>(U16Option(s, crtopt::kBlockSize, 2048) / 1024, 1));
    const Bytes* code = s.options.Find(crtopt::kSortCode);
    like.sortOrder = code && !code->empty() ? (*code)[0] : 0;
    like.encryption1 = like.encryption2 = key;
    CreateLike(auxPath, fields, keyFields, like, codepage, sortName);
    File f(auxPath, File::Mode::ReadOnly);
    raw.assign(size_t(f.Size()), 0);
    f.ReadExact(0, raw);
    h = DecodeHeader(raw, raw.size(), auxPath);
    raw.resize(h.headerSize);
  }

  // 2. The backup, before anything changes.
  BackUp(dbPath, folder, names.backup);
  report(5);

  // 3. The records.
  const TableFamily fam = FindFamily(dbPath);
  std::unique_ptr<BlobFile> blobs;
  if (!fam.mb.empty()) {
    try {
      blobs = std::make_unique<BlobFile>(fam.mb, false, h.EncryptionKey());
    } catch (const EDBEngineError&) {
      // a BLOB file without a valid header: no reference into it is sound
    }
  }
  const Salvage found = SalvageRecords(dbPath, h, blobs.get(), [&](int p) { report(5 + p * 45 / 100); });

  // 4. The new family in the repair folder.
  {
    const TableFamily old = FindFamily(auxPath);
    for (const std::string& f : old.All()) RemovePath(f);
  }
  const Bytes image = EmptyTableImage(raw, h);
  {
    TempFile db(auxPath);
    db.file().WriteExact(0, image);
    db.Commit(false);
  }
  const bool hasBlobFields =
      std::any_of(h.fields.begin(), h.fields.end(), [](const FieldDesc& f) { return IsBlobType(f.type); });
  if (hasBlobFields) {
    // The .MB as stored keeps the references of the records valid.
    if (blobs)
      CopyFile(fam.mb, CompanionPath(auxPath, "MB"));
    else
      BlobFile::CreateEmpty(CompanionPath(auxPath, "MB"), h.EncryptionKey());
  }
  RebuildReport result;
  result.lostBlocks = found.lostBlocks;
  result.garbageBlocks = found.garbageBlocks;
  std::vector<const FoundRecord*> violations, problems;
  std::deque<FoundRecord> evicted;  // records a unique secondary index turned away
  std::deque<Bytes> evictedBytes;   // and their bytes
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
  {
    // The empty table gives the structure: fields, key order, index names.
    Table aux(auxPath, OpenMode::Exclusive);
    const bool keyed = aux.KeyFieldCount() > 0;
    if (keyed && !aux.CanCompareKeys())
      RaiseEngine(dbierr::kUnknownSortOrder,
                  "Datei: " + dbPath + " (Sortierfolge '" + aux.Driver().name + "'); die Tabelle wurde nicht verändert");
    std::vector<const FoundRecord*> intact;
    for (const FoundRecord& r : found.records) (r.Intact() ? intact : problems).push_back(&r);
    // Key order; of equal keys the first found (the chain's before the
    // others) stays, the rest are key violations.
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
        violations.push_back(r);
        continue;
      }
      kept.push_back(r);
      for (int i : autoInc) {
        const Value v = DecodeField(h.fields[size_t(i)], r->data);
        if (!v.IsNull()) highest = std::max<int32_t>(highest, int32_t(v.i));
      }
    }

    // The records packed into full blocks, the index entries gathered on
    // the way.
    std::vector<SecondaryToBuild> secondaries = secondaryIndexes(aux);
    if (!uniqueIndex)
      for (SecondaryToBuild& b : secondaries)
        b.entries = std::make_unique<SecondaryEntryCollector>(aux, b.def, uint32_t(kept.size()));
    TempFile db(auxPath);
    db.file().WriteExact(0, image);
    PackedBlockWriter writer(db.file(), h, aux.KeyWidth(), h.EncryptionKey(), uint32_t(kept.size()),
                             [&](const uint8_t* recs, int count, uint16_t block, int first) {
                               for (SecondaryToBuild& b : secondaries)
                                 if (b.entries) b.entries->Add(recs, count, block, first);
                             });
    size_t done = 0;
    for (const FoundRecord* r : kept) {
      writer.Add(r->data, 1);
      if (++done % 4096 == 0) report(50 + int(done * 35 / kept.size()));
    }
    writer.Finish();
    result.kept = writer.Added();
    TableHeader nh = writer.WrittenHeader(h);
    nh.autoInc = std::max(h.autoInc, highest);
    Bytes head = image;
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
        FoundRecord r;
        evictedBytes.emplace_back(rec, rec + aux.Header().recordSize);
        r.data = evictedBytes.back().data();
        evicted.push_back(std::move(r));
        aux.Remove(at);
        --result.kept;
      }
    }
    aux.Flush();
    for (const FoundRecord& r : evicted) violations.push_back(&r);
    for (const SecondaryToBuild& b : secondaries)
      WriteSecondaryIndex(BuildSecondaryIndex(aux, b.def, b.paths.x, b.paths.y));
    aux.Close();
  }
  // The validity checks as stored, carried over to the new header.
  if (const Bytes* val = s.options.Find(crtopt::kValFile)) {
    const Bytes* storedHeader = s.options.Find(crtopt::kHeader);
    TableHeader from = h;
    bool known = stored;
    if (!known && storedHeader) {
      try {
        from = DecodeHeader(*storedHeader, storedHeader->size(), "Kopf der Beschreibung");
        known = true;
      } catch (const EDBEngineError&) {
      }
    }
    if (known) {
      File f(auxPath, File::Mode::ReadOnly);
      Bytes now(size_t(std::min<uint64_t>(f.Size(), 0x10000)), 0);
      f.ReadSome(0, now);
      ReplaceFile(CompanionPath(auxPath, "VAL"),
                  RetargetValFile(*val, from, DecodeHeader(now, f.Size(), auxPath), "VAL"));
    }
  }
  report(90);

  // 5. What does not go back into the table.
  auto side = [&](const std::string& name, const std::vector<const FoundRecord*>& records, bool withWhere) {
    if (records.empty()) return;
    const std::string path = folder + "/" + name;
    Table like(auxPath, OpenMode::SharedReadOnly, true);
    const auto cp = Codepage::Get(like.CodepageNumber());
    std::vector<NewField> fields;
    for (const CrtField& f : s.fields) {
      NewField n = FieldOf(f, cp.get());
      n.required = false;
      fields.push_back(n);
    }
    if (withWhere && fields.size() + 3 <= 255) {
      fields.push_back({"KWT_Block", PxType::Long, 0, false});
      fields.push_back({"KWT_Satz", PxType::Long, 0, false});
      fields.push_back({"KWT_Problem", PxType::Alpha, 120, false});
    }
    CreateLike(path, fields, 0, like.Header(), like.CodepageNumber(), like.Driver().name);
    like.Close();
    Table t(path, OpenMode::Exclusive);
    const std::vector<FieldDesc>& tf = t.Fields();
    const bool where = tf.size() == h.fields.size() + 3;
    for (const FoundRecord* r : records) {
      static const std::vector<bool> kAllReadable;
      const RecordProblem* problem = r->Intact() ? nullptr : &found.problems[size_t(r->problem)];
      InsertCopy(t, std::span<const uint8_t>(r->data, size_t(h.recordSize)), h.fields,
                 problem ? problem->unreadable : kAllReadable, blobs.get(), [&](uint8_t* rec) {
        if (!where || !problem) return;
        const size_t n = h.fields.size();
        EncodeField(tf[n], Value::Int(r->block), rec);
        EncodeField(tf[n + 1], Value::Int(int64_t(r->place) + 1), rec);
        std::string text = cp->CanEncode(problem->text) ? cp->FromUtf8(problem->text) : std::string("nicht lesbar");
        text.resize(std::min<size_t>(text.size(), size_t(tf[n + 2].width)));
        std::memcpy(rec + tf[n + 2].offset, text.data(), text.size());
      });
    }
    t.Close();
  };
  side(names.keyViolations, violations, false);
  side(names.problems, problems, true);
  result.keyViolations = uint32_t(violations.size());
  result.problems = uint32_t(problems.size());
  report(95);

  // 6. The new family takes the table's place.
  MakeDurable(auxPath);
  ReplaceByFamily(dbPath, auxPath, {});
  report(100);
  return result;
}

}  // namespace kwt::tutil
