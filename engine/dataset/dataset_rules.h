// Small rules the dataset layer's files share.
#pragma once

#include <string>

#include "engine/paradox/field_codec.h"
#include "engine/paradox/field_type.h"
#include "engine/text/case_fold.h"

namespace kwt::dataset_detail {

// Case-insensitive comparison of UTF-8 names ("Größe" and "GRÖßE" are one
// name; see case_fold.h for which letters fold).
inline bool SameName(const std::string& a, const std::string& b) { return EqualFolded(a, b); }

// The size a field definition gives for a stored field.
inline int DefSize(const FieldDesc& f) {
  switch (f.type) {
    case PxType::Alpha:
    case PxType::Bytes: return f.size;
    case PxType::Bcd: return f.size;
    default: return IsBlobType(f.type) ? f.size - kBlobTrailer : 0;
  }
}

}  // namespace kwt::dataset_detail
