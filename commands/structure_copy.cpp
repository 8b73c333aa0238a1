#include "commands/structure_copy.h"

namespace kwt {

void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress) {
  if (target == source) return;
  table1.Close();
  table1.SetTableName(source);
  table1.Open();
  table2.Close();
  table2.SetTableName(target);

  table1.IndexDefs().Update();
  table1.FieldDefs().Update();
  table2.FieldDefs().Clear();
  table2.IndexDefs().Clear();
  for (int i = 0; i < table1.FieldDefs().Count(); ++i) table2.FieldDefs().Add(table1.FieldDefs()[i]);
  table2.IndexDefs().Assign(table1.IndexDefs());
  table2.CreateTable();
  table2.Open();
  table2.Close();
  table1.Close();

  progress.SetText("fertig");
  progress.SetPosition(0);
}

}  // namespace kwt
