// Definitions of a table's secondary indexes, read from the headers of its
// X files (.Xnn single-field, .XGn composite or optioned).
#pragma once

#include <string>
#include <vector>

namespace kwt {

class Table;

struct SecondaryIndexInfo {
  std::string file;        // path of the X file
  std::string name;        // XG: stored index name; Xnn: the field's name
  std::string fields;      // field names (UTF-8) separated by ';'
  unsigned options = 0;    // TIndexOption bits (ixDescending, ixCaseInsensitive, ixUnique, ixNonMaintained)
  std::string descFields;  // fields marked descending when not all are
  std::string caseInsFields;
  // Why the index cannot be used, empty when it can: an X file whose header
  // cannot be read or names fields the table does not have (a table
  // restructured after its index was made), an index file that is not
  // readable as one, a Y file without its X file. `file` names the file,
  // `name` is its file name then.
  std::string problem;
};

// The secondary indexes of `t`, in file-name order, the damaged ones with
// their problem.
std::vector<SecondaryIndexInfo> ReadSecondaryIndexes(const Table& t);

}  // namespace kwt
