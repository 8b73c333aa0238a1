/*
 * Loads the table utility library on demand and forwards calls to it through pointers kept in one
 * process-wide binding. A wrapper asks Entry for its pointer, which loads the library if no handle
 * is held; it then either calls the pointer or lets Missing record a message and return an error
 * code. Progress travels the other way: the engine calls ProgressCallback, which moves the bar
 * remembered in the same binding. The state has no lock, so loading, unloading, wrapper calls and
 * progress reports must stay on one thread.
 */
#include "tableutil/binding.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/bytes.h"
#include "engine/dataset/dbi.h"
#include "engine/errors.h"
#include "tutil/tutil32.h"

namespace kwt {

// The library's own declarations and ours must agree.
static_assert(std::is_same_v<decltype(&::TUInit), TUInitFn>);
static_assert(std::is_same_v<decltype(&::TUVerifyTable), TUVerifyTableFn>);
static_assert(std::is_same_v<decltype(&::TURebuildTable), TURebuildTableFn>);
static_assert(std::is_same_v<decltype(&::TUGetCRTblDescCount), TUGetCRTblDescCountFn>);
static_assert(std::is_same_v<decltype(&::TUFillCRTblDesc), TUFillCRTblDescFn>);
static_assert(std::is_same_v<decltype(&::TUFillCURProps), TUFillCURPropsFn>);
static_assert(std::is_same_v<decltype(&::TUGetExtTblProps), TUGetExtTblPropsFn>);
static_assert(std::is_same_v<decltype(&::TUExit), TUExitFn>);
static_assert(std::is_same_v<decltype(&::TUGetErrorString), TUGetErrorStringFn>);
static_assert(std::is_same_v<decltype(&::TURepairFolder), TURepairFolderFn>);
static_assert(std::is_same_v<decltype(&::TUSetRepairBase), TUSetRepairBaseFn>);
static_assert(std::is_same_v<decltype(&::TUGetRepairSpace), TUGetRepairSpaceFn>);
// The library fills our struct through a pointer to its own type, so both must have the same size
// and the same place for the last field. The function type of TUGetRebuildCounts names our struct,
// which is why this layout check takes the place of an is_same assert for it.
static_assert(sizeof(::TURebuildCounts) == sizeof(TURebuildCountsData) &&
              offsetof(::TURebuildCounts, recordsWithLostBlobs) == offsetof(TURebuildCountsData, recordsWithLostBlobs));

namespace {

constexpr char kLibraryName[] = "libtutil32.so";

TUtilBinding g_binding;
std::string g_libraryName = kLibraryName;
// Why the last load failed (the loader's text), for the message of a wrapper.
std::string g_loadFailure;

template <class Fn>
void Resolve(void* handle, const char* name, Fn& entry) {
  // dlsym gives null for a name the library lacks. That null stays in the binding and is what the
  // wrappers test, so an older library still loads and only the calls it lacks fail.
  entry = reinterpret_cast<Fn>(::dlsym(handle, name));
}

// The result of a wrapper whose entry is missing: the German message goes
// to the engine's error context, so that Check raises with it.
TUResult Missing(const char* entry) {
  // Entry has already tried to load by now, so a null handle means that the library could not be
  // loaded, and a held one that it lacks this name.
  const uint16_t code = g_binding.handle ? dbierr::kNotSupported : dbierr::kOsError;
  NoteFailure(code, TUtilMissingMessage(entry));
  return code;
}

// The entry, after loading the library when no handle is held.
template <class Fn>
Fn Entry(Fn TUtilBinding::*entry) {
  // A failed load leaves the handle null, so the next wrapper call tries again; once a handle is
  // held, the entries are used without another lookup.
  if (!g_binding.handle) LoadTUtil();
  return g_binding.*entry;
}

}  // namespace

TUtilProgressBar::~TUtilProgressBar() {
  // Compares first, so that the death of an earlier bar does not drop one that was remembered
  // after it.
  if (g_binding.progressBar == this) g_binding.progressBar = nullptr;
}

const TUtilBinding& TUtilState() { return g_binding; }

const std::string& TUtilLibraryName() { return g_libraryName; }

void SetTUtilLibraryNameForTests(const std::string& fileName) {
  // Takes effect at the next load only: while a handle is held, the wrappers go on using the
  // library already loaded until UnloadTUtil.
  g_libraryName = fileName.empty() ? kLibraryName : fileName;
}

bool LoadTUtil() {
  // By file name alone: the dynamic loader searches the program's run path.
  void* handle = ::dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    // dlerror may return null, from which a std::string must not be built.
    g_loadFailure = why ? why : "";
    return false;
  }
  g_binding.handle = handle;
  // Clears the text of an earlier failed attempt, so that no later message quotes it.
  g_loadFailure.clear();
  Resolve(handle, "TUInit", g_binding.TUInit);
  Resolve(handle, "TUVerifyTable", g_binding.TUVerifyTable);
  Resolve(handle, "TURebuildTable", g_binding.TURebuildTable);
  Resolve(handle, "TUGetCRTblDescCount", g_binding.TUGetCRTblDescCount);
  Resolve(handle, "TUFillCRTblDesc", g_binding.TUFillCRTblDesc);
  Resolve(handle, "TUFillCURProps", g_binding.TUFillCURProps);
  Resolve(handle, "TUGetExtTblProps", g_binding.TUGetExtTblProps);
  Resolve(handle, "TUExit", g_binding.TUExit);
  Resolve(handle, "TUGetErrorString", g_binding.TUGetErrorString);
  Resolve(handle, "TURepairFolder", g_binding.TURepairFolder);
  Resolve(handle, "TUSetRepairBase", g_binding.TUSetRepairBase);
  Resolve(handle, "TUGetRebuildCounts", g_binding.TUGetRebuildCounts);
  Resolve(handle, "TUGetRepairSpace", g_binding.TUGetRepairSpace);
  return true;
}

bool LoadTUtilWithProgress(TUtilProgressBar* bar) {
  // Remembered before loading and kept even when loading fails, so a later load by a wrapper still
  // reports to this bar. A null bar switches the display off.
  g_binding.progressBar = bar;
  return LoadTUtil();
}

void UnloadTUtil() {
  // Never dlclose: code of the library may still be referred to (a
  // registered callback of its own, static destructors at exit).
  if (g_binding.handle) {
    // The bar is carried across the reset because it belongs to the caller, not to the library:
    // progress still reaches it after the next load. The entries must go together with the handle,
    // since a pointer left behind would be called without a fresh lookup.
    TUtilProgressBar* const bar = g_binding.progressBar;
    g_binding = TUtilBinding{};
    g_binding.progressBar = bar;
  }
  g_binding.handle = nullptr;
}

TUResult TUGetRebuildCounts(TUHandle session, const char* tableName, TURebuildCountsData* counts) {
  const TUGetRebuildCountsFn fn = Entry(&TUtilBinding::TUGetRebuildCounts);
  return fn ? fn(session, tableName, counts) : Missing("TUGetRebuildCounts");
}

TUResult TUGetRepairSpace(TUHandle session, const char* tableName, uint64_t* bytes) {
  const TUGetRepairSpaceFn fn = Entry(&TUtilBinding::TUGetRepairSpace);
  return fn ? fn(session, tableName, bytes) : Missing("TUGetRepairSpace");
}

std::string TUtilMissingMessage(const char* entry) {
  // The loader's own text, when there is one, follows on a second line.
  if (!g_binding.handle) {
    std::string text = "Die Hilfsbibliothek " + g_libraryName + " wurde nicht gefunden oder kann nicht geladen werden";
    if (!g_loadFailure.empty()) text += ".\n" + g_loadFailure;
    return text;
  }
  return "Die Hilfsbibliothek " + g_libraryName + " enthält den Eintrag " + entry + " nicht";
}

TUResult TUInit(TUHandle* session) {
  const TUInitFn fn = Entry(&TUtilBinding::TUInit);
  return fn ? fn(session) : Missing("TUInit");
}

TUResult TUExit(TUHandle session) {
  const TUExitFn fn = Entry(&TUtilBinding::TUExit);
  return fn ? fn(session) : Missing("TUExit");
}

TUResult TUVerifyTable(TUHandle session, const char* tableName, const char* driverType, const char* verifyTableName,
                       const char* reserved, uint32_t flags, int32_t* errorLevel) {
  const TUVerifyTableFn fn = Entry(&TUtilBinding::TUVerifyTable);
  return fn ? fn(session, tableName, driverType, verifyTableName, reserved, flags, errorLevel)
            : Missing("TUVerifyTable");
}

TUResult TURebuildTable(TUHandle session, const char* tableName, const char* driverType,
                        const char* backupTableName, const char* keyViolTableName, const char* problemTableName,
                        void* tableDesc) {
  const TURebuildTableFn fn = Entry(&TUtilBinding::TURebuildTable);
  return fn ? fn(session, tableName, driverType, backupTableName, keyViolTableName, problemTableName, tableDesc)
            : Missing("TURebuildTable");
}

TUResult TUGetCRTblDescCount(TUHandle session, const char* tableName, uint16_t* fieldCount, uint16_t* indexCount,
                             uint16_t* securityCount, uint16_t* valCheckCount, uint16_t* refIntCount,
                             uint16_t* optParamCount, uint16_t* optDataCount) {
  const TUGetCRTblDescCountFn fn = Entry(&TUtilBinding::TUGetCRTblDescCount);
  return fn ? fn(session, tableName, fieldCount, indexCount, securityCount, valCheckCount, refIntCount,
                 optParamCount, optDataCount)
            : Missing("TUGetCRTblDescCount");
}

TUResult TUFillCRTblDesc(TUHandle session, void* tableDesc, const char* tableName, const char* reserved) {
  const TUFillCRTblDescFn fn = Entry(&TUtilBinding::TUFillCRTblDesc);
  return fn ? fn(session, tableDesc, tableName, reserved) : Missing("TUFillCRTblDesc");
}

TUResult TURepairFolder(TUHandle session, const char* tableName, char* folder, uint32_t size) {
  const TURepairFolderFn fn = Entry(&TUtilBinding::TURepairFolder);
  return fn ? fn(session, tableName, folder, size) : Missing("TURepairFolder");
}

TUResult TUSetRepairBase(TUHandle session, const char* folder) {
  const TUSetRepairBaseFn fn = Entry(&TUtilBinding::TUSetRepairBase);
  return fn ? fn(session, folder) : Missing("TUSetRepairBase");
}

uint32_t ProgressCallback(uint32_t cbType, uint32_t, void* report) {
  if (!report) return cbrUSEDEF;
  uint8_t copy[kProgressBufferSize];
  // Copies a fixed length before looking at the type, so any non-null report must have at least
  // kProgressBufferSize readable bytes.
  std::memcpy(copy, report, sizeof copy);
  if (cbType != cbGENPROGRESS) return cbrUSEDEF;
  switch (copy[kProgressKindOffset]) {
    case 0:
    case 1:
    case 2:
    case 8:
      if (g_binding.progressBar) {
        // Showing progress must not break off the work that reports it.
        try {
          // The percentage is stored low byte first: the bytes 0x32 0x00 give position 50.
          g_binding.progressBar->SetPosition(getLE16(copy + kProgressPercentOffset));
        } catch (...) {
        }
      }
      break;
    default:
      break;
  }
  // Handled, ignored and failed reports all end with the same answer, so nothing the bar does can
  // cancel the running work.
  return cbrUSEDEF;
}

}  // namespace kwt
