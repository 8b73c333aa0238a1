// The lock files of Paradox programs in a table's folder, and the check
// that no such program uses a table before (and while) we write to it.
//
// A Paradox session keeps `PDOXUSRS.LCK` and `PARADOX.LCK` in every data
// folder whose tables it opens (`<table>.LCK` for single tables of older
// versions), and holds operating-system byte-range locks on them for as
// long as it works there. When Windows workstations reach the folder
// through a Linux file server, the file-sharing service maps their
// byte-range locks to POSIX locks, so a held lock shows to `fcntl` here.
// A lock file that nobody holds is what a crashed session left behind: it
// does not block, and `kwt-cli locks --remove-stale` may remove it.
//
// The layout of the lock files is not documented. What can be read of them
// without guessing is text: the path of the network control file that the
// session uses (`\\SERVER\SHARE\PDOXUSRS.NET`) and, where a writer stores
// them, user names. DecodeLockFileContent takes those out for messages;
// nothing else depends on them.
//
// We never create `PDOXUSRS.*` files, and we hold no lock on a lock file
// while we write: the protocol's byte ranges are not documented, and a lock
// of ours on a range that a Paradox program takes for its own bookkeeping
// could make it misread the file rather than wait. Instead the check runs
// before every write: at every exclusive open, every taking of a table's
// write lock (each batch of changes, so a long command notices a program
// that starts meanwhile within one batch), before a replacement of a
// table's family starts and before every step that finishes one. Whole-
// table rewrites write into new files and touch the table only at the swap,
// which is checked last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kwt {

// File names, compared without regard to letter case.
constexpr char kUsersLockFile[] = "PDOXUSRS.LCK";
constexpr char kDirectoryLockFile[] = "PARADOX.LCK";
constexpr char kReadOnlyDirMarker[] = "PARADOX.DRO";
constexpr char kLockFileExt[] = ".LCK";
// Network control files: in the folder that sessions name as their net
// folder (older versions: PARADOX.NET).
constexpr char kNetFile[] = "PDOXUSRS.NET";
constexpr char kOldNetFile[] = "PARADOX.NET";

// What the text of a lock file tells.
struct LockFileContent {
  std::vector<std::string> netFiles;  // paths of network control files (…\PDOXUSRS.NET)
  std::vector<std::string> names;     // other text: user or session names
  bool operator==(const LockFileContent&) const = default;
};
// Reads the zero-terminated text fields out of the bytes of a lock file:
// runs of ASCII and Windows-1252 letters that end in a zero byte, from
// their first letter, digit or path separator on, with at least three
// characters and one letter (at most 260 characters kept of each, 8 of
// each kind, the first 64 KiB read); returns them in UTF-8. Never fails:
// binary bytes are skipped.
LockFileContent DecodeLockFileContent(std::span<const uint8_t> bytes);

// Who holds a byte-range lock on a file.
struct LockHolder {
  bool held = false;
  long pid = 0;         // > 0 for a process's lock (a file server's, for a remote client)
  std::string program;  // that process's name, when the system tells it
};
// Whether another process (or another open of this one) holds any
// byte-range lock on the file at `path`, read or write, anywhere in it.
// Opens the file for reading only and takes no lock. Raises kNoSuchTable
// when it is missing, kOsAccess / kOsError when it cannot be opened.
LockHolder LockHolderOf(const std::string& path);

enum class LockFileKind { Users, Directory, Table, Net };

struct LockFileInfo {
  std::string name;  // as spelt in the folder
  std::string path;
  LockFileKind kind = LockFileKind::Table;
  bool regular = true;   // a regular file (anything else is listed, never checked or removed)
  bool readable = true;  // it could be opened to look at its locks
  LockHolder holder;
  int64_t mtimeNs = 0;  // modification time, ns since the epoch
  uint64_t size = 0;
  LockFileContent content;
};

// The lock files (every *.LCK) and network control files directly in
// `folder`, sorted by name, with their holders. Raises kOsAccess /
// kOsError when the folder cannot be read.
std::vector<LockFileInfo> ListLockFiles(const std::string& folder);

// Whether `folder` holds the read-only marker PARADOX.DRO (any letter case).
bool FolderMarkedReadOnly(const std::string& folder);

// Refuses a write to the table at `dbPath` (it need not exist: a new table
// in the folder) when its folder is marked read-only (kTableReadOnly) or a
// Paradox program uses it: PDOXUSRS.LCK, PARADOX.LCK or the table's own
// .LCK beside it is held, or cannot be looked at (kLocked, naming the file,
// its holder and what its text tells). Lock files nobody holds do not
// count.
void CheckNoForeignUse(const std::string& dbPath);
// The same for a write that follows soon after a full check of the folder:
// the folder's listing is read again only when it changed or is more than
// a second old; the holders of the lock files are always asked anew.
void RecheckNoForeignUse(const std::string& dbPath);

// Removes the lock files of `folder` that nobody holds (each while we hold
// a lock on it, so that no program takes it between the look and the
// removal). Network control files and lock files that someone holds, that
// cannot be looked at or are no regular files stay, each with the reason.
// A folder marked read-only (PARADOX.DRO) is refused (kTableReadOnly) and
// nothing is removed.
struct StaleRemoval {
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> kept;  // name, why (German)
};
StaleRemoval RemoveStaleLockFiles(const std::string& folder);

}  // namespace kwt
