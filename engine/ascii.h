// ASCII case of file names, extensions, field names and keywords: only the
// letters a-z and A-Z change case, whatever the process's locale; every
// other byte (0x80 and above: a code page's letters) stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace kwt {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

// Whether `a` and `b` are equal when ASCII letters are compared without case.
inline bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace kwt
