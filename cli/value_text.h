// Field values as text in the CSV exchange format of kwt-cli: dates ISO 8601
// (yyyy-mm-dd, years before 1 with a sign), times hh:mm:ss[.mmm], time stamps
// yyyy-mm-ddThh:mm:ss[.mmm], numbers with a decimal point in the shortest
// form that reads back exactly, logicals true/false, memos as text, binary
// BLOBs and Bytes as base64, blank as the empty text.
#pragma once

#include <string>

#include "engine/ttable.h"

namespace kwt::cli {
std::string ExportText(TField& f);
// Sets the field from exported text; raises on malformed text.
void ImportText(TField& f, const std::string& text);
}  // namespace kwt::cli
