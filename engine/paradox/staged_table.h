// A new table family built complete beside the place it is meant for, in a
// folder of its own ("<table file name>.kwt-XXXXXX/"), and then put in place
// in one journaled step (family_swap.h), replacing any table there: a
// process killed at any moment leaves the old table or the new one (the
// next command that names it finishes the step), and a leftover folder is
// removed with the other leftovers of killed writers (temp_file.h).
#pragma once

#include <string>


namespace kwt {

class StagedTable {
 public:
  // Creates the folder beside `dbPath` (the table's real path, whose folder
  // the caller checked through the write gate).
  explicit StagedTable(const std::string& dbPath);
  // Removes the folder and what it holds unless Commit put it in place.
  ~StagedTable();
  StagedTable(const StagedTable&) = delete;
  StagedTable& operator=(const StagedTable&) = delete;

  // Where the new table's .DB is to be built.
  const std::string& Path() const { return staged_; }

  // Makes the new family durable and puts it in the place of `dbPath`:
  // each member takes the name of the table's member of its kind, members
  // of the old table that the new one lacks go. The old table must not be
  // open anywhere (it is held exclusively meanwhile).
  void Commit();

 private:
  std::string db_, folder_, staged_;
  int lockFd_ = -1;  // the folder, carrying a living writer's lock until the end
  bool done_ = false;
};

// Whether `path` is a staging folder (its name "<name>.kwt-XXXXXX"), and
// whether a living writer holds it.
bool IsStagingFolder(const std::string& path);
bool StagingFolderInUse(const std::string& path);

}  // namespace kwt
