/*
 * Turns stored field content into what a painter of cells can use: text into lines, a graphic into
 * its file bytes. The TField overloads answer a blank field with an empty result and pass the rest
 * to the text versions.
 */
#include "engine/dataset/row_access.h"

#include <cstdint>

#include "engine/dataset/ttable.h"

namespace kwt {

std::vector<std::string> MemoLines(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t i = start;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    lines.emplace_back(text.substr(start, i - start));
    // Steps onto the LF so that CR LF is one break; otherwise "a\r\nb" would yield an empty line
    // between a and b.
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

std::vector<std::string> MemoLines(const TField& memo) {
  if (memo.IsNull()) return {};
  return MemoLines(memo.AsString());
}

std::string PictureContent(std::string_view stored) {
  constexpr size_t kHeader = 8;
  if (stored.size() >= kHeader) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
    const auto u8 = [&](size_t i) { return uint32_t(static_cast<uint8_t>(stored[i])); };
    const uint32_t count = u8(0) | u8(1) << 8;
    const uint32_t kind = u8(2) | u8(3) << 8;
    const uint32_t length = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
    if (count == 1 && kind == 0x0100 && length == stored.size() - kHeader) return std::string(stored.substr(kHeader));
  }
  return std::string(stored);
}

std::string PictureContent(const TField& graphic) {
  if (graphic.IsNull()) return {};
  return PictureContent(graphic.AsBlob());
}

}  // namespace kwt
