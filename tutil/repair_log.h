// The log of a rebuild: "Reparaturprotokoll.txt" (UTF-8 text) in the repair
// folder beside the backup. It says what the rebuild found and where the
// records went, and names every record that lost something: a BLOB that
// could not be read (the record stays in the table, the field blank there),
// or values that could not be read (the record is in the problem table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/table_header.h"

namespace kwt {
class Codepage;
}

namespace kwt::tutil {

constexpr char kRepairLogName[] = "Reparaturprotokoll.txt";

struct LoggedRecord {
  uint32_t block = 0;               // where it was found
  uint32_t place = 0;               // 1-based place in that block
  std::string identity;             // its key (or its first field) as text
  std::string destination;          // the table it went to
  std::vector<std::string> losses;  // "Feld 'Bild': BLOB-Datei fehlt"
};

struct RepairLogData {
  std::string table;                // the repaired table's path
  uint64_t found = 0, fromChain = 0, outsideChain = 0;
  uint64_t kept = 0, keyViolations = 0, problems = 0;
  uint64_t blobsLost = 0, recordsWithLostBlobs = 0;
  std::string blobFile;             // what became of the .MB (a sentence; empty: the table has none)
  std::vector<LoggedRecord> records;
};

// The record's identity for the log: its key fields (or its first field)
// as "Name = value", decoded with the table's code page `cp`.
std::string RecordIdentity(const TableHeader& h, const uint8_t* rec, const Codepage& cp);

// The text of the log.
std::string RepairLogText(const RepairLogData& d);

// Writes the log into `folder` (durable).
void WriteRepairLog(const std::string& folder, const RepairLogData& d);

}  // namespace kwt::tutil
