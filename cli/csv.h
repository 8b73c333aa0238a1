// RFC 4180 CSV: fields separated by commas, quoted with '"' when they hold
// a comma, a quote, CR or LF (quotes doubled), records ended by CRLF.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kwt::cli {

std::string CsvField(const std::string& s);
std::string CsvRecord(const std::vector<std::string>& fields);  // with CRLF

// How `load` reads its CSV: German spreadsheet programs write ';' between
// fields and numbers with a decimal comma.
struct CsvOptions {
  char delimiter = ',';
  bool decimalComma = false;
};

// Reads one record; nullopt at the end of the input. Accepts LF or CRLF line
// ends. Raises std::runtime_error (German) on a quote that is never closed.
std::optional<std::vector<std::string>> ReadCsvRecord(std::istream& in, char delimiter = ',');

// Steps over a UTF-8 byte-order mark at the current position, if there is one.
void SkipByteOrderMark(std::istream& in);

// A number written with a decimal comma ("-1234,5", "1.234,5": points only
// between groups of three digits) in the form with a point ("-1234.5").
// Raises std::runtime_error (German) on a point anywhere else, which would
// be read as a decimal point otherwise.
std::string DecimalCommaToPoint(const std::string& text);

}  // namespace kwt::cli
