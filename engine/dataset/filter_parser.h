// The filter language and its expression tree.
//
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' expression ')' | comparison
//   comparison := field IS [NOT] NULL
//               | field ( = | <> ) NULL
//               | field op constant            op: = <> < > <= >=
//   field      := name | [name with blanks] | "name with blanks"
//   constant   := 'text' | [+|-] number | TRUE | FALSE
//
// Keywords in any letter case. What a constant must be follows from the
// field's type when the expression is bound to a table (filter_eval.h):
// text for Alpha fields ('Mü*' with = or <> compares a prefix), numbers with
// a point for the numeric types, dates, times and time stamps as text in the
// engine's formats ('24.12.1999', '13:05:00', '24.12.1999 13:05:00'),
// TRUE/FALSE for Logical fields. BLOB and Bytes fields can only be tested
// for NULL. An empty or blank text is no condition.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kwt {

enum class FilterOp { Eq, Ne, Lt, Gt, Le, Ge };

struct FilterConstant {
  enum class Kind { String, Number, Bool } kind = Kind::String;
  std::string text;  // String: the content (UTF-8); Number: as written, sign included
  bool b = false;    // Bool
  int pos = 0;       // 1-based character position
};

struct FilterNode {
  enum class Kind { And, Or, Not, Compare, IsNull, IsNotNull } kind = Kind::Compare;
  // And, Or: two or more; Not: one.
  std::vector<std::unique_ptr<FilterNode>> children;
  // Compare, IsNull, IsNotNull:
  std::string field;  // UTF-8, as written (without brackets or quotes)
  int fieldPos = 0;
  FilterOp op = FilterOp::Eq;  // Compare
  FilterConstant value;        // Compare
};

// Nesting deeper than this (parentheses and NOT) is refused.
constexpr int kMaxFilterDepth = 64;

// The tree of `text`; null for an empty or blank text. Raises
// EDBEngineError (kInvalidParam) for a rejected expression with a German
// message naming the position and what was expected there.
std::shared_ptr<const FilterNode> ParseFilter(std::string_view text);

}  // namespace kwt
