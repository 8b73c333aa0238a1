// The files of a rebuild: before it replaces a table's family, the family
// is backed up (BackUp); afterwards the new family is made durable
// (MakeDurable). CopyFile copies one file durably.
#pragma once

#include <string>

namespace kwt::tutil {

// Copies `from` to `to` byte for byte through a temporary file; durable.
// The kernel copies where it can (copy_file_range: no trip through this
// process, a shared extent on file systems that offer one); otherwise, and
// for whatever it left, the bytes go through a buffer.
void CopyFile(const std::string& from, const std::string& to);

// Every file of the family into `folder`, each with the stem of `backup`
// and its own extension (the .DB with the backup's extension). The members
// that the new family replaces or removes keep their bytes under the
// backup's name as a second name of the same file (the table is held, so
// nothing writes them until then; afterwards the table's names lead to the
// new files); the others (.TV, .FAM), which stay in use, are copied, as is
// every member where the file system gives no second names.
void BackUp(const std::string& dbPath, const std::string& folder, const std::string& backup);

// fsyncs every file of the family of `dbPath` and its folder.
void MakeDurable(const std::string& dbPath);

}  // namespace kwt::tutil
