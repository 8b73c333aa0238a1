// Reads a rich-text (RTF) document and gives its plain text, as the grid
// shows a rich-text memo: paragraphs and line breaks end lines, tabs stay
// tabs, \'hh and \uN escapes become their characters (\'hh in the code
// page of the document or of its current font), and destinations that hold
// no text (font, colour and style tables, document information, pictures,
// objects, field instructions, every \* group) are skipped.
//
// No Qt here: the reader only needs the engine's code pages.
#pragma once

#include <string>
#include <string_view>

namespace kwt {

struct RtfPlainText {
  std::string text;  // UTF-8; lines separated by "\n"
  bool rtf = false;  // false: the input was no RTF document, `text` is it as plain text
};

// `document` is RTF when it begins with "{\rtf" (leading blanks and line
// breaks allowed). Plain text and bytes of a document that name no code page
// are read in `defaultCodepage` (engine/text/codepage.h numbers). A damaged or
// truncated document gives what could be read; nothing raises.
RtfPlainText RtfToPlainText(std::string_view document, int defaultCodepage = 1252);

}  // namespace kwt
