// Conversion between a table's code page and the program's UTF-8 text.
//
// Single-byte code pages convert through a 256-entry table built once from
// iconv; every byte round-trips, including positions the code page leaves
// undefined (0x80-0x9F map to the C1 controls U+0080-U+009F, other undefined
// bytes to U+F700+byte in the private use area). Multi-byte code pages (936)
// convert through iconv directly. A character that the code page cannot
// hold is an error (EDBEngineError kCharNotInCodepage), never a silent '?'.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kwt {

class Codepage {
 public:
  virtual ~Codepage() = default;

  // The code page for a number as found in a table header (437, 850, 1252,
  // 936 ...). 0 means HP Roman-8 (the BLROM800 driver). Unknown numbers
  // throw EDBEngineError(kNotSupported). Instances are shared and immutable.
  static std::shared_ptr<const Codepage> Get(int number);

  virtual int Number() const = 0;
  virtual bool SingleByte() const = 0;

  // Table bytes -> UTF-8. Never fails for single-byte code pages; invalid
  // multi-byte sequences become U+FFFD.
  virtual std::string ToUtf8(std::string_view bytes) const = 0;

  // UTF-8 -> table bytes. Throws EDBEngineError(kCharNotInCodepage) naming
  // the character when it cannot be represented, or when `utf8` is not valid
  // UTF-8.
  virtual std::string FromUtf8(std::string_view utf8) const = 0;

  // Whether FromUtf8 would succeed.
  virtual bool CanEncode(std::string_view utf8) const = 0;
};

// The ANSI (Windows-1252) and OEM (850) code pages of the platform.
constexpr int kAnsiCodepage = 1252;
constexpr int kOemCodepage = 850;

}  // namespace kwt
