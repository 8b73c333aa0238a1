// Creation of a new, empty table family (.DB, and .PX / .MB / .VAL when needed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/paradox/field_type.h"

namespace kwt {

struct NewField {
  std::string name;  // UTF-8
  PxType type = PxType::Alpha;
  int size = 0;  // Alpha/Bytes: width; BLOBs: leader; BCD: decimals; other types: ignored
  bool required = false;  // a .VAL marks it required (never for auto-increment fields)
};

struct NewTable {
  std::vector<NewField> fields;
  int keyFields = 0;   // leading fields that form the primary key
  int level = 0;       // minimum level; 0 = the engine setting
  int blockSize = 0;   // minimum block size in bytes; 0 = the engine setting
  std::string sortName;  // language driver; empty = the engine setting
  int codepage = -1;     // -1 = the driver's code page
  // A copy of an existing table keeps its sort order also when the engine
  // does not know it: with `keepSort`, an unknown `sortName` (or an empty one
  // with a level-3 table's sort code) is written as it is, with `sortCode`
  // and `codepage`. Ordered writes to such a table are refused later.
  bool keepSort = false;
  uint8_t sortCode = 0;
  // A table protected like an existing one: that table's encryption key
  // (its password's checksum; 0 = not protected). Every file the new table
  // gets is encrypted with it.
  uint32_t passwordKey = 0;
};

// The level, block size and size byte a creation would use (for `info`
// style reporting and for tests).
struct CreatePlan {
  int level = 0;
  int blockSize = 0;
  uint8_t sortCode = 0;
  std::string sortName;
  int codepage = 0;
};
CreatePlan PlanTable(const NewTable& newTable);

// Creates the table at `dbPath`, replacing any table of that name with all
// its companion files. A .VAL is written only when a field other than an
// auto-increment field is required. The new files are written under
// temporary names first; the old family is removed only once they are
// complete. Raises kInvalidParam / kInvalidFieldType for a definition that
// Paradox cannot hold, kLocked when the table to be replaced is open
// elsewhere.
void CreateTableFiles(const std::string& dbPath, const NewTable& newTable);

// Creates the table at `dbPath` as CreateTableFiles does, but through the
// write gate (write_gate.h) and built complete beside its place before it
// takes it (staged_table.h): a table there is replaced only when it may be
// written (not in use, no protected member, its password given), and a
// process killed at any moment leaves the old table or the new one. `more`
// gets the path of the new table's .DB before it takes its place (to add
// what CreateTableFiles does not make, such as secondary indexes). Returns
// the path of the table (a symbolic link followed).
std::string CreateTableInPlace(const std::string& dbPath, const NewTable& newTable,
                               const std::function<void(const std::string& staged)>& more = {});

}  // namespace kwt
