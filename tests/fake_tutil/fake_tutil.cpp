// A stand-in for the table utility library in tests: the entries of
// tutil/tutil32.h, each logging its call and answering what the test set,
// and the descriptor as the fill and the rebuild saw it. The tests load it
// through the binding's test hook (SetTUtilLibraryNameForTests) and drive it
// through the FakeTUtil* functions (tests/fake_tutil/fake_control.h).
//
// Built twice: libfake_tutil.so with every entry, and
// libfake_tutil_nofill.so without TUFillCRTblDesc (FAKE_TUTIL_WITHOUT_FILL).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/dataset/dbi.h"
#include "engine/errors.h"
#include "engine/paradox/crtbldesc.h"

namespace {

struct Failure {
  int nth = 0;  // 1-based call number; 0: every call
  uint16_t result = 0;
};

struct State {
  std::string log;
  std::map<std::string, int> calls;
  std::multimap<std::string, Failure> failures;
  uint16_t counts[7] = {3, 1, 0, 0, 0, 1, 2};
  int32_t errorLevel = 2;
  std::string folder = "/tmp/KWT-Reparatur/fake";
  std::vector<int> progress = {30, 60, 90};
  int delayMs = 0;
  uint16_t nextSession = 1;
  std::set<uint16_t> open;
  uint8_t descAtFill[kwt::crt::kSize] = {};
  uint8_t descAtRebuild[kwt::crt::kSize] = {};
  bool filled = false;
  bool rebuilt = false;
};

State& S() {
  static State s;
  return s;
}

std::string Str(const char* s) { return s ? std::string(s) : std::string("null"); }

void Log(const std::string& line) { S().log += line + "\n"; }

// The result that the test set for this call of `entry` (0 when none); a
// failure leaves its whole message in the engine's error context, as the
// real library does.
uint16_t Answer(const std::string& entry) {
  const int n = ++S().calls[entry];
  auto [from, to] = S().failures.equal_range(entry);
  for (auto it = from; it != to; ++it) {
    if (it->second.nth == 0 || it->second.nth == n) {
      const uint16_t code = it->second.result;
      kwt::NoteFailure(code, kwt::EngineMessage(code) + ".\nTestbibliothek: " + entry + " gescheitert");
      return code;
    }
  }
  return 0;
}

void ReportAll() {
  for (const int p : S().progress) {
    if (S().delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(S().delayMs));
    kwt::ReportProgress(p);
  }
}

}  // namespace

extern "C" {

// ---- control

void FakeTUtilReset() { S() = State{}; }

void FakeTUtilFail(const char* entry, int nth, uint16_t result) {
  S().failures.emplace(entry, Failure{nth, result});
}

void FakeTUtilSetCounts(const uint16_t* counts) {
  std::memcpy(S().counts, counts, sizeof S().counts);
}

void FakeTUtilSetErrorLevel(int32_t level) { S().errorLevel = level; }

void FakeTUtilSetFolder(const char* folder) { S().folder = folder; }

// The percentages that the verification and the rebuild report, each after
// `delayMs`.
void FakeTUtilSetProgress(const int* percents, int n, int delayMs) {
  S().progress.assign(percents, percents + n);
  S().delayMs = delayMs;
}

const char* FakeTUtilLog() { return S().log.c_str(); }

// The descriptor as the fill (0) or the rebuild (1) saw it; false when that
// call was not made.
bool FakeTUtilDesc(int which, uint8_t* out) {
  if (which == 0 ? !S().filled : !S().rebuilt) return false;
  std::memcpy(out, which == 0 ? S().descAtFill : S().descAtRebuild, kwt::crt::kSize);
  return true;
}

// ---- the library's entries

uint16_t TUInit(uint16_t* session) {
  const uint16_t r = Answer("TUInit");
  if (r) {
    Log("TUInit -> " + std::to_string(r));
    return r;
  }
  *session = S().nextSession++;
  S().open.insert(*session);
  Log("TUInit " + std::to_string(*session));
  return 0;
}

uint16_t TUExit(uint16_t session) {
  // A progress registration still in place would see this.
  kwt::ReportProgress(77);
  uint16_t r = Answer("TUExit");
  if (!r && !S().open.erase(session)) {
    r = kwt::dbierr::kInvalidParam;
    kwt::NoteFailure(r, "Ungültiger Parameter.\nTestbibliothek: keine offene Sitzung");
  }
  Log("TUExit " + std::to_string(session) + (r ? " -> " + std::to_string(r) : ""));
  return r;
}

uint16_t TUVerifyTable(uint16_t session, const char* tableName,
                                                              const char* driverType, const char* verifyTableName,
                                                              const char* reserved, uint32_t flags,
                                                              int32_t* errorLevel) {
  Log("TUVerifyTable " + std::to_string(session) + " " + Str(tableName) + " " + Str(driverType) + " " +
      Str(verifyTableName) + " " + Str(reserved) + " " + std::to_string(flags));
  const uint16_t r = Answer("TUVerifyTable");
  if (r) return r;
  ReportAll();
  if (errorLevel) *errorLevel = S().errorLevel;
  return 0;
}

uint16_t TURebuildTable(uint16_t session, const char* tableName,
                                                               const char* driverType, const char* backupTableName,
                                                               const char* keyViolTableName,
                                                               const char* problemTableName, void* tableDesc) {
  Log("TURebuildTable " + std::to_string(session) + " " + Str(tableName) + " " + Str(driverType) + " " +
      Str(backupTableName) + " " + Str(keyViolTableName) + " " + Str(problemTableName));
  std::memcpy(S().descAtRebuild, tableDesc, kwt::crt::kSize);
  S().rebuilt = true;
  ReportAll();
  return Answer("TURebuildTable");
}

uint16_t TUGetCRTblDescCount(uint16_t session, const char* tableName,
                                                                    uint16_t* c1, uint16_t* c2, uint16_t* c3,
                                                                    uint16_t* c4, uint16_t* c5, uint16_t* c6,
                                                                    uint16_t* c7) {
  Log("TUGetCRTblDescCount " + std::to_string(session) + " " + Str(tableName));
  const uint16_t r = Answer("TUGetCRTblDescCount");
  if (r) return r;
  uint16_t* const out[7] = {c1, c2, c3, c4, c5, c6, c7};
  for (int i = 0; i < 7; ++i) *out[i] = S().counts[i];
  return 0;
}

#ifndef FAKE_TUTIL_WITHOUT_FILL
uint16_t TUFillCRTblDesc(uint16_t session, void* tableDesc,
                                                                const char* tableName, const char* reserved) {
  Log("TUFillCRTblDesc " + std::to_string(session) + " " + Str(tableName) + " " + Str(reserved));
  auto* desc = static_cast<uint8_t*>(tableDesc);
  std::memcpy(S().descAtFill, desc, kwt::crt::kSize);
  S().filled = true;
  const uint16_t r = Answer("TUFillCRTblDesc");
  if (r) return r;
  // Every element of every array is written, as a real fill does.
  const kwt::CRTblDesc d = kwt::DecodeCRTblDesc(desc);
  const std::pair<uint32_t, size_t> arrays[7] = {
      {d.fieldDescs, size_t(d.fieldCount) * kwt::crt::kFieldDescSize},
      {d.indexDescs, size_t(d.indexCount) * kwt::crt::kIndexDescSize},
      {d.securityDescs, size_t(d.securityCount) * kwt::crt::kSecurityDescSize},
      {d.valCheckDescs, size_t(d.valCheckCount) * kwt::crt::kValCheckDescSize},
      {d.refIntDescs, size_t(d.refIntCount) * kwt::crt::kRefIntDescSize},
      {d.optParamDescs, size_t(d.optParamCount) * kwt::crt::kOptParamDescSize},
      {d.optData, size_t(S().counts[6]) * kwt::crt::kOptDataSize},
  };
  for (const auto& [address, size] : arrays)
    if (address && size) std::memset(reinterpret_cast<void*>(uintptr_t(address)), 0xA5, size);
  return 0;
}
#endif

uint16_t TUFillCURProps(uint16_t session, const char*, void*) {
  Log("TUFillCURProps " + std::to_string(session));
  return kwt::dbierr::kNotSupported;
}

uint16_t TUGetExtTblProps(uint16_t session, const char*, void*) {
  Log("TUGetExtTblProps " + std::to_string(session));
  return kwt::dbierr::kNotSupported;
}

uint16_t TUGetErrorString(uint16_t code, char* message) {
  const std::string text = kwt::EngineMessage(code);
  std::snprintf(message, 256, "%s", text.c_str());
  return 0;
}

uint16_t TURepairFolder(uint16_t session, const char* tableName,
                                                               char* folder, uint32_t size) {
  Log("TURepairFolder " + std::to_string(session) + " " + Str(tableName));
  const uint16_t r = Answer("TURepairFolder");
  if (r) return r;
  if (S().folder.size() >= size) return kwt::dbierr::kInvalidParam;
  std::memcpy(folder, S().folder.c_str(), S().folder.size() + 1);
  return 0;
}

}  // extern "C"
