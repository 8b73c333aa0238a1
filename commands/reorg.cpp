#include "commands/reorg.h"

#include "commands/durable.h"
#include "engine/autoinc.h"
#include "engine/family.h"

namespace kwt {

std::string TwinPath(const std::string& path) { return DirPart(path) + "New_" + FilePart(path); }

void FullReorg(TTable& table1, TTable& table2, const std::string& path, ProgressSink& progress) {
  table1.Close();
  table1.SetTableName(path);
  table1.Open();
  table2.Close();
  table2.SetTableName(TwinPath(path));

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
  table2.Open();

  table1.First();
  int32_t lastSeen = 0;
  const bool firstIsAutoInc = table1.FieldCount() > 0 && table1.Fields(0).DataType() == ftAutoInc;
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
    table2.Insert();
    for (int i = 0; i < table1.FieldCount(); ++i)
      if (table1.Fields(i).DataType() != ftAutoInc) table2.Fields(i).Assign(table1.Fields(i));
    table2.Post();
    table1.Next();
  }

  table1.Close();
  // The twin reaches the disk before the table it replaces is deleted.
  table2.Handle()->Flush();
  SyncTableFiles(table2.FullPath());
  progress.SetText("Originaltabelle löschen");
  progress.ProcessMessages();
  table1.DeleteTable();

  table2.Close();
  progress.SetText("neue Tabelle umbenennen");
  progress.ProcessMessages();
  table2.RenameTable(table1.TableName());

  progress.SetText("fertig");
  progress.SetPosition(0);
}

}  // namespace kwt
