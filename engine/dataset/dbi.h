// The engine's direct calls: index regeneration on a cursor, restructure
// with a table restructure descriptor, and progress callback registration.
// Each returns a 16-bit result code (0 = success); `Check` (errors.h) turns a
// non-zero one into the engine's exception.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {

class Table;

using DBIResult = uint16_t;
using hDBICur = Table*;  // the engine cursor of an open table (TTable::Handle())
// A database of the session: the folder that the table names of its calls
// are taken in (a name that begins with '/' is taken as it is).
struct DatabaseHandle;
using hDBIDb = DatabaseHandle*;

// The session's database for tables named by full path (or relative to the
// working directory); stays valid while the process runs (the session keeps
// its database connections).
hDBIDb DefaultDatabase();

// The session's database of the folder `folder` (as the file system spells
// it: any bytes, any length; empty is DefaultDatabase). The same folder text
// gives the same handle; it stays valid while the process runs. The table
// component's database handle (TTable::DBHandle) is the one of its folder.
hDBIDb DatabaseOf(const std::string& folder);

// Callback type of progress reports and the size of their buffer.
constexpr uint32_t cbGENPROGRESS = 23;
constexpr uint16_t kProgressBufferSize = 268;
constexpr int kProgressPercentOffset = 0;  // u16
constexpr int kProgressKindOffset = 263;   // u8
// Return values of a callback: continue with the default action.
constexpr uint32_t cbrUSEDEF = 0;

using pfDBICallBack = uint32_t (*)(uint32_t cbType, uint32_t clientData, void* cbInfo);

// Registers (or with a null `fn`, unregisters) the callback of `cbType` for
// the session; `cursor` may be null (not tied to a cursor). The engine fills
// `buffer` (`bufferLen` bytes, at least kProgressBufferSize for progress)
// and passes it to `fn` with each report.
DBIResult DbiRegisterCallBack(hDBICur cursor, uint32_t cbType, uint32_t clientData, uint16_t bufferLen,
                              void* buffer, pfDBICallBack fn);

// Rebuilds every index of the open table behind `cursor` from its data.
DBIResult DbiRegenIndexes(hDBICur cursor);

// Restructures `count` tables (only 1 is supported) as the descriptor at
// `desc` (682 bytes) asks. Supported: packing (PackFlag set, nothing else).
// The descriptor's TableName is the table's file name in the folder of
// `db` (or a path), its bytes as the file system spells them. The name
// arguments and `analyzeOnly` must be null / 0.
DBIResult DbiDoRestructure(hDBIDb db, uint16_t count, const void* desc, const char* saveAs,
                           const char* keyViolName, const char* problemsName, uint16_t analyzeOnly);

// Sends a progress report to the registered callback (engine internal).
void ReportProgress(int percent);

}  // namespace kwt
