// The repair of a damaged table through the table utility library
// (tableutil/), and its verification alone: the sequences that the main
// window's repair command and kwt-cli share.
//
// The repair runs in nested stretches, each with a clean-up that runs
// whether the stretch completed or raised, the inner one first:
//  - the utility session: the library loaded (with the caller's progress
//    bar), a TBDEUtil whose session is closed and opened afresh, the
//    engine's progress reports registered; clean-up: unregister, close the
//    session, forget the library (a step of it that raises skips the rest);
//  - inside it: verify, count, and the descriptor with its seven blocks;
//    clean-up: release the blocks in the order they were made;
//  - inside that: fill and rebuild, whose outcome is told through the
//    message sink.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "tableutil/binding.h"

namespace kwt {

// Where the repair tells its outcome.
class RepairMessages {
 public:
  virtual ~RepairMessages() = default;
  // The error box (error icon, OK): the descriptor could not be filled.
  virtual void ShowError(const std::string& text) = 0;
  // The plain message box: the rebuild's outcome.
  virtual void ShowMessage(const std::string& text) = 0;
};

// The names handed to the library, each without a folder (the library puts
// these tables into its repair folder beside the table).
namespace repairnames {
constexpr char kDriver[] = "PARADOX";
constexpr char kVerify[] = "VERIFY.DB";
constexpr char kBackup[] = "Backup.Db";
constexpr char kKeyViol[] = "KEYVIOL.DB";
constexpr char kProblem[] = "PROBLEM.DB";
constexpr char kRebuild[] = "Rebuild.DB";  // the descriptor's auxiliary table
}  // namespace repairnames

// The messages of the outcome (the repair folder's line follows them when
// the library names one).
constexpr char kStructureNotMadeText[] = "Strukture konnte nicht erstellt werden";
constexpr char kRepairedText[] = "Tabelle repariert";
constexpr char kRepairFailedText[] = "Reparatur fehlgeschalgen";

enum class RepairOutcome {
  kRepaired,          // "Tabelle repariert"
  kStructureNotMade,  // the fill failed: "Strukture konnte nicht erstellt werden", no rebuild
  kRebuildFailed,     // "Reparatur fehlgeschalgen"
};

// Repairs the table at `tablePath` (as the file system spells it; handed
// to the library unchanged): verify, count, prepare the descriptor, fill it,
// rebuild. With `structureFrom`, the count and the fill read that table's
// structure instead of the damaged table's. `bar` (may be null) follows the
// library's progress reports.
//
// Raises the engine's exception (after the clean-ups) when the session
// cannot be had, the verification fails, the structure cannot be counted,
// the library or an entry is missing, or the path does not fit the
// descriptor (260 bytes).
RepairOutcome RepairThroughUtility(const std::string& tablePath, TUtilProgressBar* bar, RepairMessages& messages,
                                   const std::string& structureFrom = {});

struct Verification {
  int32_t errorLevel = 0;  // 0 sound, 1 indexes only, 2 the table itself damaged
  std::string folder;      // the repair folder with the verification table ("" when unknown)
};

// Verifies the table at `tablePath` in a utility session of its own (the
// verification table "VERIFY.DB" goes into the repair folder). Raises the
// engine's exception when the verification could not be made.
// With `logBase`, the repair folder lies below that folder instead of beside
// the table (nothing is written beside the table then).
Verification VerifyThroughUtility(const std::string& tablePath, TUtilProgressBar* bar,
                                  const std::string& logBase = {});

// The folder below which a verification that must not write beside its
// tables keeps its verification tables: "kwt/Prüfprotokolle" in the user's
// state folder ($XDG_STATE_HOME, else ~/.local/state), made when missing;
// a new temporary folder when that cannot be made.
std::string VerificationLogBase();

}  // namespace kwt
