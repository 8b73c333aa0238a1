/*
 * Carries out the commands that treat a dBase table as a whole: create, copy the structure,
 * delete, rename, empty, reorganise, reindex and pack. Those that change a table pass
 * CheckDbaseFamilyWrite, which yields the path of the real files and looks for locks. Reorganising
 * copies the undeleted records into a second table, the twin, and swaps it in. A record of the
 * twin lets later runs tell a leftover from a table of the user's own. Reindexing and packing
 * first clear what a killed run left, then refuse a damaged table, then call the engine.
 */
#include "commands/dbase_table_ops.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "commands/reorg.h"
#include "commands/reorg_twin.h"
#include "commands/same_table.h"
#include "engine/io/path.h"
#include "engine/dbase/dbf_check.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_locks.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/language_driver.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

using namespace dbase;

namespace {


// A name that is a link to the table's files is refused for deleting and
// renaming: the table is changed where its files lie.
void RefuseLink(const std::string& path) {
  const TableLocation loc = LocateTable(path);
  RefuseSplitFamily(loc, path);
  // A plain comparison of text: when the located path differs from the given name, the name counts
  // as a link.
  if (loc.db != path)
    Fail(dbierr::kNotSupported, path,
         "Der Name ist ein Verweis auf " + loc.db + "; die Tabelle wird dort gelöscht oder umbenannt, wo ihre Dateien liegen.");
}

// The fields of a table as a new table takes them.
std::vector<NewField> FieldsOf(const DbfHeader& h) {
  std::vector<NewField> out;
  for (const DbfField& f : h.fields) {
    // The distance from the first element is the field's index. The column of null flags is left
    // out of the list.
    if (int(&f - h.fields.data()) == h.nullFlagsField) continue;
    out.push_back({f.name, f.type, f.length, f.decimals});
  }
  return out;
}

// What a new table with the structure of `t` is created with.
DbfCreateOptions CreateOptionsOf(DbfTable& t) {
  const DbfHeader& h = t.Header();
  if (h.FoxFamily()) Fail(dbierr::kNotSupported, t.Path(), "FoxPro-Tabellen werden nur gelesen; ihre Struktur wird nicht übernommen.");
  DbfCreateOptions o;
  o.flavour = h.flavour;
  // The header's language driver comes first. If it is 0, a level 7 table is judged by its driver
  // name and an older one by the code page it is read with.
  o.ldid = h.ldid ? h.ldid : h.Level7() ? LdidOfDriverName(h.driverName) : LdidForCodepage(t.CodepageNumber());
  if (t.Memo()) o.memoBlockSize = t.Memo()->BlockSize();
  // Only production tags travel in the options; an .NDX is left to ReorgDbaseTable. Unreadable
  // definitions raise an error below, as the new table would otherwise lack tags without a word.
  for (const DbfIndex& i : t.Indexes().Indexes())
    if (i.production) o.tags.push_back(i.def);
  if (!t.Indexes().FileProblems().empty() || t.Indexes().MdxMissing())
    Fail(dbierr::kCorruptIndex, t.Path(),
         "Die Indexdefinitionen der Tabelle können nicht gelesen werden (kwt-cli repair): " +
             (t.Indexes().FileProblems().empty() ? std::string("die Produktionsindexdatei (.MDX) fehlt.")
                                                 : t.Indexes().FileProblems().front()));
  return o;
}

// The single index of the table's stem (an .NDX), when it has one.
std::string StemNdx(const std::string& dbf) {
  // The first .NDX among the family's secondary files wins; an empty string means there is none.
  for (const std::string& s : FindFamily(dbf).secondary)
    if (UpperExtension(s) == "NDX") return s;
  return {};
}

}  // namespace

DbfOpenOptions FamilyOptions(const std::string& path) {
  DbfOpenOptions o;
  // The .NDX is searched beside the real files, so opening through a link finds it too. Without
  // one the options keep their defaults.
  if (const std::string ndx = StemNdx(LocateTable(path).db); !ndx.empty()) o.ndx.push_back(ndx);
  return o;
}

std::string ResolveTableName(const std::string& named) {
  // Only a name without a dot is completed, and an existing file of that very name or a .DB goes
  // first. With KUNDEN.DB and KUNDEN.DBF present, "KUNDEN" is left to TableFile; with KUNDEN.DBF
  // alone it becomes that.
  if (FilePart(named).find('.') == std::string::npos && !FileExists(named) && !FileExists(named + ".DB") &&
      !FileExists(named + ".db")) {
    if (FileExists(named + ".DBF")) return named + ".DBF";
    if (FileExists(named + ".dbf")) return named + ".dbf";
  }
  return TableFile(named);
}

std::string CheckDbaseFamilyWrite(const std::string& path, bool whole) {
  const std::string db = CheckFamilyWrite(path, {.password = false, .notInUse = true, .whole = whole});
  // Looks at all members of the family, found from the resolved path. Callers should go on with
  // the returned path, which can differ from the name they passed.
  CheckNoDbaseLocks(FindFamily(db).All());
  return db;
}

void FinishKilledDbaseWriters(const std::string& path) {
  try {
    const std::string real = LocateTable(path).db;
    if (!FileExists(real)) return;
    // Comes before the search for a twin, so the table's own recovery runs even when no
    // reorganisation was recorded.
    RecoverTable(real);
    if (!FileExists(TwinRecordPath(real))) return;
    // A reorganisation that is still running holds the table.
    CheckNotInUse(real);
    CheckFolderWritable(real);
    const std::string twin = TwinPath(real);
    // A swap that was cut short on the twin itself is finished first, so that the test below
    // judges the twin in its final state.
    FinishInterruptedReplace(twin);
    // The twin's path can hold a table that the user made. Only one recognised as a leftover is
    // deleted.
    if (FileExists(twin) && !IsLeftoverTwin(real, twin)) return;  // the user's own table
    if (FileExists(twin)) {
      // The leftover may itself have been cut off in the middle of a write, so it is recovered and
      // checked before its files are deleted.
      RecoverTable(twin);
      CheckDbaseFamilyWrite(twin);
      DeleteTableFiles(twin);
    }
    RemoveStaleTempFiles(twin);
    // Forgotten last: if this clean-up is interrupted as well, the record is still there and the
    // next command tries again.
    ForgetTwin(real);
  } catch (const EDBEngineError&) {
    // for the next command
  }
}

Flavour NewTableFlavour(const std::vector<NewField>& fields) {
  // Level 4 is the default. A table with a '+' field gets level 7 when KWT_DBASE_LEVEL is not set;
  // with the variable at 4 it stays 4.
  Flavour f = Flavour::DBase4;
  if (const char* env = std::getenv("KWT_DBASE_LEVEL"); env && *env) {
    const std::string v = env;
    if (v == "3") f = Flavour::DBase3;
    else if (v == "4") f = Flavour::DBase4;
    else if (v == "7") f = Flavour::DBase7;
    else Fail(dbierr::kInvalidParam, {}, "KWT_DBASE_LEVEL kennt 3, 4 und 7, nicht »" + v + "«.");
  }
  // The level-7 types need level 7; at a level the user set, they are
  // refused with the level's own message (dbf_create.h).
  const bool level7Types = std::any_of(fields.begin(), fields.end(), [](const NewField& n) {
    return n.type == 'I' || n.type == '+' || n.type == 'O' || n.type == '@';
  });
  if (level7Types && !std::getenv("KWT_DBASE_LEVEL")) f = Flavour::DBase7;
  return f;
}

void CreateDbaseTable(const std::string& path, const std::string& fieldList) {
  // The list is read as level 7 first (every type letter), then checked
  // against the level the table gets, before anything is written.
  const std::vector<NewField> any = ParseFieldList(fieldList, Flavour::DBase7);
  const Flavour flavour = NewTableFlavour(any);
  // The second reading applies the rules of the chosen level, so a field type that this level
  // lacks fails here.
  const std::vector<NewField> fields = ParseFieldList(fieldList, flavour);
  DbfCreateOptions o;
  o.flavour = flavour;
  const std::string db = CheckDbaseFamilyWrite(path);
  CreateDbfTable(db, fields, o);
}

void CopyDbaseStructure(const std::string& source, const std::string& dest) {
  if (!IsDbaseTablePath(dest))
    Fail(dbierr::kNotSupported, dest, "Die Struktur einer dBase-Tabelle wird in eine dBase-Tabelle (.DBF) kopiert.");
  std::vector<NewField> fields;
  DbfCreateOptions o;
  {
    // The block closes the source before the destination is checked and created; fields and
    // options are copies that outlive it. Records are not copied.
    DbfTable t(source, OpenMode::SharedReadOnly);
    fields = FieldsOf(t.Header());
    o = CreateOptionsOf(t);
  }
  const std::string db = CheckDbaseFamilyWrite(dest);
  CreateDbfTable(db, fields, o);
}

void DeleteDbaseTable(const std::string& path) {
  if (!FileExists(path)) Fail(dbierr::kNoSuchTable, path, "Die Tabelle gibt es nicht.");
  // The write check comes first, then the test for a link. Once both have passed, path and db are
  // the same.
  const std::string db = CheckDbaseFamilyWrite(path);
  RefuseLink(path);
  DeleteTableFiles(db);
}

std::string RenameDbaseTable(const std::string& path, const std::string& newPath) {
  if (!FileExists(path)) Fail(dbierr::kNoSuchTable, path, "Die Tabelle gibt es nicht.");
  std::string target = newPath;
  // A name without an extension takes the case of the old file's last letter: renaming
  // "kunden.dbf" to "neu" gives "neu.dbf". The caller gets the completed name back.
  if (FilePart(target).find('.') == std::string::npos)
    target += std::islower(static_cast<unsigned char>(FilePart(path).back())) ? ".dbf" : ".DBF";
  if (!IsDbaseTablePath(target))
    Fail(dbierr::kInvalidParam, target, "Eine dBase-Tabelle behält die Endung .DBF.");
  const std::string db = CheckDbaseFamilyWrite(path);
  RefuseLink(path);
  CheckFolderWritable(target);
  RenameTableFiles(db, target);
  return target;
}

// Only marks the records as deleted; the file keeps its size until the table is packed or
// reorganised. The result counts the records newly marked, not those that were marked before.
uint32_t EmptyDbaseTable(const std::string& path) {
  CheckDbaseFamilyWrite(path, false);
  DbfTable t(path, OpenMode::Shared);
  t.CheckWritable();
  uint32_t marked = 0;
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    if (DbfTable::Deleted(t.Record(r))) continue;
    t.SetDeleted(r, true);
    ++marked;
  }
  t.Close();
  return marked;
}

// Returns the first damage found as a German sentence, or an empty string. Field values and
// indexes are not examined here; that is the work of the full verification.
std::string DbaseDamage(const std::string& path) {
  NoAtimeReads noAtime;
  DbfTable t(path, OpenMode::SharedReadOnly);
  const DbfHeader& h = t.Header();
  const File f(t.Path(), File::Mode::ReadOnly);
  const uint64_t size = f.Size();
  // Whole division drops the end-of-file marker: a file of 662 bytes with a header of 161 and
  // records of 50 holds 10. A header that says 12 is then reported as damage.
  const uint64_t physical = size > h.headerLength ? (size - h.headerLength) / h.recordLength : 0;
  if (h.recordCount > physical)
    return "Der Tabellenkopf nennt " + std::to_string(h.recordCount) + " Sätze, die Datei enthält nur " +
           std::to_string(physical) + ".";
  if (physical > h.recordCount)
    return "Hinter den " + std::to_string(h.recordCount) + " gezählten Sätzen liegen " +
           std::to_string(physical - h.recordCount) + " weitere ganze Sätze.";
  if (h.HasMemoFields() && !t.Memo()) return "Die Memodatei fehlt.";
  // Header and file agree on the count at this point, so the loop does not run past the data.
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    const uint8_t flag = t.Record(r)[0];
    if (flag != kActiveFlag && flag != kDeletedFlag)
      return "Satz " + std::to_string(r) + ": Das Löschkennzeichen ist weder ' ' noch '*'.";
  }
  return {};
}

bool ReorgDbaseTable(const std::string& path, ProgressSink& progress, const DbaseReplaceQuestion& replaceTable) {
  const std::string real = CheckDbaseFamilyWrite(path, false);
  const std::string twinPath = TwinPath(real);
  const bool usersTable = FileExists(twinPath) && !IsLeftoverTwin(real, twinPath);
  // Asked before anything is written. Without a question function the answer is no, and the user's
  // table at the twin's path is left alone.
  if (usersTable && !(replaceTable && replaceTable(twinPath))) return false;
  CheckDbaseFamilyWrite(twinPath);
  // Copying follows the header's count, so records behind it would vanish from the new table. Such
  // a table has to be repaired first.
  if (const std::string damage = DbaseDamage(real); !damage.empty())
    Fail(dbierr::kCorruptData, real, "Die Tabelle ist beschädigt und wird nicht reorganisiert (kwt-cli repair): " + damage);
  // The table is held exclusively from its first read until the twin has
  // taken its place.
  DbfTable source(real, OpenMode::Exclusive, FamilyOptions(real));
  if (const std::string p = source.Indexes().WriteProblem(); !p.empty())
    Fail(dbierr::kNotSupported, real, "Die Indexe der Tabelle können nicht neu aufgebaut werden: " + p);
  const DbfHeader& h = source.Header();
  // Raises when index definitions cannot be read, which is why it stands before the twin is
  // recorded or created.
  const DbfCreateOptions options = CreateOptionsOf(source);
  const std::string ndx = StemNdx(real);  // kept up to date by FamilyOptions
  IndexDef ndxDef;
  if (!ndx.empty())
    for (const DbfIndex& i : source.Indexes().Indexes())
      if (i.file == ndx) ndxDef = i.def;
  try {
    // Recorded before the twin is created, so that a run killed in between leaves a twin the next
    // command can recognise.
    RecordTwin(real, twinPath);
    RemoveStaleTempFiles(twinPath);
    CreateDbfTable(twinPath, FieldsOf(h), options);
  } catch (...) {
    // The record is dropped if the path held the user's own table or nothing was created.
    // Otherwise it stays and marks the half-made twin as a leftover.
    if (usersTable || !FileExists(twinPath)) ForgetTwin(real);
    throw;
  }
  // A run that fails from here on takes its twin with it, unless the swap
  // that puts the twin in place has begun (the next command finishes it).
  struct TwinCleanup {
    // References to locals declared before cleanup, so they are still valid in the destructor. The
    // source table was declared earlier too and remains held while the twin is removed.
    const std::string& real;
    const std::string& twin;
    bool armed = true;
    ~TwinCleanup() {
      // An existing swap journal means that the exchange has begun and the twin's files may be the
      // only good ones, so nothing is deleted.
      if (!armed || FileExists(SwapJournalPath(real))) return;
      try {
        FinishInterruptedReplace(twin);
        if (FileExists(twin)) DeleteTableFiles(twin);
        RemoveStaleTempFiles(twin);
        ForgetTwin(real);
      } catch (const EDBEngineError&) {
        // the next run knows the twin for its own and replaces it
      }
    }
  } cleanup{real, twinPath};
  RecordTwinIdentity(real, twinPath);
  {
    DbfTable twin(twinPath, OpenMode::Exclusive);
    // The highest number seen per '+' field, 0 for the others. The counter becomes the larger of
    // the old next value and highest + 1: 50 and 60 give 61, 100 and 60 give 100.
    std::vector<uint32_t> highest(h.fields.size(), 0);
    const uint32_t n = source.RecordCount();
    for (uint32_t r = 1; r <= n; ++r) {
      // Reports at records 1, 1025, 2049 and so on, and at the last one.
      if (r % 1024 == 1 || r == n) ShowRecordProgress(progress, int(r), int(n));
      const uint8_t* p = source.Record(r);
      if (DbfTable::Deleted(p)) continue;
      // Plain fields go over as bytes, without decoding; only memo references have to be changed.
      Bytes rec(p, p + h.recordLength);
      std::vector<std::pair<int, std::string>> memos;
      for (size_t i = 0; i < h.fields.size(); ++i) {
        const DbfField& f = h.fields[i];
        if (IsMemoType(f.type, h.flavour)) {
          // The content is read while rec still holds the old block number; the next line clears
          // it.
          if (DecodeMemoRef(h, int(i), rec.data()) != 0) memos.emplace_back(int(i), source.ReadMemo(rec.data(), int(i)));
          EncodeMemoRef(h, int(i), 0, rec.data());
        } else if (f.type == '+') {
          const Value v = DecodeValue(h, int(i), rec.data());
          if (!v.IsNull() && v.i > 0) highest[i] = std::max<uint32_t>(highest[i], uint32_t(v.i));
        }
      }
      // Works on cleared references, so the twin stores each memo in its own file and enters its
      // own block number.
      for (const auto& [i, content] : memos) twin.SetValue(rec, i, Value::RawBytes(content));
      twin.Append(std::move(rec));
    }
    // The counter ends where the table's stood, and above every number.
    for (size_t i = 0; i < h.fields.size(); ++i)
      if (h.fields[i].type == '+')
        twin.RaiseAutoInc(int(i), std::max(h.fields[i].autoIncNext, highest[i] + 1));
    twin.Flush();
    twin.Close();
  }
  if (!ndx.empty()) {
    std::string twinNdx = FilePart(ndx);
    // No index matched the file, or it had no key expression, so there is nothing to build the new
    // index from.
    if (ndxDef.expr.empty()) Fail(dbierr::kCorruptIndex, ndx, "Die Indexdatei kann nicht gelesen werden (kwt-cli repair).");
    // Built after the twin is closed, in one pass over its finished records, and under a name of
    // its own beside the twin.
    CreateNdxIndex(twinPath, DirPart(twinPath) + "New_" + twinNdx, ndxDef.expr, ndxDef.unique);
  }
  ReplaceByFamily(
      real, twinPath,
      [&](int step) {
        progress.SetText(step == 1 ? "Originaltabelle löschen" : "neue Tabelle umbenennen");
        progress.ProcessMessages();
      },
      false, {TwinRecordPath(real)});
  // Reached only when the swap has returned without an exception. Until then the destructor
  // decides by the journal whether the twin may be deleted.
  cleanup.armed = false;
  // The source is held through the whole swap and released only now.
  source.Close();
  progress.SetText("fertig");
  progress.SetPosition(0);
  return true;
}

namespace {

// The word in what completes the German sentence, as in "wird nicht gepackt"; repairCommand tells
// the user how to get the table repaired.
void RefuseDamagedDbase(const std::string& path, const std::string& what, const std::string& repairCommand) {
  if (const std::string d = DbaseDamage(path); !d.empty())
    Fail(dbierr::kCorruptData, path, "Die Tabelle ist beschädigt und wird nicht " + what + " (" + repairCommand + "): " + d);
}

}  // namespace

void ReindexDbaseTable(const std::string& path, const std::string& repairCommand) {
  // Has to run first: an interrupted write could make the table look damaged, although its
  // recovery puts it right.
  FinishKilledDbaseWriters(path);
  RefuseDamagedDbase(path, "neu indiziert", repairCommand);
  CheckDbaseFamilyWrite(path, false);
  ReindexDbfTable(path, FamilyOptions(path));
}

PackResult PackDbaseTable(const std::string& path, const std::string& repairCommand) {
  FinishKilledDbaseWriters(path);
  // Refused before the engine rewrites the file, since a wrong record count would decide which
  // records survive the packing.
  RefuseDamagedDbase(path, "gepackt", repairCommand);
  CheckDbaseFamilyWrite(path, false);
  return PackDbfTable(path, FamilyOptions(path));
}

}  // namespace kwt
