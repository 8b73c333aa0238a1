// What a view that paints a table's cells needs beyond TField: a memo's text
// as lines and a graphic field's content as a picture file. The rows
// themselves are reached through TTable (RowCount, MoveToRow, ViewRow), the
// display texts and alignments through TField (DisplayText, Alignment).
//
// A grid's model paints only its visible rows:
//
//   const auto view = table.ViewRow(row);       // no cursor move, no post
//   const int recNo = table.RecNo();            // -1 for kInsertRow
//   TField& f = table.Fields(col);
//   if (f.DataType() == ftMemo) lines = MemoLines(f);
//   else if (f.DataType() == ftGraphic) bmp = PictureContent(f);
//   else text = f.DisplayText(), align = f.Alignment();
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwt {

class TField;

// The lines of a text: split at CR LF, CR or LF; a NUL ends the text. A
// line break at the very end ends the last line without starting another
// ("a\r\n" is one line, "a\r\n\r\n" two, "" none).
std::vector<std::string> MemoLines(std::string_view text);
// The lines of a memo field's text (UTF-8) in the current or viewed row.
std::vector<std::string> MemoLines(const TField& memo);

// A graphic field's stored content as the bitmap file it holds: the 8-byte
// header (u16 count 1, u16 kind 0x0100, u32 length of what follows, all
// little-endian) is skipped when all three agree with the content; otherwise
// the content is returned as it is. Empty content gives an empty string.
std::string PictureContent(std::string_view stored);
// The same for a graphic field in the current or viewed row.
std::string PictureContent(const TField& graphic);

}  // namespace kwt
