/*
 * Turns fields into CSV text, splits CSV input back into records, and rewrites decimal-comma
 * numbers with a point. The writing half is CsvRecord, which joins what CsvField quotes. The
 * reading half works on the stream one character at a time with one character of look-ahead, so a
 * caller skips the byte-order mark once and then asks for records until none is left.
 */
#include "cli/csv.h"

#include <stdexcept>

namespace kwt::cli {

// Quoting looks for a comma, whatever delimiter a reader is later given. The text a"b goes out as
// "a""b".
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

// A blank line comes back as one empty field, not as the end of the input, so callers have to tell
// the two apart.
std::optional<std::vector<std::string>> ReadCsvRecord(std::istream& in, char delimiter) {
  std::vector<std::string> rec;
  std::string field;
  int c = in.get();
  if (c == EOF) return std::nullopt;
  bool quoted = false, wasQuoted = false;
  while (true) {
    if (c == EOF) {
      if (quoted) throw std::runtime_error("CSV: Anführungszeichen wird nicht geschlossen");
      // The last record needs no line end: "a," at the end of the input gives two fields, the
      // second empty.
      rec.push_back(field);
      return rec;
    }
    const char ch = char(c);
    if (quoted) {
      if (ch == '"') {
        // Inside quotes a doubled quote is one quote of data; a single one closes the quoted part.
        // Delimiters and line breaks in between are data.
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
    } else if (ch == delimiter) {
      rec.push_back(field);
      field.clear();
      wasQuoted = false;
    } else if (ch == '\r' && in.peek() == '\n') {
      // Only CR followed by LF ends the record; a CR alone falls through to the field text.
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

void SkipByteOrderMark(std::istream& in) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  // peek gives 0 to 255 while char may be signed, hence the cast. Without a mark the stream stays
  // where it was.
  if (in.peek() != static_cast<unsigned char>(kBom[0])) return;
  in.get();
  for (int i = 1; i < 3; ++i) {
    if (in.peek() != static_cast<unsigned char>(kBom[i]))
      throw std::runtime_error("CSV: die Datei beginnt mit einem unvollständigen Byte-Order-Mark");
    in.get();
  }
}

std::string DecimalCommaToPoint(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma != std::string::npos && text.find(',', comma + 1) != std::string::npos)
    throw std::runtime_error("'" + text + "' ist keine gültige Zahl (mehr als ein Dezimalkomma)");
  std::string whole = text.substr(0, comma);
  if (whole.find('.') != std::string::npos) {
    // Points as thousands separators: 1.234 or -12.345.678, nothing else.
    const size_t digits = (!whole.empty() && (whole[0] == '-' || whole[0] == '+')) ? 1 : 0;
    std::string plain = whole.substr(0, digits);
    size_t group = 0;
    bool ok = whole.size() > digits && whole[digits] != '.';
    for (size_t i = digits; ok && i < whole.size(); ++i) {
      if (whole[i] == '.') {
        // plain.size() - digits equals group only in the first group, which may have one to three
        // digits; later groups need three. "1.234,5" passes with groups 1 and 234 and becomes
        // "1234.5".
        ok = group >= 1 && (plain.size() - digits == group ? group <= 3 : group == 3);
        group = 0;
      } else if (whole[i] >= '0' && whole[i] <= '9') {
        plain += whole[i];
        ++group;
      } else {
        ok = false;
      }
    }
    // The last group has no point after it, so it is checked here: "1.23" raises.
    if (!ok || group != 3)
      throw std::runtime_error("'" + text + "' ist keine gültige Zahl mit Dezimalkomma (ein Punkt steht nur zwischen "
                               "Dreiergruppen von Ziffern)");
    whole = plain;
  }
  return comma == std::string::npos ? whole : whole + "." + text.substr(comma + 1);
}

}  // namespace kwt::cli
