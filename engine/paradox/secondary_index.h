// Secondary indexes of a table: the definition an X file carries, the names
// of its files, building the X file (a sorted copy of the key data, laid out
// like a table) and its Y file (a B-tree over the X file's blocks, laid out
// like a .PX) from the current records, checking existing files against the
// data, and the order of an index for a cursor.
//
// X record layouts:
//  * maintained (X file types 5 and 8, keyed tables only): the secondary
//    fields, the table's primary-key fields, `Blk Num` (S) = the data block
//    that held the record when the entry was written. Key = all but Blk Num.
//    Blk Num is only a hint: other software leaves it stale when blocks split.
//  * non-maintained (types 3 and 6): the secondary fields, `Tup No` (I,
//    1-based table position), `Blk Num` (S), `Tup Offset` (S, index in the
//    block times the record size). Key = secondary fields + Tup No + Blk Num.
// Case-insensitive indexes store their Alpha values upper-cased. Entries are
// in ascending order of the key under the table's collator, descending
// fields reversed.
//
// Files: a single-field, case-sensitive index named after its field is
// .Xnn/.Ynn (nn = field number, two hex digits); every other index is
// .XGn/.YGn and stores its name in the X header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kwt {

class Table;
struct TableHeader;

struct SecondaryIndexDef {
  std::string name;                 // UTF-8; .Xnn indexes carry their field's name
  std::vector<int> fields;          // 0-based field indexes of the table
  std::vector<bool> descending;     // per field; empty = all ascending
  bool caseInsensitive = false;
  bool unique = false;
  bool maintained = true;

  bool Descending(size_t i) const { return i < descending.size() && descending[i]; }
};

// The definition stored in the X file at `xPath` of table `t` (header only).
// `descending` gets one entry per field. Raises kCorruptIndex with a German
// detail when the header does not fit the table.
SecondaryIndexDef ReadSecondaryIndexDef(const Table& t, const std::string& xPath);

// Whether `def` gets an .Xnn file: one field, case-sensitive, named after the
// field (letter case aside) or unnamed.
bool NamedAfterField(const Table& t, const SecondaryIndexDef& def);

// The X and Y paths `def` gets beside `t`: .Xnn/.Ynn, or .XGn/.YGn with the
// lowest n (0-9, then A-Z) for which neither file exists yet. Existing files
// are matched in any letter case; new names follow the case of the .DB's
// extension. Raises kInvalidParam when all numbers are taken.
struct IndexPaths {
  std::string x, y;
};
IndexPaths SecondaryIndexPaths(const Table& t, const SecondaryIndexDef& def);

// Whether `path` names the X file of a secondary index (.Xnn or .XGn, any
// letter case); its Y file goes with it.
bool IsXFile(const std::string& path);

// The Y file that belongs to the X file `xPath` (an existing one in any
// letter case, else the name with the X changed to Y).
std::string YPathFor(const std::string& xPath);

// Builds the X and Y images for `def` over the current records of `t`
// (unsynced changes included; flush first so that the block numbers are
// those of the file). Level, block size, sort order and code page are the
// table's; the extension of `xPath` (.Xnn or .XGn) decides the file type, a
// path of another name the naming rule above. Raises kInvalidParam for a
// definition the table or the file name cannot carry, kKeyViol when a unique
// index meets a value twice, kUnknownSortOrder when an Alpha key needs a
// collation the engine lacks.
struct IndexImages {
  std::string xPath, yPath;
  Bytes x, y;
};
IndexImages BuildSecondaryIndex(Table& t, const SecondaryIndexDef& def, const std::string& xPath,
                                const std::string& yPath);

// The entries of one index gathered while a new file of the table is
// written in chain order (pack): Add gets the records of each block as they
// go out, with the number the block has in the new file. Built from them,
// the images are those BuildSecondaryIndex makes from the written file,
// without reading it again. `records` = how many records the file gets.
// Raises as BuildSecondaryIndex does, kCorruptData when the count of
// records added differs.
class SecondaryEntryCollector {
 public:
  SecondaryEntryCollector(const Table& t, const SecondaryIndexDef& def, uint32_t records);
  ~SecondaryEntryCollector();
  SecondaryEntryCollector(const SecondaryEntryCollector&) = delete;
  SecondaryEntryCollector& operator=(const SecondaryEntryCollector&) = delete;

  // `count` records of the table's record size side by side at `recs`, the
  // first of them at place `first` (0-based) of block `blockNo`.
  void Add(const uint8_t* recs, int count, uint16_t blockNo, int first);

 private:
  struct State;
  friend IndexImages BuildSecondaryIndex(const Table&, const TableHeader&, SecondaryEntryCollector&&,
                                         const std::string&, const std::string&);
  std::unique_ptr<State> s_;
};

// The images from the gathered `entries` of table `t` (whose definition and
// code page they follow) for the new file whose header is `written`.
IndexImages BuildSecondaryIndex(const Table& t, const TableHeader& written, SecondaryEntryCollector&& entries,
                                const std::string& xPath, const std::string& yPath);

// Writes both images, each through a temporary file and rename, X first:
// for the files of a table being built, which nobody reads yet.
void WriteSecondaryIndex(const IndexImages& images);
// The same for the open table `t`: within its current batch (one is begun
// when none runs; Table::Flush ends it).
void WriteSecondaryIndex(Table& t, const IndexImages& images);

// Rebuilds the secondary indexes of `t` from its records, with the
// definitions read from the existing X files: all of them, or only the
// maintained ones (those that follow every change; the others are brought
// up to date when they are used). `progress` gets rising percentages up to
// 100. The indexes land with the table's current batch, which ends here
// unless the table is syncing.
enum class SecondaryKinds { All, MaintainedOnly, NonMaintainedOnly };
void RebuildSecondaryIndexes(Table& t, const std::function<void(int)>& progress,
                             SecondaryKinds kinds = SecondaryKinds::All);

// Brings the index of the X file `xPath` up to date when it does not agree
// with the records (a non-maintained index after changes); nothing happens
// to a read-only table. Returns whether the files were written.
bool RefreshSecondaryIndex(Table& t, const std::string& xPath);

// Regenerates the index of the X file `xPath` in memory and compares it with
// the files: the X entries in chain order, then the Y file's lowest level
// against the X file's blocks (block numbers, counts, first keys). Blk Num of
// maintained indexes is compared only when `compareBlockHints`. Returns the
// first difference as a German sentence, empty when the files agree.
// Problems of the table itself (unreadable records, unknown collation) raise.
std::string VerifySecondaryIndex(Table& t, const std::string& xPath, bool compareBlockHints);

// The same check without regenerating the index, for large tables: one
// walk over the records and one over the X file, with little memory. The X
// entries must ascend in the index's order, be as many as the records, and
// hold, taken together, exactly the entries the records give (compared by
// sums of two 64-bit hashes of each entry's bytes, so that their order does
// not matter); the Y file is compared as above. Where they differ, the
// difference is told as VerifySecondaryIndex tells it.
std::string VerifySecondaryIndexStreaming(Table& t, const std::string& xPath, bool compareBlockHints);

// The table positions (0-based) of the records whose values of the index
// `def` an earlier record (in table order) has already: what keeps a unique
// index from being built.
std::vector<uint32_t> RepeatedIndexValues(Table& t, const SecondaryIndexDef& def);

// The table positions (0-based) in the order of the index `def`: the current
// records sorted by the index key in memory (4 bytes per record plus the key
// bytes); equal keys keep table order.
std::vector<uint32_t> IndexOrder(Table& t, const SecondaryIndexDef& def);

}  // namespace kwt
