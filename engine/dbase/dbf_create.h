// Creating a new dBase table from a field list such as
// "NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M" (dBase type letters; lengths
// of D, L, M, I, +, O, @ are implied), with a production index of the
// given tags: the family is built in a staging folder and put in place in
// one journaled step (staged_table.h), replacing a table of that name.
#pragma once

#include <string>
#include <vector>

#include "engine/dbase/dbf_header.h"
#include "engine/dbase/index_tree.h"

namespace kwt::dbase {

// Raises kInvalidParam (German, naming the entry) for an entry that is no
// field: a name that is empty, too long or twice, an unknown type, a
// length the type does not allow.
std::vector<NewField> ParseFieldList(const std::string& list, Flavour flavour);

struct DbfCreateOptions {
  Flavour flavour = Flavour::DBase4;
  uint8_t ldid = 0x57;  // DBWINUS0 (code page 1252)
  std::vector<IndexDef> tags;  // production index tags (name, expr, forExpr, unique, descending)
  uint32_t memoBlockSize = 512;
};

// Writes the new table at `path` (its .DBF) through the write gate.
void CreateDbfTable(const std::string& path, const std::vector<NewField>& fields, const DbfCreateOptions& options = {});

}  // namespace kwt::dbase
