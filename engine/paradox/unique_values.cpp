/*
 * Counts in memory how many records hold each value of each unique secondary index. The
 * constructor turns the index definitions into byte ranges of a record and then counts the table's
 * records through Add. Check, Add and Remove all form the value with ValueOf, so they agree on
 * what counts as equal. Check changes no count: a caller that stores a record has to call Add for
 * it, and Remove for the record it replaces or deletes, or the counts drift from the table.
 */
#include "engine/paradox/unique_values.h"

#include <cstring>

#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "engine/text/collation.h"
#include "engine/text/sort_order.h"

namespace kwt {

UniqueIndexValues::UniqueIndexValues(Table& t) {
  for (const std::string& path : t.SecondaryIndexFiles()) {
    if (!IsXFile(path)) continue;
    const SecondaryIndexDef def = ReadSecondaryIndexDef(t, path);
    if (!def.unique) continue;
    Index ix;
    ix.name = def.name;
    for (int f : def.fields) {
      const FieldDesc& fd = t.Fields().at(size_t(f));
      Part p;
      p.offset = fd.offset;
      p.width = fd.width;
      p.alpha = fd.type == PxType::Alpha;
      p.upper = p.alpha && def.caseInsensitive;
      ix.parts.push_back(p);
      // One collator serves all indexes and is fetched only once an upper-cased Alpha part needs
      // it; ValueOf uses it without testing for null.
      if (p.upper && !collator_) collator_ = KeyCollator::For(t.Driver(), t.CodepageNumber());
    }
    indexes_.push_back(std::move(ix));
  }
  if (indexes_.empty()) return;
  for (int b = 0; b < t.BlockCount(); ++b)
    for (int r = 0; r < t.BlockRecords(b); ++r) Add(t.Record({b, r}));
}

std::string UniqueIndexValues::ValueOf(const Index& ix, const uint8_t* rec) const {
  std::string v;
  for (const Part& p : ix.parts) {
    const char* src = reinterpret_cast<const char*>(rec + p.offset);
    size_t len = size_t(p.width);
    if (p.alpha) {
      const void* nul = std::memchr(src, 0, len);
      if (nul) len = size_t(static_cast<const char*>(nul) - src);
    }
    const size_t at = v.size();
    if (p.upper) {
      v += collator_->Upper({src, len});
    } else {
      v.append(src, len);
    }
    // Fixed width per part, so that parts cannot run into each other.
    v.resize(at + size_t(p.width), '\0');
  }
  return v;
}

void UniqueIndexValues::Check(const Table& t, const uint8_t* rec, const uint8_t* replaced) const {
  for (const Index& ix : indexes_) {
    const std::string v = ValueOf(ix, rec);
    const auto it = ix.count.find(v);
    if (it == ix.count.end() || it->second == 0) continue;
    // An edit may keep its own value: with a count of 1 the replaced record is the only holder.
    // With a count of 2 another record holds it too, so the edit is refused.
    if (replaced && it->second == 1 && ValueOf(ix, replaced) == v) continue;
    RaiseEngine(dbierr::kKeyViol, "Tabelle: " + t.Path() + " (eindeutiger Index '" + ix.name + "')");
  }
}

void UniqueIndexValues::Add(const uint8_t* rec) {
  for (Index& ix : indexes_) ++ix.count[ValueOf(ix, rec)];
}

void UniqueIndexValues::Remove(const uint8_t* rec) {
  for (Index& ix : indexes_) {
    const auto it = ix.count.find(ValueOf(ix, rec));
    if (it == ix.count.end()) continue;
    if (--it->second == 0) ix.count.erase(it);
  }
}

}  // namespace kwt
