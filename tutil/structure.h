// The structure of a table as the utility library hands it around in a
// table restructure descriptor: the fields, the primary key and secondary
// indexes, the validity checks, and as optional parameters everything else
// that makes the table what it is (the header as stored, the .VAL as stored,
// level, block size, code page, sort order, auto-increment counter).
//
// Reading it needs the table's header only: a table whose blocks are damaged
// still gives its structure; a header that cannot be decoded does not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/crtbl_elements.h"
#include "engine/paradox/table_header.h"

namespace kwt::tutil {

struct TableStructure {
  std::vector<CrtField> fields;
  std::vector<CrtIndex> indexes;  // the primary key first, when there is one
  std::vector<CrtSecurity> security;
  std::vector<CrtValCheck> valChecks;
  std::vector<CrtRefInt> refInts;
  CrtOptions options;
};

// The structure of the table at `dbPath`. Raises the engine's error when the
// table cannot be opened or its header cannot be decoded.
TableStructure ReadTableStructure(const std::string& dbPath);

// The seven counts of a descriptor for `s`, in the order of CRTblDesc.
std::array<uint16_t, 7> CountsOf(const TableStructure& s);

// Writes `s` into the arrays of the descriptor `desc` (682 bytes); the
// counts in it must be those of CountsOf, the arrays allocated for them
// (kInvalidParam otherwise).
void FillDescriptor(const TableStructure& s, uint8_t* desc);

// The structure in the arrays of the descriptor `desc`.
TableStructure StructureOfDescriptor(const uint8_t* desc);

// The header a table of structure `s` is written with: the stored header of
// the optional parameters when it describes exactly the fields and the
// primary key of `s`, otherwise none (`found` false).
TableHeader TemplateHeader(const TableStructure& s, Bytes& raw, bool& found);

}  // namespace kwt::tutil
