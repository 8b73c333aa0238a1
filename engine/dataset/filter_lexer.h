// The tokens of a filter expression.
//
//   names      Nr, Kunden_Nr, [Straße Nr], "Straße Nr"   (a name in double
//              quotes takes "" for a quote; one in brackets ends at the first ])
//   strings    'Müller', 'O''Brien'                       ('' is one quote)
//   numbers    12, 12.5, .5, 1.5E3                         (a point, never a comma)
//   operators  = <> < > <= >=  ( )  -  +
//   keywords   AND OR NOT IS NULL TRUE FALSE              (any letter case)
//
// Positions count characters from 1 (UTF-8 sequences as one, line breaks as
// one); they go into the messages of rejected expressions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kwt {

enum class FilterTok {
  End,
  Name,    // bare name: a keyword when `keyword` is set
  Quoted,  // name in brackets or double quotes
  String,
  Number,
  Eq, Ne, Lt, Gt, Le, Ge,
  LParen, RParen, Minus, Plus,
  Invalid,  // a character that starts no token (`text` shows it); the parser rejects it
};

enum class FilterKeyword { None, And, Or, Not, Is, Null, True, False };

struct FilterToken {
  FilterTok kind = FilterTok::End;
  FilterKeyword keyword = FilterKeyword::None;
  std::string text;  // name, string content or number as written
  int pos = 0;       // 1-based character position of the token's start
};

// The tokens of `text`, ending with an End token. Raises EDBEngineError
// (kInvalidParam) for an unclosed string, name or bracket and for a number
// run into a name, naming the position.
std::vector<FilterToken> LexFilter(std::string_view text);

// The message of a rejected expression: "Ungültiger Filterausdruck: an
// Position <pos> wird <expected> erwartet" plus what was found there.
[[noreturn]] void RejectFilter(int pos, const std::string& expected, const std::string& found);

// How a token appears in a message ("'Müller'", "Ende des Ausdrucks").
std::string DescribeToken(const FilterToken& t);

}  // namespace kwt
