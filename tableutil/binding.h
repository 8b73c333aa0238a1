// The binding of the table utility library libtutil32.so (tutil/tutil32.h):
// loaded at run time by its file name alone, through the system's search
// for libraries (the programs' run path names the lib folder), its entries
// resolved by name, and called through thin wrappers.
//
// The binding state is one per process and belongs to the user-interface
// thread (or kwt-cli's one thread): the library handle, one reference per
// entry, and the progress bar that ProgressCallback moves.
//
// A wrapper whose entry is missing (no library, or a library without that
// name) does not call anything: it returns a non-zero result whose engine
// result check (Check) raises with a German message naming the library or
// the entry.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {

using TUResult = uint16_t;
using TUHandle = uint16_t;  // a utility session

// The library's entries, by their exported names.
using TUInitFn = TUResult (*)(TUHandle* session);
using TUVerifyTableFn = TUResult (*)(TUHandle session, const char* tableName, const char* driverType,
                                     const char* verifyTableName, const char* reserved, uint32_t flags,
                                     int32_t* errorLevel);
using TURebuildTableFn = TUResult (*)(TUHandle session, const char* tableName, const char* driverType,
                                      const char* backupTableName, const char* keyViolTableName,
                                      const char* problemTableName, void* tableDesc);
using TUGetCRTblDescCountFn = TUResult (*)(TUHandle session, const char* tableName, uint16_t* fieldCount,
                                           uint16_t* indexCount, uint16_t* securityCount, uint16_t* valCheckCount,
                                           uint16_t* refIntCount, uint16_t* optParamCount, uint16_t* optDataCount);
using TUFillCRTblDescFn = TUResult (*)(TUHandle session, void* tableDesc, const char* tableName,
                                       const char* reserved);
using TUFillCURPropsFn = TUResult (*)(TUHandle session, const char* tableName, void* curProps);
using TUGetExtTblPropsFn = TUResult (*)(TUHandle session, const char* tableName, void* tblProps);
using TUExitFn = TUResult (*)(TUHandle session);
using TUGetErrorStringFn = TUResult (*)(TUResult code, char* message);
using TURepairFolderFn = TUResult (*)(TUHandle session, const char* tableName, char* folder, uint32_t size);
using TUSetRepairBaseFn = TUResult (*)(TUHandle session, const char* folder);
// The counts of a rebuild, as the library's TURebuildCounts holds them.
struct TURebuildCountsData {
  uint32_t found = 0, kept = 0, keyViolations = 0, problems = 0, blobsLost = 0, recordsWithLostBlobs = 0;
};
using TUGetRebuildCountsFn = TUResult (*)(TUHandle session, const char* tableName, TURebuildCountsData* counts);
using TUGetRepairSpaceFn = TUResult (*)(TUHandle session, const char* tableName, uint64_t* bytes);

// What the library's progress reports move: the main window's progress bar,
// kwt-cli's progress line. An object that is remembered by the binding
// (LoadTUtilWithProgress) is forgotten there when it dies.
class TUtilProgressBar {
 public:
  virtual ~TUtilProgressBar();
  virtual void SetPosition(int position) = 0;
};

// The binding state. Entries stay null while the library is not loaded, and
// for every name that the loaded library lacks.
struct TUtilBinding {
  void* handle = nullptr;
  // The nine entries, in the order in which they are resolved.
  TUInitFn TUInit = nullptr;
  TUVerifyTableFn TUVerifyTable = nullptr;
  TURebuildTableFn TURebuildTable = nullptr;
  TUGetCRTblDescCountFn TUGetCRTblDescCount = nullptr;
  TUFillCRTblDescFn TUFillCRTblDesc = nullptr;
  TUFillCURPropsFn TUFillCURProps = nullptr;
  TUGetExtTblPropsFn TUGetExtTblProps = nullptr;
  TUExitFn TUExit = nullptr;
  TUGetErrorStringFn TUGetErrorString = nullptr;
  // Our own additions, resolved after the nine; older libraries lack them.
  TURepairFolderFn TURepairFolder = nullptr;
  TUSetRepairBaseFn TUSetRepairBase = nullptr;
  TUGetRebuildCountsFn TUGetRebuildCounts = nullptr;
  TUGetRepairSpaceFn TUGetRepairSpace = nullptr;
  TUtilProgressBar* progressBar = nullptr;
};

const TUtilBinding& TUtilState();

// The file name that LoadTUtil loads: "libtutil32.so".
const std::string& TUtilLibraryName();
// For tests: load `fileName` (a fake library) instead; empty restores the
// real name.
void SetTUtilLibraryNameForTests(const std::string& fileName);

// Loads the library and resolves the entries; true when a library handle is
// held afterwards. Shows no message.
bool LoadTUtil();
// Remembers `bar` for ProgressCallback, then LoadTUtil.
bool LoadTUtilWithProgress(TUtilProgressBar* bar);
// Forgets the handle and every entry. The library stays in the process
// (it is never unloaded); the next LoadTUtil takes it up again.
void UnloadTUtil();

// The wrappers: each loads the library first when no handle is held, then
// calls its entry with the arguments unchanged and returns the entry's
// result unchanged (checked by nobody here).
TUResult TUInit(TUHandle* session);
TUResult TUExit(TUHandle session);
TUResult TUVerifyTable(TUHandle session, const char* tableName, const char* driverType, const char* verifyTableName,
                       const char* reserved, uint32_t flags, int32_t* errorLevel);
TUResult TURebuildTable(TUHandle session, const char* tableName, const char* driverType,
                        const char* backupTableName, const char* keyViolTableName, const char* problemTableName,
                        void* tableDesc);
TUResult TUGetCRTblDescCount(TUHandle session, const char* tableName, uint16_t* fieldCount, uint16_t* indexCount,
                             uint16_t* securityCount, uint16_t* valCheckCount, uint16_t* refIntCount,
                             uint16_t* optParamCount, uint16_t* optDataCount);
TUResult TUFillCRTblDesc(TUHandle session, void* tableDesc, const char* tableName, const char* reserved);
TUResult TURepairFolder(TUHandle session, const char* tableName, char* folder, uint32_t size);
TUResult TUSetRepairBase(TUHandle session, const char* folder);
TUResult TUGetRebuildCounts(TUHandle session, const char* tableName, TURebuildCountsData* counts);
TUResult TUGetRepairSpace(TUHandle session, const char* tableName, uint64_t* bytes);

// The German text for a wrapper whose entry `entry` is missing: the library
// was not found, or it lacks the name.
std::string TUtilMissingMessage(const char* entry);

// The routine that the engine calls with each progress report (callback
// type 23, report of 268 bytes): moves the remembered bar to the report's
// PercentDone for the kinds 0, 1, 2 and 8. Always 0 (go on as usual).
uint32_t ProgressCallback(uint32_t cbType, uint32_t clientData, void* report);

}  // namespace kwt
