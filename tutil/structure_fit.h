// Whether a structure fits the records of a damaged table before a rebuild
// reads them with it: a structure borrowed from another table (kwt-cli
// repair --structure-from) that does not fit would read every block as
// garbage and leave an empty table.
//
// With the table's own header readable, its record length and its fields'
// types and sizes must be those of the structure. Without it, the blocks
// tell: most blocks that hold anything must have a head that fits the
// record length, and most of the records found must read.
#pragma once

#include <string>

#include "engine/paradox/table_header.h"

namespace kwt::tutil {

// Raises EDBEngineError(kInvalidFieldType) with a German message naming what
// does not fit when the records of the table at `dbPath` cannot be read
// with the structure whose header is `structure`.
void CheckStructureFits(const std::string& dbPath, const TableHeader& structure);

}  // namespace kwt::tutil
