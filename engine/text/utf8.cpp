#include "engine/text/utf8.h"

namespace kwt {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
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
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += len;
  return true;
}

std::string ValidUtf8(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    char32_t cp;
    if (DecodeUtf8(s, pos, cp)) {
      out.append(s.substr(start, pos - start));
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[pos++]);
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

size_t IncompleteUtf8Tail(std::string_view s) {
  // The last lead byte within three bytes of the end, and whether the bytes
  // after it are continuation bytes that a valid character could have.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len <= back) return 0;  // complete, or no lead byte at all
    // Pad with the smallest continuation that keeps the prefix valid and
    // see whether it decodes: the prefix could then be completed.
    std::string probe(s.substr(s.size() - back));
    for (size_t i = back; i < len; ++i) probe += char(0x80);
    size_t pos = 0;
    char32_t cp;
    if (DecodeUtf8(probe, pos, cp)) return back;
    // E0 needs A0..BF next, F0 needs 90..BF: try the largest as well.
    probe.resize(back);
    for (size_t i = back; i < len; ++i) probe += char(0xBF);
    pos = 0;
    return DecodeUtf8(probe, pos, cp) ? back : 0;
  }
  return 0;
}

}  // namespace kwt
