// UTF-8, the engine's text: one character decoded or appended at a time.
#pragma once

#include <string>
#include <string_view>

namespace kwt {

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// Decodes one character at `pos` (strict: no overlong forms, no surrogates,
// nothing above U+10FFFF). Advances `pos` on success; false (and `pos`
// unchanged) when no valid character starts there.
bool DecodeUtf8(std::string_view s, size_t& pos, char32_t& cp);

}  // namespace kwt
