// The dump's CSV text of a field, written straight from the stored record
// into the line: the text of value_text.h (ExportText) without a Value, a
// std::string or a conversion call per field, for the types that make up
// most tables (Alpha in a single-byte code page, the integers, numbers,
// dates, times, time stamps, logicals). Other fields (BCD, Bytes, BLOBs,
// Alpha in a multi-byte code page) are left to ExportText.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/field_codec.h"

namespace kwt {
class TTable;
}

namespace kwt::cli {

class CsvFieldWriter {
 public:
  // For the fields of the open table `t`.
  explicit CsvFieldWriter(TTable& t);

  // Appends the CSV text of field `i` of the stored record `rec` (quoted
  // where CsvField would quote it) and returns true; false, with nothing
  // appended, for a field this writer leaves to ExportText.
  bool Append(int i, const uint8_t* rec, std::string& line) const;

 private:
  enum class Way : uint8_t { Other, Alpha, Integer, Number, Date, Time, Timestamp, Logical };
  std::vector<FieldDesc> fields_;
  std::vector<Way> ways_;
  // UTF-8 of each byte of the table's single-byte code page (at most 3 bytes
  // and the length), and whether a byte needs the text quoted.
  std::array<std::array<char, 4>, 256> utf8_{};
  std::array<bool, 256> quote_{};
};

}  // namespace kwt::cli
