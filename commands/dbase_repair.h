// Verification and repair of a dBase table (the counterpart of the table
// utility library's verification and rebuild for Paradox tables).
//
// Verification: what dbf_check.h finds, each finding with a severity as the
// Paradox verification gives them: 0 a note (bytes that writers leave and
// readers accept: the end-of-file marker missing, doubled or followed by
// bytes; an index whose keys we cannot compute, so it is not checked), 1
// damage of index files only (stale tags, an .MDX that cannot be read or is
// missing), 2 damage of the table itself.
//
// Repair: in the repair folder "KWT-Reparatur/<table file name>-<time>"
// beside the table, a backup of every member (Backup.DBF, Backup.DBT, ...),
// the new family built from every intact record (also those behind the
// header's count; a record whose memo cannot be read stays with that memo
// blank), PROBLEM.DBF with the records that cannot be read (record number,
// reason, raw bytes) and the log Reparaturprotokoll.txt naming every
// record and field that lost something. The indexes are built anew from
// the records; a production index whose definitions are lost (the .MDX
// missing or unreadable) is dropped with the header's flag, and the log
// says so. Every record found is in the new table or PROBLEM.DBF, or the
// repair fails and the table stays as it was; the new family takes the
// table's place in one journaled step. dBase tables know no key violations
// (a unique index holds the first record of each key), so there is no
// KEYVIOL table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/dbf_check.h"

namespace kwt {

struct DbaseFinding {
  dbase::DbfFinding finding;
  int severity = 0;   // 0 note, 1 indexes only, 2 damaged
  std::string kind;   // "Tabelle", "Datensatz", "Memo", "Index", "Dateiende"
};

struct DbaseVerification {
  int level = 0;  // the highest severity
  std::vector<DbaseFinding> findings;
};

DbaseVerification VerifyDbaseTable(const std::string& path);

struct DbaseRepairResult {
  std::string folder;         // the repair folder
  uint32_t kept = 0;          // records in the repaired table
  uint32_t problems = 0;      // records in PROBLEM.DBF
  uint32_t memosLost = 0;     // memos left blank
  std::string message;        // German, for the user
};

// Raises (German) when the table cannot be repaired; it is then unchanged
// and the repair folder gone.
DbaseRepairResult RepairDbaseTable(const std::string& path);

}  // namespace kwt
