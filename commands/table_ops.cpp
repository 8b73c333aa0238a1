/*
 * Commands on one table, run through a component the caller lends and closed before the work
 * starts. Rename, empty and delete hand dBase paths to functions of their own; other paths are set
 * on the component.
 */
#include "commands/table_ops.h"

#include "commands/dbase_table_ops.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/text/text_format.h"

namespace kwt {

void ProbeTable(TTable& table1, const std::string& path) {
  FinishInterruptedReplace(path);
  table1.Close();
  table1.SetTableName(path);
  table1.Open();
  table1.Close();
}

// Relies on the earlier ProbeTable for FinishInterruptedReplace, which it does not call itself.
void RenameTableTo(TTable& table1, const std::string& path, const std::string& answer) {
  if (Trim(answer).empty()) return;
  table1.Close();
  if (IsDbaseTablePath(path)) {
    RenameDbaseTable(path, DirPart(path) + answer);
    return;
  }
  table1.SetTableName(path);
  table1.RenameTable(DirPart(path) + answer);
}

void EmptyTableRecords(TTable& table1, const std::string& path) {
  FinishInterruptedReplace(path);
  table1.Close();
  if (IsDbaseTablePath(path)) {
    EmptyDbaseTable(path);
    return;
  }
  table1.SetTableName(path);
  table1.Open();
  table1.First();
  // The count ends the loop, not the cursor position, so an empty table deletes nothing.
  while (table1.RecordCount() > 0) {
    try {
      table1.Delete();
    } catch (const EDBEngineError& e) {
      // A record that is already gone is passed over.
      if (e.Code() != dbierr::kRecNotFound) throw;
    }
    // Also reached after a passed-over kRecNotFound, so the next round starts at whichever record
    // is first by then.
    table1.First();
  }
  table1.Close();
}

void DeleteTableAt(TTable& table1, const std::string& path) {
  FinishInterruptedReplace(path);
  table1.Close();
  if (IsDbaseTablePath(path)) {
    DeleteDbaseTable(path);
    return;
  }
  table1.SetTableName(path);
  table1.DeleteTable();
}

}  // namespace kwt
