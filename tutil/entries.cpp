// The entries of libtutil32.so: each turns the engine's exceptions into its
// result code (the engine's error context keeps the whole message for
// Check) and leaves the work to the units of this folder.
#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "tutil/session.h"
#include "tutil/tutil32.h"

using namespace kwt;

namespace {

// The session must be open; a null argument where one is needed is refused.
template <class Fn>
TUResult Entry(TUHandle session, Fn&& fn) {
  return ResultOf([&] {
    if (!tutil::SessionOpen(session)) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung der Hilfsbibliothek");
    fn();
  });
}

}  // namespace

extern "C" {

TUResult TUInit(TUHandle* session) {
  return ResultOf([&] {
    if (!session) RaiseEngine(dbierr::kInvalidParam);
    *session = tutil::OpenSession();
  });
}

TUResult TUExit(TUHandle session) {
  return ResultOf([&] {
    if (!tutil::CloseSession(session)) RaiseEngine(dbierr::kInvalidParam, "keine offene Sitzung der Hilfsbibliothek");
  });
}

TUResult TUVerifyTable(TUHandle session, const char*, const char*, const char*, const char*, uint32_t, int32_t*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TURebuildTable(TUHandle session, const char*, const char*, const char*, const char*, const char*, void*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TUGetCRTblDescCount(TUHandle session, const char*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                             uint16_t*, uint16_t*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TUFillCRTblDesc(TUHandle session, void*, const char*, const char*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TUFillCURProps(TUHandle session, const char*, void*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TUGetExtTblProps(TUHandle session, const char*, void*) {
  return Entry(session, [] { RaiseEngine(dbierr::kNotSupported); });
}

TUResult TUGetErrorString(TUResult code, char* message) {
  if (!message) return dbierr::kInvalidParam;
  const std::string text = EngineMessage(code);
  const size_t n = std::min<size_t>(text.size(), 255);
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
  return dbierr::kOk;
}

TUResult TURepairFolder(TUHandle session, const char* tableName, char* folder, uint32_t size) {
  return Entry(session, [&] {
    if (!tableName || !folder || size == 0) RaiseEngine(dbierr::kInvalidParam);
    const std::string f = tutil::RepairFolder(session, tableName);
    if (f.size() >= size) RaiseEngine(dbierr::kInvalidParam, "Puffer zu klein für " + f);
    std::memcpy(folder, f.c_str(), f.size() + 1);
  });
}

}  // extern "C"
