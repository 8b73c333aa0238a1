/*
 * Converts numbers to and from the two numeric key forms of dBase indexes. The BCD form goes
 * through decimal text to get its digits and exponent, and decoding gathers the digits into an
 * integer before scaling. The double form only moves the bit pattern to and from little-endian
 * order.
 */
#include "engine/dbase/index_key.h"

#include <charconv>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kwt::dbase {

namespace {
constexpr int kExponentBias = 52;
constexpr int kMaxDigits = 20;
constexpr uint8_t kNegative = 0x80;
constexpr uint8_t kLowBits = 0x01;
}  // namespace

Bytes EncodeMdxNumber(double v, int digits) {
  Bytes out(kMdxNumberKey, 0);
  // Zero has no first digit, so it gets a digit count of 0, which decodes to 0. Infinities and NaN
  // are stored the same way.
  if (v == 0 || !std::isfinite(v)) {
    out[0] = kExponentBias;
    out[1] = kLowBits;
    return out;
  }
  // 16 significant digits: as many as a double holds.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific, 15);
  *r.ptr = '\0';
  char mant[32];
  size_t digitCount = 0;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && digitCount < sizeof mant) mant[digitCount++] = *p;
  const int exp10 = std::atoi(p + 1);
  while (digitCount > 1 && mant[digitCount - 1] == '0') --digitCount;
  const int count = std::min(kMaxDigits, std::max(int(digitCount), digits));
  // 10 prints as 1.000000000000000e+01, so the byte is 52 + 1 + 1 = 54 (0x36). With digits = 10
  // the next byte is 10 << 2 | 1 = 0x29 and the first BCD byte 0x10.
  out[0] = uint8_t(kExponentBias + exp10 + 1);
  out[1] = uint8_t((v < 0 ? kNegative : 0) | (count << 2) | kLowBits);
  for (size_t i = 0; i < digitCount && i < size_t(kMaxDigits); ++i) {
    const uint8_t d = uint8_t(mant[i] - '0');
    out[2 + i / 2] |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
  return out;
}

double DecodeMdxNumber(const uint8_t* p) {
  const int count = (p[1] >> 2) & 0x1F;
  const int exp10 = int(p[0]) - kExponentBias;  // power of ten just above the first digit
  // The digits as one whole number (19 fit), scaled once.
  const int n = std::min(count, kMaxDigits);
  uint64_t whole = 0;
  double v = 0;
  int used = 0;
  for (; used < n && used < 19; ++used) whole = whole * 10 + uint64_t((used % 2 == 0) ? p[2 + used / 2] >> 4 : p[2 + used / 2] & 0x0F);
  // One scaling rounds less than adding up fractions digit by digit. For the key of 10 above,
  // 1000000000 * 10^(2 - 10) gives 10.
  v = double(whole) * std::pow(10.0, exp10 - used);
  for (int i = used; i < n; ++i) {
    const int d = (i % 2 == 0) ? p[2 + i / 2] >> 4 : p[2 + i / 2] & 0x0F;
    v += d * std::pow(10.0, exp10 - 1 - i);
  }
  return (p[1] & kNegative) ? -v : v;
}

Bytes EncodeDoubleKey(double v) {
  Bytes out(kDoubleKey);
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  putLE32(out.data(), uint32_t(bits));
  putLE32(out.data() + 4, uint32_t(bits >> 32));
  return out;
}

double DecodeDoubleKey(const uint8_t* p) {
  return std::bit_cast<double>(uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32));
}

}  // namespace kwt::dbase
