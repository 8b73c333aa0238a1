// How the key parts of two records compare: the one place in the engine for
// the order of keys. Alpha parts follow the table's sort order
// (collation.h), every other type the bytes of its sortable encoding
// (field_codec.h).
#pragma once

#include <cstdint>
#include <span>

#include "engine/paradox/field_codec.h"
#include "engine/text/collation.h"

namespace kwt {

// One key field of a record or index entry.
struct KeyPart {
  FieldDesc field;
  bool descending = false;
  bool caseInsensitive = false;  // Alpha only: compare the upper-cased values
};

// Compares the key parts of two records, each part at field.offset: Alpha
// through the collator (upper-cased first when caseInsensitive), all other
// types by their encoded bytes; descending parts reversed. <0, 0, >0.
int CompareKeys(const KeyCollator& c, std::span<const KeyPart> parts, const uint8_t* a, const uint8_t* b);

}  // namespace kwt
