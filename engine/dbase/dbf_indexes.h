// The indexes of one dBase table: the tags of its production .MDX (when
// header byte 28 says it has one) and the single .NDX files named when it
// is opened. For each: its definition, whether we can compute its keys
// (the key and FOR expressions parse, character keys are in byte order
// under the table's driver), and the keys themselves, in index order, as
// the files are to hold them: equal keys by record number, a unique index
// with the first record of each key only, a FOR condition's records only,
// deleted records included.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/dbase_expr.h"
#include "engine/dbase/dbf_header.h"
#include "engine/dbase/index_tree.h"
#include "engine/dbase/mdx_file.h"
#include "engine/dbase/ndx_file.h"

namespace kwt::dbase {

struct DbfIndex {
  std::string file;    // the .MDX or .NDX
  bool production = false;
  IndexDef def;
  std::string problem;  // German: why we cannot compute its keys (empty: we can)
};

// A source of records: calls `each(recno, bytes)` for records 1..n in order.
using RecordWalk = std::function<void(const std::function<void(uint32_t, const uint8_t*)>& each)>;

class IndexSet {
 public:
  // Reads the definitions from the files. A production flag without its
  // .MDX, an .MDX or .NDX that cannot be read: `FileProblems()` says so.
  IndexSet(const DbfHeader& h, const std::string& dbfPath, const std::vector<std::string>& ndxPaths, int codepage);
  // A set with the given new definitions (a new table, an index rebuilt
  // from definitions the caller brings).
  IndexSet(const DbfHeader& h, const std::string& mdxPath, const std::vector<IndexDef>& tags, int codepage);
  IndexSet(IndexSet&&) noexcept;
  ~IndexSet();

  const std::vector<DbfIndex>& Indexes() const { return indexes_; }
  bool Empty() const { return indexes_.empty(); }
  const std::string& MdxPath() const { return mdxPath_; }
  // The production .MDX that header byte 28 calls for is not there.
  bool MdxMissing() const { return mdxMissing_; }
  // Files that could not be read as what they are (German, one per file).
  const std::vector<std::string>& FileProblems() const { return fileProblems_; }
  // Why the indexes cannot be kept up to date by writes (the first problem
  // of a file or an index), empty when they can.
  std::string WriteProblem() const;

  // The key of record `rec` in index `i` (nothing when its FOR condition
  // leaves the record out).
  std::optional<Bytes> KeyOf(size_t i, const uint8_t* rec, uint32_t recno) const;
  // Whether any index would hold other keys for `after` than for `before`.
  bool KeysDiffer(const uint8_t* before, const uint8_t* after, uint32_t recno) const;

  // The entries of every index, computed from the records (`expected`: how
  // many records the walk gives, room made for them at once).
  std::vector<std::vector<KeyEntry>> ComputeEntries(const RecordWalk& walk, size_t expected = 0) const;
  // Brings `entries` (the entries of the records as they were) up to date
  // for the records numbered in `touched` (sorted; changed or appended),
  // which `walk` gives as they are now. False, leaving `entries` as they
  // were, when a unique index makes that impossible (which record of a key
  // comes first may change): the caller computes them anew.
  bool UpdateEntries(std::vector<std::vector<KeyEntry>>& entries, const std::vector<uint32_t>& touched,
                     const RecordWalk& walk) const;
  // The entries of index `i` as its file holds them (kCorruptIndex when
  // its tree is damaged).
  std::vector<KeyEntry> StoredEntries(size_t i) const;

  // New images of the index files from `entries`: (path, bytes) per file.
  std::vector<std::pair<std::string, Bytes>> Images(const std::vector<std::vector<KeyEntry>>& entries) const;

 private:
  struct Compiled;
  void Compile(int codepage, const DbfHeader& h);

  std::vector<DbfIndex> indexes_;
  std::vector<std::unique_ptr<Compiled>> compiled_;  // per index, null when it has a problem
  std::string mdxPath_;
  std::optional<MdxFile> mdx_;
  std::vector<std::pair<std::string, NdxFile>> ndx_;
  bool mdxMissing_ = false;
  std::vector<std::string> fileProblems_;
  uint8_t ldid_ = 0;
};

// The production index's path beside the table (an existing .MDX of the
// table's stem in any letter case, else the stem + ".MDX" in the letter
// case of the table's extension).
std::string ProductionIndexPath(const std::string& dbfPath);

}  // namespace kwt::dbase
