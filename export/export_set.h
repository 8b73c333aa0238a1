// The tables of one export: a table, or every table of a folder, each read
// into its SQL model, its data looked at (data_check.h), its foreign keys
// matched to the tables exported with it, all in an order in which each
// master comes before the tables that refer to it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/value.h"
#include "export/table_model.h"

namespace kwt::exporting {

struct ExportSet {
  std::vector<TableModel> tables;  // in dependency order; ForeignKeyModel::master indexes this
  bool complete = true;            // false when a table or a value could not be read
};

// The tables of `source` (a .DB, or a folder: every .DB in it, sorted by
// name, subfolders not entered). Warnings go to `warnings` as
// "Warnung: TABLE: text" lines. Raises EDBEngineError / EFileError for a
// table named alone that cannot be read, and for a folder without tables.
ExportSet PrepareExport(const std::string& source, std::ostream& warnings);

// Calls `row` with the values of each record of the table of `m` in the
// table's order (one value per column, as ColumnValue gives it). A value
// that cannot be read is passed blank, with a warning. Returns false when
// something could not be read.
bool ForEachRecord(const TableModel& m, const std::function<void(const std::vector<Value>&)>& row,
                   std::ostream& warnings);

// Names of at most `maxBytes` bytes (PostgreSQL keeps 63), cut on a
// character's boundary, unique among `taken` without regard to ASCII case
// ("_2", "_3" ... appended); the name is added to `taken`.
std::string UniqueName(const std::string& wanted, std::vector<std::string>& taken, size_t maxBytes = 63);

}  // namespace kwt::exporting

namespace kwt::exporting {

// The SQL name of each index of each table ("<table>_<index>"), unique
// among themselves and the table names, as both databases want.
std::vector<std::vector<std::string>> IndexNames(const std::vector<TableModel>& tables);

}  // namespace kwt::exporting
