// Letter case folding of UTF-8 text, for names that match regardless of
// case (field names, index names).
//
// The fold is Unicode's simple case folding (one code point to one code
// point; "ß" stays "ß", "ẞ" becomes "ß") for Basic Latin, Latin-1
// Supplement, Latin Extended-A and -B, Greek and Coptic, Cyrillic and its
// supplement, and Latin Extended Additional; other code points stay as they
// are. One addition: the Turkish "İ" folds to "i" (the dotless "ı" stays
// itself, as in Unicode's default folding). Bytes that are no valid UTF-8
// are not folded and compare byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace kwt {

// The fold of one code point.
char32_t FoldCase(char32_t cp);

// `utf8` with every code point folded; bytes that are no valid UTF-8 pass
// unchanged.
std::string FoldCase(std::string_view utf8);

// Whether `a` and `b` are the same text after folding (FoldCase(a) ==
// FoldCase(b), without building either).
bool EqualFolded(std::string_view a, std::string_view b);

}  // namespace kwt
