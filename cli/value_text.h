// Field values as text in the CSV exchange format of kwt-cli: dates ISO 8601
// (yyyy-mm-dd, years before 1 with a sign), times hh:mm:ss[.mmm], time stamps
// yyyy-mm-ddThh:mm:ss[.mmm], numbers with a decimal point in the shortest
// form that reads back exactly, logicals true/false, memos as text, binary
// BLOBs and Bytes as base64, blank as the empty text.
#pragma once

#include <string>

#include "engine/dataset/ttable.h"
#include "engine/text/codepage.h"
#include "engine/value.h"

namespace kwt::cli {
std::string ExportText(TField& f);
// A value (Text in UTF-8) in that form, and the value of `kind` that a text
// in that form stands for (empty: Null; Bcd with at most `decimals`
// decimals). Raises std::runtime_error (German) on malformed text.
std::string ValueText(const Value& v);
Value TextValue(const std::string& text, Value::Kind kind, int decimals);
// Sets the field from exported text (`cp`: the table's code page). Raises
// on malformed text and on values that the field would not hold as they
// are: text longer than an Alpha field (in bytes of `cp`), a day the month
// does not have, more decimals than a BCD field keeps, a number beyond the
// field's range, Bytes longer than the field, base64 that is not exact.
void ImportText(TField& f, const std::string& text, const Codepage& cp);
}  // namespace kwt::cli
