/*
 * Decides whether a table's files may be written, and at which path, before a caller changes them.
 * CheckFamilyWrite runs the steps in order: LocateTable follows a linked .DB, RefuseSplitFamily
 * turns its problem text into an error, then come foreign use, folder rights and recovery, and
 * after those the member files, the password and other opens. The steps after locating work on the
 * located path, not on the one the caller gave. LocateTable itself reports a split family as text
 * and leaves raising to RefuseSplitFamily.
 */
#include "engine/paradox/write_gate.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/ascii.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table_recovery.h"

namespace kwt {

namespace {

std::string FolderOf(const std::string& path) {
  const std::string dir = DirPart(path);
  return dir.empty() ? "." : dir;
}

// Device and inode decide, so two spellings of one folder, or a link to it, count as the same. If
// either folder cannot be read, their names are compared as text.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(FolderOf(a).c_str(), &sa) != 0 || ::stat(FolderOf(b).c_str(), &sb) != 0) return FolderOf(a) == FolderOf(b);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string RealPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string s = r;
  std::free(r);
  return s;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Upper case and without the dot, so that "t.px" and "T.PX" both give "PX"; empty when the name
// has no dot.
std::string Extension(const std::string& path) {
  const std::string name = FilePart(path);
  const size_t dot = name.rfind('.');
  return AsciiUpper(dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

}  // namespace

TableLocation LocateTable(const std::string& path) {
  TableLocation loc{path, {}};
  if (IsLink(path)) {
    const std::string real = RealPath(path);
    if (real.empty()) return loc;  // a link to nothing: opening it says so
    loc.db = real;
  }
  const TableFamily fam = FindFamily(loc.db);
  // A member that is a link of its own would be replaced by a file of ours
  // beside the file it names.
  for (const std::string& m : fam.All()) {
    if (m == fam.db || !IsLink(m)) continue;
    loc.problem = "Die Datei " + m + " der Tabelle ist ein Verweis auf " + RealPath(m) +
                  "; eine Tabelle, deren Dateien in verschiedenen Ordnern liegen, wird nicht geändert.";
    return loc;
  }
  if (loc.db == path || SameFolder(path, loc.db)) return loc;
  // The .DB is a link into another folder: the members beside the link
  // must be links to the members there, or the table has two families.
  const TableFamily beside = FindFamily(path);
  for (const std::string& m : beside.All()) {
    if (m == beside.db) continue;
    bool ok = false;
    // A link passes only if it reaches a member of the real family with the same extension: a .PX
    // linked to the real .MB fails, as does an ordinary file beside the linked .DB.
    if (IsLink(m))
      for (const std::string& r : fam.All())
        if (Extension(r) == Extension(m) && SameFile(m, r)) ok = true;
    if (!ok) {
      loc.problem = "Die Datei " + m + " gehört zur Tabelle, liegt aber nicht im Ordner " + FolderOf(loc.db) +
                    " ihrer Datei " + FilePart(loc.db) +
                    "; eine Tabelle, deren Dateien in verschiedenen Ordnern liegen, wird nicht geändert.";
      return loc;
    }
  }
  return loc;
}

void RefuseSplitFamily(const TableLocation& location, const std::string& named) {
  if (!location.problem.empty()) RaiseEngine(dbierr::kTableReadOnly, "Datei: " + named + "\n" + location.problem);
}

void CheckFilesWritable(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    // Both tests are needed: access() lets the superuser write a file of mode 0444, while the mode
    // bits alone do not show that another user's 0644 file is closed to this user.
    if ((st.st_mode & 0222) == 0 || ::access(p.c_str(), W_OK) != 0)
      RaiseEngine(dbierr::kTableReadOnly,
                  "Datei: " + p + "\nDie Datei ist schreibgeschützt; die Tabelle wird nicht geändert.");
  }
}

void CheckFolderWritable(const std::string& dbPath) {
  const std::string folder = FolderOf(dbPath);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    // Saved at once, since building the message could change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return;  // no such folder: the write that follows says so
    RaiseEngine(dbierr::kTableReadOnly, "Ordner: " + folder + "\nIn diesem Ordner darf nicht geschrieben werden (" +
                                            OsReason(err) + "); die Tabelle wird nicht geändert.");
  }
}

std::string CheckFamilyWrite(const std::string& dbPath, const FamilyWrite& what) {
  const TableLocation loc = LocateTable(dbPath);
  RefuseSplitFamily(loc, dbPath);
  CheckNoForeignUse(loc.db);
  CheckFolderWritable(loc.db);
  RecoverTable(loc.db);
  // Recovery can change which members exist, so the family is listed only afterwards.
  const TableFamily fam = FindFamily(loc.db);
  if (what.whole) {
    CheckFilesWritable(fam.All());
  } else {
    std::vector<std::string> replaced = fam.secondary;
    replaced.insert(replaced.end(), fam.damaged.begin(), fam.damaged.end());
    for (const std::string* p : {&fam.db, &fam.px, &fam.mb, &fam.val})
      if (!p->empty()) replaced.push_back(*p);
    CheckFilesWritable(replaced);
  }
  // A table about to be created has no .DB yet, and so no password to require.
  if (what.password && FileExists(loc.db)) RequirePassword(loc.db);
  if (what.notInUse) CheckNotInUse(loc.db);
  return loc.db;
}

}  // namespace kwt
