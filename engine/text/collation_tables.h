// The sort orders as data: which drivers sort by plain bytes, and the
// description of every dictionary order (letters, their accents and cases,
// double letters, upper-casing). Read by the collator builder in
// collation.cpp; the descriptions and where they come from are in
// collation_tables.cpp.
#pragma once

#include <span>

namespace kwt::collation {

// One step of an order description, in ascending order of the letter level:
//  * Range(from, to): every character of the range is a letter of its own,
//    in code order;
//  * Chars("..."): every character of the text is a letter of its own, in
//    the order written (for runs that code order does not give);
//  * Letter("..."): one letter with its variants, written as space-separated
//    ranks of the accent level, ascending; inside a rank '/' separates
//    variants that differ only on the case level (ascending) and '=' variants
//    with the same weights; "x+y" means x counts as two letters, its own
//    weight followed by that of y;
//  * Rest(): the place of every character the description does not name, in
//    the byte order of the table's code page. Without it they come last.
struct Step {
  enum class Kind { Range, Chars, Letter, Rest };
  Kind kind = Kind::Range;
  char32_t from = 0, to = 0;
  const char* text = nullptr;
};
constexpr Step Range(char32_t from, char32_t to) { return {Step::Kind::Range, from, to, nullptr}; }
constexpr Step Chars(const char* text) { return {Step::Kind::Chars, 0, 0, text}; }
constexpr Step Letter(const char* variants) { return {Step::Kind::Letter, 0, 0, variants}; }
constexpr Step Rest() { return {Step::Kind::Rest, 0, 0, nullptr}; }

struct Order {
  const char* names[2];  // sort-order names in the header; nullptr = unused
  std::span<const Step> steps;
  const char* upper;  // "lU lU ...": lower and upper case pairs; a-z map to A-Z unless a pair says otherwise
};

// The dictionary orders.
std::span<const Order> DictionaryOrders();

// Sort orders that are the plain unsigned byte order of the padded field.
std::span<const char* const> ByteOrderNames();

}  // namespace kwt::collation
