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

// Reads one record; nullopt at the end of the input. Accepts LF or CRLF line
// ends. Raises std::runtime_error (German) on a quote that is never closed.
std::optional<std::vector<std::string>> ReadCsvRecord(std::istream& in);

}  // namespace kwt::cli
