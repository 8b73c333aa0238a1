// Checks of a dBase table family and the salvage of its intact records:
// the building blocks of verification and repair.
//
// Checks (each a German finding): the header's record count against the
// records the file holds (more counted than there are; whole records
// behind the counted ones), a torn last record, the end-of-file marker
// (missing, doubled, bytes behind it), deletion flags that are neither ' '
// nor '*', field values that are no values of their type, memo references
// past the memo file's end or to no memo, a missing memo file, a production
// index flag without its .MDX, index files that cannot be read, indexes
// whose keys we cannot compute, and indexes whose entries are not those
// the records call for (stale).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/dbf_table.h"

namespace kwt::dbase {

struct DbfFinding {
  enum class Severity { Warning, Error };
  std::string file;
  uint32_t record = 0;  // 0: not about one record
  std::string field;
  std::string text;  // German
  Severity severity = Severity::Error;
};

std::vector<DbfFinding> CheckDbfFamily(const std::string& path, const DbfOpenOptions& options = {});

// A record that survived: its number in the damaged file, its bytes (memo
// references as they were), and the contents of its memo fields (by field
// index; empty for blank ones).
struct SalvagedRecord {
  uint32_t recno = 0;
  Bytes bytes;
  std::vector<std::pair<int, std::string>> memos;
};
struct Salvage {
  std::vector<SalvagedRecord> records;  // intact, in file order (deleted ones too, flagged)
  std::vector<DbfFinding> dropped;      // records left out, with the reason
};

// Every intact record of the table: all records the file holds, also those
// behind the header's count, whose deletion flag is ' ' or '*', whose every
// field decodes and whose memos can be read. Never writes.
Salvage SalvageDbf(const std::string& path, const DbfOpenOptions& options = {});

}  // namespace kwt::dbase
