#include "cli/csv.h"

#include <stdexcept>

namespace kwt::cli {

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  // A record of one empty field is written quoted, so that it is not a blank line.
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

std::optional<std::vector<std::string>> ReadCsvRecord(std::istream& in) {
  std::vector<std::string> rec;
  std::string field;
  int c = in.get();
  if (c == EOF) return std::nullopt;
  bool quoted = false, wasQuoted = false;
  while (true) {
    if (c == EOF) {
      if (quoted) throw std::runtime_error("CSV: Anführungszeichen wird nicht geschlossen");
      rec.push_back(field);
      return rec;
    }
    const char ch = char(c);
    if (quoted) {
      if (ch == '"') {
        if (in.peek() == '"') {
          field += '"';
          in.get();
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (ch == ',') {
      rec.push_back(field);
      field.clear();
      wasQuoted = false;
    } else if (ch == '\r' && in.peek() == '\n') {
      in.get();
      rec.push_back(field);
      return rec;
    } else if (ch == '\n') {
      rec.push_back(field);
      return rec;
    } else {
      field += ch;
    }
    c = in.get();
  }
}

}  // namespace kwt::cli
