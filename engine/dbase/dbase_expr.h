// Key and FOR expressions of dBase indexes, in the dBase expression
// language as far as real tables use it: field names (also ALIAS->FIELD),
// literals ("text", 'text', [text], numbers, .T./.F.), + and - on text
// (concatenation; - moves the left part's trailing blanks to the end) and
// on numbers and dates, * and /, comparisons (= == <> # != < <= > >= $),
// .AND. .OR. .NOT. !, and the functions UPPER, LOWER, DTOS, STR, SUBSTR,
// LEFT, RIGHT, TRIM, RTRIM, LTRIM, ALLTRIM, IIF, DESCEND, VAL, RECNO,
// DELETED, YEAR, MONTH, DAY, ABS.
//
// Anything else (DTOC and CTOD, which depend on the session's date format,
// functions of other products, memo fields) is refused when the expression
// is parsed, with a German message naming the expression and what we do
// not evaluate: an index whose keys we cannot compute exactly is never
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbase/dbf_header.h"

namespace kwt::dbase {

class Expr {
 public:
  enum class Type { Char, Num, Date, Logic };
  struct Result {
    Type type = Type::Char;
    std::string s;   // Char: the bytes (table code page)
    double n = 0;    // Num
    int64_t day = 0; // Date: day number (1 = 0001-01-01), 0 = blank
    bool b = false;  // Logic
  };

  // Parses `text` for the fields of `h` (`codepage` for UPPER and LOWER of
  // letters beyond ASCII; 0: ASCII only). Raises kNotSupported naming the
  // expression and the part we do not evaluate, kInvalidParam for text that
  // is no expression.
  static Expr Parse(std::string_view text, const DbfHeader& h, int codepage);

  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;
  ~Expr();

  const std::string& Text() const { return text_; }
  Type ResultType() const;
  // The width of a Char result (every result is padded to it).
  int Width() const;
  // For a Num result that is a numeric field alone: its length (the digit
  // count dBase writes into numeric keys), else 0.
  int NumericFieldWidth() const;
  // Whether the expression asks for the deletion flag (DELETED()).
  bool UsesDeleted() const { return usesDeleted_; }

  // Evaluates the expression on the record `rec` (its bytes) with record
  // number `recno`. Raises kCorruptData when a field it reads holds no
  // value of its type.
  Result Eval(const uint8_t* rec, uint32_t recno) const;

  struct Node;

 private:
  Expr() = default;
  std::string text_;
  std::unique_ptr<Node> root_;
  bool usesDeleted_ = false;
};

}  // namespace kwt::dbase
