// The order of text: how two Alpha values compare under a table's sort order
// and how a case-insensitive index upper-cases them (key_compare.h puts the
// key parts of two records in order with it).
//
// Two kinds of sort order exist:
//  * byte order ('ascii' family: ascii, DBWINUS0, BLROM800, and china on its
//    double-byte code page): the plain unsigned byte order of the padded field;
//  * dictionary orders (intl, ANSIINTL, intl850, ANSII850, BLLT1US0, turk,
//    cyrr, nordan40, swedfin, DB437DE0, DB850DE0): a weight per character on
//    up to three levels (letter, accent, case) with a few characters that
//    count as two letters (ä = a + e), compared level by level; values that
//    are equal on every level are ordered by their bytes.
// The weights are described per order in Unicode (collation_tables.cpp) and
// applied to the table's code page byte by byte, so one description serves
// both the DOS and the Windows code page of a driver family.
//
// Orders whose weights we do not know (DBWINWE0, nordan, BLLT1DE0, ...) have
// no collator: For() raises kUnknownSortOrder. Reading such tables needs no
// collator; writing keyed data does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/text/sort_order.h"

namespace kwt {

class KeyCollator {  // immutable, shared
 public:
  // The collator of a language driver for a code page (the table's code-page
  // word; 0 = HP Roman-8). Raises EDBEngineError(kUnknownSortOrder) with a
  // German detail for a driver whose order is not implemented and for a
  // dictionary order on a multi-byte code page; kNotSupported from Codepage
  // for a dictionary order on a code page the system lacks.
  static std::shared_ptr<const KeyCollator> For(const LanguageDriver& driver, int codepage);

  // True for the 'ascii' family: plain unsigned byte order of the padded field.
  bool ByteOrder() const { return byteOrder_; }

  // The sort-order name this collator implements ("ANSIINTL").
  const std::string& Name() const { return name_; }

  // Compares two Alpha values given as raw code-page bytes (NUL-padded field
  // width; the value ends at the first NUL): <0, 0, >0. 0 only for equal values.
  int CompareAlpha(std::string_view a, std::string_view b) const;

  // Compares two Alpha fields of `width` bytes each (the value ends at the
  // first NUL), the upper-cased values when `caseInsensitive`: <0, 0, >0.
  int CompareField(const uint8_t* a, const uint8_t* b, size_t width, bool caseInsensitive) const;

  // Upper-casing of an Alpha value as a case-insensitive index stores it
  // (code-page bytes in, code-page bytes out, same length).
  std::string Upper(std::string_view bytes) const;

 private:
  struct Weight {
    uint16_t primary = 0;   // letter (case and accent folded)
    uint8_t secondary = 0;  // accent (and case in the Paradox orders)
    uint8_t tertiary = 0;   // case (Borland Latin-1 orders)
    int16_t expand = -1;    // byte whose weight follows as a second letter, -1 = none
  };

  KeyCollator() = default;
  int Compare(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, bool upper) const;
  friend struct CollatorBuilder;

  std::string name_;
  bool byteOrder_ = true;
  bool dbcs_ = false;  // multi-byte code page: upper-case single-byte characters only
  std::array<uint8_t, 256> upper_{};
  std::array<Weight, 256> weights_{};
};

}  // namespace kwt
