// Utility sessions of the table utility library: a handle per TUInit, and
// what a session remembers between its calls (the repair folder of each
// table it worked on, so that the verification and the rebuild of one
// repair leave their tables side by side).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tutil/rebuild.h"

namespace kwt::tutil {

// Opens a session; its handle (never 0). Raises kTableFull past 65535
// open sessions.
uint16_t OpenSession();
// Closes it; false when no such session is open.
bool CloseSession(uint16_t handle);
bool SessionOpen(uint16_t handle);

// The repair folder of `tablePath` in the session, made at the first call
// for that table: "KWT-Reparatur/<table file name>-<yyyymmdd-hhmmss>[-n]"
// beside the table (or below the session's base folder), a new one for
// every session, never one that exists. Beside the table, the folders that
// killed repairs of it left unfinished (without their log) go first.
std::string RepairFolder(uint16_t handle, const std::string& tablePath);
// Makes the session put its repair folders below `folder` (which exists).
void SetRepairBase(uint16_t handle, const std::string& folder);
// Whether the session has made the repair folder of `tablePath`.
bool HasRepairFolder(uint16_t handle, const std::string& tablePath);
// Removes the repair folder of `tablePath` with everything in it, and the
// "KWT-Reparatur" folder around it when that is empty then; the next
// RepairFolder makes a new one.
void RemoveRepairFolder(uint16_t handle, const std::string& tablePath);

// What the session's verification of `tablePath` found about its data
// (none: not verified, or not sound).
void RememberSoundData(uint16_t handle, const std::string& tablePath, const SoundData& sound);
std::optional<SoundData> SoundDataOf(uint16_t handle, const std::string& tablePath);

// The counts of the session's last rebuild of `tablePath` (six numbers in
// the order of TURebuildCounts).
using RebuildCounts = std::array<uint32_t, 6>;
void RememberRebuild(uint16_t handle, const std::string& tablePath, const RebuildCounts& counts);
RebuildCounts LastRebuild(uint16_t handle, const std::string& tablePath);

}  // namespace kwt::tutil
