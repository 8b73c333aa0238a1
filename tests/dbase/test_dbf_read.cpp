// The dBase fixtures read through our header, field codec, memo files and
// table storage, against Debian's python3-dbfread where it reads right,
// and against values worked out from the bytes where it does not.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/language_driver.h"
#include "engine/errors.h"
#include "tests/dbase/dbase_test_util.h"

namespace kwt::test {
namespace {

using namespace kwt::dbase;

struct FixtureCase {
  const char* rel;
  const char* encoding;  // for dbfread and for tables whose header names no code page
  int codepage;
  bool memosByPeer;      // dbfread reads this table's memos right
  uint32_t records;
  uint8_t version;
};

const FixtureCase kFixtures[] = {
    {"dbf-ruby/dbase_03.dbf", "cp437", 437, true, 14, 0x03},
    {"dbf-ruby/dbase_83.dbf", "cp437", 437, true, 67, 0x83},
    {"dbf-ruby/dbase_8b.dbf", "cp437", 437, false, 10, 0x8B},
    {"dbf-ruby/dbase_8b_incorrect_record_count.dbf", "cp437", 437, false, 10, 0x8B},
    {"dbf-jdbfdriver/TEST.DBF", "cp437", 437, true, 3, 0x03},
    {"lazarus-paradox/BdeTest/Test.DBF", "cp1252", 1252, false, 4, 0x8B},
};

TEST(DbfRead, FixturesEqualDbfread) {
  if (!HasPythonModule("dbfread")) GTEST_SKIP() << "python3-dbfread fehlt (apt-get install python3-dbfread)";
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    const std::string path = (FixturesRoot() / c.rel).string();
    DbfOpenOptions o;
    o.defaultCodepage = c.codepage;
    DbfTable t(path, OpenMode::SharedReadOnly, o);
    EXPECT_EQ(t.Header().version, c.version);
    EXPECT_EQ(t.RecordCount(), c.records);
    EXPECT_EQ(t.CodepageNumber(), c.codepage);
    const auto peer = DbfreadRecords(path, c.encoding, c.memosByPeer);
    ASSERT_TRUE(peer) << "dbfread scheiterte";
    const auto ours = OurRecords(t, c.memosByPeer);
    ASSERT_EQ(ours.size(), peer->size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], (*peer)[i]) << "Satz " << i + 1;
  }
}

// dBase IV memos, which dbfread misreads: the lengths in the block headers
// count the 8 header bytes (dbase_8b.dbt: "First memo\r\n" in 20 bytes; the
// BDE's Test.DBT, 1024-byte blocks, stores a trailing NUL).
TEST(DbfRead, DBase4MemosFromTheirBlockHeaders) {
  {
    DbfTable t((FixturesRoot() / "dbf-ruby/dbase_8b.dbf").string(), OpenMode::SharedReadOnly);
    ASSERT_TRUE(t.Memo());
    EXPECT_EQ(t.Memo()->Kind(), MemoKind::DBase4);
    EXPECT_EQ(t.Memo()->BlockSize(), 512u);
    const int memo = t.Header().FieldIndex("MEMO");
    EXPECT_EQ(t.ReadMemo(t.Record(1), memo), "First memo\r\n");
  }
  DbfTable t((FixturesRoot() / "lazarus-paradox/BdeTest/Test.DBF").string(), OpenMode::SharedReadOnly);
  ASSERT_TRUE(t.Memo());
  EXPECT_EQ(t.Memo()->BlockSize(), 1024u);
  // Records 1-3 point to blocks 2, 1 and 3 (record 1's memo is binary).
  const int memo = t.Header().FieldIndex("MEMO");
  EXPECT_EQ(t.ReadMemo(t.Record(1), memo), std::string("\xFD\xFD\xFD\xFD\xDD\xDD\xDD\xDD" "1", 9) + '\0');
  EXPECT_EQ(t.ReadMemo(t.Record(2), memo), std::string("this is a memo") + '\0');
  EXPECT_EQ(t.ReadMemo(t.Record(3), memo), std::string("blank memo") + '\0');
  EXPECT_EQ(t.ReadMemo(t.Record(4), memo), "");
  // Its header's next-free value (1) is stale: appends go behind block 3.
  EXPECT_EQ(t.Memo()->HeaderNextFree(), 1u);
  EXPECT_EQ(t.Memo()->AppendBlock(), 4u);
}

// Level 7: 48-byte descriptors, the driver's name, '+' values big-endian
// with the sign bit flipped, the counter at descriptor bytes 42-45.
TEST(DbfRead, Level7Table) {
  DbfTable t((FixturesRoot() / "dbf-ruby/dbase_8c.dbf").string(), OpenMode::SharedReadOnly);
  const DbfHeader& h = t.Header();
  EXPECT_EQ(h.flavour, Flavour::DBase7);
  EXPECT_EQ(h.driverName, "DB437US0");
  EXPECT_EQ(t.CodepageNumber(), 437);
  ASSERT_EQ(t.RecordCount(), 10u);
  const int id = h.FieldIndex("ID");
  ASSERT_GE(id, 0);
  EXPECT_EQ(h.fields[size_t(id)].type, '+');
  EXPECT_EQ(h.fields[size_t(id)].autoIncNext, 11u);
  for (uint32_t r = 1; r <= 10; ++r) EXPECT_EQ(t.FieldValue(t.Record(r), id), Value::Int(r));
  // The header names a production index and memos; neither file is there.
  EXPECT_TRUE(t.Indexes().MdxMissing());
  EXPECT_EQ(t.Memo(), nullptr);
  EXPECT_THROW(t.CheckWritable(), EDBEngineError);
  // Re-encoding the header gives its bytes back (the property area too).
  const std::string raw = ReadFile(FixturesRoot() / "dbf-ruby/dbase_8c.dbf").substr(0, h.headerLength);
  const Bytes enc = EncodeDbfHeader(h);
  EXPECT_EQ(std::string(enc.begin(), enc.end()), raw);
}

TEST(DbfRead, HeadersReencodeToTheirBytes) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    const std::string bytes = ReadFile(FixturesRoot() / c.rel);
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const DbfHeader h = DecodeDbfHeader(b, c.rel);
    const Bytes enc = EncodeDbfHeader(h);
    EXPECT_EQ(std::string(enc.begin(), enc.end()), bytes.substr(0, h.headerLength));
  }
}

TEST(DbfRead, RefusesWhatIsNoTableWeRead) {
  struct Bad {
    const char* what;
    std::function<void(std::string&)> damage;
    uint16_t code;
  };
  const std::vector<Bad> cases = {
      {"dBase II", [](std::string& b) { b[0] = 0x02; }, dbierr::kNotATable},
      {"verschlüsselt (SIx)", [](std::string& b) { b[0] = char(0x06); }, dbierr::kNotATable},
      {"Kopflänge zu klein", [](std::string& b) { b[8] = 10; b[9] = 0; }, dbierr::kCorruptHeader},
      {"Satzlänge zu klein", [](std::string& b) { b[10] = 5; b[11] = 0; }, dbierr::kCorruptHeader},
      {"zu kurz", [](std::string& b) { b.resize(20); }, dbierr::kNotATable},
  };
  TempDir dir;
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = ReadFile(FixturesRoot() / "dbf-jdbfdriver/TEST.DBF");
    c.damage(b);
    WriteFile(dir / "X.DBF", b);
    try {
      DbfTable t((dir / "X.DBF").string(), OpenMode::SharedReadOnly);
      ADD_FAILURE() << "gelesen";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find("X.DBF"), std::string::npos) << e.what();
    }
  }
}

// Values of the binary and FoxPro types, encoded and decoded.
TEST(DbfFieldCodec, RoundTripsOfEveryWrittenType) {
  struct Case {
    Flavour flavour;
    char type;
    uint16_t length;
    uint8_t dec;
    Value v;
    std::string bytes;  // the field's bytes, empty: not checked
  };
  const std::vector<Case> cases = {
      {Flavour::DBase4, 'C', 5, 0, Value::Text("ab"), "ab   "},
      {Flavour::DBase4, 'N', 8, 2, Value::Bcd("-12.5"), "  -12.50"},
      {Flavour::DBase4, 'N', 5, 0, Value::Int(42), "   42"},
      {Flavour::DBase4, 'N', 5, 0, Value::Null(), "     "},
      {Flavour::DBase4, 'F', 20, 18, Value::Bcd("1.23456789012346"), "1.234567890123460000"},
      {Flavour::DBase4, 'D', 8, 0, Value::Date(DayNumberFromCivil(2024, 2, 29)), "20240229"},
      {Flavour::DBase4, 'L', 1, 0, Value::Bool(true), "T"},
      {Flavour::DBase4, 'L', 1, 0, Value::Null(), " "},
      {Flavour::DBase7, '+', 4, 0, Value::Int(1), std::string("\x80\x00\x00\x01", 4)},
      {Flavour::DBase7, 'I', 4, 0, Value::Int(-1), std::string("\x7F\xFF\xFF\xFF", 4)},
      {Flavour::DBase7, 'O', 8, 0, Value::Float(-2.5), {}},
      {Flavour::DBase7, 'O', 8, 0, Value::Float(2.5), {}},
      {Flavour::DBase7, '@', 8, 0, Value::Timestamp(63102129701310.0), std::string("\x42\xCC\xB2\x0E\x03\x40\xDF\x00", 8)},
      {Flavour::VisualFoxPro, 'I', 4, 0, Value::Int(-7), std::string("\xF9\xFF\xFF\xFF", 4)},
      {Flavour::VisualFoxPro, 'Y', 8, 0, Value::Bcd("12.3456"), std::string("\x40\xE2\x01\x00\x00\x00\x00\x00", 8)},
      {Flavour::VisualFoxPro, 'T', 8, 0, Value::Timestamp(double(DayNumberFromCivil(2000, 1, 1)) * 86400000.0 + 1000), {}},
      {Flavour::VisualFoxPro, 'B', 8, 0, Value::Float(3.25), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(int(c.flavour)));
    DbfHeader h = NewDbfHeader(c.flavour, {{"F", c.type, c.length, c.dec}}, 0x57);
    Bytes rec(h.recordLength, ' ');
    EncodeValue(h, 0, c.v, rec.data());
    if (!c.bytes.empty()) {
      EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), c.bytes);
    }
    const Value back = DecodeValue(h, 0, rec.data());
    if (c.v.kind == Value::Kind::Bcd)
      EXPECT_DOUBLE_EQ(std::strtod(back.s.c_str(), nullptr), std::strtod(c.v.s.c_str(), nullptr));
    else if (c.v.kind == Value::Kind::Int && c.type == 'N')
      EXPECT_EQ(back, Value::Bcd(std::to_string(c.v.i)));
    else
      EXPECT_EQ(back, c.v);
  }
  // What does not fit is refused, naming the field.
  DbfHeader h = NewDbfHeader(Flavour::DBase4, {{"BETRAG", 'N', 5, 2}, {"NAME", 'C', 3, 0}}, 0x57);
  Bytes rec(h.recordLength, ' ');
  EXPECT_THROW(EncodeValue(h, 0, Value::Bcd("1234.5"), rec.data()), EDBEngineError);
  EXPECT_THROW(EncodeValue(h, 1, Value::Text("abcd"), rec.data()), EDBEngineError);
  EXPECT_THROW(EncodeValue(h, 1, Value::Int(1), rec.data()), EDBEngineError);
  // Damaged text values are reported, naming the field.
  std::memcpy(rec.data() + 1, "1x.00", 5);
  try {
    (void)DecodeValue(h, 0, rec.data());
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("BETRAG"), std::string::npos);
  }
}

TEST(LanguageDriver, IdsNamesAndCodepages) {
  EXPECT_EQ(CodepageOfLdid(0x1B), 437);
  EXPECT_EQ(CodepageOfLdid(0x57), 1252);
  EXPECT_EQ(CodepageOfLdid(0x65), 866);  // the majority reading (javadbf swaps 0x65 and 0x66)
  EXPECT_EQ(CodepageOfLdid(0x00), 0);
  EXPECT_EQ(DriverNameOfLdid(0x10), "DB850DE0");
  EXPECT_EQ(LdidOfDriverName("db437us0\0\0"), 0x1B);
  EXPECT_EQ(CodepageOfDriverName("DB1250PL0"), 1250);
  EXPECT_EQ(CodepageOfDriverName("DBWINXX0"), 1252);
  EXPECT_EQ(CodepageOfDriverName("FOXDE437"), 437);
  EXPECT_TRUE(ByteOrderedLdid(0x57));
  EXPECT_FALSE(ByteOrderedLdid(0x10));
}

}  // namespace
}  // namespace kwt::test
