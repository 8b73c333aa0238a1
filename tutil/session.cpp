/*
 * Keeps what a repair session has to remember between calls: the repair folder made for each
 * table, the stamps of data found sound, and the counts of the last rebuild. The sessions live in
 * one process-wide map under 16-bit handles, and each public function takes the same mutex for its
 * whole run, file system work included. A handle comes from OpenSession and is good until
 * CloseSession; the other functions raise on an unknown one, except SessionOpen and CloseSession,
 * which return false. Closing forgets the entries but leaves the folders on disk.
 */
#include "tutil/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "tutil/repair_log.h"

namespace kwt::tutil {

namespace {

constexpr char kRepairFolder[] = "KWT-Reparatur";
// "yyyymmdd-hhmmss" after the table's name.
constexpr size_t kStampLength = 15;
// Index of the dash within the stamp: eight date digits come before it and six time digits after
// it, 15 characters in all.
constexpr size_t kStampDash = 8;

// The maps are keyed by the path exactly as the caller spells it, so two spellings of one file get
// separate entries.
struct Session {
  std::map<std::string, std::string> folders;  // table path -> repair folder
  std::map<std::string, RebuildCounts> rebuilds;  // table path -> counts of its last rebuild
  std::map<std::string, SoundData> sound;         // table path -> its data found sound
  std::string base;                            // empty: beside each table
};

// Guards Sessions() and everything in it. It is not recursive, so a function that holds it must
// not call another public function of this file.
std::mutex g_mutex;
std::map<uint16_t, Session>& Sessions() {
  static std::map<uint16_t, Session> s;
  return s;
}

// The caller must hold g_mutex, and may use the reference only while it does: CloseSession on
// another thread would destroy the session.
Session& Find(uint16_t handle) {
  auto it = Sessions().find(handle);
  if (it == Sessions().end()) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung");
  return it->second;
}

// False means just one thing: the name is taken and the caller wanted a new folder. Since mkdir
// tests and creates in one step, two processes cannot both be told that they made the same folder.
// Only the last part of the path is created.
bool MakeFolder(const std::string& path, bool mustBeNew) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return !mustBeNew;
  RaiseEngine(errno == EACCES || errno == EROFS ? dbierr::kOsAccess : dbierr::kOsError,
              "Ordner: " + path + "\n" + OsReason(errno));
}

// Whether `name` is a repair folder's name for the table file `table`:
// "<table>-yyyymmdd-hhmmss" with an optional "-n".
bool RepairFolderName(const std::string& name, const std::string& table) {
  // The length test comes first so that the stamp has its 15 characters and the loop below cannot
  // read past the end. For "KUNDEN.DB" (9 characters) a name needs at least 9 + 1 + 15 = 25.
  if (name.size() < table.size() + kStampLength + 1 || name.compare(0, table.size() + 1, table + "-") != 0)
    return false;
  const std::string stamp = name.substr(table.size() + 1);
  for (size_t i = 0; i < kStampLength; ++i)
    if (i == kStampDash ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
  if (stamp.size() == kStampLength) return true;
  // A suffix needs a digit after its dash: "-2" passes, a lone "-" does not.
  return stamp[kStampLength] == '-' && stamp.size() > kStampLength + 1 &&
         std::all_of(stamp.begin() + long(kStampLength) + 1, stamp.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Removes the repair folders of `tablePath` in `base` that a repair killed
// before its end left behind (a verification table, part of a backup): a
// repair that got as far as replacing the table wrote its log first. A
// replacement that is still to be finished keeps every folder.
void RemoveUnfinished(const std::string& base, const std::string& tablePath) {
  namespace fs = std::filesystem;
  if (FileExists(SwapJournalPath(tablePath))) return;
  const std::string table = FilePart(tablePath);
  std::error_code ec;
  // An error in ec ends the walk quietly, while e2 belongs to a single entry, so a folder that
  // cannot be removed does not stop the others from being looked at.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (!it->is_directory(e2) || !RepairFolderName(name, table) || fs::exists(it->path() / kRepairLogName, e2))
      continue;
    fs::remove_all(it->path(), e2);  // (what cannot go stays; the repair goes on)
  }
}

}  // namespace

uint16_t OpenSession() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& s = Sessions();
  // The lowest free number is taken, so 0 is never a handle and a closed one is given out again.
  // The counter is wider than the handle because a 16-bit one would wrap after 0xFFFF and the loop
  // would never end.
  for (uint32_t h = 1; h <= 0xFFFF; ++h)
    if (!s.count(uint16_t(h))) {
      s[uint16_t(h)] = Session{};
      return uint16_t(h);
    }
  RaiseEngine(dbierr::kTableFull, "zu viele offene Sitzungen");
}

bool CloseSession(uint16_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Sessions().erase(handle) == 1;
}

bool SessionOpen(uint16_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Sessions().count(handle) == 1;
}

std::string RepairFolder(uint16_t handle, const std::string& tablePath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Sessions().find(handle);
  if (it == Sessions().end()) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung");
  auto& folders = it->second.folders;
  // Later calls get the same folder. Returning here also keeps the cleanup below from running
  // again, when it would find this session's own folder still without a log and delete it.
  if (auto f = folders.find(tablePath); f != folders.end()) return f->second;
  const std::string& own = it->second.base;
  const std::string base = own.empty() ? DirPart(tablePath) + kRepairFolder : own;
  MakeFolder(base, false);
  // This must come before the new folder is made, which has no log yet and would be removed as
  // unfinished. A base set by SetRepairBase is not cleaned.
  if (own.empty()) RemoveUnfinished(base, tablePath);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string stem = base + "/" + FilePart(tablePath) + "-" + stamp;
  std::string folder = stem;
  // Repairs within the same second get "-2", "-3" and so on. Errors other than a taken name raise
  // in MakeFolder, so the loop cannot spin on them, and no entry is stored.
  for (int n = 2; !MakeFolder(folder, true); ++n) folder = stem + "-" + std::to_string(n);
  folders[tablePath] = folder;
  return folder;
}

void SetRepairBase(uint16_t handle, const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Sessions().find(handle);
  if (it == Sessions().end()) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung");
  // Trailing slashes go, since RepairFolder adds its own, but "/" itself stays. Tables that
  // already have a folder in this session keep it.
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  it->second.base = f;
}

bool HasRepairFolder(uint16_t handle, const std::string& tablePath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(handle).folders.count(tablePath) == 1;
}

void RemoveRepairFolder(uint16_t handle, const std::string& tablePath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Session& s = Find(handle);
  const auto f = s.folders.find(tablePath);
  if (f == s.folders.end()) return;
  // A copy, because erasing the entry destroys the string. The entry goes before the files do, so
  // after a failed removal RepairFolder makes a new folder and does not hand out a half-emptied
  // one.
  const std::string folder = f->second;
  s.folders.erase(f);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) RaiseEngine(dbierr::kOsError, "Ordner: " + folder + "\n" + OsReason(ec.value()));
  // The folder of repair folders beside the table goes when it is empty.
  if (s.base.empty()) ::rmdir((DirPart(tablePath) + kRepairFolder).c_str());
}

void RememberSoundData(uint16_t handle, const std::string& tablePath, const SoundData& sound) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Find(handle).sound[tablePath] = sound;
}

// Returns a copy, as the lock ends with the call. The stamps are not compared with the files here;
// that is left to whoever uses them.
std::optional<SoundData> SoundDataOf(uint16_t handle, const std::string& tablePath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Session& s = Find(handle);
  const auto it = s.sound.find(tablePath);
  if (it == s.sound.end()) return std::nullopt;
  return it->second;
}

void RememberRebuild(uint16_t handle, const std::string& tablePath, const RebuildCounts& counts) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Find(handle).rebuilds[tablePath] = counts;
}

// A table without a remembered rebuild gives default counts, not an error; an unknown handle still
// raises.
RebuildCounts LastRebuild(uint16_t handle, const std::string& tablePath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Session& s = Find(handle);
  const auto r = s.rebuilds.find(tablePath);
  return r == s.rebuilds.end() ? RebuildCounts{} : r->second;
}

}  // namespace kwt::tutil
