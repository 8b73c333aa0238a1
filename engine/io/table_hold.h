// Holding a table exclusively without reading it: the lock that an
// exclusive open takes on the .DB, for work on a table that may be too
// damaged to open (repair, finishing an interrupted replacement).
#pragma once

#include <string>

#include "engine/io/file_io.h"

namespace kwt {

class TableHold {
 public:
  // Raises kLocked when another open of the table (of this or another
  // process) holds it or a Paradox program uses it (CheckNoForeignUse),
  // the file's errors when it cannot be opened for writing.
  explicit TableHold(const std::string& dbPath);
  TableHold(TableHold&&) = default;
  TableHold& operator=(TableHold&&) = default;

 private:
  File file_;
};

}  // namespace kwt
