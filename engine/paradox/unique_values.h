// The values a table's unique secondary indexes hold, so that a record whose
// value another record has already is refused before it is stored (the X
// files themselves are rebuilt from the records later, and a duplicate would
// make that rebuild fail after the record had been written).
//
// One hash entry per record and unique index: the index's fields of the
// record as the X file compares them (Alpha values up to their first NUL,
// upper-cased for a case-insensitive index, other fields by their stored
// bytes). Two records collide exactly when the index build would find them
// equal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/paradox/secondary_index.h"

namespace kwt {

class KeyCollator;
class Table;

class UniqueIndexValues {
 public:
  // Reads the definitions of `t`'s unique secondary indexes (X headers) and,
  // when there are any, the values of every record. Raises what reading the
  // table or an X header raises, kUnknownSortOrder for a case-insensitive
  // index under a sort order the engine does not know.
  explicit UniqueIndexValues(Table& t);

  bool Empty() const { return indexes_.empty(); }

  // Raises kKeyViol when `rec` (a record of the table's layout) has the
  // value of another record in one of the unique indexes. `replaced` is the
  // record `rec` replaces (an edit), or null (an insert).
  void Check(const Table& t, const uint8_t* rec, const uint8_t* replaced) const;
  void Add(const uint8_t* rec);
  void Remove(const uint8_t* rec);

 private:
  struct Part {
    int offset = 0, width = 0;
    bool alpha = false, upper = false;
  };
  struct Index {
    std::string name;
    std::vector<Part> parts;
    std::unordered_map<std::string, uint32_t> count;  // value -> records holding it
  };
  std::string ValueOf(const Index& ix, const uint8_t* rec) const;

  std::vector<Index> indexes_;
  std::shared_ptr<const KeyCollator> collator_;
};

}  // namespace kwt
