/*
 * Orders two records by their key parts, where the first part that differs decides and parts after
 * it are not looked at.
 */
#include "engine/paradox/key_compare.h"

#include <algorithm>
#include <cstring>

namespace kwt {

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int CompareKeys(const KeyCollator& c, std::span<const KeyPart> parts, const uint8_t* a, const uint8_t* b) {
  for (const KeyPart& part : parts) {
    const uint8_t* pa = a + part.field.offset;
    const uint8_t* pb = b + part.field.offset;
    const size_t width = size_t(std::max(part.field.width, 0));
    int r;
    if (part.field.type == PxType::Alpha)
      r = c.CompareField(pa, pb, width, part.caseInsensitive);
    else
      r = width ? Sign(std::memcmp(pa, pb, width)) : 0;
    if (r) return part.descending ? -r : r;
  }
  return 0;
}

}  // namespace kwt
