/*
 * Converts between code points and UTF-8 bytes, one character per call, with the decoder moving
 * the caller's position only once the whole sequence has passed its checks.
 */
#include "engine/utf8.h"

namespace kwt {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, is split into 4, 6 and 6 bits and gives E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool DecodeUtf8(std::string_view s, size_t& pos, char32_t& cp) {
  const size_t n = s.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The byte is read without a length test, so callers must pass a pos below s.size().
  const unsigned char c = at(pos);
  if (c < 0x80) {
    cp = c;
    ++pos;
    return true;
  }
  int len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (n - pos < size_t(len)) return false;
  for (int i = 1; i < len; ++i) {
    const unsigned char cc = at(pos + i);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes require.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += len;
  return true;
}

}  // namespace kwt
