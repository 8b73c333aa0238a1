/*
 * Converts one .DBF field descriptor between its stored bytes and a DbfField. Decoding keeps a
 * copy of the bytes in raw; encoding starts from that copy and overwrites the parts it knows, so
 * the rest survives a rewrite. Both directions branch on level7 because the layouts place
 * everything after the name differently.
 */
#include "engine/dbase/field_descriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/bytes.h"

namespace kwt::dbase {

DbfField DecodeDescriptor(std::span<const uint8_t> b, bool level7, bool extendedChar) {
  DbfField f;
  std::copy(b.begin(), b.begin() + long(level7 ? kDescriptorSize7 : kDescriptorSize), f.raw.begin());
  const size_t nameBytes = level7 ? kNameBytes7 : kNameBytes;
  size_t n = 0;
  while (n < nameBytes && b[n] != 0) ++n;
  f.name.assign(reinterpret_cast<const char*>(b.data()), n);
  if (level7) {
    f.type = char(b[32]);
    f.length = b[33];
    f.decimals = b[34];
    f.productionTag = b[37] != 0;
    f.autoIncNext = getLE32(b.data() + 42);
  } else {
    f.type = char(b[11]);
    f.length = b[16];
    f.decimals = b[17];
    if (extendedChar && f.type == 'C') {
      // Bytes 0x2C and 0x01 give 0x012C, a length of 300. Byte 17 is then used up, so decimals
      // becomes 0.
      f.length = uint16_t(b[16] | (b[17] << 8));
      f.decimals = 0;
    }
    f.offset = getLE32(b.data() + 12);
    f.vfpFlags = b[18];
    f.autoIncNext = getLE32(b.data() + 19);
    f.autoIncStep = b[23];
    f.productionTag = b[31] != 0;
  }
  return f;
}

void EncodeDescriptor(const DbfField& f, bool level7, bool foxPro, std::span<uint8_t> out) {
  const size_t size = level7 ? kDescriptorSize7 : kDescriptorSize;
  std::copy(f.raw.begin(), f.raw.begin() + long(size), out.begin());
  const size_t nameBytes = level7 ? kNameBytes7 : kNameBytes;
  // Raw may hold a longer old name, so the whole area is cleared first. The copy stops one byte
  // short to leave a closing NUL.
  std::memset(out.data(), 0, nameBytes);
  std::memcpy(out.data(), f.name.data(), std::min(f.name.size(), nameBytes - 1));
  if (level7) {
    out[32] = uint8_t(f.type);
    out[33] = uint8_t(f.length);
    out[34] = f.decimals;
    out[37] = f.productionTag ? 1 : 0;
    // Other field types put back the four bytes they were read with.
    putLE32(out.data() + 42, f.type == '+' ? f.autoIncNext : getLE32(f.raw.data() + 42));
    return;
  }
  out[11] = uint8_t(f.type);
  out[16] = uint8_t(f.length);
  out[17] = f.type == 'C' && f.length > 255 ? uint8_t(f.length >> 8) : f.decimals;
  if (foxPro) {
    putLE32(out.data() + 12, f.offset);
    out[18] = f.vfpFlags;
    putLE32(out.data() + 19, f.autoIncNext);
    out[23] = f.autoIncStep;
  }
  out[31] = f.productionTag ? 1 : 0;
}

}  // namespace kwt::dbase
