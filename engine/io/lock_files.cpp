/*
 * Decides from kernel locks, not from the mere presence of lock files, whether a folder is in use.
 * A folder is read into a listing of classified names. LookAt then opens single entries and fills
 * in holder and text for both the listing call and the write checks, while the removal takes locks
 * of its own. Both write checks run through Check and differ only in whether a listing may come
 * from the cache. That cache is shared between threads under a mutex, and holders are never
 * cached.
 */
#include "engine/io/lock_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "engine/errors.h"
#include "engine/io/path.h"

namespace kwt {

namespace {

// At most this much of a lock file is read for its text.
constexpr size_t kMaxContentBytes = 0x10000;
constexpr size_t kMinRun = 3;
// Counted in source bytes before trimming; a letter above 0x7F takes two bytes in UTF-8, so a kept
// string can reach 520 bytes.
constexpr size_t kMaxRun = 260;  // a Windows path
constexpr size_t kMaxRunsPerKind = 8;
// A folder's listing is read again after this long even when its time stamp
// says nothing changed (time stamps are coarse, and network mounts cache them).
constexpr auto kListingLife = std::chrono::seconds(1);

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of a UTF-8
// letter pass through untouched.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A bare file name has an empty directory part, which could not be opened as a folder: "kunden.db"
// gives "./", "data/kunden.db" gives "data/".
std::string FolderOf(const std::string& path) {
  const std::string dir = DirPart(path);
  return dir.empty() ? "./" : dir;
}

// Entry names are appended directly to the result. FolderOf also ends in a slash, so both produce
// the same cache key for one spelling of a folder.
std::string WithSlash(const std::string& folder) {
  return folder.empty() ? "./" : folder.back() == '/' ? folder : folder + "/";
}

// Windows-1252 letters above 0x7F that are the same in Latin-1 (À..ÿ
// without × and ÷), as UTF-8.
bool TextByte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || (b >= 0xC0 && b != 0xD7 && b != 0xF7); }

// Latin-1 values equal their Unicode code points, so two bytes are enough: 0xE4 (ä) becomes 0xC3
// 0xA4.
void AppendUtf8(std::string& out, uint8_t b) {
  if (b < 0x80) {
    out += char(b);
  } else {
    out += char(0xC0 | (b >> 6));
    out += char(0x80 | (b & 0x3F));
  }
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

[[noreturn]] void RaiseFolder(const std::string& folder, int err) {
  RaiseEngine(err == EACCES || err == EPERM ? dbierr::kOsAccess : dbierr::kOsError,
              "Ordner: " + folder + "\n" + OsReason(err));
}

struct Entry {
  std::string name;
  LockFileKind kind;
};

// Which entries of a folder matter here; false for the others.
bool Classify(const std::string& name, LockFileKind& kind) {
  // The two fixed names must be tested before the extension, which they carry as well. The size
  // test keeps a file called just ".LCK" from counting as a table's lock. On false, `kind` is left
  // unset.
  const std::string u = Upper(name);
  if (u == kUsersLockFile) kind = LockFileKind::Users;
  else if (u == kDirectoryLockFile) kind = LockFileKind::Directory;
  else if (u == kNetFile || u == kOldNetFile) kind = LockFileKind::Net;
  else if (EndsWith(u, kLockFileExt) && u.size() > 4) kind = LockFileKind::Table;
  else return false;
  return true;
}

struct Listing {
  std::vector<Entry> entries;
  bool readOnlyMarker = false;
  std::string markerName;
};

Listing ReadListing(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    // Taken at once, because building the message may change errno.
    const int err = errno;
    RaiseFolder(folder, err);
  }
  Listing l;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    LockFileKind kind;
    if (Classify(name, kind)) l.entries.push_back({name, kind});
    else if (Upper(name) == kReadOnlyDirMarker) {
      l.readOnlyMarker = true;
      l.markerName = name;
    }
  }
  ::closedir(d);
  // readdir gives no order of its own; sorting makes results, and the lock file named first in a
  // refusal, repeatable.
  std::sort(l.entries.begin(), l.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return l;
}

// Listings of folders for RecheckNoForeignUse, kept while the folder's
// time stamps stay as they were.
struct CachedListing {
  struct stat st {};
  std::chrono::steady_clock::time_point read;
  Listing listing;
};
std::mutex g_cacheMutex;
std::map<std::string, CachedListing>& Cache() {
  static std::map<std::string, CachedListing> cache;
  return cache;
}

// Device and inode are compared too, so another folder put under the same path is not taken for
// the old one.
bool SameFolderState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size;
}

// Even a call with `recent` false stores what it read, which is how a full check prepares the
// listing for later rechecks. The mutex is not held while the folder is read, so a slow mount does
// not block other threads; two of them may read the same folder, and the last one stored stays.
Listing ListingOf(const std::string& folder, bool recent) {
  struct stat st {};
  // The state is taken before the reading. If the folder changes in between, the stored state is
  // the older one and the next comparison can notice the difference.
  const bool statted = ::stat(folder.c_str(), &st) == 0;
  const auto now = std::chrono::steady_clock::now();
  if (recent && statted) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = Cache().find(folder);
    // Both conditions must hold: a listing stamped at 10.0 s can serve a call at 10.6 s, but one
    // at 11.0 s reads the folder again.
    if (it != Cache().end() && now - it->second.read < kListingLife && SameFolderState(it->second.st, st))
      return it->second.listing;
  }
  Listing l = ReadListing(folder);
  if (statted) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto& cache = Cache();
    // Bounds the map at 65 folders; the next store after that empties it and starts over, which
    // costs only new readings.
    if (cache.size() > 64) cache.clear();
    cache[folder] = {st, now, l};
  }
  return l;
}

// Gives an empty string when the process has ended or its entry cannot be read; Describe then
// names the number alone.
std::string ProgramOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Opens a file only to look at it: for reading, without following a last
// symbolic link, without waiting (a FIFO), without changing its access time
// where the system lets us.
int OpenToLook(int dirFd, const std::string& name) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_NOATIME);
  } while (fd < 0 && errno == EINTR);
  // Linux refuses O_NOATIME with EPERM to a caller who neither owns the file nor has the privilege
  // for it, so the open is repeated without that flag.
  if (fd < 0 && errno == EPERM) {
    do {
      fd = ::openat(dirFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// The holder of any lock on the open file (F_OFD_GETLK asks whether a write
// lock over the whole file could be taken: every lock of another open file
// description or process stands in its way).
LockHolder HolderOf(int fd, const std::string& path) {
  // Zeroing matters beyond tidiness: the F_OFD commands demand l_pid 0 and fail with EINVAL
  // otherwise.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // Length 0 means up to the end of the file, however far it grows, so locks beyond the last byte
  // are found too.
  fl.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    const int err = errno;
    RaiseEngine(dbierr::kOsError, "Datei: " + path + "\n" + OsReason(err));
  }
  LockHolder h;
  if (fl.l_type == F_UNLCK) return h;
  h.held = true;
  // A lock owned by an open file description is reported with pid -1; such a file is held, but no
  // process can be named.
  if (fl.l_pid > 0) {
    h.pid = long(fl.l_pid);
    h.program = ProgramOf(h.pid);
  }
  return h;
}

// Reads with pread until the limit, the end of the file or an error. An error is not reported:
// what was read so far is decoded, since the text only serves messages.
LockFileContent ContentOf(int fd) {
  std::vector<uint8_t> bytes(kMaxContentBytes);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return DecodeLockFileContent(bytes);
}

struct Looked {
  LockFileInfo info;
  int err = 0;  // errno of a failed open
};

// Names are opened relative to `dirFd`, while `folder` only forms the path shown. With AT_FDCWD
// the entry's name is the whole path and `folder` is empty. Failures to stat or open come back in
// `err`; a failing lock query raises.
Looked LookAt(int dirFd, const std::string& folder, const Entry& e, bool withContent) {
  Looked r;
  LockFileInfo& info = r.info;
  info.name = e.name;
  info.path = folder + e.name;
  info.kind = e.kind;
  struct stat st {};
  // On failure `regular` keeps its default of true, so that Check goes on to its test of
  // `readable` instead of skipping the entry as no regular file.
  if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    r.err = errno;
    info.readable = false;
    return r;
  }
  info.regular = S_ISREG(st.st_mode);
  info.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.size = uint64_t(st.st_size);
  if (!info.regular) return r;
  const int fd = OpenToLook(dirFd, e.name);
  if (fd < 0) {
    r.err = errno;
    info.readable = false;
    return r;
  }
  try {
    info.holder = HolderOf(fd, info.path);
    if (withContent) info.content = ContentOf(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return r;
}

// Keeps one folder open for a whole pass, so all entries are looked up in the same directory even
// if its path is renamed meanwhile. A throwing constructor runs no destructor, so a descriptor of
// -1 is never closed.
class DirFd {
 public:
  explicit DirFd(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
      const int err = errno;
      RaiseFolder(folder, err);
    }
  }
  ~DirFd() { ::close(fd_); }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Joins what is known with "; ", the process first, and returns an empty string when there is
// nothing to tell, so that the caller can leave out the brackets.
std::string Describe(const LockFileInfo& f) {
  std::vector<std::string> parts;
  if (f.holder.pid > 0)
    parts.push_back("Prozess " + std::to_string(f.holder.pid) +
                    (f.holder.program.empty() ? "" : " „" + f.holder.program + "“"));
  for (const std::string& n : f.content.netFiles) parts.push_back("Netzdatei " + n);
  for (const std::string& n : f.content.names) parts.push_back("Eintrag „" + n + "“");
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

// Returns normally when nothing stands in the way and raises otherwise. The read-only marker is
// judged before any lock file, so a marked folder reports kTableReadOnly even while a program
// holds a lock there.
void Check(const std::string& dbPath, bool recent) {
  const std::string folder = FolderOf(dbPath);
  std::string stem = FilePart(dbPath);
  // Only the last extension goes: "kunden.db" gives "kunden", so the table's own lock file is
  // KUNDEN.LCK in any letter case.
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  Listing l;
  std::string lookIn = folder;  // where the names of the listing are
  int dirFd = AT_FDCWD;
  std::unique_ptr<DirFd> dir;
  try {
    l = ListingOf(folder, recent);
    dir = std::make_unique<DirFd>(folder);
    dirFd = dir->get();
  } catch (const EDBEngineError&) {
    // A folder that may be entered but not listed: the names as Paradox
    // programs spell them.
    l = {};
    // The entries below carry their full path as name and are opened from AT_FDCWD, so a prefix
    // here would put the folder into the path twice.
    lookIn.clear();
    for (const std::string& name : {std::string(kUsersLockFile), std::string(kDirectoryLockFile),
                                    Upper(stem) + kLockFileExt, stem + kLockFileExt, std::string(kReadOnlyDirMarker)}) {
      struct stat st {};
      LockFileKind kind;
      if (::lstat((folder + name).c_str(), &st) != 0) continue;
      if (Upper(name) == kReadOnlyDirMarker) {
        l.readOnlyMarker = true;
        l.markerName = name;
      } else if (Classify(name, kind)) {
        l.entries.push_back({folder + name, kind});
      }
    }
  }
  if (l.readOnlyMarker)
    RaiseEngine(dbierr::kTableReadOnly, "Datei: " + dbPath + "\nDer Ordner " + folder + " ist durch die Datei " +
                                            l.markerName + " als schreibgeschützt gekennzeichnet.");
  if (l.entries.empty()) return;
  const std::string tableLock = Upper(stem) + kLockFileExt;
  for (const Entry& e : l.entries) {
    // FilePart is needed for the entries of the fallback above, whose names include the folder.
    // Locks of other tables and network control files do not block.
    const bool relevant = e.kind == LockFileKind::Users || e.kind == LockFileKind::Directory ||
                          (e.kind == LockFileKind::Table && Upper(FilePart(e.name)) == tableLock);
    if (!relevant) continue;
    const Looked looked = LookAt(dirFd, lookIn, e, false);
    const LockFileInfo& f = looked.info;
    // Must come before the test of `readable`, which is false for a vanished file as well and
    // would refuse the write.
    if (looked.err == ENOENT) continue;  // gone since the listing
    if (!f.regular) continue;
    // When its locks cannot be queried, a holder cannot be ruled out, so the write is refused as
    // if there were one.
    if (!f.readable)
      RaiseEngine(dbierr::kLocked, "Datei: " + dbPath + "\nDie Sperrdatei " + f.path +
                                       " kann nicht geprüft werden: " + OsReason(looked.err));
    if (!f.holder.held) continue;
    // Whatever its text tells names the holder.
    const Looked full = LookAt(dirFd, lookIn, e, true);
    std::string detail = "Datei: " + dbPath + "\nDie Sperrdatei " + f.path + " wird gehalten";
    // The holder may have let go between the two looks; the first look then still supplies the
    // process. The refusal stands either way.
    const std::string who = Describe(full.info.holder.held ? full.info : f);
    if (!who.empty()) detail += " (" + who + ")";
    RaiseEngine(dbierr::kLocked, detail + ": ein Paradox-Programm benutzt den Ordner.");
  }
}

}  // namespace

// Goes through the bytes once: each stretch of text bytes is delimited, checked for its closing
// zero, cut at the front, converted, filtered and sorted into one of the two lists. Every
// `continue` resumes behind the stretch, so the loop always advances.
LockFileContent DecodeLockFileContent(std::span<const uint8_t> bytes) {
  LockFileContent c;
  if (bytes.size() > kMaxContentBytes) bytes = bytes.first(kMaxContentBytes);
  auto asciiAlnum = [](uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  };
  size_t i = 0;
  while (i < bytes.size()) {
    if (!TextByte(bytes[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < bytes.size() && TextByte(bytes[i])) ++i;
    // Only zero-terminated text counts: numbers of a record that merely
    // look like letters are seldom followed by a zero.
    if (i >= bytes.size() || bytes[i] != 0) continue;
    // A field starts with a letter, a digit or a path's separator; what
    // comes before is the end of a binary value.
    while (start < i && !asciiAlnum(bytes[start]) && bytes[start] != '\\' && bytes[start] != '/') ++start;
    std::string run;
    for (size_t k = start; k < i && k < start + kMaxRun; ++k) AppendUtf8(run, bytes[k]);
    run = Trim(run);
    bool letter = false;
    size_t chars = 0;
    for (const char ch : run) {
      // Counts characters rather than bytes by skipping UTF-8 continuation bytes: "Jörg" has five
      // bytes but four characters.
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
      if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || static_cast<unsigned char>(ch) >= 0x80)
        letter = true;
    }
    // Drops "AB" as too short and "1234" as having no letter.
    if (chars < kMinRun || !letter) continue;
    const std::string u = Upper(run);
    // The extension alone is not enough: "N:\PDOXUSRS.NET" and a bare "PDOXUSRS.NET" are control
    // files, but "INTER.NET" goes to the names.
    const bool net = EndsWith(u, ".NET") && (u.find('\\') != std::string::npos || u.find('/') != std::string::npos ||
                                             u == kNetFile || u == kOldNetFile);
    auto& list = net ? c.netFiles : c.names;
    // Repeats are compared exactly, so spellings that differ in case are both kept; once a list is
    // full, further text is dropped silently.
    if (list.size() < kMaxRunsPerKind && std::find(list.begin(), list.end(), run) == list.end()) list.push_back(run);
  }
  return c;
}

// Unlike OpenToLook this follows a symbolic link, so the answer concerns the file it leads to.
LockHolder LockHolderOf(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    RaiseEngine(err == EACCES ? dbierr::kOsAccess : err == ENOENT ? dbierr::kNoSuchTable : dbierr::kOsError,
                "Datei: " + path + "\n" + OsReason(err));
  }
  try {
    const LockHolder h = HolderOf(fd, path);
    ::close(fd);
    return h;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::vector<LockFileInfo> ListLockFiles(const std::string& folderIn) {
  const std::string folder = WithSlash(folderIn);
  const Listing l = ReadListing(folder);
  DirFd dir(folder);
  std::vector<LockFileInfo> out;
  for (const Entry& e : l.entries) {
    Looked looked = LookAt(dir.get(), folder, e, true);
    // A file deleted since the listing is left out; one that cannot be opened stays in the result
    // with `readable` false.
    if (looked.err == ENOENT) continue;
    out.push_back(std::move(looked.info));
  }
  return out;
}

// A folder that cannot be listed also gives false, so false does not prove that there is no
// marker; Check looks for the marker by name in that case.
bool FolderMarkedReadOnly(const std::string& folder) {
  try {
    return ReadListing(WithSlash(folder)).readOnlyMarker;
  } catch (const EDBEngineError&) {
    return false;
  }
}

void CheckNoForeignUse(const std::string& dbPath) { Check(dbPath, false); }

void RecheckNoForeignUse(const std::string& dbPath) { Check(dbPath, true); }

// Each file goes through a fixed order: open, lock without waiting, confirm that the name still
// means the opened file, unlink, close. The lock ends with the close, so it covers the removal. A
// file that vanishes before it is opened appears in neither list.
StaleRemoval RemoveStaleLockFiles(const std::string& folderIn) {
  const std::string folder = WithSlash(folderIn);
  const Listing l = ReadListing(folder);
  // A folder marked read-only is not written, its lock files included.
  if (l.readOnlyMarker)
    RaiseEngine(dbierr::kTableReadOnly, "Ordner: " + folder + "\nDer Ordner ist durch die Datei " + l.markerName +
                                            " als schreibgeschützt gekennzeichnet; es wird nichts entfernt.");
  DirFd dir(folder);
  StaleRemoval r;
  bool removedAny = false;
  for (const Entry& e : l.entries) {
    if (e.kind == LockFileKind::Net) {
      r.kept.emplace_back(e.name, "Netzdatei, wird nicht entfernt");
      continue;
    }
    struct stat named {};
    if (::fstatat(dir.get(), e.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(named.st_mode)) {
      r.kept.emplace_back(e.name, "keine gewöhnliche Datei");
      continue;
    }
    // Our own lock on it while we look and remove: write where we may open
    // it for writing, else read (which keeps writers out) and then ask for
    // readers.
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    bool writable = true;
    int fd = ::openat(dir.get(), e.name.c_str(), O_RDWR | common);
    // A write lock needs a descriptor open for writing, so a file we may only read gets a read
    // lock instead.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      writable = false;
      fd = ::openat(dir.get(), e.name.c_str(), O_RDONLY | common);
    }
    if (fd < 0) {
      if (errno != ENOENT) r.kept.emplace_back(e.name, "kann nicht geprüft werden: " + OsReason(errno));
      continue;
    }
    struct flock fl {};
    fl.l_type = writable ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    bool unheld = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    // A read lock can be shared, so getting it does not prove that we are alone. The probe goes
    // through the same descriptor, whose own lock never conflicts with it; F_UNLCK therefore means
    // there is no other reader.
    if (unheld && !writable) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      unheld = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    }
    struct stat opened {};
    // The name may have been given to a new file between open and lock. Our lock would then be on
    // the old one, and unlinking would remove a file whose holders nobody asked about.
    const bool same = ::fstat(fd, &opened) == 0 && ::fstatat(dir.get(), e.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (!unheld) {
      r.kept.emplace_back(e.name, "wird gehalten");
    } else if (same && ::unlinkat(dir.get(), e.name.c_str(), 0) == 0) {
      r.removed.push_back(e.name);
      removedAny = true;
    } else {
      r.kept.emplace_back(e.name, same ? "kann nicht entfernt werden: " + OsReason(errno) : "wurde eben ersetzt");
    }
    ::close(fd);
  }
  // A removed name is a change to the folder, so it is the folder that is synced.
  if (removedAny) ::fsync(dir.get());
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // Forces the next recheck to read the folder again, even if coarse time stamps make it look
    // unchanged.
    Cache().erase(folder);
  }
  return r;
}

}  // namespace kwt
