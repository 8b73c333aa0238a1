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

// `s` as valid UTF-8 for a message: its valid characters as they are, each
// byte that is no part of one as "\xNN" (upper-case hex), so that a file
// name in another encoding is shown, not lost.
std::string ValidUtf8(std::string_view s);

// How many bytes at the end of `s` begin a character that more bytes could
// complete (0 to 3): a writer that gets text in pieces keeps them back.
size_t IncompleteUtf8Tail(std::string_view s);

}  // namespace kwt
