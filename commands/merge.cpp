#include "commands/merge.h"

#include <exception>

namespace kwt {

void OpenMainTable(TTable& table1, const std::string& mainPath) {
  table1.Close();
  table1.SetTableName(mainPath);
  table1.Open();
}

void MergeInto(TTable& table1, TTable& table2, const std::string& secondPath, ProgressSink& progress) {
  table2.Close();
  table2.SetTableName(secondPath);
  table2.Open();
  table2.First();
  while (!table2.Eof()) {
    table1.Append();
    ShowRecordProgress(progress, table2.RecNo(), table2.RecordCount());
    table1.Insert();  // discards the untouched appended record
    for (int i = 0; i < table2.FieldCount(); ++i) {
      TField& from = table2.Fields(i);
      TField* to = table1.FindField(from.FieldName());
      if (!to || to->DataType() == ftAutoInc) continue;
      try {
        if (to->IsBlob() && to->DataType() != ftMemo && from.IsBlob() && from.DataType() != ftMemo)
          to->SetBlob(from.AsBlob());  // pictures and other binary contents: the same bytes
        else
          to->SetAsString(from.AsString());
      } catch (const std::exception&) {
        // This field keeps its empty value; the next field follows.
      }
    }
    table1.Post();
    table2.Next();
  }
  progress.SetText("fertig ->" + std::to_string(table1.RecordCount()) + " Datensätze enthalten");
  table1.Close();
  progress.SetPosition(0);
}

}  // namespace kwt
