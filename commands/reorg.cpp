#include "commands/reorg.h"

#include <algorithm>
#include <climits>

#include "commands/durable.h"
#include "commands/rewrite_guard.h"
#include "engine/autoinc.h"
#include "engine/errors.h"
#include "engine/family.h"
#include "engine/family_swap.h"
#include "engine/file_io.h"
#include "engine/secondary_index.h"
#include "engine/structure_check.h"
#include "engine/table.h"
#include "engine/temp_file.h"
#include "engine/val_file.h"
#include "engine/write_gate.h"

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

void FullReorg(TTable& table1, TTable& table2, const std::string& path, ProgressSink& progress) {
  // The write gate before anything is read: what a killed run left comes
  // first; the whole family is replaced where its files lie (a symbolic
  // link is followed, the twin is made there), so every member must be
  // writable, the folder free of Paradox programs, a protected table's
  // password given.
  const std::string real = CheckFamilyWrite(path);
  table1.Close();
  table1.SetTableName(real);
  table2.Close();
  table2.SetTableName(TwinPath(real));
  // Both tables are held exclusively from the first read of the table until
  // the twin has taken its place: no other writer can add records that the
  // copy would miss, and a table in use is refused before anything is copied.
  ExclusiveUse use1(table1), use2(table2);
  OpenForRewrite(table1, {.blobs = true, .indexes = true},
                 [&](int percent) { ShowCheckProgress(progress, percent); });
  Table& source = *table1.Handle();
  RefuseUnknownSortOrder(source, true);
  RemoveStaleTempFiles(real);
  RemoveStaleTempFiles(TwinPath(real));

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
  table2.CreateTable();
  CarryValidityChecks(source, table2.FullPath());
  // Auto-increment fields after the first keep their numbers as they are
  // copied (other tables refer to them); the first one is numbered by the
  // engine from the counter that SetNextAutoInc raises at every gap.
  table2.KeepAutoIncValuesFrom(1);
  struct NumberAgain {  // the component numbers every field again afterwards
    TTable& t;
    ~NumberAgain() { t.KeepAutoIncValuesFrom(INT32_MAX); }
  } numberAgain{table2};
  table2.Open();

  table1.First();
  int32_t lastSeen = 0;
  int32_t highest = source.Header().autoInc;  // the twin's counter ends no lower
  const bool firstIsAutoInc = table1.FieldCount() > 0 && table1.Fields(0).DataType() == ftAutoInc;
  std::vector<int> laterAutoInc;
  for (int i = 1; i < table1.FieldCount(); ++i)
    if (table1.Fields(i).DataType() == ftAutoInc) laterAutoInc.push_back(i);
  while (!table1.Eof()) {
    ShowRecordProgress(progress, table1.RecNo(), table1.RecordCount());
    if (firstIsAutoInc) {
      const int32_t v = int32_t(table1.Fields(0).AsInteger());
      if (v == lastSeen + 1) {
        lastSeen = v;
      } else {
        lastSeen = v;
        SetNextAutoInc(table2, v - 1);
      }
    }
    for (int i : laterAutoInc)
      if (!table1.Fields(i).IsNull()) highest = std::max(highest, int32_t(table1.Fields(i).AsInteger()));
    table2.Insert();
    for (int i = 0; i < table1.FieldCount(); ++i)
      if (i > 0 || !firstIsAutoInc) table2.Fields(i).Assign(table1.Fields(i));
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
  ReplaceWithTwin(*table1.Handle(), twin, [&](int step) {
    progress.SetText(step == 1 ? "Originaltabelle löschen" : "neue Tabelle umbenennen");
    progress.ProcessMessages();
  });
  table1.Close();
  table2.Close();
  table1.SetTableName(path);
  table2.SetTableName(path);

  progress.SetText("fertig");
  progress.SetPosition(0);
}

}  // namespace kwt
