#include "engine/paradox/leftovers.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/rollback_journal.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/staged_table.h"

namespace kwt {

namespace {

// Calls `fn` with the full path of every file beside the table at `dbPath`
// that a killed writer of ours may have left, and whether its writer may
// still live (it then carries the temporary files' lock).
template <class Fn>
void ForEachLeftover(const std::string& dbPath, Fn&& fn) {
  namespace fs = std::filesystem;
  const std::string dir = DirPart(dbPath);
  const std::string dbName = FilePart(dbPath);
  const FamilyStem stem(dbPath);
  const bool journal = HasRollbackJournal(dbPath);
  // A replacement that was cut short names its new files: they are
  // finished, not removed (FinishInterruptedReplace).
  struct stat st;
  if (::lstat(SwapJournalPath(dbPath).c_str(), &st) == 0) return;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  if (ec) return;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (IsJournalSideFile(name, dbName)) {
      // Kept copies belong to a journal while there is one.
      if (!journal) fn(dir + name);
      continue;
    }
    std::string member;
    if (!IsTempFileName(name, &member)) continue;
    // The journal of a replacement of the table (family_swap.h) is written
    // through a temporary file too.
    const std::string swapJournal = kSwapJournalSuffix;
    if (member.size() > swapJournal.size() &&
        member.compare(member.size() - swapJournal.size(), swapJournal.size(), swapJournal) == 0)
      member.resize(member.size() - swapJournal.size());
    // Only temporary files of members: another program's file that merely
    // shares the stem (an export "<stem>.sqlite" being written) is not ours.
    if (!stem.Matches(member) || !HasFamilyExtension(member)) continue;
    fn(dir + name);
  }
}

}  // namespace

bool HasStaleTempFiles(const std::string& dbPath) {
  bool any = false;
  ForEachLeftover(dbPath, [&](const std::string&) { any = true; });
  return any;
}

void RemoveStaleTempFiles(const std::string& dbPath) {
  ForEachLeftover(dbPath, [](const std::string& full) {
    if (IsStagingFolder(full)) {
      // A new table built beside this one by a writer that was killed.
      if (StagingFolderInUse(full)) return;
      std::error_code ec;
      std::filesystem::remove_all(full, ec);
      return;
    }
    if (TempFileInUse(full)) return;  // its writer lives
    try {
      RemovePath(full);
    } catch (const EDBEngineError&) {
      // stays for the next time
    }
  });
}

}  // namespace kwt
