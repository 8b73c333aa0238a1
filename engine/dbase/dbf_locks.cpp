/*
 * Turns the first conflicting byte-range lock on a table's existing files into a German error.
 */
#include "engine/dbase/dbf_locks.h"

#include "engine/dbase/dbf_error.h"
#include "engine/io/file_io.h"

namespace kwt::dbase {

void CheckNoDbaseLocks(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    if (!FileExists(path)) continue;
    const File probe(path, File::Mode::ReadOnly);
    // Asking as Exclusive makes shared locks conflict too; the third argument is a length.
    if (probe.Conflicts(File::LockKind::Exclusive, kForeignFrom, kForeignTo - kForeignFrom))
      Fail(dbierr::kLocked, path,
           EngineMessage(dbierr::kLocked) + " (ein dBase-Programm hält eine Bytesperre auf der Datei).");
  }
}

}  // namespace kwt::dbase
