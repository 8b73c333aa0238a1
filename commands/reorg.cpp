#include "commands/reorg.h"

#include <algorithm>
#include <climits>

#include "commands/dbase_table_ops.h"
#include "commands/durable.h"
#include "commands/reorg_twin.h"
#include "commands/rewrite_guard.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

namespace {

// The table's .VAL carried over to the twin (every check, the twin's field
// numbers and link byte), written before the twin is opened so that its
// required fields hold for the copy.
void CarryValidityChecks(Table& source, const std::string& twinPath) {
  const TableFamily fam = FindFamily(source.Path());
  if (fam.val.empty()) return;
  File f(fam.val, File::Mode::ReadOnly);
  Bytes data(size_t(std::min<uint64_t>(f.Size(), valfmt::kMaxFileSize)));
  f.ReadExact(0, data);
  f.Close();
  TableHeader twinHeader;
  {
    Table twin(twinPath, OpenMode::Exclusive);
    twinHeader = twin.Header();
    twin.Close();
  }
  ReplaceFile(CompanionPath(twinPath, "VAL"), RetargetValFile(data, source.Header(), twinHeader, fam.val));
}

}  // namespace

std::string TwinPath(const std::string& path) { return DirPart(path) + "New_" + FilePart(path); }

bool FullReorg(TTable& table1, TTable& table2, const std::string& path, ProgressSink& progress,
               const ReplaceTableQuestion& replaceTable) {
  // A dBase table has a reorganisation of its own (its twin New_X.DBF).
  if (IsDbaseTablePath(path)) {
    table1.Close();
    table2.Close();
    return ReorgDbaseTable(path, progress, replaceTable);
  }
  // The write gate before anything is read: what a killed run left comes
  // first; the whole family is replaced where its files lie (a symbolic
  // link is followed, the twin is made there), so every member it replaces
  // must be writable (views, forms and reports stay), the folder free of
  // Paradox programs, a protected table's password given.
  const std::string real = CheckFamilyWrite(path, {.whole = false});
  const std::string twinPath = TwinPath(real);
  // A table under the twin's name is replaced without a word only when an
  // interrupted reorganisation of ours left it; the user's own is replaced
  // only when the user says so.
  const bool usersTable = FileExists(twinPath) && !IsLeftoverTwin(real, twinPath);
  if (usersTable && !(replaceTable && replaceTable(twinPath))) return false;
  // The twin's place must take a new table (a table there is replaced).
  CheckFamilyWrite(twinPath);
  table1.Close();
  table1.SetTableName(real);
  table2.Close();
  table2.SetTableName(twinPath);
  // Both tables are held exclusively from the first read of the table until
  // the twin has taken its place: no other writer can add records that the
  // copy would miss, and a table in use is refused before anything is copied.
  ExclusiveUse use1(table1), use2(table2);
  OpenForRewrite(table1, {.blobs = true, .indexes = true},
                 [&](int percent) { ShowCheckProgress(progress, percent); });
  Table& source = *table1.Handle();
  RefuseUnknownSortOrder(source, true);
  RemoveStaleTempFiles(real);
  RemoveStaleTempFiles(twinPath);

  table1.IndexDefs().Update();
  table1.FieldDefs().Update();
  table2.FieldDefs().Clear();
  for (int i = 0; i < table1.FieldCount(); ++i) {
    TFieldDef def = table1.FieldDefs()[i];
    if (table1.Fields(i).DataType() == ftFmtMemo) {
      def.DataType = ftMemo;
      // A memo keeps at least one byte of its text in the record.
      if (def.Size < 1) def.Size = 1;
    }
    table2.FieldDefs().Add(def);
  }
  table2.IndexDefs().Assign(table1.IndexDefs());
  // The record of the twin is on disk before the twin: a run that stops
  // from here on leaves a twin that the next run knows for its own.
  try {
    RecordTwin(real, twinPath);
    table2.CreateTable();
  } catch (...) {
    // No twin of ours came to be: the user's table (when there was one)
    // is still the user's.
    if (usersTable || !FileExists(twinPath)) ForgetTwin(real);
    throw;
  }
  RecordTwinIdentity(real, twinPath);
  CarryValidityChecks(source, table2.FullPath());
  // Every auto-increment field keeps its number as it is copied: other
  // tables refer to the numbers, and a record out of order keeps its own
  // (5, 3, 6 stay 5, 3, 6). The counter ends at the highest number at least.
  table2.KeepAutoIncValuesFrom(0);
  struct NumberAgain {  // the component numbers every field again afterwards
    TTable& t;
    ~NumberAgain() { t.KeepAutoIncValuesFrom(INT32_MAX); }
  } numberAgain{table2};
  table2.Open();

  table1.First();
  int32_t highest = source.Header().autoInc;  // the twin's counter ends no lower
  std::vector<int> autoInc;
  for (int i = 0; i < table1.FieldCount(); ++i)
    if (table1.Fields(i).DataType() == ftAutoInc) autoInc.push_back(i);
  while (!table1.Eof()) {
    ShowRecordProgress(progress, table1.RecNo(), table1.RecordCount());
    for (int i : autoInc)
      if (!table1.Fields(i).IsNull()) highest = std::max(highest, int32_t(table1.Fields(i).AsInteger()));
    table2.Insert();
    for (int i = 0; i < table1.FieldCount(); ++i) table2.Fields(i).Assign(table1.Fields(i));
    table2.Post();
    table1.Next();
  }

  Table& twin = *table2.Handle();
  twin.RaiseAutoInc(highest);
  // Indexes that writes leave behind are brought up to date for the new table.
  RebuildSecondaryIndexes(twin, {}, SecondaryKinds::NonMaintainedOnly);
  // The twin reaches the disk before the table it replaces goes.
  twin.Flush();
  SyncTableFiles(table2.FullPath());
  ReplaceWithTwin(
      *table1.Handle(), twin,
      [&](int step) {
        progress.SetText(step == 1 ? "Originaltabelle löschen" : "neue Tabelle umbenennen");
        progress.ProcessMessages();
      },
      {TwinRecordPath(real)});
  table1.Close();
  table2.Close();
  table1.SetTableName(path);
  table2.SetTableName(path);

  progress.SetText("fertig");
  progress.SetPosition(0);
  return true;
}

}  // namespace kwt
