// A filter expression bound to a table: tells for a stored record whether it
// matches, reading the record's bytes directly (no values are built for
// numbers, dates, times, logical and Alpha fields).
//
// Rules:
//  * Alpha fields compare in the table's sort order (its collation; byte
//    order for the 'ascii' family and for sort orders the engine does not
//    know); = and <> compare exactly. A constant ending in '*' compared with
//    = or <> tests whether the value begins (or does not begin) with the
//    text before the '*'. The empty text '' is NULL.
//  * A blank (NULL) field matches IS NULL, = NULL and <> with any constant;
//    every other comparison with it is false (so NOT (x = 5) holds for a
//    blank x, as does x <> 5).
//  * Numbers (Short, Long, AutoInc, Number, Currency, BCD) compare as
//    numbers; dates, times and time stamps by their moment; FALSE < TRUE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/filter_parser.h"
#include "engine/paradox/field_codec.h"

namespace kwt {

class TableStorage;
class KeyCollator;

class FilterCondition {
 public:
  // Binds `expr` (not null) to the fields of `table`, whose names are given
  // in UTF-8 (`names`, in table order). Raises EDBEngineError
  // (kInvalidParam) naming the position for a field the table lacks and for
  // a constant that does not suit its field.
  FilterCondition(const FilterNode& expr, const TableStorage& table, const std::vector<std::string>& names);
  ~FilterCondition();
  FilterCondition(const FilterCondition&) = delete;
  FilterCondition& operator=(const FilterCondition&) = delete;

  // Whether the stored record `rec` (the table's record size) matches.
  bool Matches(const uint8_t* rec) const { return Eval(0, rec); }

 private:
  struct Node;
  int Bind(const FilterNode& e, const TableStorage& table, const std::vector<std::string>& names);
  bool Eval(int n, const uint8_t* rec) const;

  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::vector<int> kids_;    // children of And/Or/Not nodes, by range
  std::shared_ptr<const KeyCollator> collator_;
};

}  // namespace kwt
