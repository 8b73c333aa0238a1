// What the dBase index files have in common: ordered entries of a key and
// a record number, and the definition of a key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kwt::dbase {

struct KeyEntry {
  Bytes key;  // in the file's form
  uint32_t recno = 0;
};

// The definition of an index (an .MDX tag or an .NDX file).
struct IndexDef {
  std::string name;     // tag name (.NDX: the file's stem)
  std::string expr;     // key expression as stored
  std::string forExpr;  // FOR condition, empty when none
  bool unique = false;
  bool descending = false;
  char keyType = 'C';   // C, N or D
  uint16_t keyLength = 0;
};

}  // namespace kwt::dbase
