#include "commands/repair.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <climits>
#include <functional>
#include <utility>

#include "commands/clean_up.h"
#include "commands/dbase_repair.h"
#include "commands/dbase_table_ops.h"
#include "engine/errors.h"
#include "engine/io/addr32.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/write_gate.h"
#include "tableutil/bde_util.h"

namespace kwt {

namespace {

// The whole message that Check gives for a failed call's result.
std::string FailureText(TUResult result) {
  try {
    Check(result);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Closes a session object after a failure; its own failure would only hide
// the first one (its session may be closed already).
void DestroyQuietly(TBDEUtil* util) {
  try {
    delete util;
  } catch (...) {
  }
}

// The utility session around `work`: the library loaded with `bar`, a
// TBDEUtil (with `reopen`, its session closed and opened afresh), the
// engine's progress reports registered. Afterwards, whether `work`
// completed or raised: unregister, close the session, forget the library.
void InUtilitySession(TUtilProgressBar* bar, bool reopen, const std::function<void(TUHandle)>& work) {
  // A library that cannot be loaded shows at the first call: its wrapper
  // then raises with the German message through Check.
  LoadTUtilWithProgress(bar);
  TBDEUtil* util = nullptr;
  try {
    util = new TBDEUtil;
    if (reopen) {
      Check(TUExit(util->SessionHandle));
      Check(TUInit(&util->SessionHandle));
    }
    util->RegisterProgress();
  } catch (...) {
    // Nothing is registered: the object and the library can go.
    DestroyQuietly(util);
    UnloadTUtil();
    throw;
  }

  std::exception_ptr failure;
  try {
    work(util->SessionHandle);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    util->UnregisterProgress();
    // Only now may the object go: the engine wrote into its ProgressBuffer.
    // (Should unregistering fail, the object stays, as the engine may still
    // write there.)
    delete std::exchange(util, nullptr);
    UnloadTUtil();
  } catch (...) {
    if (failure) RaiseBoth(failure, std::current_exception());
    throw;
  }
  if (failure) std::rethrow_exception(failure);
}

// The restructure descriptor of a repair in the command's own storage, and
// the seven blocks its address fields point to, allocated below 4 GiB so
// that the addresses fit the 32-bit fields; released in the order made.
class RepairDescriptor {
 public:
  RepairDescriptor(const std::string& tablePath, const uint16_t (&counts)[7]) {
    static constexpr int kSizes[7] = {crt::kFieldDescSize,    crt::kIndexDescSize,  crt::kSecurityDescSize,
                                      crt::kValCheckDescSize, crt::kRefIntDescSize, crt::kOptParamDescSize,
                                      crt::kOptDataSize};
    try {
      for (int i = 0; i < 7; ++i) blocks_[i] = Alloc32(size_t(counts[i]) * size_t(kSizes[i]));
    } catch (...) {
      Release();
      throw;
    }
    CRTblDesc d;
    d.tableName = tablePath;  // as the file system spells it, unconverted
    d.driverType = repairnames::kDriver;
    d.auxTableName = repairnames::kRebuild;
    d.fieldCount = counts[0];
    d.fieldDescs = ToAddr32(blocks_[0]);
    d.indexCount = counts[1];
    d.indexDescs = ToAddr32(blocks_[1]);
    d.securityCount = counts[2];
    d.securityDescs = ToAddr32(blocks_[2]);
    d.valCheckCount = counts[3];
    d.valCheckDescs = ToAddr32(blocks_[3]);
    d.refIntCount = counts[4];
    d.refIntDescs = ToAddr32(blocks_[4]);
    d.optParamCount = counts[5];
    d.optParamDescs = ToAddr32(blocks_[5]);
    d.optData = ToAddr32(blocks_[6]);
    EncodeCRTblDesc(d, bytes_.data());
  }
  ~RepairDescriptor() { Release(); }
  RepairDescriptor(const RepairDescriptor&) = delete;
  RepairDescriptor& operator=(const RepairDescriptor&) = delete;

  uint8_t* data() { return bytes_.data(); }

 private:
  void Release() {
    for (void*& block : blocks_) Free32(std::exchange(block, nullptr));
  }

  CRTblDescBytes bytes_{};
  void* blocks_[7] = {};
};

// The repair folder where the library puts the session's tables for the
// table ("" when the library does not tell).
std::string RepairFolderOf(TUHandle session, const std::string& tablePath) {
  if (!TUtilState().TURepairFolder) return {};
  char folder[PATH_MAX + 1] = {};
  if (TURepairFolder(session, tablePath.c_str(), folder, sizeof folder) != 0) return {};
  return folder;
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the rebuild did, as a paragraph of the message ("" when the library
// does not tell).
std::string CountsParagraph(TUHandle session, const std::string& tablePath) {
  if (!TUtilState().TUGetRebuildCounts) return {};
  TURebuildCountsData c;
  if (TUGetRebuildCounts(session, tablePath.c_str(), &c) != 0) return {};
  std::string text = "\n\n" + Counted(c.kept, "Datensatz", "Datensätze") + " behalten, " +
                     std::to_string(c.keyViolations) + " nach " + repairnames::kKeyViol + " und " +
                     std::to_string(c.problems) + " nach " + repairnames::kProblem + " verschoben, " +
                     Counted(c.blobsLost, "BLOB", "BLOBs") + " verloren";
  if (c.blobsLost > 0)
    text += " (in " + Counted(c.recordsWithLostBlobs, "Datensatz", "Datensätzen") +
            ", deren übrige Werte bleiben; die Felder sind leer, welche es sind, sagt das Reparaturprotokoll)";
  return text + ".";
}

// Results that say the table's header cannot be read as a table's.
bool UnreadableHeader(TUResult code) {
  return code == dbierr::kNotATable || code == dbierr::kUnknownFileVersion || code == dbierr::kCorruptHeader;
}

// The way out for a table whose own structure cannot be read.
std::string StructureWayOut(const std::string& tablePath) {
  return "Eine Tabelle, deren Aufbau nicht mehr lesbar ist, lässt sich mit dem Aufbau einer gleich gebauten, "
         "unbeschädigten Tabelle reparieren, auf der Kommandozeile:\n  kwt-cli repair \"" +
         tablePath + "\" --structure-from ANDERE.DB";
}

RepairOutcome RepairInSession(TUHandle session, const std::string& path, RepairMessages& messages,
                              const std::string& structureFrom) {
  // Room for the backup and the new table, before anything is written (a
  // library that cannot tell is not asked).
  if (TUtilState().TUGetRepairSpace) {
    uint64_t need = 0;
    Check(TUGetRepairSpace(session, path.c_str(), &need));
    CheckFreeSpace(path, need);
  }
  int32_t verifyOutput = 0;  // what the verification found; the rebuild follows it anyway
  const TUResult verified =
      TUVerifyTable(session, path.c_str(), repairnames::kDriver, repairnames::kVerify, nullptr, 0, &verifyOutput);
  // A header that is no table's any more (noise in its file type or
  // version) cannot be verified: with a structure lent by another table
  // the rebuild reads the records all the same; without one, the message
  // says how to lend one.
  if (verified != 0 && UnreadableHeader(verified)) {
    if (structureFrom.empty())
      throw EDBEngineError(verified, FailureText(verified) + "\n\n" + StructureWayOut(path));
  } else {
    Check(verified);
  }

  const std::string& structure = structureFrom.empty() ? path : structureFrom;
  uint16_t counts[7] = {};
  const TUResult counted = TUGetCRTblDescCount(session, structure.c_str(), &counts[0], &counts[1], &counts[2],
                                               &counts[3], &counts[4], &counts[5], &counts[6]);
  if (counted != 0)
    throw EDBEngineError(counted, "Der Aufbau der Tabelle kann nicht ermittelt werden.\n" + FailureText(counted));

  RepairDescriptor desc(path, counts);
  const TUResult filled = TUFillCRTblDesc(session, desc.data(), structure.c_str(), nullptr);
  if (filled != 0) {
    // A library without the entry is not a structure that failed.
    if (!TUtilState().TUFillCRTblDesc) Check(filled);
    const std::string why = FailureText(filled);
    messages.ShowError(kStructureNotMadeText + ("\n\n" + why) + "\n\n" +
                       (structureFrom.empty() ? StructureWayOut(path)
                                              : "Der Aufbau wurde aus " + structureFrom + " gelesen."));
    return RepairOutcome::kStructureNotMade;
  }

  const std::string folder = RepairFolderOf(session, path);
  const TUResult rebuilt = TURebuildTable(session, path.c_str(), repairnames::kDriver, repairnames::kBackup,
                                          repairnames::kKeyViol, repairnames::kProblem, desc.data());
  if (rebuilt == 0) {
    messages.ShowMessage(kRepairedText + CountsParagraph(session, path) +
                         (folder.empty() ? std::string()
                                         : "\n\nSicherung, Prüf- und Reparaturprotokoll und aussortierte Datensätze: " +
                                               folder));
    return RepairOutcome::kRepaired;
  }
  // The engine's whole message of the failed rebuild, before another call
  // of the library replaces it. A failed rebuild takes its folder with it,
  // unless the new table is already on its way in.
  const std::string why = FailureText(rebuilt);
  std::error_code ec;
  const bool folderStays = !folder.empty() && std::filesystem::exists(folder, ec);
  messages.ShowMessage(kRepairFailedText + ("\n\n" + why) +
                       (folderStays ? "\n\nSicherung und neue Tabelle: " + folder : std::string()));
  return RepairOutcome::kRebuildFailed;
}

}  // namespace

RepairOutcome RepairThroughUtility(const std::string& tablePath, TUtilProgressBar* bar, RepairMessages& messages,
                                   const std::string& structureFrom) {
  // A dBase table is repaired by the dBase repair (same folder, backup,
  // PROBLEM table and log); a borrowed structure is for Paradox tables.
  if (IsDbaseTablePath(tablePath) && structureFrom.empty()) {
    FinishKilledDbaseWriters(tablePath);
    const DbaseRepairResult r = RepairDbaseTable(tablePath);
    messages.ShowMessage(r.message);
    return RepairOutcome::kRepaired;
  }
  // The descriptor's TableName holds 260 bytes and its zero; a longer path
  // would name another file.
  if (tablePath.size() >= size_t(crt::kTableNameLen))
    RaiseEngine(dbierr::kInvalidParam, "Der Tabellenpfad ist länger als " + std::to_string(crt::kTableNameLen - 1) +
                                           " Zeichen: " + tablePath);
  // The write gate before the verification starts (it would leave a repair
  // folder behind): a table that a Paradox program or another process uses,
  // in a folder marked read-only or with a protected member is not
  // repaired; a protected table needs its password first (the library asks
  // nobody). The table is repaired where its files lie.
  const std::string real = CheckFamilyWrite(tablePath, {.whole = false});
  RepairOutcome outcome = RepairOutcome::kRebuildFailed;
  InUtilitySession(bar, true, [&](TUHandle session) {
    outcome = RepairInSession(session, real, messages, structureFrom);
  });
  return outcome;
}

Verification VerifyThroughUtility(const std::string& tablePath, TUtilProgressBar* bar, const std::string& logBase) {
  Verification v;
  RequirePassword(tablePath);
  InUtilitySession(bar, false, [&](TUHandle session) {
    // (A library without the entry puts its tables beside the table.)
    if (!logBase.empty() && TUtilState().TUSetRepairBase) Check(TUSetRepairBase(session, logBase.c_str()));
    Check(TUVerifyTable(session, tablePath.c_str(), repairnames::kDriver, repairnames::kVerify, nullptr, 0,
                        &v.errorLevel));
    v.folder = RepairFolderOf(session, tablePath);
  });
  return v;
}

std::string VerificationLogBase() {
  namespace fs = std::filesystem;
  std::string state;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') state = x;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/') state = std::string(home) + "/.local/state";
  if (!state.empty()) {
    const fs::path base = fs::path(state) / "kwt" / "Prüfprotokolle";
    std::error_code ec;
    fs::create_directories(base, ec);
    if (!ec && ::access(base.c_str(), W_OK | X_OK) == 0) return base.string();
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kwt-Prüfprotokolle-XXXXXX";
  if (::mkdtemp(tmpl.data())) return tmpl;
  RaiseEngine(dbierr::kOsAccess, "Kein Ordner für Prüfprotokolle: " + (state.empty() ? tmpl : state));
}

}  // namespace kwt
