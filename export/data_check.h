// The export's look at the data before anything is written: a constraint
// that the records of a Paradox table break (a required field left blank in
// old records, a value beyond a minimum set later, a key that a damaged
// table holds twice, a child without its master) would make the database
// refuse the whole load. Such a constraint is dropped, with a warning, and
// the data go over as they are.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/paradox/key_compare.h"
#include "engine/value.h"
#include "export/table_model.h"

namespace kwt {
class TTable;
}

namespace kwt::exporting {

// Appends `v` in a form in which two values give the same bytes exactly
// when SQL takes them for equal in a key (text byte for byte, -0 as 0).
void AppendKeyPart(std::string& key, const Value& v);

// What the look at one table's data leaves for the foreign keys.
struct DataFacts {
  // The primary key values, kept when `keepKeys` was asked for.
  std::unordered_set<std::string> primaryKeys;
  // Per foreign key of the model: its distinct values without a blank part.
  std::vector<std::unordered_set<std::string>> foreignValues;
};

// Reads every record of the open table `t` and drops from `m` each NOT
// NULL, CHECK, primary key and unique index that the data break, with a
// German line in `warnings`. A primary key with a blank part becomes a
// unique index when its values are distinct. A value that cannot be read
// counts as blank (the export writes it so).
DataFacts CheckData(TTable& t, TableModel& m, bool keepKeys, std::vector<std::string>& warnings);

}  // namespace kwt::exporting
