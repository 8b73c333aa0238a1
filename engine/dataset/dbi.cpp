/*
 * Runs index rebuilds and table packing behind calls that answer with result codes, and sends
 * their progress to one callback shared by the process. Arguments are checked first; the work then
 * runs inside ResultOf, which supplies the code returned. Percentages pass through Rising to
 * ReportProgress, which fills the registered buffer and calls the callback.
 */
#include "engine/dataset/dbi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_rewrite.h"

namespace kwt {

struct DatabaseHandle {
  std::string folder;  // empty: the working directory
};

hDBIDb DefaultDatabase() { return DatabaseOf(std::string()); }

hDBIDb DatabaseOf(const std::string& folder) {
  // Folders are kept without their trailing slashes ("/" stays itself).
  std::string key = folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // Entries are never removed and each handle has its own allocation, so a pointer given out stays
  // valid as the map grows.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<DatabaseHandle>> databases;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<DatabaseHandle>& db = databases[key];
  if (!db) db = std::make_unique<DatabaseHandle>(DatabaseHandle{key});
  return db.get();
}

namespace {

struct Registration {
  pfDBICallBack fn = nullptr;
  uint32_t clientData = 0;
  uint8_t* buffer = nullptr;
  uint16_t length = 0;
};

Registration& Progress() {
  static Registration r;
  return r;
}

}  // namespace

DBIResult DbiRegisterCallBack(hDBICur, uint32_t cbType, uint32_t clientData, uint16_t bufferLen, void* buffer,
                              pfDBICallBack fn) {
  if (cbType != cbGENPROGRESS) return dbierr::kNotSupported;
  Registration& r = Progress();
  // Tested before the buffer, so unregistering needs no valid buffer.
  if (!fn) {
    r = Registration{};
    return dbierr::kOk;
  }
  if (!buffer || bufferLen < kProgressBufferSize) return dbierr::kInvalidParam;
  r.fn = fn;
  r.clientData = clientData;
  // Only the pointer is kept: the caller's buffer must live until the callback is unregistered or
  // replaced.
  r.buffer = static_cast<uint8_t*>(buffer);
  r.length = bufferLen;
  return dbierr::kOk;
}

void ReportProgress(int percent) {
  Registration& r = Progress();
  if (!r.fn) return;
  // Clears what the previous report or the callback left in the buffer.
  std::memset(r.buffer, 0, r.length);
  putLE16(r.buffer + kProgressPercentOffset, uint16_t(std::clamp(percent, 0, 100)));
  r.buffer[kProgressKindOffset] = 0;
  r.fn(cbGENPROGRESS, r.clientData, r.buffer);
}

namespace {
// Rising percentages only, each reported once.
struct Rising {
  // Starts below zero so that 0 percent is reported. The sequence 0, 10, 10, 5, 20 sends 0, 10 and
  // 20.
  int last = -1;
  void operator()(int p) {
    if (p <= last) return;
    last = p;
    ReportProgress(p);
  }
};
}  // namespace

DBIResult DbiRegenIndexes(hDBICur cursor) {
  ForgetFailure();
  if (!cursor) return dbierr::kInvalidParam;
  Rising rising;
  // The lambda holds rising by reference, so copies of it share one last percentage.
  return ResultOf([&] { RegenerateIndexes(*cursor, [&](int p) { rising(p); }); });
}

DBIResult DbiDoRestructure(hDBIDb db, uint16_t count, const void* desc, const char* saveAs, const char* keyViolName,
                           const char* problemsName, uint16_t analyzeOnly) {
  ForgetFailure();
  if (!db || !desc || count != 1) return dbierr::kInvalidParam;
  if (saveAs || keyViolName || problemsName || analyzeOnly) return dbierr::kNotSupported;
  const CRTblDesc d = DecodeCRTblDesc(static_cast<const uint8_t*>(desc));
  if (d.driverType != crt::kParadox) return dbierr::kNotSupported;
  if (!d.IsPackOnly()) return dbierr::kNotSupported;
  Rising rising;
  if (d.tableName.empty()) return dbierr::kInvalidParam;
  // The name's bytes as the file system has them, in the database's folder.
  std::string path = d.tableName;
  // Folder "/data" and name "a.db" give "/data/a.db". With an empty folder the name stays relative
  // to the working directory.
  if (path.front() != '/' && !db->folder.empty())
    path = db->folder + (db->folder.back() == '/' ? "" : "/") + path;
  return ResultOf([&] { PackTableFile(path, [&](int p) { rising(p); }); });
}

}  // namespace kwt
