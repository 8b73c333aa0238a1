/*
 * Turns records into index keys, sorts them and builds new images of the index files. A
 * constructor fills `indexes_` with definitions, the .MDX tags before the .NDX files, and Compile
 * then parses their expressions into `compiled_`, one slot per index and null where that failed.
 * The vectors of entries passed between ComputeEntries, UpdateEntries and Images are parallel to
 * `indexes_` too, so a position means the same index everywhere. Images does not look at problems:
 * an index without compiled keys would be written with no entries, so WriteProblem has to be empty
 * before its result replaces files.
 */
#include "engine/dbase/dbf_indexes.h"

#include <algorithm>
#include <numeric>
#include <cstring>

#include "engine/dbase/dbf_error.h"
#include "engine/dbase/index_key.h"
#include "engine/dbase/language_driver.h"
#include "engine/paradox/family.h"
#include "engine/paradox/key_compare.h"

namespace kwt::dbase {

// The parsed form of one definition; `numDigits` is the key's numeric width, which KeyOf hands to
// EncodeMdxNumber.
struct IndexSet::Compiled {
  Expr key;
  std::optional<Expr> cond;
  int numDigits = 0;
};

std::string ProductionIndexPath(const std::string& dbfPath) { return CompanionPath(dbfPath, "MDX"); }

// Engine errors from single files are collected rather than raised, so that the set still exists
// when an index file is unreadable; WriteProblem then reports the first of them.
IndexSet::IndexSet(const DbfHeader& h, const std::string& dbfPath, const std::vector<std::string>& ndxPaths, int codepage)
    : ldid_(h.ldid) {
  mdxPath_ = ProductionIndexPath(dbfPath);
  if (h.ProductionIndexFlag()) {
    if (!FileExists(mdxPath_)) {
      mdxMissing_ = true;
      fileProblems_.push_back("Der Tabellenkopf nennt einen Produktionsindex, aber " + FilePart(mdxPath_) + " fehlt.");
    } else {
      try {
        const File f(mdxPath_, File::Mode::ReadOnly);
        // When ReadMdx raises, `mdx_` stays empty and no tag is listed, and Images leaves the .MDX
        // out.
        mdx_ = ReadMdx(f);
        for (const MdxTag& t : mdx_->tags) indexes_.push_back({mdxPath_, true, t.def, {}});
      } catch (const EDBEngineError& e) {
        fileProblems_.push_back(e.what());
      }
    }
  }
  for (const std::string& p : ndxPaths) {
    try {
      const File f(p, File::Mode::ReadOnly);
      NdxFile n = ReadNdx(f);
      std::string stem = FilePart(p);
      // "KUNDEN.NDX" gives "KUNDEN"; a name without a dot stays whole, since rfind then returns
      // npos.
      stem = stem.substr(0, stem.rfind('.'));
      n.def.name = stem;
      indexes_.push_back({p, false, n.def, {}});
      // The definition was copied above, before `n` is moved away. The path kept here is what
      // StoredEntries and Images look the file up by.
      ndx_.emplace_back(p, std::move(n));
    } catch (const EDBEngineError& e) {
      fileProblems_.push_back(e.what());
    }
  }
  Compile(codepage, h);
}

// Stricter than the constructor that reads files: a definition that cannot be used raises at once,
// because the caller is about to write an index from it.
IndexSet::IndexSet(const DbfHeader& h, const std::string& mdxPath, const std::vector<IndexDef>& tags, int codepage)
    : mdxPath_(mdxPath), ldid_(h.ldid) {
  std::string stem = FilePart(mdxPath);
  stem = stem.substr(0, stem.rfind('.'));
  // Key types and lengths come from the expressions.
  std::vector<IndexDef> defs = tags;
  for (IndexDef& d : defs) {
    const Expr e = Expr::Parse(d.expr, h, codepage);
    switch (e.ResultType()) {
      case Expr::Type::Char: d.keyType = 'C'; d.keyLength = uint16_t(e.Width()); break;
      case Expr::Type::Num: d.keyType = 'N'; break;
      case Expr::Type::Date: d.keyType = 'D'; break;
      case Expr::Type::Logic:
        Fail(dbierr::kInvalidParam, {}, "Der Indexausdruck »" + d.expr + "« ergibt einen Wahrheitswert; Schlüssel sind Text, Zahl oder Datum.");
    }
    if (d.keyType == 'C' && (d.keyLength == 0 || d.keyLength > 100))
      Fail(dbierr::kInvalidParam, {}, "Der Indexausdruck »" + d.expr + "« ergibt Schlüssel von " + std::to_string(d.keyLength) + " Bytes (erlaubt: 1 bis 100).");
  }
  mdx_ = NewMdx(stem, defs, h.ldid);
  // Taken from `mdx_->tags` and not from `defs`, so that positions in `indexes_` match the tags
  // that BuildMdx gets entries for.
  for (const MdxTag& t : mdx_->tags) indexes_.push_back({mdxPath_, true, t.def, {}});
  // Compile only records problems; the loop after it raises the first one.
  Compile(codepage, h);
  for (const DbfIndex& i : indexes_)
    if (!i.problem.empty()) Fail(dbierr::kNotSupported, {}, i.problem);
}

// Defined here because destroying a unique_ptr<Compiled> needs the complete type, which the header
// only declares.
IndexSet::IndexSet(IndexSet&&) noexcept = default;
IndexSet::~IndexSet() = default;

void IndexSet::Compile(int codepage, const DbfHeader& h) {
  compiled_.clear();
  for (DbfIndex& ix : indexes_) {
    // Stays null unless every check below passes, so a half-checked expression never reaches
    // KeyOf.
    std::unique_ptr<Compiled> c;
    try {
      auto cc = std::make_unique<Compiled>(Compiled{Expr::Parse(ix.def.expr, h, codepage), std::nullopt, 0});
      if (!ix.def.forExpr.empty()) {
        cc->cond = Expr::Parse(ix.def.forExpr, h, codepage);
        if (cc->cond->ResultType() != Expr::Type::Logic)
          Fail(dbierr::kNotSupported, {}, "Die Bedingung »" + ix.def.forExpr + "« ist kein Wahrheitswert.");
      }
      const Expr::Type t = cc->key.ResultType();
      const char want = t == Expr::Type::Char ? 'C' : t == Expr::Type::Num ? 'N' : t == Expr::Type::Date ? 'D' : 'L';
      // An .NDX of type N may have a date expression: outside the .MDX, numbers and dates are both
      // stored by EncodeDoubleKey and compare alike. In an .MDX numbers have a form of their own,
      // so there the types must agree.
      if (want != ix.def.keyType && !(ix.def.keyType == 'N' && want == 'D' && !ix.production))
        Fail(dbierr::kNotSupported, {}, "Der Indexausdruck »" + ix.def.expr + "« ergibt einen anderen Schlüsseltyp (" +
                                             std::string(1, want) + ") als der Index (" + std::string(1, ix.def.keyType) + ").");
      // CompareKeys orders text by its bytes; under a driver with another collation the entries
      // would come out in the wrong order.
      if (want == 'C' && !ByteOrderedLdid(ldid_))
        Fail(dbierr::kNotSupported, {}, "Der Index " + ix.def.name + " ordnet Text nach dem Sprachtreiber " +
                                             std::to_string(ldid_) + ", dessen Sortierfolge wir nicht kennen.");
      cc->numDigits = cc->key.NumericFieldWidth();
      c = std::move(cc);
    } catch (const EDBEngineError& e) {
      ix.problem = "Index " + ix.def.name + " (" + FilePart(ix.file) + "): " + e.what();
    }
    // Pushed even when null, which keeps `compiled_` in step with `indexes_`.
    compiled_.push_back(std::move(c));
  }
}

std::string IndexSet::WriteProblem() const {
  if (!fileProblems_.empty()) return fileProblems_.front();
  for (const DbfIndex& i : indexes_)
    if (!i.problem.empty()) return i.problem;
  return {};
}

// The index must have compiled: `compiled_[i]` is dereferenced without a test, and the callers
// here skip null slots first.
std::optional<Bytes> IndexSet::KeyOf(size_t i, const uint8_t* rec, uint32_t recno) const {
  const Compiled& c = *compiled_[i];
  const DbfIndex& ix = indexes_[i];
  if (c.cond && !c.cond->Eval(rec, recno).b) return std::nullopt;
  const Expr::Result r = c.key.Eval(rec, recno);
  switch (r.type) {
    case Expr::Type::Char: {
      Bytes k(r.s.begin(), r.s.end());
      // Pads with blanks or cuts to the key length: "AB" in an index of length 4 becomes "AB" and
      // two blanks.
      k.resize(ix.def.keyLength, ' ');
      return k;
    }
    case Expr::Type::Num: return ix.production ? EncodeMdxNumber(r.n, c.numDigits) : EncodeDoubleKey(r.n);
    // Day 0 becomes 0.0 without the offset, so it sorts before every positive day; day 1 becomes
    // 1721426.0.
    case Expr::Type::Date: return EncodeDoubleKey(r.day ? double(r.day + 1'721'425) : 0.0);
    default: return Bytes{};
  }
}

bool IndexSet::KeysDiffer(const uint8_t* before, const uint8_t* after, uint32_t recno) const {
  // The optionals are compared whole, so a record that enters or leaves a FOR condition counts as
  // a difference even when its key expression gives the same value.
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (compiled_[i] && KeyOf(i, before, recno) != KeyOf(i, after, recno)) return true;
  return false;
}

namespace {

// The order of two keys of an index of type `type` (numbers and dates by
// value, text by bytes).
// The value of a number or date key.
double KeyNumber(char type, bool production, const Bytes& k) {
  // Only numbers in an .MDX have the separate format; dates in either file and numbers in an .NDX
  // are doubles.
  return type == 'N' && production ? DecodeMdxNumber(k.data()) : DecodeDoubleKey(k.data());
}

int CompareKeys(char type, bool production, const Bytes& a, const Bytes& b) {
  if (type == 'C') {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    // With an equal common part the shorter key comes first: lengths 2 and 3 give -1.
    return c != 0 ? c : int(a.size()) - int(b.size());
  }
  const double x = KeyNumber(type, production, a);
  const double y = KeyNumber(type, production, b);
  return x < y ? -1 : x > y;
}

// The first eight bytes of a key from `at` on, big-endian, zero-padded: keys
// compare as these numbers do as far as they reach.
uint64_t KeyPrefix(const Bytes& k, size_t at) {
  uint64_t p = 0;
  // "AB" gives 0x4142000000000000. A key that really ends in a zero byte gives the same number as
  // one padded here, so equal prefixes do not prove equal keys.
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (at + i < k.size() ? k[at + i] : 0);
  return p;
}

// Sorts `v` (in record order) by its text keys' bytes, equal keys by record
// number: through an order of positions that compares two 8-byte prefixes
// before the bytes, and moves every entry once.
void SortTextKeys(std::vector<KeyEntry>& v) {
  struct Pos {
    uint64_t a, b;
    uint32_t at;
  };
  std::vector<Pos> order(v.size());
  for (size_t k = 0; k < v.size(); ++k) order[k] = {KeyPrefix(v[k].key, 0), KeyPrefix(v[k].key, 8), uint32_t(k)};
  std::sort(order.begin(), order.end(), [&](const Pos& x, const Pos& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    // Reached only when the first 16 bytes, padding included, agree; the full comparison settles
    // longer keys and different lengths.
    const int c = CompareKeys('C', false, v[x.at].key, v[y.at].key);
    return c != 0 ? c < 0 : x.at < y.at;  // positions follow the record numbers
  });
  std::vector<KeyEntry> sorted;
  sorted.reserve(v.size());
  // Empties the entries of `v`, so it must wait until the sort, whose comparison reads them, is
  // done.
  for (const Pos& p : order) sorted.push_back(std::move(v[p.at]));
  v = std::move(sorted);
}

// Sorts `v` (in record order) by the value of its number or date keys,
// each key decoded once: ascending or descending, equal keys by record
// number; with `unique`, the first entry of each value only.
void SortNumberKeys(std::vector<KeyEntry>& v, char type, bool production, bool descending, bool unique) {
  std::vector<std::pair<double, uint32_t>> order(v.size());
  for (size_t k = 0; k < v.size(); ++k) order[k] = {KeyNumber(type, production, v[k].key), uint32_t(k)};
  // Stability keeps equal values in record order. Descending uses its own comparison instead of a
  // reversal, which would turn equal keys round as well: 10, 20, 10 in records 1 to 3 gives
  // records 2, 1, 3.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return descending ? a.first > b.first : a.first < b.first;
  });
  std::vector<KeyEntry> sorted;
  sorted.reserve(v.size());
  for (size_t k = 0; k < order.size(); ++k) {
    // Equal values are adjacent after the sort, so comparing with the previous position is enough.
    // With `unique`, the example above keeps records 2 and 1.
    if (unique && k > 0 && order[k].first == order[k - 1].first) continue;
    sorted.push_back(std::move(v[order[k].second]));
  }
  v = std::move(sorted);
}

}  // namespace

// One walk serves all indexes; an index with a problem gets an empty vector, so positions still
// match.
std::vector<std::vector<KeyEntry>> IndexSet::ComputeEntries(const RecordWalk& walk, size_t expected) const {
  std::vector<std::vector<KeyEntry>> out(indexes_.size());
  for (size_t i = 0; i < out.size(); ++i)
    if (compiled_[i]) out[i].reserve(expected);
  // The walk must deliver ascending record numbers: both sort functions take the position in the
  // vector as the tie-breaker.
  walk([&](uint32_t recno, const uint8_t* rec) {
    for (size_t i = 0; i < indexes_.size(); ++i) {
      if (!compiled_[i]) continue;
      if (auto k = KeyOf(i, rec, recno)) out[i].push_back({std::move(*k), recno});
    }
  });
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const IndexDef& d = indexes_[i].def;
    const bool prod = indexes_[i].production;
    auto& v = out[i];
    if (d.keyType != 'C') {
      SortNumberKeys(v, d.keyType, prod, d.descending, d.unique);
      continue;
    }
    SortTextKeys(v);
    // Must come before the descending sort: the keys are ascending with equal ones by record
    // number, so std::unique keeps the lowest record of each.
    if (d.unique)
      v.erase(std::unique(v.begin(), v.end(),
                          [&](const KeyEntry& a, const KeyEntry& b) { return CompareKeys(d.keyType, prod, a.key, b.key) == 0; }),
              v.end());
    if (d.descending) {
      // Descending: keys from the highest down, equal keys still by record number.
      std::stable_sort(v.begin(), v.end(), [&](const KeyEntry& a, const KeyEntry& b) {
        const int c = CompareKeys(d.keyType, prod, a.key, b.key);
        return c != 0 ? c > 0 : a.recno < b.recno;
      });
    }
  }
  return out;
}

// Removes the touched records' old entries, computes their new ones and merges these in, so the
// untouched entries need no new keys or full sort. Both refusals come before the first change to
// `entries`.
bool IndexSet::UpdateEntries(std::vector<std::vector<KeyEntry>>& entries, const std::vector<uint32_t>& touched,
                             const RecordWalk& walk) const {
  for (const DbfIndex& ix : indexes_)
    if (ix.def.unique) return false;
  if (entries.size() != indexes_.size()) return false;
  std::vector<std::vector<KeyEntry>> added(indexes_.size());
  walk([&](uint32_t recno, const uint8_t* rec) {
    for (size_t i = 0; i < indexes_.size(); ++i)
      if (compiled_[i])
        if (auto k = KeyOf(i, rec, recno)) added[i].push_back({std::move(*k), recno});
  });
  for (size_t i = 0; i < indexes_.size(); ++i) {
    const IndexDef& d = indexes_[i].def;
    const bool prod = indexes_[i].production;
    // Has to give the same order as ComputeEntries, ascending record numbers under descending keys
    // included, or the merge would work on a range that is not sorted by it.
    const auto less = [&](const KeyEntry& a, const KeyEntry& b) {
      const int c = CompareKeys(d.keyType, prod, a.key, b.key);
      return c != 0 ? (d.descending ? c > 0 : c < 0) : a.recno < b.recno;
    };
    std::vector<KeyEntry>& v = entries[i];
    // The binary search needs `touched` sorted. remove_if keeps the rest in order; a record that
    // no longer meets the FOR condition goes here and has nothing added back.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const KeyEntry& e) { return std::binary_search(touched.begin(), touched.end(), e.recno); }),
            v.end());
    std::sort(added[i].begin(), added[i].end(), less);
    const size_t mid = v.size();
    v.insert(v.end(), std::make_move_iterator(added[i].begin()), std::make_move_iterator(added[i].end()));
    // Merges two sorted runs: with three entries left and two added, [0,3) and [3,5).
    std::inplace_merge(v.begin(), v.begin() + long(mid), v.end(), less);
  }
  return true;
}

std::vector<KeyEntry> IndexSet::StoredEntries(size_t i) const {
  const DbfIndex& ix = indexes_[i];
  const File f(ix.file, File::Mode::ReadOnly);
  if (ix.production) {
    size_t tag = 0;
    // Counts the production indexes before `i`, which gives the tag's position within the .MDX.
    for (size_t k = 0; k < i; ++k) tag += indexes_[k].production ? 1 : 0;
    return ReadMdxTag(f, *mdx_, mdx_->tags[tag]);
  }
  for (const auto& [path, n] : ndx_)
    if (path == ix.file) return ReadNdxKeys(f, n);
  return {};
}

std::vector<std::pair<std::string, Bytes>> IndexSet::Images(const std::vector<std::vector<KeyEntry>>& entries) const {
  std::vector<std::pair<std::string, Bytes>> out;
  if (mdx_) {
    const bool allTags = std::all_of(indexes_.begin(), indexes_.end(), [](const DbfIndex& ix) { return ix.production; });
    // BuildMdx takes one vector per tag. Without .NDX files `entries` has just that shape;
    // otherwise the tags' vectors are picked out and copied.
    if (allTags) {
      out.emplace_back(mdxPath_, BuildMdx(*mdx_, entries));  // no copy of the entries
    } else {
      std::vector<std::vector<KeyEntry>> tags;
      for (size_t i = 0; i < indexes_.size(); ++i)
        if (indexes_[i].production) tags.push_back(entries[i]);
      out.emplace_back(mdxPath_, BuildMdx(*mdx_, tags));
    }
  }
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i].production) continue;
    for (const auto& [path, n] : ndx_)
      if (path == indexes_[i].file) out.emplace_back(path, BuildNdx(n, entries[i]));
  }
  return out;
}

}  // namespace kwt::dbase
