// A Paradox table as an SQL table: typed columns, the key as primary key,
// the secondary indexes, and the .VAL's checks and integrity rules as
// constraints, before the data has been looked at (data_check.h drops what
// the records break) and before foreign keys are matched to the tables
// exported with it (export_set.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/field_type.h"
#include "engine/value.h"

namespace kwt {
class TTable;
}

namespace kwt::exporting {

// The SQL type family of a column.
enum class ColumnKind { Text, Real, Numeric, Integer, Date, Time, Timestamp, Boolean, Blob };

// A→Text, N/$→Real, #→Numeric, S/I/+→Integer, D→Date, T→Time, @→Timestamp,
// L→Boolean, M/F→Text, B/G/O/Y→Blob.
ColumnKind KindOf(TFieldType type);

struct Column {
  std::string name;  // UTF-8, unique in its table without regard to case
  int field = 0;     // the table field's index
  TFieldType type = ftUnknown;
  ColumnKind kind = ColumnKind::Text;
  int textLength = 0;  // Alpha fields: the field's length, checked in SQL
  bool notNull = false;
  // From the .VAL; minimum and maximum only for numbers, dates and times
  // (text compares by collation, which differs between the databases).
  std::optional<Value> minimum, maximum, defaultValue;
};

struct IndexModel {
  std::string name;  // as in Paradox; the SQL name is made unique by the writer
  std::vector<int> columns;
  std::vector<bool> descending;
  bool unique = false;
};

struct ForeignKeyModel {
  std::string name;                // the integrity rule's name, or the looked-up table's
  std::vector<int> columns;
  std::string masterFile;          // the master's file name as the .VAL gives it
  std::vector<int> masterColumns;  // empty for a table lookup: the master's one key field
  int master = -1;                 // the master's place in the export set, -1 when not exported
};

struct TableModel {
  std::string path;  // the .DB
  std::string name;  // SQL table name
  std::vector<Column> columns;
  std::vector<int> primaryKey;
  std::vector<IndexModel> indexes;
  std::vector<ForeignKeyModel> foreignKeys;
};

// The structure of the open table `t` under the SQL name `name`. What
// cannot be carried over (a damaged index file, an unreadable .VAL) is left
// out with a German line in `warnings`.
TableModel ReadTableModel(TTable& t, const std::string& name, std::vector<std::string>& warnings);

// The value of column `c` in the current record of `t` as it is exported:
// formatted memos as their plain text, graphics without Paradox's 8-byte
// prefix, a time stamp beyond any calendar (damage) blank; text in UTF-8.
// Raises EDBEngineError for a value that cannot be read.
Value ColumnValue(TTable& t, const Column& c);

}  // namespace kwt::exporting
