/*
 * Takes the exclusive lock on the table file first and looks for foreign use second; a throw from
 * either step destroys file_ again.
 */
#include "engine/io/table_hold.h"

#include "engine/errors.h"
#include "engine/io/lock_files.h"

namespace kwt {

TableHold::TableHold(const std::string& dbPath) : file_(dbPath, File::Mode::ReadWrite) {
  if (!file_.TryLock(File::LockKind::Exclusive, lockrange::kOpen, lockrange::kLen))
    RaiseEngine(dbierr::kLocked, "Datei: " + dbPath);
  CheckNoForeignUse(dbPath);
}

}  // namespace kwt
