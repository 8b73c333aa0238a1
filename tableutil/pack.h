// Packing a Paradox table through the engine's restructure call, and the
// conversion of a name to the OEM code page that its descriptor wants.
#pragma once

#include <string>

#include "engine/crtbldesc.h"
#include "engine/dbi.h"
#include "engine/ttable.h"

namespace kwt {

// `dest` becomes `source` (ANSI, code page 1252) converted to the OEM code
// page (850), one byte per character, the length unchanged. A character
// that code page 850 cannot hold raises EDBEngineError(kCharNotInCodepage).
void AnsiToOemStr(const std::string& source, std::string& dest);

// The descriptor that asks for nothing but packing the table named
// `tableName` (UTF-8, as the table component holds it): the name in the OEM
// code page (through ANSI, AnsiToOemStr) in TableName, "PARADOX" in
// DriverType, 0xFFFF in PackFlag, every other byte zero. A name that does
// not fit TableName (more than 260 bytes) or cannot be written in the code
// pages raises.
void PreparePackDesc(const std::string& tableName, CRTblDescBytes& desc);

// Packs the table of the open component (its file, FullPath): takes the
// database handle, closes the table, restructures it with PreparePackDesc's descriptor and opens it
// again, also when the restructure failed. Returns the restructure's result
// (raising nothing for it; Check gives its whole message).
DBIResult PackTable(TTable& table);

}  // namespace kwt
