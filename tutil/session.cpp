#include "tutil/session.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>

#include "engine/errors.h"
#include "engine/family.h"

namespace kwt::tutil {

namespace {

constexpr char kRepairFolder[] = "KWT-Reparatur";

struct Session {
  std::map<std::string, std::string> folders;  // table path -> repair folder
  std::string base;                            // empty: beside each table
};

std::mutex g_mutex;
std::map<uint16_t, Session>& Sessions() {
  static std::map<uint16_t, Session> s;
  return s;
}

bool MakeFolder(const std::string& path, bool mustBeNew) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return !mustBeNew;
  RaiseEngine(errno == EACCES || errno == EROFS ? dbierr::kOsAccess : dbierr::kOsError,
              "Ordner: " + path + "\n" + OsReason(errno));
}

}  // namespace

uint16_t OpenSession() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& s = Sessions();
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
  if (auto f = folders.find(tablePath); f != folders.end()) return f->second;
  const std::string& own = it->second.base;
  const std::string base = own.empty() ? DirPart(tablePath) + kRepairFolder : own;
  MakeFolder(base, false);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string stem = base + "/" + FilePart(tablePath) + "-" + stamp;
  std::string folder = stem;
  for (int n = 2; !MakeFolder(folder, true); ++n) folder = stem + "-" + std::to_string(n);
  folders[tablePath] = folder;
  return folder;
}

void SetRepairBase(uint16_t handle, const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Sessions().find(handle);
  if (it == Sessions().end()) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung");
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  it->second.base = f;
}

}  // namespace kwt::tutil
