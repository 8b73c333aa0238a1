// Tests' handle on the stand-in utility library (fake_tutil.cpp): loads it
// under the binding's test hook for the lifetime of the object, and reaches
// its control functions. The binding forgets the library at the end.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/paradox/crtbldesc.h"
#include "tableutil/binding.h"

namespace kwt::test {

constexpr char kFakeTUtil[] = "libfake_tutil.so";
constexpr char kFakeTUtilWithoutFill[] = "libfake_tutil_nofill.so";
constexpr char kNoSuchTUtil[] = "libkwt_no_such_tutil.so";

class FakeTUtil {
 public:
  explicit FakeTUtil(const std::string& fileName = kFakeTUtil) {
    UnloadTUtil();
    SetTUtilLibraryNameForTests(fileName);
    handle_ = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;  // a library that is missing on purpose
    reset_ = Sym<void (*)()>("FakeTUtilReset");
    fail_ = Sym<void (*)(const char*, int, uint16_t)>("FakeTUtilFail");
    setCounts_ = Sym<void (*)(const uint16_t*)>("FakeTUtilSetCounts");
    setLevel_ = Sym<void (*)(int32_t)>("FakeTUtilSetErrorLevel");
    setFolder_ = Sym<void (*)(const char*)>("FakeTUtilSetFolder");
    setProgress_ = Sym<void (*)(const int*, int, int)>("FakeTUtilSetProgress");
    log_ = Sym<const char* (*)()>("FakeTUtilLog");
    desc_ = Sym<bool (*)(int, uint8_t*)>("FakeTUtilDesc");
    reset_();
  }
  ~FakeTUtil() {
    UnloadTUtil();
    SetTUtilLibraryNameForTests("");
  }
  FakeTUtil(const FakeTUtil&) = delete;
  FakeTUtil& operator=(const FakeTUtil&) = delete;

  // The `nth` call of `entry` (1-based; 0: every call) answers `result`.
  void Fail(const char* entry, int nth, uint16_t result) { fail_(entry, nth, result); }
  void SetCounts(const std::array<uint16_t, 7>& counts) { setCounts_(counts.data()); }
  void SetErrorLevel(int32_t level) { setLevel_(level); }
  void SetFolder(const std::string& folder) { setFolder_(folder.c_str()); }
  void SetProgress(const std::vector<int>& percents, int delayMs = 0) {
    setProgress_(percents.data(), int(percents.size()), delayMs);
  }
  // One line per call, e.g. "TUInit 1", "TUExit 1 -> 9986".
  std::string Log() const { return log_(); }
  // The descriptor as the fill / the rebuild saw it (nothing: not called).
  bool DescAtFill(CRTblDescBytes& out) const { return desc_(0, out.data()); }
  bool DescAtRebuild(CRTblDescBytes& out) const { return desc_(1, out.data()); }

 private:
  template <class Fn>
  Fn Sym(const char* name) {
    auto* fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (!fn) throw std::logic_error(std::string("fake utility library lacks ") + name);
    return fn;
  }

  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  void (*fail_)(const char*, int, uint16_t) = nullptr;
  void (*setCounts_)(const uint16_t*) = nullptr;
  void (*setLevel_)(int32_t) = nullptr;
  void (*setFolder_)(const char*) = nullptr;
  void (*setProgress_)(const int*, int, int) = nullptr;
  const char* (*log_)() = nullptr;
  bool (*desc_)(int, uint8_t*) = nullptr;
};

}  // namespace kwt::test
