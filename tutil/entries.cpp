// The entries of libtutil32.so: each turns the engine's exceptions into its
// result code (the engine's error context keeps the whole message for
// Check) and leaves the work to the units of this folder.
#include <algorithm>
#include <cstring>

#include <array>
#include <string>

#include "engine/dataset/dbi.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "tutil/file_stamp.h"
#include "tutil/rebuild.h"
#include "tutil/session.h"
#include "tutil/structure.h"
#include "tutil/tutil32.h"
#include "tutil/verify.h"
#include "tutil/verify_table.h"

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

void CheckDriver(const char* driverType) {
  if (!driverType || std::strcmp(driverType, crt::kParadox) != 0)
    RaiseEngine(dbierr::kNotSupported, std::string("Treibertyp ") + (driverType ? driverType : "(keiner)"));
}

// A table name given without a folder (the repair folder is its place).
std::string Name(const char* name, const char* what) {
  const std::string n = name;
  if (n.empty() || n.find('/') != std::string::npos || n == "." || n == "..")
    RaiseEngine(dbierr::kInvalidParam, std::string(what) + ": ungültiger Tabellenname " + n);
  return n;
}

// Removes the session's repair folder of `table` after a failure; a failure
// to remove it would hide the first one.
void ForgetFolder(TUHandle session, const char* table) {
  try {
    tutil::RemoveRepairFolder(session, table);
  } catch (const EDBEngineError&) {
  }
}

// The engine's progress reports, each percentage once and rising.
struct RisingProgress {
  int last = -1;
  void operator()(int p) {
    if (p <= last) return;
    last = p;
    ReportProgress(p);
  }
};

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

TUResult TUVerifyTable(TUHandle session, const char* tableName, const char* driverType, const char* verifyTableName,
                       const char* reserved, uint32_t flags, int32_t* errorLevel) {
  return Entry(session, [&] {
    if (!tableName || !verifyTableName || reserved || flags != 0) RaiseEngine(dbierr::kInvalidParam);
    CheckDriver(driverType);
    const std::string name = Name(verifyTableName, "Prüftabelle");
    // Verified first: a table that cannot be checked leaves no repair folder.
    RisingProgress progress;
    const std::string mbPath = CompanionPath(tableName, "MB");
    const tutil::SoundData before{tutil::StampOf(tableName), tutil::StampOf(mbPath)};
    const tutil::VerifyResult found = tutil::VerifyTableFamily(tableName, std::ref(progress));
    if (errorLevel) *errorLevel = found.ErrorLevel();
    // Data without damage (indexes to rebuild at most), and nobody wrote
    // the files meanwhile: a rebuild of this session may take it as it is.
    const tutil::SoundData after{tutil::StampOf(tableName), tutil::StampOf(mbPath)};
    if (found.ErrorLevel() <= tutil::verifytable::kIndexOnly && before.db == after.db && before.mb == after.mb)
      tutil::RememberSoundData(session, tableName, after);
    // A verification table that cannot be written (a full disk) leaves no
    // folder of its own behind.
    const bool folderThere = tutil::HasRepairFolder(session, tableName);
    try {
      tutil::WriteVerifyTable(tutil::RepairFolder(session, tableName) + "/" + name, found.findings,
                              tutil::PasswordKeyOf(tableName));
    } catch (...) {
      if (!folderThere) ForgetFolder(session, tableName);
      throw;
    }
  });
}

TUResult TURebuildTable(TUHandle session, const char* tableName, const char* driverType, const char* backupTableName,
                        const char* keyViolTableName, const char* problemTableName, void* tableDesc) {
  return Entry(session, [&] {
    if (!tableName || !tableDesc || !backupTableName || !keyViolTableName || !problemTableName)
      RaiseEngine(dbierr::kInvalidParam);
    CheckDriver(driverType);
    const CRTblDesc d = DecodeCRTblDesc(static_cast<const uint8_t*>(tableDesc));
    tutil::RebuildNames names;
    names.backup = Name(backupTableName, "Sicherung");
    names.keyViolations = Name(keyViolTableName, "Schlüsselverletzungen");
    names.problems = Name(problemTableName, "Problemfälle");
    if (!d.auxTableName.empty()) names.aux = Name(d.auxTableName.c_str(), "Hilfstabelle");
    const tutil::TableStructure s = tutil::StructureOfDescriptor(static_cast<const uint8_t*>(tableDesc));
    RisingProgress progress;
    tutil::RebuildReport r;
    const std::optional<tutil::SoundData> sound = tutil::SoundDataOf(session, tableName);
    try {
      r = tutil::RebuildTable(tableName, s, tutil::RepairFolder(session, tableName), names, progress,
                              sound ? &*sound : nullptr);
    } catch (...) {
      // Nothing of a failed rebuild stays, unless the new table is on its
      // way in: the journal of the replacement names files in the folder.
      if (!FileExists(SwapJournalPath(tableName))) ForgetFolder(session, tableName);
      throw;
    }
    tutil::RememberRebuild(session, tableName,
                           {r.found, r.kept, r.keyViolations, r.problems, r.blobsLost, r.recordsWithLostBlobs});
  });
}

TUResult TUGetCRTblDescCount(TUHandle session, const char* tableName, uint16_t* fieldCount, uint16_t* indexCount,
                             uint16_t* securityCount, uint16_t* valCheckCount, uint16_t* refIntCount,
                             uint16_t* optParamCount, uint16_t* optDataCount) {
  return Entry(session, [&] {
    uint16_t* out[7] = {fieldCount, indexCount, securityCount, valCheckCount, refIntCount, optParamCount, optDataCount};
    if (!tableName) RaiseEngine(dbierr::kInvalidParam);
    for (uint16_t* p : out)
      if (!p) RaiseEngine(dbierr::kInvalidParam);
    std::array<uint16_t, 7> counts{};
    try {
      counts = tutil::CountsOf(tutil::ReadTableStructure(tableName));
    } catch (const EDBEngineError& e) {
      // A header too damaged to give a structure: no arrays; the fill says so.
      if (e.Code() != dbierr::kCorruptHeader && e.Code() != dbierr::kNotATable &&
          e.Code() != dbierr::kUnknownFileVersion)
        throw;
    }
    for (size_t i = 0; i < 7; ++i) *out[i] = counts[i];
  });
}

TUResult TUFillCRTblDesc(TUHandle session, void* tableDesc, const char* tableName, const char* reserved) {
  return Entry(session, [&] {
    if (!tableDesc || !tableName || reserved) RaiseEngine(dbierr::kInvalidParam);
    tutil::FillDescriptor(tutil::ReadTableStructure(tableName), static_cast<uint8_t*>(tableDesc));
  });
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

TUResult TUSetRepairBase(TUHandle session, const char* folder) {
  return Entry(session, [&] {
    if (!folder || folder[0] != '/') RaiseEngine(dbierr::kInvalidParam, "Ordner für Prüfprotokolle");
    tutil::SetRepairBase(session, folder);
  });
}

TUResult TUGetRebuildCounts(TUHandle session, const char* tableName, TURebuildCounts* counts) {
  return Entry(session, [&] {
    if (!tableName || !counts) RaiseEngine(dbierr::kInvalidParam);
    const tutil::RebuildCounts c = tutil::LastRebuild(session, tableName);
    *counts = {c[0], c[1], c[2], c[3], c[4], c[5]};
  });
}

TUResult TUGetRepairSpace(TUHandle session, const char* tableName, uint64_t* bytes) {
  return Entry(session, [&] {
    if (!tableName || !bytes) RaiseEngine(dbierr::kInvalidParam);
    if (!FileExists(tableName)) RaiseEngine(dbierr::kNoSuchTable, std::string("Datei: ") + tableName);
    *bytes = tutil::RebuildSpaceNeeded(tableName);
  });
}

}  // extern "C"
