// What killed writers of ours leave beside a table: temporary files of its
// members, staging folders of new tables, copies a rollback journal kept.
// Removed the next time the table is written.
#pragma once

#include <string>

namespace kwt {

// Removes the temporary files of the table at `dbPath` (of every member of
// its family, present or not) that no process holds, and the files a
// rollback journal kept when no journal is left beside the table. Never
// raises: a file that cannot be removed stays for the next time.
void RemoveStaleTempFiles(const std::string& dbPath);
// Whether RemoveStaleTempFiles would find candidates (by their names only).
bool HasStaleTempFiles(const std::string& dbPath);


}  // namespace kwt
