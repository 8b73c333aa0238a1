// Replacing a table by a complete twin family ("New_<name>", written beside
// it by the full reorganisation) in steps that survive a kill.
//
// Each member of the twin takes the name of the table's member of the same
// kind: .PX, .MB and .VAL by extension, secondary index files by their
// definition (an XG file keeps its number and letter case); a member the
// table lacks gets the table's stem. Members of the table that the twin has
// no counterpart for (.TV, .FAM, …) stay as they are.
//
// The steps:
//  1. the journal "<table file name>.kwt-swap" beside the table names every
//     move; it is written through a temporary file and made durable. From
//     here on the next command that names the table (or its twin) finishes
//     the replacement (FinishInterruptedReplace);
//  2. the table's .DB is removed: for a moment the table is missing rather
//     than half old and half new;
//  3. each companion of the twin replaces the table's;
//  4. the twin's .DB takes the table's name;
//  5. the journal goes.
// At every moment a complete family exists under the table's name, or the
// complete twin and the journal that puts it there. The twin is never
// touched before the journal exists, and never overwritten while it does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bytes.h"

namespace kwt {

class Table;

// The journal of an interrupted replacement of the table at `dbPath`: its
// path with this appended.
constexpr char kSwapJournalSuffix[] = ".kwt-swap";
std::string SwapJournalPath(const std::string& dbPath);

// Replaces the table open in `source` by the twin open in `twin`. Both stay
// open (and held exclusively by the caller) throughout; the twin must be
// flushed and durable. `onStep` is called with 1 before step 2 and with 2
// before step 4. Raises kInvalidParam before anything is touched when the
// twin's secondary indexes are not those of the table, or the table has a
// damaged member. `alsoRemove` names files beside the table (full paths in
// its folder) that go with the swap, before the twin takes the table's name
// (the reorganisation's record of its twin); a missing one is no error.
void ReplaceWithTwin(Table& source, Table& twin, const std::function<void(int)>& onStep,
                     const std::vector<std::string>& alsoRemove = {});

// Replaces the table at `dbPath` by the complete family of `newDbPath`,
// which lies in the table's folder or a folder below it (a repair's new
// table), with the same journal and steps: each member of the new family
// takes the name of the table's member of the same extension (any letter
// case) or the table's stem with its extension; the table's index, BLOB
// and validity files that the new family has no counterpart for are
// removed (.TV, .FAM and the like stay, unless `whole`: a new table that
// takes an old one's place takes it with every member). The caller holds
// the table exclusively and has made the new family durable.
// `alsoRemove` as for ReplaceWithTwin.
void ReplaceByFamily(const std::string& dbPath, const std::string& newDbPath, const std::function<void(int)>& onStep,
                     bool whole = false, const std::vector<std::string>& alsoRemove = {});

// New files for some members of a table, written completely beside it
// (temporary files: temp_file.h) by a rewrite that keeps the table's data
// (a pack, an index regeneration), and what else changes with them.
struct FamilyChange {
  // Full paths in the table's folder: a new file, the member it replaces.
  std::vector<std::pair<std::string, std::string>> moves;
  // Members that go (full paths).
  std::vector<std::string> removals;
  // A new .DB that takes the table's place (empty: the .DB stays).
  std::string newDb;
  // Bytes written into the table's .DB when it stays (its header).
  struct Patch {
    uint64_t offset = 0;
    Bytes bytes;
  };
  std::vector<Patch> dbPatches;
};
// Puts the change in place with the steps and the journal above (the
// patches come first, then the members, then the .DB), so that a process
// killed at any moment leaves the old family or the new one, completed by
// the next command that names the table. The caller holds the table
// exclusively, has written every new file and checked the table's folder.
// `journaled` is called once the journal is on disk (from then on the new
// files belong to it); before that, a refusal (a Paradox program took the
// folder) leaves everything as it was.
void ApplyFamilyChange(const std::string& dbPath, const FamilyChange& change,
                       const std::function<void()>& journaled = {});

// Finishes a replacement that was interrupted: of the table at `dbPath`, or
// of the table whose twin `dbPath` is. Returns whether there was one to
// finish. Raises kLocked when a file it would replace is open elsewhere,
// kCorruptData when the journal cannot be read or its files are gone.
bool FinishInterruptedReplace(const std::string& dbPath);

}  // namespace kwt
