#include "commands/structure_copy.h"

#include "commands/dbase_table_ops.h"
#include "commands/same_table.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/passwords.h"

namespace kwt {

void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress) {
  if (SameTableName(source, target)) return;
  // A dBase table's structure goes into a dBase table (a name without
  // extension gets .DBF); a Paradox table's into either (TTable makes a
  // .DBF from the definitions, mapping the types).
  if (IsDbaseTablePath(ResolveTableName(source))) {
    const std::string src = ResolveTableName(source);
    std::string dest = target;
    if (FilePart(dest).find('.') == std::string::npos) dest += ".DBF";
    if (!IsDbaseTablePath(dest))
      RaiseEngine(dbierr::kNotSupported,
                  "Datei: " + dest + "\nDie Struktur einer dBase-Tabelle wird nur in eine dBase-Tabelle (.DBF) kopiert.");
    if (SameTableName(src, dest)) return;
    table1.Close();
    table2.Close();
    FinishKilledDbaseWriters(src);
    CopyDbaseStructure(src, dest);
    progress.SetText("fertig");
    return;
  }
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
