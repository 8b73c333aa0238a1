// Packing a Paradox table through the engine's restructure call, and the
// conversion of a name to the OEM code page of the utility library's
// binding.
#pragma once

#include <string>

#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/crtbldesc.h"

namespace kwt {

// `dest` becomes `source` (ANSI, code page 1252) converted to the OEM code
// page (850), one byte per character, the length unchanged. A character
// that code page 850 cannot hold raises EDBEngineError(kCharNotInCodepage).
void AnsiToOemStr(const std::string& source, std::string& dest);

// The descriptor that asks for nothing but packing the table whose file is
// `fileName` in the folder of the database the restructure is called on:
// the name's bytes as the file system spells them in TableName (so that no
// character of it is lost; the folder, of any length, is the database's),
// "PARADOX" in DriverType, 0xFFFF in PackFlag, every other byte zero. A
// name that does not fit TableName (more than 260 bytes, which no file
// name of the system is) raises; it is never cut.
void PreparePackDesc(const std::string& fileName, CRTblDescBytes& desc);

// Packs the table of the open component (its file, FullPath): takes its
// database handle (its folder), closes the table, restructures it with
// PreparePackDesc's descriptor of its file name and opens it again, also
// when the restructure failed. Returns the restructure's result (raising
// nothing for it; Check gives its whole message).
DBIResult PackTable(TTable& table);

}  // namespace kwt
