// TField::Assign passes stored bytes on where they are exactly what the
// decoded value would be stored as (same type; Alpha and memos within one
// code page; BLOB contents the leader holds go straight into the record).
// Every case here is copied twice, once that way and once with every value
// taken through its decoded form, and both copies must come out byte for
// byte the same, refusals included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// Restores the normal Assign when a test ends, also on failure.
struct ByStoredBytes {
  explicit ByStoredBytes(bool on) { SetAssignByStoredBytes(on); }
  ~ByStoredBytes() { SetAssignByStoredBytes(true); }
};

std::string Be16(uint16_t v) {
  uint8_t b[2];
  putBE16(b, v);
  return std::string(reinterpret_cast<const char*>(b), 2);
}
std::string Be32(uint32_t v) {
  uint8_t b[4];
  putBE32(b, v);
  return std::string(reinterpret_cast<const char*>(b), 4);
}
std::string Be64(uint64_t v) {
  uint8_t b[8];
  putBE64(b, v);
  return std::string(reinterpret_cast<const char*>(b), 8);
}
// A double as stored: sign bit set for values >= 0, all bits inverted below.
std::string StoredDouble(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return Be64((u >> 63) ? ~u : u | (uint64_t(1) << 63));
}

// The source layout: every field type, BLOBs with 10-byte leaders.
std::vector<NewField> SourceFields() {
  return {{"Name", PxType::Alpha, 10},   {"Kurz", PxType::Short, 0},     {"Lang", PxType::Long, 0},
          {"Zaehler", PxType::AutoInc, 0}, {"Datum", PxType::Date, 0},   {"Zeit", PxType::Time, 0},
          {"Zahl", PxType::Number, 0},   {"Geld", PxType::Currency, 0},  {"Stempel", PxType::Timestamp, 0},
          {"Ja", PxType::Logical, 0},    {"Roh", PxType::Bytes, 5},      {"Dezimal", PxType::Bcd, 2},
          {"Notiz", PxType::Memo, 10},   {"Daten", PxType::Blob, 10},    {"Format", PxType::FmtMemo, 10},
          {"Bild", PxType::Graphic, 10}, {"Objekt", PxType::Ole, 10}};
}
enum { kName, kShort, kLong, kAuto, kDate, kTime, kNumber, kCurrency, kStamp, kLogical, kBytes, kBcd,
       kMemo, kBlob, kFmt, kGraphic, kOle };

// One source record: raw bytes for some fields (the rest stays blank),
// BLOB contents for others, and raw BLOB references written last.
struct Row {
  std::vector<std::pair<int, std::string>> raw;
  std::vector<std::pair<int, std::string>> blobs;
  std::vector<std::pair<int, std::string>> rawRefs;  // leader + trailer, the whole field
};

std::string Ref(const std::string& leader, uint32_t offsetAndIndex, uint32_t length) {
  std::string r = leader;
  r.resize(10, '\0');
  uint8_t t[10] = {};
  putLE32(t, offsetAndIndex);
  putLE32(t + 4, length);
  return r + std::string(reinterpret_cast<const char*>(t), 10);
}

std::vector<Row> Rows() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string picture = std::string("\x01\x00\x00\x01", 4) + std::string(4, '\0') + std::string(300, 'P');
  putLE32(reinterpret_cast<uint8_t*>(picture.data()) + 4, 300);
  return {
      // All blank.
      {},
      // Ordinary values.
      {{{kName, "Kunde"}, {kShort, Be16(uint16_t(-12) ^ 0x8000)}, {kLong, Be32(uint32_t(123456) ^ 0x80000000u)},
        {kAuto, Be32(7u ^ 0x80000000u)}, {kDate, Be32(uint32_t(730000) ^ 0x80000000u)},
        {kTime, Be32(uint32_t(45'296'000) ^ 0x80000000u)}, {kNumber, StoredDouble(-1.25)},
        {kCurrency, StoredDouble(1234.5)}, {kStamp, StoredDouble(6.3e13)}, {kLogical, "\x81"},
        {kBytes, "\x01\x02\x03\x04\x05"}, {kBcd, std::string("\xC2\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x12\x34\x50", 17)}},
       {{kMemo, "kurz"}, {kBlob, std::string(100, 'b')}, {kFmt, std::string(60, 'f')}, {kGraphic, picture},
        {kOle, std::string(20, 'o')}},
       {}},
      // Edge values of the stored forms.
      {{{kName, std::string("abc\0xyzxyz", 10)}, {kShort, Be16(0x0001)}, {kLong, Be32(0xFFFFFFFFu)},
        {kDate, Be32(0x00000001u)}, {kTime, Be32(0x80000000u)}, {kNumber, StoredDouble(0.0)},
        {kCurrency, StoredDouble(-0.0)}, {kStamp, StoredDouble(-5.5)}, {kLogical, "\x05"},
        {kBytes, std::string("\0\0\x01\0\0", 5)},
        {kBcd, std::string("\xC2\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1F\xFF\xFF", 17)}},
       {{kMemo, std::string(10, 'm')}, {kBlob, std::string(3000, 'B')}, {kFmt, ""}, {kGraphic, ""}, {kOle, ""}},
       {}},
      // A time beyond the day: refused.
      {{{kName, "Zeit"}, {kTime, Be32(uint32_t(90'000'000) ^ 0x80000000u)}}, {}, {}},
      // Numbers that are not finite: refused.
      {{{kNumber, StoredDouble(nan)}}, {}, {}},
      {{{kStamp, StoredDouble(inf)}}, {}, {}},
      {{{kCurrency, StoredDouble(-inf)}}, {}, {}},
      // Full-width text with letters beyond ASCII; a memo whose leader holds
      // more than its length says; a reference without content.
      {{{kName, "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA"}, {kLogical, "\x80"}},
       {{kBlob, "klein"}},
       {{kMemo, Ref("abcXXXXXXX", 0, 3)}, {kOle, Ref("", 0, 0)}}},
      // A memo of exactly the leader, one just beyond it; a BCD value whose
      // flag byte is set but says blank.
      {{{kBcd, std::string("\x82\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00", 17)}},
       {{kMemo, "0123456789A"}, {kBlob, "0123456789"}},
       {}},
  };
}

void MakeSource(const fs::path& db) {
  NewTable def;
  def.fields = SourceFields();
  def.sortName = "DBWINUS0";
  def.codepage = 1252;
  CreateTableFiles(db.string(), def);
  Table h(db.string(), OpenMode::Shared);
  for (const Row& row : Rows()) {
    Bytes rec(size_t(h.Header().recordSize), 0);
    for (const auto& [i, bytes] : row.raw) {
      const FieldDesc& f = h.Fields()[size_t(i)];
      std::memcpy(rec.data() + f.offset, bytes.data(), std::min(bytes.size(), size_t(f.width)));
    }
    for (const auto& [i, content] : row.blobs) h.StoreBlob(i, content, rec.data());
    for (const auto& [i, bytes] : row.rawRefs) {
      const FieldDesc& f = h.Fields()[size_t(i)];
      ASSERT_EQ(bytes.size(), size_t(f.width));
      std::memcpy(rec.data() + f.offset, bytes.data(), bytes.size());
    }
    h.Insert(rec.data());
  }
  h.Close();
}

// What a table holds: every record's bytes and the content of every BLOB.
struct Snapshot {
  std::vector<std::string> records;
  std::vector<std::string> blobs;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const fs::path& db) {
  Snapshot s;
  Table h(db.string(), OpenMode::Shared);
  for (uint32_t i = 0; i < h.RecordCount(); ++i) {
    const uint8_t* r = h.Record(h.Locate(i));
    const Bytes rec(r, r + h.Header().recordSize);
    s.records.emplace_back(rec.begin(), rec.end());
    for (size_t f = 0; f < h.Fields().size(); ++f)
      if (IsBlobType(h.Fields()[f].type)) s.blobs.push_back(h.ReadBlob(int(f), rec.data()));
  }
  h.Close();
  return s;
}

// Copies every record of `src` into a new table of `fields` (in `driver` /
// `codepage`), each record on its own: a refused one leaves its code.
struct Copy {
  Snapshot result;
  std::vector<int> codes;  // per source record: -1 stored, else the refusal
};

Copy CopyInto(const fs::path& src, const fs::path& dst, std::vector<NewField> fields, const char* driver,
              int codepage) {
  NewTable def;
  def.fields = std::move(fields);
  def.sortName = driver;
  def.codepage = codepage;
  CreateTableFiles(dst.string(), def);
  Copy c;
  {
    TTable s("Quelle"), d("Ziel");
    s.SetTableName(src.string());
    d.SetTableName(dst.string());
    s.Open();
    d.Open();
    for (s.First(); !s.Eof(); s.Next()) {
      d.Append();
      c.codes.push_back(CodeOf([&] {
        for (int i = 0; i < s.FieldCount(); ++i) d.Fields(i).Assign(s.Fields(i));
        d.Post();
      }));
      d.Cancel();
    }
  }
  c.result = Take(dst);
  return c;
}

struct Target {
  const char* name;
  std::function<void(std::vector<NewField>&)> change;
  const char* driver;
  int codepage;
};

class AssignByStoredBytes : public ::testing::TestWithParam<Target> {};

TEST_P(AssignByStoredBytes, GivesTheRecordsOfTheValueRoute) {
  const Target& t = GetParam();
  TempDir dir;
  MakeSource(dir / "QUELLE.DB");
  std::vector<NewField> fields = SourceFields();
  t.change(fields);
  Copy fast, slow;
  {
    ByStoredBytes on(true);
    fast = CopyInto(dir / "QUELLE.DB", dir / "SCHNELL.DB", fields, t.driver, t.codepage);
  }
  {
    ByStoredBytes off(false);
    slow = CopyInto(dir / "QUELLE.DB", dir / "LANGSAM.DB", fields, t.driver, t.codepage);
  }
  EXPECT_EQ(fast.codes, slow.codes);
  ASSERT_EQ(fast.result.records.size(), slow.result.records.size());
  for (size_t i = 0; i < fast.result.records.size(); ++i)
    EXPECT_EQ(fast.result.records[i], slow.result.records[i]) << "Satz " << i;
  EXPECT_EQ(fast.result.blobs, slow.result.blobs);
  // The refusals are the ones expected: a time beyond the day, numbers that
  // are not finite (and, in a narrower Bytes field, bytes that do not fit).
  int refused = 0;
  for (int c : fast.codes) refused += c != -1;
  EXPECT_GE(refused, 4);
}

const Target kTargets[] = {
    {"GleicheFelder", [](std::vector<NewField>&) {}, "DBWINUS0", 1252},
    {"AndereBreiten",
     [](std::vector<NewField>& f) {
       f[kName].size = 5;
       f[kBytes].size = 8;
       f[kMemo].size = 5;
       f[kBlob].size = 20;
       f[kFmt].size = 20;
     },
     "DBWINUS0", 1252},
    {"BreiterText", [](std::vector<NewField>& f) { f[kName].size = 40; }, "DBWINUS0", 1252},
    {"SchmaleBytes", [](std::vector<NewField>& f) { f[kBytes].size = 3; }, "DBWINUS0", 1252},
    {"UeberlangeFelder",  // wider than the short copies handle in place
     [](std::vector<NewField>& f) {
       f[kName].size = 100;
       f[kMemo].size = 80;
       f[kBlob].size = 70;
     },
     "DBWINUS0", 1252},
    {"AndererZeichensatz", [](std::vector<NewField>&) {}, "ascii", 850},
};

INSTANTIATE_TEST_SUITE_P(Targets, AssignByStoredBytes, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

// The same comparison for assignments that the copy loop above does not
// make: within one record, from a record being edited (its BLOBs pending),
// and over a BLOB that was set on the target before.
Snapshot RunScenario(bool storedBytes, const fs::path& dir, const std::function<void(TTable&, TTable&)>& fn) {
  ByStoredBytes mode(storedBytes);
  const fs::path src = dir / (storedBytes ? "Q1.DB" : "Q2.DB");
  const fs::path dst = dir / (storedBytes ? "Z1.DB" : "Z2.DB");
  MakeSource(src);
  NewTable def;
  def.fields = SourceFields();
  def.sortName = "DBWINUS0";
  def.codepage = 1252;
  CreateTableFiles(dst.string(), def);
  {
    TTable s("Quelle"), d("Ziel");
    s.SetTableName(src.string());
    d.SetTableName(dst.string());
    s.Open();
    d.Open();
    fn(s, d);
  }
  Snapshot a = Take(src), b = Take(dst);
  a.records.insert(a.records.end(), b.records.begin(), b.records.end());
  a.blobs.insert(a.blobs.end(), b.blobs.begin(), b.blobs.end());
  return a;
}

struct Scenario {
  const char* name;
  std::function<void(TTable&, TTable&)> run;
};

class AssignScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(AssignScenario, GivesTheRecordsOfTheValueRoute) {
  TempDir dir;
  const Snapshot fast = RunScenario(true, dir.path(), GetParam().run);
  const Snapshot slow = RunScenario(false, dir.path(), GetParam().run);
  ASSERT_EQ(fast.records.size(), slow.records.size());
  for (size_t i = 0; i < fast.records.size(); ++i) EXPECT_EQ(fast.records[i], slow.records[i]) << "Satz " << i;
  EXPECT_EQ(fast.blobs, slow.blobs);
}

const Scenario kScenarios[] = {
    {"InnerhalbEinesSatzes",
     [](TTable& s, TTable&) {
       // Field to field of the same record buffer, and a field onto itself.
       s.First();
       s.Next();
       s.Edit();
       s.Fields(kMemo).Assign(s.Fields(kBlob));  // different types: the value route
       s.Fields(kName).Assign(s.Fields(kName));
       s.Fields(kLong).Assign(s.Fields(kLong));
       s.Fields(kBlob).Assign(s.Fields(kBlob));
       s.Post();
     }},
    {"AusEinemSatzInBearbeitung",
     [](TTable& s, TTable& d) {
       // The source's memo is pending (not in its record yet).
       s.First();
       s.Next();
       s.Edit();
       s.Fields(kMemo).SetAsString("neu");
       s.Fields(kBlob).SetBlob("x");
       d.Append();
       for (int i = 0; i < s.FieldCount(); ++i) d.Fields(i).Assign(s.Fields(i));
       EXPECT_EQ(d.Fields(kMemo).AsString(), "neu");
       d.Post();
       s.Cancel();
     }},
    {"UeberEinenGesetztenBlob",
     [](TTable& s, TTable& d) {
       // A BLOB set on the target before is replaced by the assigned one.
       s.First();
       s.Next();
       d.Append();
       d.Fields(kMemo).SetAsString(std::string(300, 'z'));
       d.Fields(kBlob).SetBlob(std::string(50, 'y'));
       d.Fields(kMemo).Assign(s.Fields(kMemo));
       d.Fields(kBlob).Assign(s.Fields(kName));  // text into a BLOB: the value route
       d.Fields(kBlob).Assign(s.Fields(kBlob));
       EXPECT_EQ(d.Fields(kMemo).AsString(), "kurz");
       d.Post();
       EXPECT_EQ(d.Fields(kMemo).AsString(), "kurz");
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, AssignScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

// IsNull tests the stored bytes without decoding; it must say what the
// decoded value says, for every stored pattern above.
TEST(StoredBlank, AgreesWithTheDecodedValue) {
  TempDir dir;
  MakeSource(dir / "QUELLE.DB");
  TTable t;
  t.SetTableName((dir / "QUELLE.DB").string());
  t.Open();
  int row = 0;
  for (t.First(); !t.Eof(); t.Next(), ++row)
    for (int i = 0; i < t.FieldCount(); ++i)
      EXPECT_EQ(t.Fields(i).IsNull(), t.Fields(i).GetValue().IsNull()) << "Satz " << row << ", Feld " << i;
}

}  // namespace
}  // namespace kwt::test
