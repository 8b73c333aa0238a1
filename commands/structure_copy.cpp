#include "commands/structure_copy.h"

#include "commands/same_table.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/passwords.h"

namespace kwt {

void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress) {
  if (SameTableName(source, target)) return;
  FinishInterruptedReplace(source);
  FinishInterruptedReplace(TableFile(target));
  table1.Close();
  table1.SetTableName(source);
  table2.Close();
  table2.SetTableName(target);

  // The definitions come from the header alone: a table whose data blocks
  // are damaged still gives its structure. A protected one gives it only
  // with its password (the copy is protected alike).
  RequirePassword(table1.FullPath());
  table1.IndexDefs().Update();
  table1.FieldDefs().Update();
  table2.FieldDefs().Clear();
  table2.IndexDefs().Clear();
  for (int i = 0; i < table1.FieldDefs().Count(); ++i) table2.FieldDefs().Add(table1.FieldDefs()[i]);
  table2.IndexDefs().Assign(table1.IndexDefs());
  table2.CreateTable();
  table2.Open();
  table2.Close();

  progress.SetText("fertig");
  progress.SetPosition(0);
}

}  // namespace kwt
