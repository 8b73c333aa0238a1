#include "engine/paradox/table_recovery.h"

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

namespace {

constexpr auto kWriteLockWait = std::chrono::seconds(3);

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The journal of an interrupted replacement that names this table, as the
// table or as the twin ("New_<name>") of one.
bool HasSwapJournal(const std::string& dbPath) {
  if (Exists(SwapJournalPath(dbPath))) return true;
  const std::string name = FilePart(dbPath);
  return name.size() > 4 && name.compare(0, 4, "New_") == 0 && Exists(SwapJournalPath(DirPart(dbPath) + name.substr(4)));
}

// Checks that the table's folder and files may be written.
void CheckMayWrite(const std::string& dbPath) {
  CheckNoForeignUse(dbPath);
  CheckFolderWritable(dbPath);
  CheckFilesWritable(FindFamily(dbPath).All());
}

}  // namespace

bool HasUnfinishedWrite(const std::string& dbPath) {
  return HasSwapJournal(dbPath) || (HasRollbackJournal(dbPath) && !RollbackJournalInUse(dbPath));
}

bool RecoverTable(const std::string& dbPath) {
  const bool swap = HasSwapJournal(dbPath);
  const bool batch = HasRollbackJournal(dbPath) && !RollbackJournalInUse(dbPath);
  if (!swap && !batch) {
    // Only leftover files: they go where the folder may be written, and
    // stay (harmlessly) where it may not.
    if (HasStaleTempFiles(dbPath)) {
      try {
        CheckNoForeignUse(dbPath);
        CheckFolderWritable(dbPath);
        RemoveStaleTempFiles(dbPath);
      } catch (const EDBEngineError&) {
      }
    }
    return false;
  }
  CheckMayWrite(dbPath);
  bool did = false;
  if (swap) did = FinishInterruptedReplace(dbPath) || did;
  if (batch && FileExists(dbPath)) {
    // Under the table's write lock, as every writer of ours works.
    File db(dbPath, File::Mode::ReadWrite);
    const auto deadline = std::chrono::steady_clock::now() + kWriteLockWait;
    while (!db.TryLock(File::LockKind::Exclusive, lockrange::kWrite, lockrange::kLen)) {
      if (std::chrono::steady_clock::now() > deadline) RaiseEngine(dbierr::kLocked, "Datei: " + dbPath);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    did = RollBackInterruptedBatch(dbPath) || did;
  }
  RemoveStaleTempFiles(dbPath);
  return did;
}

}  // namespace kwt
