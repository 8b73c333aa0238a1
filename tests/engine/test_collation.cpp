// The order of keys under every sort order: the stored order of the real
// tables and indexes, and tables of cases per order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "engine/text/sort_order.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;

// Throws on an unknown name, so a slip in one of the case tables ends the test instead of reading
// an empty optional.
LanguageDriver Driver(const std::string& name) {
  auto d = DriverByName(name);
  if (!d) throw std::runtime_error("unknown driver " + name);
  return *d;
}

// Goes through the driver's name and a freely chosen code page, so that one order can be tested on
// pages other than its driver's own.
std::shared_ptr<const KeyCollator> Collator(const std::string& name, int codepage) {
  return KeyCollator::For(Driver(name), codepage);
}

// The collators compare bytes of a code page, while the cases are written in UTF-8. A character
// that the page lacks throws here, before anything is compared.
std::string Enc(int codepage, const std::string& utf8) { return Codepage::Get(codepage)->FromUtf8(utf8); }

// Bytes are taken as unsigned, since a negative char would give a negative index into digits. 0xE4
// becomes "E4 " with a blank after it.
std::string Hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// ===================================================== the real files

struct Image {
  // Holds the whole file in memory. ChainRecords returns pointers into bytes, so an Image must
  // live as long as the records taken from it.
  fs::path path;
  std::string bytes;
  TableHeader h;
};

std::optional<Image> Load(const fs::path& p) {
  Image im;
  im.path = p;
  im.bytes = test::ReadFile(p);
  const auto* data = reinterpret_cast<const uint8_t*>(im.bytes.data());
  // The decoder is given at most the first 64 KB, and the full size of the file separately.
  const size_t head = std::min<size_t>(im.bytes.size(), 0x10000);
  try {
    im.h = DecodeHeader(std::span<const uint8_t>(data, head), im.bytes.size(), p.string());
  } catch (const EDBEngineError& e) {
    // A header that cannot be decoded counts as a failure, but the walk goes on with the remaining
    // files.
    ADD_FAILURE() << p << ": " << e.what();
    return std::nullopt;
  }
  return im;
}

// The records of a table-like file (.DB, X file) in chain order.
std::vector<const uint8_t*> ChainRecords(const Image& im) {
  // The result points into the image and copies nothing. When the chain breaks, the records
  // gathered so far are still returned, next to the recorded failure.
  std::vector<const uint8_t*> out;
  const int rs = im.h.recordSize;
  if (rs <= 0) return out;
  // Blocks are numbered from 1, and 0 ends the chain, hence one element more than there are
  // blocks.
  std::vector<bool> seen(size_t(im.h.fileBlocks) + 1, false);
  const auto* data = reinterpret_cast<const uint8_t*>(im.bytes.data());
  for (uint16_t no = im.h.firstBlock; no != 0;) {
    // The range is tested first, so seen is never indexed past its end. The second test stops a
    // chain that leads back to a block already read, which would otherwise loop for ever.
    if (no > im.h.fileBlocks || seen[no]) {
      ADD_FAILURE() << im.path << ": block chain broken at " << no;
      break;
    }
    seen[no] = true;
    const uint64_t off = im.h.BlockOffset(no);
    // The block header must lie inside the file before it is decoded, as the number of records
    // comes from it.
    if (off + BlockHeader::kSize > im.bytes.size()) {
      ADD_FAILURE() << im.path << ": block " << no << " past the end";
      break;
    }
    const BlockHeader bh = BlockHeader::Decode(data + off);
    const int n = bh.RecordCount(rs);
    if (off + BlockHeader::kSize + uint64_t(n) * uint64_t(rs) > im.bytes.size()) {
      ADD_FAILURE() << im.path << ": records of block " << no << " past the end";
      break;
    }
    // With records of 14 bytes, the third one (i = 2) starts 28 bytes after the block header.
    for (int i = 0; i < n; ++i) out.push_back(data + off + BlockHeader::kSize + size_t(i) * size_t(rs));
    no = bh.next;
  }
  return out;
}

LanguageDriver DriverOf(const TableHeader& h) {
  std::optional<LanguageDriver> d;
  // A name in an extended header goes before the code. Without one, the code has to identify the
  // driver.
  if (h.extended && !h.sortOrderName.empty())
    d = DriverByName(h.sortOrderName);
  else
    d = DriverByCode(h.sortOrder);
  if (d) return *d;
  // An order that is not in the table keeps its code and name, so that the exception and the
  // report can say which one it was.
  LanguageDriver u;
  u.code = h.sortOrder;
  u.name = h.sortOrderName;
  return u;
}

// Only the extended header states its code page. For the others the page follows from the sort
// code, with 437 where the code does not settle it.
int CodepageOf(const TableHeader& h) { return h.extended ? h.codePage : Level3Codepage(h.sortOrder, 437); }

struct Counts {
  // A file with no record or just one still counts as a sequence, though it adds no comparison.
  long sequences = 0;  // files and index levels walked
  long db = 0, px = 0, x = 0, y = 0;
  // Kept apart from the totals because comparisons settled by numbers say nothing about a
  // collation.
  long alphaDecided = 0;  // comparisons decided by an Alpha part
};

struct Walk {
  std::map<std::string, Counts> byOrder;
  std::vector<std::string> notes;

  // The collator of a file, or nullptr (with a failure) when its order is
  // unknown although an Alpha part needs it.
  std::shared_ptr<const KeyCollator> CollatorFor(const Image& im, const std::vector<KeyPart>& parts,
                                                 std::string& orderName) {
    // The driver and page come from the image passed in: the table for its primary key, the X file
    // for a secondary index.
    const LanguageDriver d = DriverOf(im.h);
    const int cp = CodepageOf(im.h);
    orderName = d.name.empty() ? "code " + std::to_string(d.code) : d.name;
    try {
      return KeyCollator::For(d, cp);
    } catch (const EDBEngineError& e) {
      // An unknown sort order is the one error accepted here. An exception with any other code is
      // a failure.
      EXPECT_EQ(e.Code(), dbierr::kUnknownSortOrder) << im.path << ": " << e.what();
      const bool alpha = std::any_of(parts.begin(), parts.end(),
                                     [](const KeyPart& p) { return p.field.type == PxType::Alpha; });
      // Numeric parts can be checked without knowing the collation, so an unknown order is harmful
      // only when a part is Alpha.
      EXPECT_FALSE(alpha) << im.path << ": keyed Alpha data under sort order " << orderName
                          << " that has no collator";
      if (alpha) return nullptr;
      // The changed name gives these files a line of their own in the report, so that they do not
      // swell the counts of a collation that was never applied.
      orderName += " (not implemented; no Alpha part, checked by bytes)";
      return KeyCollator::For(Driver("ascii"), 437);
    }
  }

  std::string Describe(const std::vector<KeyPart>& parts, const uint8_t* rec, int cp) {
    std::string out;
    for (const KeyPart& p : parts) {
      if (!out.empty()) out += " | ";
      const std::string_view raw(reinterpret_cast<const char*>(rec + p.field.offset), size_t(p.field.width));
      if (p.field.type == PxType::Alpha) {
        // Only the text up to the first NUL is shown. If there is none, find returns npos and min
        // limits the length to the width of the field.
        std::string_view v = raw.substr(0, std::min(raw.find('\0'), raw.size()));
        try {
          out += "'" + Codepage::Get(cp)->ToUtf8(v) + "'";
        } catch (const EDBEngineError&) {
          // Text without a usable code page is shown as hex, so that building a failure message
          // does not itself throw.
          out += Hex(v);
        }
      } else {
        out += Hex(raw);
      }
    }
    return out;
  }

  // Every neighbour pair must be strictly ascending.
  void Check(const std::string& what, const Image& im, const std::vector<KeyPart>& parts,
             const std::vector<const uint8_t*>& recs, long Counts::*slot) {
    // slot is a pointer to a member of Counts and selects the counter to raise, so one routine
    // serves tables, primary indexes, X files and Y files.
    std::string order;
    const auto c = CollatorFor(im, parts, order);
    if (!c) return;
    Counts& n = byOrder[order];
    ++n.sequences;
    for (size_t i = 1; i < recs.size(); ++i) {
      const int r = CompareKeys(*c, parts, recs[i - 1], recs[i]);
      ++(n.*slot);
      // Equal neighbours fail as well as inverted ones, since keys must be unique. Describe runs
      // only on failure, as the macro evaluates the streamed message only then.
      EXPECT_LT(r, 0) << what << " entry " << i << " (" << order << "): "
                      << Describe(parts, recs[i - 1], CodepageOf(im.h)) << "  before  "
                      << Describe(parts, recs[i], CodepageOf(im.h));
      // Compares again part by part to find the first one that differs, which is the part that
      // decided. With equal names and numbers 5 and 7, Nr decided, and the pair is not counted for
      // Alpha.
      for (const KeyPart& p : parts) {
        if (CompareKeys(*c, std::span<const KeyPart>(&p, 1), recs[i - 1], recs[i]) == 0) continue;
        if (p.field.type == PxType::Alpha) ++n.alphaDecided;
        break;
      }
    }
  }

  void CheckLeaves(const std::string& what, const Image& owner, const std::vector<KeyPart>& parts,
                   const fs::path& btree, long Counts::*slot) {
    std::vector<IndexEntry> leaves;
    try {
      // The leaves of the index hold the keys in their stored order, so the check for table
      // records fits them unchanged.
      leaves = ReadIndexLeaves(btree.string());
    } catch (const EDBEngineError& e) {
      ADD_FAILURE() << btree << ": " << e.what();
      return;
    }
    // The pointers lead into the entries of leaves, which therefore has to stay alive and
    // unchanged until Check returns.
    std::vector<const uint8_t*> keys;
    for (const IndexEntry& e : leaves) keys.push_back(reinterpret_cast<const uint8_t*>(e.key.data()));
    // The collation is taken from the owner, the table or X file that the index belongs to, and
    // not from the header of the index file.
    Check(what, owner, parts, keys, slot);
  }

  void Table(const fs::path& dbPath) {
    const auto db = Load(dbPath);
    // Other files are passed over in silence, as a table without a key has no order to check. A
    // header that fails to load has already been reported by Load.
    if (!db || db->h.fileType != FileType::KeyedDb || db->h.primaryKeyFields <= 0) return;
    // Noted rather than failed, and the indexes of the table are skipped along with its records.
    if (db->h.Encrypted()) {
      notes.push_back(dbPath.string() + ": encrypted, records not readable");
      return;
    }
    const int pk = db->h.primaryKeyFields;
    std::vector<KeyPart> keyParts;
    // The primary key is made of the first fields of the record. The second bound protects the
    // access if the header states more key fields than it describes.
    for (int i = 0; i < pk && i < int(db->h.fields.size()); ++i) keyParts.push_back({db->h.fields[size_t(i)]});
    Check(dbPath.string(), *db, keyParts, ChainRecords(*db), &Counts::db);

    // Stems are compared in lower case, so that K.DB finds both K.PX and k.px.
    const std::string stem = Lower(dbPath.stem().string());
    for (const auto& e : fs::directory_iterator(dbPath.parent_path())) {
      if (!e.is_regular_file() || Lower(e.path().stem().string()) != stem) continue;
      const std::string ext = Lower(e.path().extension().string());
      if (ext == ".px") CheckLeaves(e.path().string(), *db, keyParts, e.path(), &Counts::px);
      // Accepts .x followed by two hex digits, such as .x06. The next test takes .xg and one hex
      // digit, and as g is no hex digit, a name cannot match both.
      const bool xnn = ext.size() == 4 && ext[1] == 'x' && std::isxdigit((unsigned char)ext[2]) &&
                       std::isxdigit((unsigned char)ext[3]);
      const bool xgn = ext.size() == 4 && ext[1] == 'x' && ext[2] == 'g' && std::isxdigit((unsigned char)ext[3]);
      if (xnn || xgn) SecondaryIndex(*db, e.path());
    }
  }

  void SecondaryIndex(const Image& db, const fs::path& xPath) {
    const auto x = Load(xPath);
    if (!x) return;
    const TableHeader& h = x->h;
    // Whether the index is maintained decides below how its secondary fields are counted.
    const bool maintained = h.fileType == FileType::XMaintained || h.fileType == FileType::XgMaintained;
    const bool plain = h.fileType == FileType::XNonMaintained || h.fileType == FileType::XgNonMaintained;
    if (!maintained && !plain) {
      ADD_FAILURE() << xPath << ": not an X file";
      return;
    }
    const int keyFields = h.primaryKeyFields;
    // A maintained index appends the primary key to its own: 3 key fields over a table with a
    // primary key of 1 leave 2 secondary ones. For the other kind the count comes from all fields
    // less three, so 5 fields also give 2.
    const int secondary = maintained ? keyFields - db.h.primaryKeyFields : h.numFields - 3;
    // A failed ASSERT leaves only this function, and the walk continues with the next file.
    ASSERT_GE(secondary, 1) << xPath;
    ASSERT_LE(keyFields, int(h.fields.size())) << xPath;
    // The top bit of a field number marks a descending field. It must be known whether any
    // secondary field has it before the single parts can be set up.
    bool anyFlag = false;
    for (int i = 0; i < secondary && i < int(h.fieldNumbers.size()); ++i)
      anyFlag |= (uint16_t(h.fieldNumbers[size_t(i)]) & 0x8000) != 0;
    std::vector<KeyPart> parts;
    for (int i = 0; i < keyFields; ++i) {
      KeyPart p{h.fields[size_t(i)]};
      // The key fields after the secondary ones stay ascending and case-sensitive, whatever the
      // options of the index say.
      if (i < secondary) {
        const bool flagged = i < int(h.fieldNumbers.size()) && (uint16_t(h.fieldNumbers[size_t(i)]) & 0x8000);
        // Flags on single fields outrank the option of the whole index. With numbers 0x8002 and
        // 0x0003 only the first field is descending, even if the option is set; with no flag at
        // all, the option holds for every secondary field.
        p.descending = flagged || (!anyFlag && (h.optionBits & xopt::kDescending));
        p.caseInsensitive = (h.optionBits & xopt::kCaseInsensitive) && p.field.type == PxType::Alpha;
      }
      parts.push_back(p);
    }
    Check(xPath.string(), *x, parts, ChainRecords(*x), &Counts::x);

    // Its Y file: the same name with Y for X.
    std::string yName = xPath.filename().string();
    const size_t dot = yName.rfind('.');
    // Changes only the letter after the last dot and keeps its case: K.X06 leads to K.Y06 and
    // k.xg0 to k.yg0.
    yName[dot + 1] = yName[dot + 1] == 'X' ? 'Y' : 'y';
    // The folder is searched instead of opening the name directly, because the Y file may be
    // spelled in another case.
    for (const auto& e : fs::directory_iterator(xPath.parent_path()))
      if (Lower(e.path().filename().string()) == Lower(yName))
        CheckLeaves(e.path().string(), *x, parts, e.path(), &Counts::y);
  }

  static std::string Lower(std::string s) {
    // The cast matters, as tolower is undefined for negative values, which a plain char above 0x7F
    // can have.
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
  }
};

// Every keyed table, primary index, X file and Y file of the real samples is
// in ascending order under our comparator: no neighbour pair is inverted.
TEST(CollationRealFiles, StoredOrderHasNoInversion) {
  const fs::path root = test::FixturesRoot();
  if (!fs::exists(root)) GTEST_SKIP() << "no fixtures at " << root;
  Walk walk;
  // One Walk gathers the counts over all tables, so the floors below apply to the samples as a
  // whole.
  for (const fs::path& rel : test::AllFixtureTables()) walk.Table(root / rel);

  long total = 0;
  std::cout << "Vergleiche je Sortierfolge (Folgen; DB/PX/X/Y; davon durch Alpha entschieden):\n";
  for (const auto& [order, n] : walk.byOrder) {
    const long sum = n.db + n.px + n.x + n.y;
    total += sum;
    std::cout << "  " << order << ": " << n.sequences << "; " << n.db << "/" << n.px << "/" << n.x << "/" << n.y
              << " = " << sum << "; " << n.alphaDecided << "\n";
  }
  for (const std::string& s : walk.notes) std::cout << "  " << s << "\n";
  // A floor on the comparisons keeps the test from passing when hardly anything was read.
  EXPECT_GT(total, 50000);
  // turk (FIRMA.DB) and china (GENERAL.DB) are keyed on numbers only.
  for (const char* order : {"ascii", "DBWINUS0", "ANSIINTL", "ANSII850", "intl", "intl850", "turk", "china"})
    EXPECT_TRUE(walk.byOrder.count(order)) << order;
  // An order that never occurred gets a zeroed entry from operator[] and so fails the comparison.
  EXPECT_GT(walk.byOrder["ANSIINTL"].alphaDecided, 100);
  EXPECT_GT(walk.byOrder["DBWINUS0"].alphaDecided, 1000);
}

// ===================================================== drivers

TEST(CollationDrivers, ByteOrderFamily) {
  for (const auto& [name, cp] : std::vector<std::pair<std::string, int>>{
           {"ascii", 437}, {"ascii", 850}, {"ascii", 866}, {"DBWINUS0", 1252}, {"BLROM800", 0}, {"china", 936}}) {
    SCOPED_TRACE(name);
    const auto c = Collator(name, cp);
    EXPECT_TRUE(c->ByteOrder());
    EXPECT_EQ(c->Name(), name);
    // The DBWINUS0 sample keyed on an Alpha field stores Kkkkkk before blank.
    EXPECT_LT(c->CompareAlpha("Kkkkkk", "blank"), 0);
    // '_' is 0x5F and 'b' is 0x62. The dictionary orders put the two strings the other way round,
    // since they place '_' after the letters.
    EXPECT_LT(c->CompareAlpha("A_B", "Ab"), 0);
    // Padding with NULs does not count. The next line goes further: whatever follows the first NUL
    // is ignored, as the value ends there.
    EXPECT_EQ(c->CompareAlpha("ab", std::string("ab\0\0", 4)), 0);
    EXPECT_EQ(c->CompareAlpha(std::string("ab\0x", 4), std::string("ab\0\0", 4)), 0);
    EXPECT_LT(c->CompareAlpha("ab", "abc"), 0);
    // Bytes must be compared as unsigned. As a signed char, 0xE4 would be negative and fall before
    // 'z'.
    EXPECT_GT(c->CompareAlpha("\xE4", "z"), 0);
  }
  // Level-3 tables name their driver only by code.
  LanguageDriver byCode;
  // The name stays empty here, so the collator has to be found by the code alone.
  byCode.code = 0x00;
  EXPECT_TRUE(KeyCollator::For(byCode, 437)->ByteOrder());
}

TEST(CollationDrivers, DictionaryOrdersAreNotByteOrder) {
  for (const auto& [name, cp] : std::vector<std::pair<std::string, int>>{
           {"intl", 437}, {"intl850", 850}, {"ANSIINTL", 1252}, {"ANSII850", 1252}, {"BLLT1US0", 1252},
           {"turk", 857}, {"cyrr", 866}, {"nordan40", 865}, {"swedfin", 437}, {"DB437DE0", 437},
           {"DB850DE0", 850}}) {
    SCOPED_TRACE(name);
    const auto c = Collator(name, cp);
    EXPECT_FALSE(c->ByteOrder());
    EXPECT_EQ(c->Name(), name);
    // Ignoring case, b comes before k. By bytes it would be the reverse, with 'K' (0x4B) before
    // 'b' (0x62).
    EXPECT_LT(c->CompareAlpha("blank", "Kkkkkk"), 0);
  }
  EXPECT_EQ(Collator("ANSIINTL", 1252), Collator("ANSIINTL", 1252)) << "collators are shared";
}

TEST(CollationDrivers, UnknownOrdersRaise) {
  std::vector<std::pair<LanguageDriver, int>> cases;
  // DriverByName knows these three, but no collator exists for them. Raising an error is required,
  // since a silent fallback to byte order could put keys in the wrong place.
  for (const auto& [name, cp] : std::vector<std::pair<std::string, int>>{
           {"DBWINWE0", 1252}, {"BLLT1DE0", 1252}, {"nordan", 865}})
    cases.push_back({Driver(name), cp});
  cases.push_back({LanguageDriver{0x99, "XYZDRV00", 1252, Collation::Unknown}, 1252});
  cases.push_back({LanguageDriver{0xAB, "", 0, Collation::Unknown}, 437});
  // A dictionary order needs a single-byte code page.
  cases.push_back({Driver("ANSIINTL"), 936});
  cases.push_back({Driver("turk"), 936});
  for (const auto& [driver, cp] : cases) {
    SCOPED_TRACE(driver.name + " " + std::to_string(cp));
    try {
      KeyCollator::For(driver, cp);
      ADD_FAILURE() << "no exception";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kUnknownSortOrder);
      const std::string what = e.what();
      EXPECT_NE(what.find("Sortierfolge"), std::string::npos) << what;
      // The message must identify the order: by its name, or by its code in hex where the name is
      // empty.
      EXPECT_NE(what.find(driver.name.empty() ? "0xAB" : driver.name), std::string::npos) << what;
    }
  }
}

// Every dictionary order builds on every single-byte code page (a character
// named twice in a description would raise) and ranks the 255 single bytes
// strictly: equal only for the same byte, antisymmetric.
TEST(CollationDrivers, EveryOrderBuildsOnEverySingleByteCodepage) {
  // Eleven orders on 26 pages make 286 collators, most of them on pages that their driver does not
  // use itself.
  const std::vector<std::string> orders = {"intl",   "intl850",  "ANSIINTL", "ANSII850", "BLLT1US0", "turk",
                                           "cyrr",   "nordan40", "swedfin",  "DB437DE0", "DB850DE0"};
  const std::vector<int> pages = {0,   437, 737, 775, 850,  852,  855,  857,  860,  861,  862,  863,  864,
                                  865, 866, 869, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  for (const std::string& name : orders)
    for (int cp : pages) {
      SCOPED_TRACE(name + " " + std::to_string(cp));
      std::shared_ptr<const KeyCollator> c;
      ASSERT_NO_THROW(c = Collator(name, cp));
      std::vector<std::string> bytes;
      // Starts at 1 because a NUL ends the value and would compare as an empty string.
      for (int b = 1; b < 256; ++b) bytes.push_back(std::string(1, char(b)));
      std::sort(bytes.begin(), bytes.end(),
                [&](const std::string& x, const std::string& y) { return c->CompareAlpha(x, y) < 0; });
      // After sorting it is enough to look at neighbours: two bytes of equal rank would end up
      // side by side and fail the strict test.
      for (size_t i = 1; i < bytes.size(); ++i) {
        ASSERT_LT(c->CompareAlpha(bytes[i - 1], bytes[i]), 0) << Hex(bytes[i - 1]) << Hex(bytes[i]);
        ASSERT_GT(c->CompareAlpha(bytes[i], bytes[i - 1]), 0) << Hex(bytes[i - 1]) << Hex(bytes[i]);
      }
    }
}

// ===================================================== order

// Each chain is strictly ascending; every pair of it is checked both ways.
TEST(CollationOrder, Chains) {
  struct Chain {
    const char* driver;
    int codepage;
    std::vector<std::string> values;  // UTF-8
  };
  // The values are listed in ascending order. For ANSIINTL, ü has the letters u and e, so Mueller
  // and Müller tie on the letters and the accent decides, while Muller follows because its third
  // letter l comes after e. In meier, Meier, MEIER, meiera the longer word is last, although it is
  // in lower case, because letters decide before case.
  const std::vector<Chain> chains = {
      // BDESDD.XG3: letters first case-folded; a value before its extensions.
      {"ANSIINTL", 1252, {"CodHora", "CodHorario", "CodProfesor", "CodProfProhibicionTipo"}},
      {"ANSIINTL", 1252, {"Codigo", "CodMateProhibicionTipo", "Color", "ColProfProhibicionTipo"}},
      // Lower case before upper case, on the level below the letters.
      {"ANSIINTL", 1252, {"deJesus", "Dejesus", "dejesusa"}},
      {"ANSIINTL", 1252, {"meier", "Meier", "MEIER", "meiera"}},
      // Umlauts count as two letters: Mueller and Müller differ in the accent only.
      {"ANSIINTL", 1252, {"Mueller", "Müller", "Muller"}},
      {"ANSIINTL", 1252, {"äpfel", "Äpfel", "Apfel"}},
      {"ANSIINTL", 1252, {"ae", "ä", "Ä", "af"}},
      {"ANSIINTL", 1252, {"Strasse", "Straße", "Strassen"}},
      {"ANSIINTL", 1252, {"ore", "øre", "Ore", "Øre", "Ose"}},
      // Accents in their rank, lower case first.
      {"ANSIINTL", 1252, {"a", "á", "à", "â", "ã", "A", "Á", "À", "Â", "Ã", "b"}},
      {"ANSIINTL", 1252, {"e", "ë", "é", "è", "ê", "E", "Ë", "É", "È", "Ê", "f"}},
      {"ANSIINTL", 1252, {"c", "ç", "C", "Ç", "d", "ð", "D", "Ð"}},
      // Blank, punctuation and digits before letters, [\]^_` after Z, å Å
      // after z, æ Æ after ~, other symbols last in byte order.
      {"ANSIINTL", 1252, {" ", "!", "-", "0", "9", "@", "A", "z", "å", "Å", "[", "_", "`", "{", "~", "æ", "Æ", "€", "×", "÷"}},
      {"ANSIINTL", 1252, {"A B", "A-B", "A1", "Ab", "AB", "AZ", "A_B"}},
      {"ANSIINTL", 1252, {"UNITS1", "UNITS2", "UNITSA"}},
      // The DOS intl order is the same on cp437.
      {"intl", 437, {"Mueller", "Müller", "Muller", "zz", "å", "Å", "[", "æ", "Æ", "¢"}},
      {"intl", 437, {"deJesus", "Dejesus", "e", "ë", "é", "è", "ê", "E", "É", "f"}},
      {"intl", 437, {"Strasse", "Straße", "Strassen"}},
      // intl850: å æ ª º are variants of a and o.
      {"ANSII850", 1252, {"a", "ª", "æ", "á", "à", "â", "å", "ã", "A", "Æ", "Á", "À", "Â", "Å", "Ã", "ä", "Ä", "af", "b"}},
      {"ANSII850", 1252, {"o", "º", "ó", "ò", "ô", "õ", "ø", "O", "Ó", "Ò", "Ô", "Õ", "Ø", "ö", "Ö", "of"}},
      {"ANSII850", 1252, {"Mueller", "Müller", "Muller", "z", "[", "_", "~", "€"}},
      {"intl850", 850, {"åa", "ab", "Mueller", "Müller", "Muller", "z", "[", "~", "░", "ı"}},
      {"intl850", 850, {"Los Gatos", "Santa Cruz", "Scotts Valley", "Soquel"}},
      // Borland ENU Latin-1: ASCII letters case-folded, lower case first,
      // everything else in byte order after '~'.
      {"BLLT1US0", 1252, {"abc", "ABC", "abd", "Z", "[", "~", "€", "É", "à", "é"}},
      // turk: ç ğ ı ö ş ü are letters of their own; ı (with I) before i (with İ).
      {"turk", 857, {"cz", "ça", "Çb", "d"}},
      {"turk", 857, {"gz", "ğa", "Ğb", "h"}},
      {"turk", 857, {"ılık", "Ilık", "ilik", "İlik", "j"}},
      {"turk", 857, {"oz", "ö", "Ö", "p", "sz", "şa", "Şb", "t", "uz", "ü", "Ü", "v"}},
      {"turk", 857, {"Çağlar", "Çakır", "Ilgaz", "İLKADAM", "İzmir"}},
      {"turk", 857, {"e", "é", "ê", "ë", "è", "E", "É", "Ê", "Ë", "È", "f"}},
      {"turk", 857, {"ad", "ae", "ä", "Ä", "af", "Strasse", "Straße", "Strassen"}},
      {"turk", 1254, {"cz", "ça", "ılık", "Ilık", "ilik", "İlik", "şa", "Şb", "t", "z", "[", "~", "€", "ø"}},
      // cyrr: Latin, then Cyrillic with ё after е, lower case first; the box
      // characters ╖..▀ before [ and {, ░..╢ and Є..ў after them.
      {"cyrr", 866, {"Zebra", "азбука", "Азбука", "ест", "ёж", "Ёж", "жук", "Москва", "я", "Я"}},
      {"cyrr", 866, {"z", "а", "А", "б", "е", "Е", "ё", "Ё", "ж", "я", "Я", "╖", "▀", "[", "`", "{", "~", "░", "Є", "■"}},
      {"cyrr", 866, {"иван", "Иван", "ивана"}},
      // nordan40: upper case first; ü is a y; Æ Ä æ ä, Ø Ö ø ö, Å å after z.
      {"nordan40", 865, {"A", "a", "á", "à", "â", "B", "b"}},
      {"nordan40", 865, {"Y", "Ü", "y", "ÿ", "ü", "Z", "z", "Æ", "Ä", "æ", "ä", "Ø", "Ö", "ø", "ö", "Å", "å", "["}},
      {"nordan40", 865, {"Mueller", "Myller", "Müller", "Mz", "Zebra", "Ærø", "Øst", "Åse"}},
      // swedfin: lower case first; æ Æ φ Φ å Å, then ä Ä ö Ö ü Ü after z.
      {"swedfin", 437, {"a", "á", "à", "â", "A", "b"}},
      {"swedfin", 437, {"z", "Z", "æ", "Æ", "φ", "Φ", "å", "Å", "ä", "Ä", "ö", "Ö", "ü", "Ü", "["}},
      {"swedfin", 437, {"Zorn", "Åsa", "Ärla", "Örn"}},
      // DB437DE0: symbols, then digits, then letters; umlauts are accents
      // (not two letters), case is the level below the accent.
      {"DB437DE0", 437, {" ", "!", "/", ":", "@", "[", "`", "{", "~", "£", "▀", "■", "0", "9", "a", "A", "á", "z"}},
      {"DB437DE0", 437, {"Mueller", "Muller", "Müller", "Mullers"}},
      {"DB437DE0", 437, {"Strasse", "Straße", "Strassen"}},
      {"DB437DE0", 437, {"ab", "Ab", "äb", "Äb", "ac"}},
      // DB850DE0: its own order of blanks and symbols, letters, then digits.
      {"DB850DE0", 850, {" ", "\u00A0", "_", "-", "'", ",", "!", "/", "@", "$", "+", "<", "|", "═", "a", "z", "0", "¼", "½", "¾", "1", "¹", "9"}},
      {"DB850DE0", 850, {"i", "I", "í", "Í", "ì", "Ì", "î", "Î", "ï", "Ï", "ı", "j"}},
      {"DB850DE0", 850, {"ad", "ae", "æ", "Æ", "af", "th", "þ", "Þ", "ti"}},
      {"DB850DE0", 850, {"Mueller", "Muller", "Müller", "Mullers"}},
      // Byte order.
      {"DBWINUS0", 1252, {" ", "0", "A", "Kkkkkk", "Z", "[", "_", "blank", "z", "Ä", "ä"}},
      {"ascii", 850, {"A", "Z", "a", "z", "Ç", "ü", "ä"}},
  };
  for (const Chain& chain : chains) {
    const auto c = Collator(chain.driver, chain.codepage);
    std::vector<std::string> v;
    for (const std::string& s : chain.values) v.push_back(Enc(chain.codepage, s));
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(c->CompareAlpha(v[i], v[i]), 0) << chain.driver << " " << chain.values[i];
      // All pairs are tested and not just neighbours, so a list of 4 values gives 6 pairs. A
      // comparator that is right for neighbours but not transitive would be caught.
      for (size_t j = i + 1; j < v.size(); ++j) {
        EXPECT_LT(c->CompareAlpha(v[i], v[j]), 0)
            << chain.driver << ": " << chain.values[i] << " < " << chain.values[j];
        EXPECT_GT(c->CompareAlpha(v[j], v[i]), 0)
            << chain.driver << ": " << chain.values[j] << " > " << chain.values[i];
      }
    }
  }
}

// All strings up to three characters over an alphabet of the hard cases: the
// comparator must be a total order (equal only for equal bytes, consistent
// ranks), and the DOS and Windows variant of a driver must agree.
std::vector<std::string> Strings(const std::vector<std::string>& alphabet) {
  // The list starts with the empty string, so the order of an empty value is tested too. An
  // alphabet of 13 characters gives 1 + 13 + 169 + 2197 = 2380 strings.
  std::vector<std::string> out{""};
  std::vector<std::string> layer{""};
  for (int len = 1; len <= 3; ++len) {
    std::vector<std::string> next;
    for (const std::string& s : layer)
      for (const std::string& a : alphabet) next.push_back(s + a);
    out.insert(out.end(), next.begin(), next.end());
    // layer must be replaced after the insert above has copied next, because the move leaves next
    // without its strings.
    layer = std::move(next);
  }
  return out;
}

// Every character here exists in code pages 437, 850 and 1252, which lets the same strings be
// compared under DOS and Windows drivers.
const std::vector<std::string> kHardLetters = {"a", "A", "ä", "Ä", "e", "E", "s", "ß",
                                               " ", "-", "1", "å", "æ"};

TEST(CollationOrder, TotalOrder) {
  struct Case {
    std::string name;
    int cp;
    std::vector<std::string> alphabet;
  };
  const std::vector<Case> cases = {
      {"ANSIINTL", 1252, kHardLetters},
      {"ANSII850", 1252, kHardLetters},
      {"intl", 437, kHardLetters},
      {"BLLT1US0", 1252, kHardLetters},
      {"DBWINUS0", 1252, kHardLetters},
      {"turk", 857, {"a", "A", "ä", "Ä", "e", "ı", "I", "i", "İ", "s", "ß", " ", "1"}},
      {"cyrr", 866, {"е", "Е", "ё", "Ё", "ж", "e", "E", "╖", "[", "░", " ", "-", "1"}},
      {"nordan40", 865, {"A", "a", "á", "y", "Y", "ü", "Ü", "æ", "Ä", "ø", "å", " ", "1"}},
      {"swedfin", 437, {"a", "A", "á", "z", "æ", "φ", "Φ", "å", "ä", "Ä", " ", "-", "1"}},
      {"DB437DE0", 437, {"a", "A", "ä", "Ä", "s", "ß", "e", "E", " ", "-", "1", "£", "ª"}},
      {"DB850DE0", 850, {"a", "A", "æ", "Æ", "e", "E", "t", "þ", "s", "ß", "0", "½", " "}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto c = Collator(k.name, k.cp);
    std::vector<std::string> v;
    for (const std::string& s : Strings(k.alphabet)) v.push_back(Enc(k.cp, s));
    // rank[i] counts the strings that sort before string i.
    std::vector<size_t> rank(v.size(), 0);
    long failures = 0;
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t j = 0; j < v.size(); ++j) {
        const int r = c->CompareAlpha(v[i], v[j]);
        if (r > 0) ++rank[i];
        // Two rules in one test: a result of 0 only for a string against itself, and the opposite
        // sign when the arguments are swapped. Failures are counted, as over five million pairs
        // per case would otherwise flood the output.
        if ((r == 0) != (i == j) || (r > 0) != (c->CompareAlpha(v[j], v[i]) < 0)) ++failures;
      }
    EXPECT_EQ(failures, 0);
    std::vector<size_t> sorted = rank;
    std::sort(sorted.begin(), sorted.end());
    // In a total order the ranks are exactly 0 to n - 1. Three strings in a circle, a < b < c < a,
    // would each have rank 1, giving 1, 1, 1 instead of 0, 1, 2.
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "ranks not distinct: not transitive";
  }
}

TEST(CollationOrder, DosAndWindowsVariantsAgree) {
  for (const auto& [dos, dosCp, win] : std::vector<std::tuple<std::string, int, std::string>>{
           {"intl", 437, "ANSIINTL"}, {"intl850", 850, "ANSII850"}}) {
    SCOPED_TRACE(dos);
    const auto d = Collator(dos, dosCp);
    const auto w = Collator(win, 1252);
    std::vector<std::string> all = Strings(kHardLetters);
    long differ = 0;
    for (size_t i = 0; i < all.size(); ++i)
      for (size_t j = i + 1; j < all.size(); ++j) {
        // Each string is encoded for the page of its own driver, so the bytes differ and only the
        // resulting order is compared.
        const int a = d->CompareAlpha(Enc(dosCp, all[i]), Enc(dosCp, all[j]));
        const int b = w->CompareAlpha(Enc(1252, all[i]), Enc(1252, all[j]));
        // Only the signs have to match; the comparators may return different magnitudes.
        if ((a < 0) != (b < 0)) ++differ;
      }
    EXPECT_EQ(differ, 0);
  }
}

// ===================================================== upper-casing

TEST(CollationUpper, PerDriverAndCodepage) {
  struct Case {
    const char* driver;
    int codepage;
    std::string in, out;  // UTF-8
  };
  // Each character keeps its length of one byte. ß therefore stays as it is instead of becoming
  // SS, and ÿ turns into a plain Y.
  const std::vector<Case> cases = {
      {"intl850", 850, "ä", "Ä"},
      {"intl850", 850, "straße müller é ÿ", "STRAßE MÜLLER É Y"},
      {"ANSII850", 1252, "ä", "Ä"},
      {"ANSII850", 1252, "åçñøþ àé", "ÅÇÑØÞ ÀÉ"},
      {"BLLT1US0", 1252, "Last Test Sequence àé", "LAST TEST SEQUENCE ÀÉ"},
      // intl/ANSIINTL drop some accents when upper-casing and keep others.
      {"ANSIINTL", 1252, "äöüß", "ÄÖÜß"},
      {"ANSIINTL", 1252, "àáâãåæçèéêëìíîïðñòóôõøùúûýÿþ", "AAAÃÅÆÇEEEEIIIIÐÑOOOÕØUUUYYÞ"},
      {"intl", 437, "müller é à å ç ñ", "MÜLLER E A Å Ç Ñ"},
      // Byte orders: ASCII and the letters the code page holds in both cases.
      {"DBWINUS0", 1252, "Last Test Sequence", "LAST TEST SEQUENCE"},
      {"DBWINUS0", 1252, "müller ÿ š", "MÜLLER Y š"},
      {"ascii", 850, "ä é", "Ä É"},
      {"ascii", 437, "ä à", "Ä à"},
      {"ascii", 866, "абв ё", "АБВ Ё"},
      // turk: i -> İ, ı -> I; the Turkish letters keep their marks; ø stays.
      {"turk", 857, "istanbul ılık", "İSTANBUL ILIK"},
      {"turk", 857, "çğöşü àé ø ÿ", "ÇĞÖŞÜ ÀÉ ø Y"},
      {"turk", 1254, "iı şğ", "İI ŞĞ"},
      {"cyrr", 866, "москва ёж abc", "МОСКВА ЁЖ ABC"},
      {"cyrr", 866, "єїў", "ЄЇЎ"},
      // The Nordic and German DOS tables keep é's accent but drop à's; ø
      // (cp865) stays.
      {"nordan40", 865, "ærø åse é à ü", "ÆRø ÅSE É A Ü"},
      {"swedfin", 437, "åäö é à ñ", "ÅÄÖ É A Ñ"},
      {"DB437DE0", 437, "müller straße é à", "MÜLLER STRAßE É A"},
      {"DB850DE0", 850, "müller ı ø à ÿ þ", "MÜLLER I Ø À Y Þ"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.driver) + " " + k.in);
    const auto c = Collator(k.driver, k.codepage);
    EXPECT_EQ(Codepage::Get(k.codepage)->ToUtf8(c->Upper(Enc(k.codepage, k.in))), k.out);
  }
  // The bytes themselves.
  EXPECT_EQ(Collator("intl850", 850)->Upper("\x84"), "\x8E");
  // The same letter has different bytes per page: ä to Ä is 84 to 8E on 850, but E4 to C4 on 1252.
  EXPECT_EQ(Collator("ANSII850", 1252)->Upper("\xE4"), "\xC4");
  // é loses its accent under this driver. The literal is split because the E would otherwise be
  // read as a third hex digit of the escape.
  EXPECT_EQ(Collator("ANSIINTL", 1252)->Upper("\xE4\xE9"), "\xC4"
                                                           "E");
  EXPECT_EQ(Collator("intl", 437)->Upper("\x84\x82"), "\x8E"
                                                      "E");
}

TEST(CollationUpper, KeepsLengthAndIsIdempotent) {
  std::string all;
  // Byte 0 comes first, so the checks below also show that Upper does not stop at a NUL.
  for (int b = 0; b < 256; ++b) all += char(b);
  for (const auto& [name, cp] : std::vector<std::pair<std::string, int>>{
           {"intl", 437}, {"intl850", 850}, {"ANSIINTL", 1252}, {"ANSII850", 1252}, {"BLLT1US0", 1252},
           {"ascii", 437}, {"ascii", 866}, {"DBWINUS0", 1252}, {"BLROM800", 0}, {"turk", 857},
           {"turk", 1254}, {"cyrr", 866}, {"nordan40", 865}, {"swedfin", 437}, {"DB437DE0", 437},
           {"DB850DE0", 850}}) {
    SCOPED_TRACE(name);
    const auto c = Collator(name, cp);
    const std::string up = c->Upper(all);
    // A key field has a fixed width, so the upper-cased value must fit into the same space.
    ASSERT_EQ(up.size(), all.size());
    // A second pass must change nothing; otherwise a value already in upper case would no longer
    // equal its own upper-cased form.
    EXPECT_EQ(c->Upper(up), up);
    EXPECT_EQ(up.substr(0, 0x61), all.substr(0, 0x61));  // nothing below 'a' changes
  }
}

// The first a and the last b become capitals, while the 0x61 after 0x81 is a trail byte. Changing
// it to 0x41 would make a different character.
TEST(CollationUpper, TwoByteCharactersStayWhole) {
  for (const char* name : {"ascii", "china"}) {
    SCOPED_TRACE(name);
    const auto c = KeyCollator::For(Driver(name), 936);
    EXPECT_TRUE(c->ByteOrder());
    // 0x81 0x61 is one GBK character whose second byte is an 'a'.
    EXPECT_EQ(c->Upper("a\x81"
                       "ab"),
              "A\x81"
              "aB");
  }
}

// ===================================================== key parts

TEST(CollationKeys, PartsDescendingAndCaseInsensitive) {
  // The name takes bytes 0 to 9 and the number bytes 10 to 13, which gives the record of 14 bytes
  // built below.
  FieldDesc name{"Name", PxType::Alpha, 10, 10, 0};
  FieldDesc nr{"Nr", PxType::Long, 4, 4, 10};
  // A shorter name is padded with NULs, since the record starts out zeroed, and a longer one is
  // cut at 10 bytes. EncodeField gets the start of the record and not of the field.
  auto rec = [&](const std::string& s, int n) {
    std::string r(14, '\0');
    std::memcpy(r.data(), s.data(), std::min<size_t>(s.size(), 10));
    EncodeField(nr, Value::Int(n), reinterpret_cast<uint8_t*>(r.data()));
    return r;
  };
  auto u8 = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  const auto intl = Collator("ANSIINTL", 1252);
  const auto bytes = Collator("DBWINUS0", 1252);
  const std::string meier5 = rec("meier", 5), MEIER7 = rec("MEIER", 7), mueller1 = rec(Enc(1252, "Müller"), 1);
  const std::string garbage = [&] {
    std::string r = rec("meier", 5);
    // The value ends at index 5, so the x at index 7 is a leftover that a comparison of the whole
    // field would wrongly see.
    r[7] = 'x';  // after the NUL that ends the value
    return r;
  }();

  struct Case {
    const char* what;
    // The collator and the records are borrowed: intl, bytes and the strings above own them and
    // outlive the cases.
    const KeyCollator* c;
    std::vector<KeyPart> parts;
    const std::string* a;
    const std::string* b;
    int sign;
  };
  // The two flags of a part are descending and case-insensitive. For "then number", meier and
  // MEIER tie without case, so 5 against 7 decides and gives -1; with the number descending it is
  // 1. In byte order, 'm' (0x6D) comes after 'M' (0x4D), hence 1.
  const std::vector<Case> cases = {
      {"name", intl.get(), {{name}}, &meier5, &MEIER7, -1},
      {"name descending", intl.get(), {{name, true}}, &meier5, &MEIER7, 1},
      {"name case-insensitive ties", intl.get(), {{name, false, true}}, &meier5, &MEIER7, 0},
      {"then number", intl.get(), {{name, false, true}, {nr}}, &meier5, &MEIER7, -1},
      {"then number descending", intl.get(), {{name, false, true}, {nr, true}}, &meier5, &MEIER7, 1},
      {"number only", intl.get(), {{nr}}, &mueller1, &meier5, -1},
      {"umlaut as ue", intl.get(), {{name}}, &meier5, &mueller1, -1},
      {"bytes after the NUL do not count", intl.get(), {{name}, {nr}}, &meier5, &garbage, 0},
      {"byte order", bytes.get(), {{name}}, &meier5, &MEIER7, 1},
      {"byte order case-insensitive", bytes.get(), {{name, false, true}, {nr}}, &MEIER7, &meier5, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int r = CompareKeys(*k.c, k.parts, u8(*k.a), u8(*k.b));
    // Reduces the result to -1, 0 or 1, as CompareKeys need only promise a sign.
    EXPECT_EQ((r > 0) - (r < 0), k.sign);
    const int back = CompareKeys(*k.c, k.parts, u8(*k.b), u8(*k.a));
    // Swapping the records must turn the sign round, for descending parts as well, and a tie must
    // stay a tie.
    EXPECT_EQ((back > 0) - (back < 0), -k.sign);
  }
}

}  // namespace
}  // namespace kwt
