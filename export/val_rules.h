// The validity checks and referential-integrity definitions of a table's
// .VAL, in the shape an export turns into SQL constraints: per field the
// required flag, minimum, maximum, default and lookup table; per
// integrity rule the child's fields and the master table's fields.
//
// Integrity section (from its offset up to the field list): u16 number of
// rules in which the table is the child, then one entry of 0x1E0 bytes each:
// rule name (NUL-terminated) at +0, the master's file name at +0xD4, u16
// field count at +0x19E, the child's field numbers (u16, 1-based entries of
// the field list) from +0x1A0, the master's (u16, 1-based field positions)
// from +0x1C0. What follows (the rules in which the table is the master)
// is not needed here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"

namespace kwt {
class Table;
}

namespace kwt::exporting {

struct FieldRules {
  bool required = false;
  std::optional<Value> minimum, maximum, defaultValue;  // text in UTF-8
  std::string lookupTable;                                // file name as stored, empty for none
};

struct IntegrityRule {
  std::string name;
  std::vector<int> fields;        // the child's field indexes (0-based)
  std::string masterTable;        // file name as stored
  std::vector<int> masterFields;  // the master's field indexes (0-based)
};

struct TableRules {
  std::vector<FieldRules> fields;  // one per table field
  std::vector<IntegrityRule> integrity;
  // German text when the .VAL is there but cannot be used (damaged, or of
  // an older structure); the rules are empty then.
  std::string problem;
};

// The rules of the open table `t` from its .VAL (none when it has none).
// Never raises for a damaged file: `problem` says what is wrong.
TableRules ReadTableRules(const Table& t);

}  // namespace kwt::exporting
