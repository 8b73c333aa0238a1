// Secondary indexes: every real X/XG file rebuilt from its table's data and
// compared entry by entry, indexes of every kind built on tables of our own
// and read back, the check of index files against the data, and the order
// a cursor gets from an index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/secondary_index_info.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "tests/engine/table_check.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An X file read straight from its bytes: header and records in chain order,
// with the chain's block numbers and counts.
struct XImage {
  TableHeader h;
  std::vector<int> blocks, counts;
  std::vector<std::string> records;
};

XImage ParseX(const std::string& bytes, const std::string& what) {
  XImage x;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  x.h = DecodeHeader(std::span<const uint8_t>(data, std::min<size_t>(bytes.size(), 0x10000)), bytes.size(), what);
  const int rs = x.h.recordSize;
  std::set<int> seen;
  for (int no = x.h.firstBlock; no != 0;) {
    const uint64_t off = x.h.BlockOffset(uint16_t(no));
    if (!seen.insert(no).second || off + 6 > bytes.size()) {
      ADD_FAILURE() << what << ": Kette kaputt bei " << no;
      break;
    }
    const BlockHeader bh = BlockHeader::Decode(data + off);
    const int n = bh.RecordCount(rs);
    if (off + 6 + uint64_t(n) * uint64_t(rs) > bytes.size()) {
      ADD_FAILURE() << what << ": Block " << no << " zu kurz";
      break;
    }
    x.blocks.push_back(no);
    x.counts.push_back(n);
    for (int i = 0; i < n; ++i) x.records.push_back(bytes.substr(size_t(off) + 6 + size_t(i) * size_t(rs), size_t(rs)));
    no = bh.next;
  }
  return x;
}

XImage ParseX(const Bytes& b, const std::string& what) { return ParseX(std::string(b.begin(), b.end()), what); }

// Key width of an X file: its leading key fields.
int KeyWidth(const TableHeader& h) {
  int w = 0;
  for (int i = 0; i < h.primaryKeyFields; ++i) w += h.fields[size_t(i)].width;
  return w;
}

// The Y file lists the X file's non-empty blocks in chain order, with their
// counts and first keys.
void ExpectTreeMatches(const std::string& yPath, const XImage& x) {
  SCOPED_TRACE(yPath);
  const std::vector<IndexEntry> leaves = ReadIndexLeaves(yPath);
  const int kw = KeyWidth(x.h);
  size_t leaf = 0, rec = 0;
  for (size_t b = 0; b < x.blocks.size(); ++b) {
    if (x.counts[b] == 0) continue;
    ASSERT_LT(leaf, leaves.size());
    EXPECT_EQ(leaves[leaf].child, x.blocks[b]) << "Verweis " << leaf;
    EXPECT_EQ(leaves[leaf].count, x.counts[b]) << "Verweis " << leaf;
    EXPECT_EQ(leaves[leaf].key, x.records[rec].substr(0, size_t(kw))) << "Verweis " << leaf;
    ++leaf;
    rec += size_t(x.counts[b]);
  }
  EXPECT_EQ(leaf, leaves.size());
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = test::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

TableHeader HeaderOf(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return DecodeHeader(std::span<const uint8_t>(b.data(), std::min<size_t>(b.size(), 0x10000)), b.size(), path);
}

// A definition: name, fields, descending flags, options.
SecondaryIndexDef Def(std::string name, std::vector<int> fields, std::vector<bool> desc = {}, bool caseIns = false,
                      bool unique = false, bool maintained = true) {
  SecondaryIndexDef d;
  d.name = std::move(name);
  d.fields = std::move(fields);
  d.descending = std::move(desc);
  d.caseInsensitive = caseIns;
  d.unique = unique;
  d.maintained = maintained;
  return d;
}

SecondaryIndexDef Normalized(SecondaryIndexDef d) {
  d.descending.resize(d.fields.size(), false);
  return d;
}

void ExpectSameDef(const SecondaryIndexDef& a0, const SecondaryIndexDef& b0) {
  const SecondaryIndexDef a = Normalized(a0), b = Normalized(b0);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.fields, b.fields);
  EXPECT_EQ(a.descending, b.descending);
  EXPECT_EQ(a.caseInsensitive, b.caseInsensitive);
  EXPECT_EQ(a.unique, b.unique);
  EXPECT_EQ(a.maintained, b.maintained);
}

// ===================================================== the real files

// Non-maintained indexes that other software left out of date.
const std::set<std::string> kStale = {"typsammlung.x0c", "case.x01"};
// Tables whose maintained indexes keep stale block hints.
const std::set<std::string> kStaleHints = {"bdesdd", "player", "single", "zakazky"};

// Every X/XG file of the real tables, rebuilt from its table's current data,
// has the same entries in the same order as the file (Blk Num aside where
// the file's hints are stale), the same definition in its header, and a Y
// file that describes its blocks. The two stale non-maintained indexes are
// reported as differing; rewritten with our images, every index agrees with
// the data, reads back with the same definition, and keeps its file names.
TEST(SecondaryIndexRealFiles, RebuiltIndexesEqualTheStoredOnes) {
  const fs::path root = test::FixturesRoot();
  if (!fs::exists(root)) GTEST_SKIP() << "no fixtures at " << root;
  int files = 0, consistent = 0, stale = 0, hintsCompared = 0, entries = 0;
  for (const fs::path& rel : test::AllFixtureTables()) {
    const TableFamily fam = FindFamily((root / rel).string());
    if (std::none_of(fam.secondary.begin(), fam.secondary.end(), IsXFile)) continue;
    SCOPED_TRACE(rel.string());
    test::TempDir dir;
    const fs::path db = test::CopyTable(rel, dir.path());
    Table t(db.string(), OpenMode::Shared);
    const std::vector<SecondaryIndexInfo> infoBefore = ReadSecondaryIndexes(t);
    std::vector<IndexImages> images;
    for (const std::string& xPath : t.SecondaryIndexFiles()) {
      if (!IsXFile(xPath)) continue;
      SCOPED_TRACE(FilePart(xPath));
      ++files;
      const std::string key = Lower(FilePart(xPath));
      const bool isStale = kStale.count(key) > 0;
      const bool staleHints = kStaleHints.count(Lower(db.stem().string())) > 0;
      const SecondaryIndexDef def = ReadSecondaryIndexDef(t, xPath);
      const std::string yPath = YPathFor(xPath);
      ASSERT_TRUE(fs::exists(yPath));

      // The check of the files against the data.
      const std::string verdict = VerifySecondaryIndex(t, xPath, !staleHints);
      if (isStale) {
        EXPECT_NE(verdict, "");
        ++stale;
      } else {
        EXPECT_EQ(verdict, "");
        ++consistent;
      }
      if (staleHints && def.maintained) {
        const std::string hints = VerifySecondaryIndex(t, xPath, true);
        EXPECT_NE(hints.find("Blk Num"), std::string::npos) << hints;
      }

      // Our images against the file, entry by entry.
      IndexImages im = BuildSecondaryIndex(t, def, xPath, yPath);
      const XImage real = ParseX(test::ReadFile(xPath), xPath);
      const XImage ours = ParseX(im.x, "neu " + xPath);
      EXPECT_EQ(int(real.h.fileType), int(ours.h.fileType));
      EXPECT_EQ(real.h.maxTableSize, ours.h.maxTableSize);
      EXPECT_EQ(real.h.fileVersionId, ours.h.fileVersionId);
      EXPECT_EQ(real.h.indexFieldNumber, ours.h.indexFieldNumber);
      EXPECT_EQ(real.h.primaryKeyFields, ours.h.primaryKeyFields);
      EXPECT_EQ(real.h.optionBits, ours.h.optionBits);
      EXPECT_EQ(real.h.indexChangeCount, ours.h.indexChangeCount);
      EXPECT_EQ(real.h.sortOrder, ours.h.sortOrder);
      EXPECT_EQ(real.h.sortOrderName, ours.h.sortOrderName);
      EXPECT_EQ(real.h.codePage, ours.h.codePage);
      EXPECT_EQ(real.h.indexName, ours.h.indexName);
      EXPECT_EQ(real.h.fieldNumbers, ours.h.fieldNumbers);
      EXPECT_EQ(real.h.hiFieldId, ours.h.hiFieldId);
      EXPECT_EQ(real.h.realHeaderSize, ours.h.realHeaderSize);
      ASSERT_EQ(real.h.fields.size(), ours.h.fields.size());
      for (size_t i = 0; i < real.h.fields.size(); ++i) {
        EXPECT_EQ(real.h.fields[i].name, ours.h.fields[i].name) << "Feld " << i;
        EXPECT_EQ(int(real.h.fields[i].type), int(ours.h.fields[i].type)) << "Feld " << i;
        EXPECT_EQ(real.h.fields[i].size, ours.h.fields[i].size) << "Feld " << i;
      }
      if (!isStale) {
        // The table's 0x2E is copied; one sample (fk4) differs by one.
        if (key != "fk4.xg0") {
          EXPECT_EQ(real.h.changeCount2, ours.h.changeCount2);
        }
        ASSERT_EQ(real.records.size(), ours.records.size());
        const bool maskHints = staleHints && def.maintained;
        const int blkNum = real.h.recordSize - 2;
        for (size_t i = 0; i < real.records.size(); ++i) {
          std::string a = real.records[i], b = ours.records[i];
          if (maskHints) {
            a.resize(size_t(blkNum));
            b.resize(size_t(blkNum));
          }
          EXPECT_EQ(a, b) << "Eintrag " << i;
          if (a != b) break;
        }
        if (!maskHints && def.maintained) ++hintsCompared;
        entries += int(real.records.size());
      }
      ExpectTreeMatches(yPath, real);
      images.push_back(std::move(im));
    }

    // Rewritten with our images: every index agrees with the data.
    for (const IndexImages& im : images) WriteSecondaryIndex(im);
    for (const IndexImages& im : images) {
      SCOPED_TRACE("neu " + FilePart(im.xPath));
      EXPECT_EQ(VerifySecondaryIndex(t, im.xPath, true), "");
      ExpectTreeMatches(im.yPath, ParseX(test::ReadFile(im.xPath), im.xPath));
      const TableHeader y = HeaderOf(im.yPath);
      const TableHeader x = HeaderOf(im.xPath);
      EXPECT_EQ(y.numFields, x.primaryKeyFields);
      EXPECT_EQ(y.indexChangeCount, x.changeCount1);
    }
    const std::vector<SecondaryIndexInfo> infoAfter = ReadSecondaryIndexes(t);
    ASSERT_EQ(infoBefore.size(), infoAfter.size());
    for (size_t i = 0; i < infoBefore.size(); ++i) {
      EXPECT_EQ(infoBefore[i].file, infoAfter[i].file);
      EXPECT_EQ(infoBefore[i].name, infoAfter[i].name);
      EXPECT_EQ(infoBefore[i].fields, infoAfter[i].fields);
      EXPECT_EQ(infoBefore[i].options, infoAfter[i].options);
      EXPECT_EQ(infoBefore[i].descFields, infoAfter[i].descFields);
    }
  }
  EXPECT_EQ(files, 40);
  EXPECT_EQ(consistent, 38);
  EXPECT_EQ(stale, 2);
  EXPECT_GE(hintsCompared, 20);
  EXPECT_GT(entries, 7500);
}

// ===================================================== tables of our own

struct Person {
  int nr;
  std::string name;  // UTF-8
  std::string ort;
  double betrag;
  std::string kennung;
  int tag;
};

const std::vector<std::string> kNames = {"Meier", "meier", "MEIER", "Müller", "Mueller", "müller", "Ölberg",
                                         "Zander", "abel", "Abel", "Straße", "Strasse", "", "Ärger", "zz"};
const std::vector<std::string> kOrte = {"Köln", "Bonn", "Aachen", "", "bonn", "Düren", "Essen"};

std::vector<Person> People(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Person> out;
  for (int i = 0; i < n; ++i) {
    Person p;
    p.nr = i * 7 + 3;
    p.name = kNames[rng() % kNames.size()];
    p.ort = kOrte[rng() % kOrte.size()];
    p.betrag = double(int(rng() % 2001) - 1000) / 4.0;
    p.kennung = "K" + std::to_string(100000 + i * 13);
    p.tag = 700000 + int(rng() % 400);
    out.push_back(p);
  }
  return out;
}

// Nr (key), Name, Ort, Betrag, Kennung, Tag.
void MakePeople(const std::string& db, const std::vector<Person>& people, bool keyed, const char* sortName,
                int level) {
  NewTable newTable;
  newTable.fields = {{"Nr", PxType::Long, 0},     {"Name", PxType::Alpha, 20},   {"Ort", PxType::Alpha, 15},
                 {"Betrag", PxType::Number, 0}, {"Kennung", PxType::Alpha, 10}, {"Tag", PxType::Date, 0}};
  newTable.keyFields = keyed ? 1 : 0;
  newTable.sortName = sortName;
  newTable.level = level;
  CreateTableFiles(db, newTable);
  Table t(db, OpenMode::Exclusive);
  const auto& cp = t.Cp();
  std::vector<uint8_t> rec(t.Header().recordSize);
  for (const Person& p : people) {
    std::fill(rec.begin(), rec.end(), 0);
    const auto& f = t.Fields();
    EncodeField(f[0], Value::Int(p.nr), rec.data());
    EncodeField(f[1], p.name.empty() ? Value::Null() : Value::Text(cp.FromUtf8(p.name)), rec.data());
    EncodeField(f[2], p.ort.empty() ? Value::Null() : Value::Text(cp.FromUtf8(p.ort)), rec.data());
    EncodeField(f[3], Value::Float(p.betrag), rec.data());
    EncodeField(f[4], Value::Text(p.kennung), rec.data());
    EncodeField(f[5], Value::Date(p.tag), rec.data());
    t.Insert(rec.data());
  }
  t.Close();
}

struct KindCase {
  SecondaryIndexDef def;
  const char* ext;  // expected extension of the X file
  FileType type;
  uint8_t options;
};

// Indexes of every kind on a level-7 keyed table: file names, header
// fields, entries and tree read back; the definitions round-trip through
// ReadSecondaryIndexDef and ReadSecondaryIndexes.
TEST(SecondaryIndexBuild, EveryKindReadsBack) {
  test::TempDir dir;
  const std::string db = (dir / "LEUTE.DB").string();
  const std::vector<Person> people = People(5000, 1);
  MakePeople(db, people, true, "DBWINUS0", 7);

  SecondaryIndexDef single = Def("Ort", {2});
  SecondaryIndexDef composite = Def("OrtName", {2, 1});
  SecondaryIndexDef caseIns = Def("NameGross", {1}, {}, true);
  SecondaryIndexDef desc = Def("BetragAb", {3}, {true});
  SecondaryIndexDef mixed = Def("OrtNameAb", {2, 1}, {false, true});
  SecondaryIndexDef unique = Def("Kennung", {4}, {}, false, true);
  SecondaryIndexDef plain = Def("Tag", {5}, {}, false, false, false);
  SecondaryIndexDef plainComposite = Def("NameTag", {1, 5}, {}, true, false, false);
  const std::vector<KindCase> cases = {
      {single, "X03", FileType::XMaintained, 0},
      {composite, "XG0", FileType::XgMaintained, 0},
      {caseIns, "XG1", FileType::XgMaintained, xopt::kCaseInsensitive},
      {desc, "XG2", FileType::XgMaintained, xopt::kDescending},
      {mixed, "XG3", FileType::XgMaintained, 0},
      {unique, "X05", FileType::XMaintained, xopt::kUnique},
      {plain, "X06", FileType::XNonMaintained, 0},
      {plainComposite, "XG4", FileType::XgNonMaintained, xopt::kCaseInsensitive},
  };
  {
    Table t(db, OpenMode::Exclusive);
    for (const KindCase& c : cases) {
      SCOPED_TRACE(c.def.name);
      const IndexPaths paths = SecondaryIndexPaths(t, c.def);
      EXPECT_EQ(FilePart(paths.x), std::string("LEUTE.") + c.ext);
      std::string yExt = c.ext;
      yExt[0] = 'Y';
      EXPECT_EQ(FilePart(paths.y), "LEUTE." + yExt);
      WriteSecondaryIndex(BuildSecondaryIndex(t, c.def, paths.x, paths.y));
    }
    // A unique index over a field with repeated values is refused.
    const SecondaryIndexDef dupName = Def("NameEindeutig", {1}, {}, false, true);
    try {
      BuildSecondaryIndex(t, dupName, (dir / "LEUTE.XG9").string(), (dir / "LEUTE.YG9").string());
      ADD_FAILURE() << "keine Schlüsselverletzung";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kKeyViol);
      EXPECT_NE(std::string(e.what()).find("NameEindeutig"), std::string::npos) << e.what();
    }
  }

  Table t(db, OpenMode::Shared);
  const TableHeader dbh = t.Header();
  const std::vector<SecondaryIndexInfo> infos = ReadSecondaryIndexes(t);
  ASSERT_EQ(infos.size(), cases.size());
  std::map<std::string, SecondaryIndexInfo> byName;
  for (const SecondaryIndexInfo& i : infos) byName[i.name] = i;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.def.name);
    const std::string xPath = (dir / (std::string("LEUTE.") + c.ext)).string();
    std::string yExt = c.ext;
    yExt[0] = 'Y';
    const std::string yPath = (dir / ("LEUTE." + yExt)).string();
    const TableHeader x = HeaderOf(xPath);
    EXPECT_EQ(x.fileType, c.type);
    EXPECT_EQ(x.optionBits, c.options);
    EXPECT_EQ(x.indexFieldNumber, c.def.fields.front() + 1);
    EXPECT_EQ(x.indexChangeCount, 0xFF);
    EXPECT_EQ(x.changeCount2, dbh.changeCount2);
    EXPECT_EQ(x.sortOrderName, "DBWINUS0");
    EXPECT_EQ(x.codePage, 1252);
    EXPECT_EQ(x.numRecords, people.size());
    const size_t nsec = c.def.fields.size();
    EXPECT_EQ(size_t(x.primaryKeyFields), nsec + (c.def.maintained ? 1 : 2));
    for (size_t i = 0; i < nsec; ++i)
      EXPECT_EQ(uint16_t(x.fieldNumbers[i]), (c.def.fields[i] + 1) | (c.def.Descending(i) ? 0x8000 : 0));
    EXPECT_EQ(x.fields.back().name, c.def.maintained ? "Blk Num" : "Tup Offset");
    EXPECT_EQ(x.indexName, c.type == FileType::XgMaintained || c.type == FileType::XgNonMaintained ? c.def.name : "");
    const TableHeader y = HeaderOf(yPath);
    EXPECT_EQ(y.fileType, c.type == FileType::XMaintained || c.type == FileType::XNonMaintained ? FileType::YIndex
                                                                                               : FileType::YgIndex);
    EXPECT_EQ(y.numFields, x.primaryKeyFields);
    if (c.def.fields.size() > 1) {
      EXPECT_GE(y.numIndexLevels, 2) << "mehr Blöcke als ein Indexblock fasst";
    }
    ExpectTreeMatches(yPath, ParseX(test::ReadFile(xPath), xPath));
    EXPECT_EQ(VerifySecondaryIndex(t, xPath, true), "");

    ExpectSameDef(ReadSecondaryIndexDef(t, xPath), c.def);
    ASSERT_TRUE(byName.count(c.def.name)) << "nicht gelesen";
    const SecondaryIndexInfo& info = byName[c.def.name];
    std::string fields;
    for (int f : c.def.fields) fields += (fields.empty() ? "" : ";") + t.Fields()[size_t(f)].name;
    EXPECT_EQ(info.fields, fields);
    unsigned options = 0;
    if (c.options & xopt::kDescending) options |= ixDescending;
    if (c.def.caseInsensitive) options |= ixCaseInsensitive;
    if (c.def.unique) options |= ixUnique;
    if (!c.def.maintained) options |= ixNonMaintained;
    EXPECT_EQ(info.options, options);
    EXPECT_EQ(info.descFields, c.def.name == "OrtNameAb" ? "Name" : "");
  }

  // The case-insensitive index holds the names upper-cased.
  std::set<std::string> stored;
  for (const std::string& r : ParseX(test::ReadFile((dir / "LEUTE.XG1").string()), "XG1").records)
    stored.insert(t.Cp().ToUtf8(r.substr(0, r.find('\0'))));
  EXPECT_EQ(stored, (std::set<std::string>{"", "ABEL", "MEIER", "MUELLER", "MÜLLER", "STRASSE", "STRAßE",
                                           "ZANDER", "ZZ", "ÄRGER", "ÖLBERG"}));
}

// A table without records gives X files without blocks and empty trees; an
// unkeyed table takes only non-maintained indexes; descending needs level 7,
// names of composite indexes are mandatory, BLOB fields cannot be indexed.
TEST(SecondaryIndexBuild, EmptyTablesAndRefusals) {
  test::TempDir dir;
  const std::string keyed = (dir / "LEER.DB").string();
  MakePeople(keyed, {}, true, "DBWINUS0", 5);
  {
    Table t(keyed, OpenMode::Exclusive);
    const SecondaryIndexDef def = Def("OrtName", {2, 1});
    const IndexPaths p = SecondaryIndexPaths(t, def);
    WriteSecondaryIndex(BuildSecondaryIndex(t, def, p.x, p.y));
    const TableHeader x = HeaderOf(p.x), y = HeaderOf(p.y);
    EXPECT_EQ(x.numRecords, 0u);
    EXPECT_EQ(x.fileBlocks, 0);
    EXPECT_EQ(x.firstBlock, 0);
    EXPECT_EQ(y.numIndexLevels, 0);
    EXPECT_EQ(y.indexRoot, 1);
    EXPECT_TRUE(ReadIndexLeaves(p.y).empty());
    EXPECT_EQ(VerifySecondaryIndex(t, p.x, true), "");
    // The next composite index takes the next number.
    EXPECT_EQ(FilePart(SecondaryIndexPaths(t, Def("Zweiter", {1, 2})).x), "LEER.XG1");

    struct Refusal {
      SecondaryIndexDef def;
      const char* words;
    };
    const std::vector<Refusal> refusals = {
        {Def("Ab", {3}, {true}), "Tabellenstufe 7"},
        {Def("", {1, 2}), "Namen"},
        {Def("X", {}), "keine Felder"},
        {Def("X", {9}), "Feldnummer 10"},
        {Def("X", {1, 1}), "mehrfach"},
        {Def("X", {1, 2}, {true}), "absteigenden Felder"},
    };
    // An .Xnn name only for the single-field index named after field nn.
    for (const SecondaryIndexDef& d : {Def("OrtName", {2, 1}), Def("Ort", {1}), Def("Gross", {2}, {}, true)})
      EXPECT_NE(test::MessageOf([&] { BuildSecondaryIndex(t, d, (dir / "LEER.X03").string(), p.y); })
                    .find("Dateiname LEER.X03"),
                std::string::npos)
          << d.name;
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.words);
      try {
        BuildSecondaryIndex(t, r.def, (dir / "LEER.XGZ").string(), (dir / "LEER.YGZ").string());
        ADD_FAILURE() << "nicht abgelehnt";
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.Code(), dbierr::kInvalidParam);
        EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
      }
    }
  }

  // Level 3 headers have no field-number array and no index name: only
  // single-field indexes named after their field.
  const std::string old3 = (dir / "ALT.DB").string();
  {
    NewTable newTable;
    newTable.fields = {{"Nr", PxType::Short, 0}, {"Ort", PxType::Alpha, 12}};
    newTable.keyFields = 1;
    newTable.level = 3;
    newTable.sortName = "ascii";
    CreateTableFiles(old3, newTable);
    Table t(old3, OpenMode::Exclusive);
    ASSERT_EQ(t.Header().Level(), 3);
    std::vector<uint8_t> rec(t.Header().recordSize, 0);
    for (int i = 0; i < 150; ++i) {
      EncodeField(t.Fields()[0], Value::Int(i), rec.data());
      EncodeField(t.Fields()[1], Value::Text("Ort " + std::to_string(i % 9)), rec.data());
      t.Insert(rec.data());
    }
    t.Flush();
    const SecondaryIndexDef ort = Def("Ort", {1});
    const IndexPaths p = SecondaryIndexPaths(t, ort);
    EXPECT_EQ(FilePart(p.x), "ALT.X02");
    WriteSecondaryIndex(BuildSecondaryIndex(t, ort, p.x, p.y));
    EXPECT_EQ(VerifySecondaryIndex(t, p.x, true), "");
    ExpectSameDef(ReadSecondaryIndexDef(t, p.x), ort);
    EXPECT_FALSE(HeaderOf(p.x).extended);
    const SecondaryIndexDef composite = Def("OrtNr", {1, 0});
    const IndexPaths g = SecondaryIndexPaths(t, composite);
    EXPECT_EQ(FilePart(g.x), "ALT.XG0");
    EXPECT_NE(test::MessageOf([&] { BuildSecondaryIndex(t, composite, g.x, g.y); }).find("Tabellenstufe 4"),
              std::string::npos);
  }

  const std::string unkeyed = (dir / "LISTE.DB").string();
  MakePeople(unkeyed, People(300, 2), false, "DBWINUS0", 7);
  Table t(unkeyed, OpenMode::Exclusive);
  try {
    BuildSecondaryIndex(t, Def("Ort", {2}), (dir / "LISTE.X03").string(), (dir / "LISTE.Y03").string());
    ADD_FAILURE() << "gewarteter Index ohne Primärschlüssel angenommen";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kInvalidParam);
    EXPECT_NE(std::string(e.what()).find("Primärschlüssel"), std::string::npos) << e.what();
  }
  const SecondaryIndexDef plain = Def("Ort", {2}, {}, false, false, false);
  const IndexPaths p = SecondaryIndexPaths(t, plain);
  EXPECT_EQ(FilePart(p.x), "LISTE.X03");
  WriteSecondaryIndex(BuildSecondaryIndex(t, plain, p.x, p.y));
  EXPECT_EQ(VerifySecondaryIndex(t, p.x, true), "");
  // Tup No, Blk Num and Tup Offset of each entry locate its record.
  const XImage x = ParseX(test::ReadFile(p.x), p.x);
  ASSERT_EQ(x.records.size(), 300u);
  for (const std::string& r : x.records) {
    const auto* q = reinterpret_cast<const uint8_t*>(r.data());
    const uint32_t tupNo = getBE32(q + 15) ^ 0x80000000u;
    const int blk = int16_t(getBE16(q + 19) ^ 0x8000);
    const int off = int16_t(getBE16(q + 21) ^ 0x8000);
    const RecordPos pos = t.Locate(tupNo - 1);
    EXPECT_EQ(t.BlockNumber(pos.block), blk);
    EXPECT_EQ(pos.rec * t.Header().recordSize, off);
    EXPECT_EQ(std::memcmp(t.Record(pos) + t.Fields()[2].offset, q, 15), 0);
  }
}

// The check finds what is wrong with index files: entries that the data no
// longer has, a stale block hint (only when asked), a wrong tree entry; a
// rebuild of all indexes repairs them and reports rising progress.
TEST(SecondaryIndexVerify, FindsDifferencesAndRebuildRepairs) {
  test::TempDir dir;
  const std::string db = (dir / "PRUEF.DB").string();
  MakePeople(db, People(400, 3), true, "DBWINUS0", 7);
  const SecondaryIndexDef def = Def("OrtName", {2, 1});
  const SecondaryIndexDef plain = Def("Tag", {5}, {}, false, false, false);
  IndexPaths p, q;
  {
    Table t(db, OpenMode::Exclusive);
    p = SecondaryIndexPaths(t, def);
    q = SecondaryIndexPaths(t, plain);
    const IndexImages before = BuildSecondaryIndex(t, def, p.x, p.y);
    const IndexImages beforePlain = BuildSecondaryIndex(t, plain, q.x, q.y);
    // One more record; the images made before it are written afterwards.
    std::vector<uint8_t> rec(t.Header().recordSize, 0);
    EncodeField(t.Fields()[0], Value::Int(1), rec.data());
    EncodeField(t.Fields()[2], Value::Text("Bonn"), rec.data());
    t.Insert(rec.data());
    t.Flush();
    WriteSecondaryIndex(before);
    WriteSecondaryIndex(beforePlain);
    const std::string stale = VerifySecondaryIndex(t, p.x, false);
    EXPECT_NE(stale.find("400 Einträge, die Tabelle hat 401"), std::string::npos) << stale;
    EXPECT_NE(VerifySecondaryIndex(t, q.x, false), "");
  }
  {
    Table t(db, OpenMode::Exclusive);
    std::vector<int> seen;
    RebuildSecondaryIndexes(t, [&](int pct) { seen.push_back(pct); });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(VerifySecondaryIndex(t, p.x, true), "");
    EXPECT_EQ(VerifySecondaryIndex(t, q.x, true), "");
  }

  // Damage single bytes of the files.
  const auto patch = [](const std::string& path, size_t off, uint8_t v) {
    std::string b = test::ReadFile(path);
    b[off] = char(v);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size()));
  };
  const TableHeader xh = HeaderOf(p.x);
  const std::string xOriginal = test::ReadFile(p.x), yOriginal = test::ReadFile(p.y);
  const size_t firstRec = size_t(xh.headerSize) + 6;
  const size_t blkNum = firstRec + size_t(xh.recordSize) - 1;  // low byte of Blk Num of entry 1
  Table t(db, OpenMode::Shared);
  patch(p.x, blkNum, uint8_t(xOriginal[blkNum] + 1));
  EXPECT_EQ(VerifySecondaryIndex(t, p.x, false), "");
  const std::string hint = VerifySecondaryIndex(t, p.x, true);
  EXPECT_NE(hint.find("Eintrag 1 weicht im Feld 'Blk Num'"), std::string::npos) << hint;
  patch(p.x, blkNum, uint8_t(xOriginal[blkNum]));
  patch(p.x, firstRec, 'z');  // first letter of Ort in entry 1
  EXPECT_NE(VerifySecondaryIndex(t, p.x, false).find("Eintrag 1 weicht im Feld 'Ort'"), std::string::npos);
  patch(p.x, firstRec, uint8_t(xOriginal[firstRec]));
  EXPECT_EQ(VerifySecondaryIndex(t, p.x, true), "");
  // The count of the first leaf entry of the tree.
  const std::vector<IndexEntry> leaves = ReadIndexLeaves(p.y);
  ASSERT_GE(leaves.size(), 2u);
  const TableHeader yh = HeaderOf(p.y);
  const std::string y = test::ReadFile(p.y);
  bool patched = false;
  for (int no = 1; no <= yh.fileBlocks && !patched; ++no) {
    const size_t off = size_t(yh.BlockOffset(uint16_t(no)));
    const size_t entry0 = off + 6;
    if (y.compare(entry0, leaves[0].key.size(), leaves[0].key) != 0) continue;
    const size_t countAt = entry0 + leaves[0].key.size() + 3;  // low byte of the count word
    patch(p.y, countAt, uint8_t(y[countAt] + 1));
    patched = true;
  }
  ASSERT_TRUE(patched);
  const std::string tree = VerifySecondaryIndex(t, p.x, true);
  EXPECT_NE(tree.find("Baumdatei PRUEF.YG0: Verweis 1 zählt"), std::string::npos) << tree;
  fs::remove(p.y);
  EXPECT_NE(VerifySecondaryIndex(t, p.x, true).find("fehlt"), std::string::npos);
}

// ===================================================== cursor order

// Upper-casing for the byte-order test tables: ASCII and Latin-1 letters.
std::string UpperLatin1(std::string s) {
  for (char& ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = char(c - 0x20);
  }
  return s;
}

// IndexOrder equals a sort by the definition's fields done here field by
// field: in byte order by the raw bytes (inverted for descending fields,
// upper-cased for case-insensitive ones), in a dictionary order through the
// collator's Alpha comparison; equal keys in table order. For a
// non-maintained index it is also the order of Tup No in the built X file.
TEST(SecondaryIndexOrder, EqualsBruteForceSort) {
  struct OrderCase {
    const char* sortName;
    bool keyed;
    SecondaryIndexDef def;
  };
  const std::vector<OrderCase> cases = {
      {"DBWINUS0", true, Def("Ort", {2})},
      {"DBWINUS0", true, Def("OrtName", {2, 1}, {}, true)},
      {"DBWINUS0", true, Def("Gemischt", {2, 3, 1}, {true, false, true})},
      {"DBWINUS0", true, Def("Name", {1}, {}, false, false, false)},
      {"ANSIINTL", false, Def("Name", {1}, {}, false, false, false)},
      {"ANSIINTL", false, Def("OrtName", {2, 1}, {false, true}, true, false, false)},
      {"ANSIINTL", false, Def("BetragTag", {3, 5}, {true, false}, false, false, false)},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.sortName) + " " + c.def.name);
    test::TempDir dir;
    const std::string db = (dir / "ORDNUNG.DB").string();
    MakePeople(db, People(700, 4), c.keyed, c.sortName, 7);
    Table t(db, OpenMode::Exclusive);
    const auto coll = KeyCollator::For(t.Driver(), t.CodepageNumber());
    const uint32_t n = t.RecordCount();
    std::vector<std::vector<std::string>> keys(n);
    for (uint32_t pos = 0; pos < n; ++pos) {
      const uint8_t* rec = t.Record(t.Locate(pos));
      std::vector<int> fields = c.def.fields;
      if (c.def.maintained) fields.push_back(0);  // the primary key breaks ties
      for (int f : fields) {
        const FieldDesc& fd = t.Fields()[size_t(f)];
        std::string v(reinterpret_cast<const char*>(rec + fd.offset), size_t(fd.width));
        if (c.def.caseInsensitive && fd.type == PxType::Alpha) v = UpperLatin1(v);
        keys[pos].push_back(v);
      }
    }
    const bool bytes = coll->ByteOrder();
    std::vector<uint32_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
      for (size_t i = 0; i < keys[a].size(); ++i) {
        const FieldDesc& fd = t.Fields()[size_t(i < c.def.fields.size() ? c.def.fields[i] : 0)];
        int r;
        if (fd.type == PxType::Alpha && !bytes)
          r = coll->CompareAlpha(keys[a][i], keys[b][i]);
        else
          r = keys[a][i].compare(keys[b][i]) < 0 ? -1 : (keys[a][i] == keys[b][i] ? 0 : 1);
        if (r != 0) return c.def.Descending(i) ? r > 0 : r < 0;
      }
      return false;
    });
    EXPECT_EQ(IndexOrder(t, c.def), want);
    if (!c.def.maintained) {
      const IndexImages im = BuildSecondaryIndex(t, c.def, (dir / "ORDNUNG.XG0").string(), (dir / "ORDNUNG.YG0").string());
      const XImage x = ParseX(im.x, "XG0");
      int tupNo = 0;
      for (size_t i = 0; i < c.def.fields.size(); ++i) tupNo += t.Fields()[size_t(c.def.fields[i])].width;
      std::vector<uint32_t> got;
      for (const std::string& r : x.records)
        got.push_back((getBE32(reinterpret_cast<const uint8_t*>(r.data()) + tupNo) ^ 0x80000000u) - 1);
      EXPECT_EQ(got, want);
    }
  }
}

// Unique secondary indexes refuse a record whose value another record holds,
// before anything is stored, and accept the value again once it is free.
TEST(SecondaryIndexUnique, RefusesDuplicatesBeforeStoring) {
  test::TempDir dir;
  const fs::path p = dir.path() / "U.DB";
  {
    TTable t("U");
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftAutoInc);
    t.FieldDefs().Add("Kennung", ftString, 10);
    t.FieldDefs().Add("Name", ftString, 10);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("KennungEindeutig", "Kennung", ixUnique);
    t.IndexDefs().Add("NameGross", "Name", ixUnique | ixCaseInsensitive);
    t.CreateTable();
  }
  TTable t("U");
  t.SetTableName(p.string());
  t.Open();
  auto post = [&](const char* kennung, const char* name) {
    t.Append();
    t.FieldByName("Kennung").SetAsString(kennung);
    t.FieldByName("Name").SetAsString(name);
    try {
      t.Post();
      return 0;
    } catch (const EDBEngineError& e) {
      t.Cancel();
      return int(e.Code());
    }
  };
  struct Case {
    const char* kennung;
    const char* name;
    int code;
  } cases[] = {
      {"A1", "Meier", 0},
      {"A2", "Schulz", 0},
      {"A1", "Anders", dbierr::kKeyViol},  // same Kennung
      {"A3", "MEIER", dbierr::kKeyViol},   // same Name, other case
      {"A3", "Meiers", 0},
      {"a1", "Otto", 0},  // case counts in a case-sensitive index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kennung) + "/" + c.name);
    EXPECT_EQ(post(c.kennung, c.name), c.code);
  }
  EXPECT_EQ(t.RecordCount(), 4);
  // An edit may keep its own value, not take another record's.
  t.First();
  ASSERT_EQ(t.FieldByName("Kennung").AsString(), "A1");
  t.Edit();
  t.FieldByName("Name").SetAsString("meier");
  EXPECT_NO_THROW(t.Post());
  t.Edit();
  t.FieldByName("Kennung").SetAsString("A2");
  EXPECT_THROW(t.Post(), EDBEngineError);
  t.Cancel();
  // Deleting frees the value.
  t.First();
  t.Delete();
  EXPECT_EQ(post("A1", "Meier"), 0);
  t.Close();
  // Reopened: the values come from the stored records; the files agree.
  t.Open();
  EXPECT_EQ(post("A2", "Neu"), int(dbierr::kKeyViol));
  EXPECT_EQ(t.RecordCount(), 4);
  t.Close();
  Table check(p.string(), OpenMode::Shared);
  int verified = 0;
  for (const std::string& f : check.SecondaryIndexFiles()) {
    if (!IsXFile(f)) continue;
    EXPECT_EQ(VerifySecondaryIndex(check, f, true), "") << f;
    ++verified;
  }
  EXPECT_EQ(verified, 2);
}

// Random inserts, edits (key changes included) and deletes through the
// dataset layer on a keyed table with indexes of every kind, under a
// dictionary order: at every close the maintained indexes agree entry for
// entry with the data, and a non-maintained one does once it is used.
TEST(SecondaryIndexWrites, RandomChangesKeepEveryIndexInStep) {
  test::TempDir dir;
  const std::string db = (dir / "LEUTE.DB").string();
  MakePeople(db, People(800, 2), true, "ANSIINTL", 7);
  const std::vector<SecondaryIndexDef> defs = {
      Def("Ort", {2}),
      Def("OrtName", {2, 1}),
      Def("NameGross", {1}, {}, true),
      Def("OrtNameAb", {2, 1}, {false, true}),
      Def("Kennung", {4}, {}, false, true),
      Def("Tag", {5}, {}, false, false, false),
  };
  {
    Table t(db, OpenMode::Exclusive);
    for (const SecondaryIndexDef& d : defs) {
      const IndexPaths paths = SecondaryIndexPaths(t, d);
      WriteSecondaryIndex(BuildSecondaryIndex(t, d, paths.x, paths.y));
    }
  }
  std::mt19937 rng(7);
  int nextNr = 100000, refused = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TTable t;
    t.SetTableName(db);
    t.Open();
    for (int op = 0; op < 150; ++op) {
      const int kind = int(rng() % 3);
      t.First();
      const std::string taken = t.Eof() ? "" : t.FieldByName("Kennung").AsString();
      if (kind == 0 || t.RecordCount() == 0) {
        t.Append();
        t.FieldByName("Nr").SetAsInteger(nextNr++);
      } else {
        for (int n = int(rng() % uint32_t(t.RecordCount())); n > 0; --n) t.Next();
        if (kind == 1) {
          t.Delete();
          continue;
        }
        t.Edit();
        if (rng() % 4 == 0) t.FieldByName("Nr").SetAsInteger(nextNr++);
      }
      t.FieldByName("Name").SetAsString(kNames[rng() % kNames.size()]);
      t.FieldByName("Ort").SetAsString(kOrte[rng() % kOrte.size()]);
      t.FieldByName("Betrag").SetAsFloat(double(int(rng() % 200)) / 4.0);
      // Now and then the Kennung of the first record: the unique index
      // refuses it (unless the record is that one).
      const bool clash = !taken.empty() && rng() % 8 == 0;
      t.FieldByName("Kennung").SetAsString(clash ? taken : "N" + std::to_string(nextNr++));
      try {
        t.Post();
      } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.Code(), dbierr::kKeyViol);
        EXPECT_TRUE(clash);
        ++refused;
        t.Cancel();
      }
    }
    t.Close();
    Table check(db, OpenMode::Shared);
    for (const std::string& f : check.SecondaryIndexFiles())
      if (IsXFile(f) && ReadSecondaryIndexDef(check, f).maintained) {
        EXPECT_EQ(VerifySecondaryIndex(check, f, true), "") << f;
      }
  }
  EXPECT_GT(refused, 0);
  // The non-maintained index, once used.
  TTable t;
  t.SetTableName(db);
  t.Open();
  t.SetIndexName("Tag");
  t.Close();
  Table check(db, OpenMode::Shared);
  int verified = 0;
  for (const std::string& f : check.SecondaryIndexFiles())
    if (IsXFile(f)) {
      EXPECT_EQ(VerifySecondaryIndex(check, f, true), "") << f;
      ++verified;
    }
  EXPECT_EQ(verified, int(defs.size()));
}

}  // namespace
}  // namespace kwt
