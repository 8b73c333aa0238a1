// Rebuilding a damaged table from every record that is still there.
//
// The order of the work, so that a kill at any moment leaves the table as it
// was or repaired, and the backup:
//  1. the table is held exclusively for the whole rebuild; the structure is
//     checked against the table's records (structure_fit.h) and the free
//     space against what the rebuild will write, before anything is written;
//  2. every file of its family is copied byte for byte into the repair
//     folder as the backup (each file durable before the next step);
//  3. the records are salvaged (salvage.h);
//  4. the new family is written in the repair folder under the auxiliary
//     name: a header built from checked values (rebuild_header.h), the
//     records in key order, the primary and every secondary index, the
//     validity checks, and the .MB: copied when the walk found it sound and
//     every kept record owns its BLOBs, otherwise written anew from the
//     BLOBs that can be read; a record whose BLOB cannot be read stays with
//     that field blank; then made durable;
//  5. records whose key collides go into the key-violation table, records
//     whose values can be read only in part into the problem table (both in
//     the repair folder, made only when needed); the log
//     (repair_log.h) names every record that lost something;
//  6. every record found is in exactly one of the three tables, or the
//     rebuild fails here and the table stays as it was;
//  7. the new family takes the table's place (family_swap.h ReplaceByFamily:
//     journaled, finished by the next command after a kill).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tutil/file_stamp.h"
#include "tutil/structure.h"

namespace kwt::tutil {

struct RebuildNames {
  std::string backup = "Backup.Db";
  std::string keyViolations = "KEYVIOL.DB";
  std::string problems = "PROBLEM.DB";
  std::string aux = "Rebuild.DB";
};

struct RebuildReport {
  uint32_t found = 0;                 // records salvaged
  uint32_t kept = 0;                  // records of the rebuilt table
  uint32_t keyViolations = 0;         // records in the key-violation table
  uint32_t problems = 0;              // records in the problem table
  uint32_t blobsLost = 0;             // BLOBs that could not be read (their fields blank)
  uint32_t recordsWithLostBlobs = 0;  // records that lost a BLOB
  uint32_t lostBlocks = 0;            // blocks outside the chain whose records were saved
  uint32_t garbageBlocks = 0;         // blocks that gave nothing
  bool blobFileRebuilt = false;       // the .MB was written anew
};

// A verification (of the same session) found the table's data sound,
// nothing but its indexes to rebuild, while its .DB and .MB had these
// stamps. While they still have them, the rebuild takes the records of the
// chain and the .MB as they are, without judging them a second time.
struct SoundData {
  FileStamp db, mb;
};

// The bytes the rebuild of the table at `dbPath` may write: its backup and
// the new family, with room for the key-violation and problem tables.
uint64_t RebuildSpaceNeeded(const std::string& dbPath);

// Rebuilds the table at `dbPath` with the structure `s`; the backup and the
// other tables go into `folder` (which exists). `progress` gets rising
// percentages. `sound` (may be null): what a verification found.
RebuildReport RebuildTable(const std::string& dbPath, const TableStructure& s, const std::string& folder,
                           const RebuildNames& names, const std::function<void(int)>& progress,
                           const SoundData* sound = nullptr);

}  // namespace kwt::tutil
