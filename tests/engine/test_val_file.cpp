// The validity-check file (.VAL): every real file decodes, agrees with its
// table and encodes to the same bytes; required flags reach the dataset
// layer and Post; tables created with required fields get a .VAL that reads
// back; damaged and out-of-date files never crash and never stop a table
// from opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "tests/engine/table_check.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Bytes ReadBytes(const fs::path& p) {
  const std::string s = ReadFile(p);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Every .VAL under the fixtures root with its table, relative to the root.
struct RealVal {
  fs::path val, db;
};

std::vector<RealVal> RealValFiles() {
  std::vector<RealVal> out;
  const fs::path root = FixturesRoot();
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || Lower(e.path().extension().string()) != ".val") continue;
    RealVal r;
    r.val = fs::relative(e.path(), root);
    for (const auto& s : fs::directory_iterator(e.path().parent_path()))
      if (Lower(s.path().stem().string()) == Lower(e.path().stem().string()) &&
          Lower(s.path().extension().string()) == ".db")
        r.db = fs::relative(s.path(), root);
    out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const RealVal& a, const RealVal& b) { return a.val < b.val; });
  return out;
}

TableHeader HeaderOf(const fs::path& db) {
  const Bytes b = ReadBytes(db);
  return DecodeHeader(std::span(b.data(), std::min<size_t>(b.size(), 0x10000)), b.size(), db.string());
}

// Names of the fields a matched .VAL marks required.
std::vector<std::string> RequiredNames(const ValChecks& c, const TableHeader& h) {
  std::vector<std::string> v;
  for (size_t i = 0; i < c.required.size(); ++i)
    if (c.required[i]) v.push_back(h.fields[i].name);
  return v;
}

// What the tables' .VAL files say is required (byte 2 of the check record).
// The Java Paradox driver reads the same records but ignores this byte; it
// is not its referential-integrity marker: C.VAL links fields A and B to
// other tables but marks C and A, multiple.val links FK2 and FK but marks
// only FK, and the tables without integrity section mark names and flags
// that a form needs (LeagueName, Season, UserName, Password).
const std::map<std::string, std::vector<std::string>> kRequiredInFixtures = {
    {"onyx-jtech/ZSentinel.VAL", {"UserName", "Password"}},
    {"paradoxdriver/fields/logical.val", {"BOOL"}},
    {"paradoxdriver/history-joins/secondary.val", {"FK", "Name"}},
    {"paradoxdriver/joins/C.VAL", {"C", "A"}},
    {"paradoxdriver/joins/multiple.val", {"FK"}},
    {"paradoxdriver/joins/paradox-ascii.val", {"A"}},
    {"wdplapp/League.VAL", {"LeagueName", "Season"}},
    {"wdplapp/a_League.VAL", {"LeagueName", "Season"}},
};

TEST(ValFileReal, EveryFileDecodesAgreesWithItsTableAndEncodesToTheSameBytes) {
  const std::vector<RealVal> files = RealValFiles();
  if (files.empty()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  std::map<std::string, std::vector<std::string>> required;
  int withList = 0, withIntegrity = 0, checks = 0;
  for (const RealVal& r : files) {
    SCOPED_TRACE(r.val.string());
    ASSERT_FALSE(r.db.empty()) << "no table beside the .VAL";
    const Bytes bytes = ReadBytes(FixturesRoot() / r.val);
    const TableHeader h = HeaderOf(FixturesRoot() / r.db);
    ValFile v;
    ASSERT_NO_THROW(v = DecodeValFile(bytes, h.fields, r.val.string()));
    EXPECT_EQ(v.tableChange, h.changeCount2);
    EXPECT_EQ(v.version, ValVersionForLevel(h.Level()));
    EXPECT_EQ(v.checks.size(), size_t(bytes[valfmt::kCheckCount]));
    checks += int(v.checks.size());
    if (!v.integrity.empty()) ++withIntegrity;
    if (v.hasFieldList) {
      ++withList;
      // The field list is the table's: IDs, types and sizes, names.
      ASSERT_EQ(v.fields.size(), h.fields.size());
      for (size_t i = 0; i < h.fields.size(); ++i) {
        EXPECT_EQ(v.fields[i].number, uint16_t(h.fieldNumbers.at(i))) << i;
        EXPECT_EQ(v.fields[i].type, uint8_t(h.fields[i].type)) << i;
        EXPECT_EQ(v.fields[i].size, h.fields[i].size) << i;
        // fk4's field B was renamed to B1 without the .VAL following.
        if (r.val != fs::path("paradoxdriver/joins/fk4.val") || i != 2) {
          EXPECT_EQ(v.fields[i].name, h.fields[i].name) << i;
        }
      }
      EXPECT_TRUE(v.trailing.empty());
      // The header's u16 at 7 is the table's next free field ID (one file
      // has 0 there).
      const uint16_t hi = getLE16(bytes.data() + valfmt::kHiFieldId);
      EXPECT_TRUE(hi == h.hiFieldId || hi == 0) << hi;
    } else {
      EXPECT_EQ(h.Level(), 3);
    }
    // Nothing is lost: the same bytes come out.
    EXPECT_EQ(EncodeValFile(v), bytes);
    const ValChecks c = MatchValChecks(v, h);
    EXPECT_EQ(c.state, ValState::Current) << c.problem;
    if (!RequiredNames(c, h).empty()) required[r.val.generic_string()] = RequiredNames(c, h);
  }
  EXPECT_EQ(files.size(), 37u);
  EXPECT_EQ(withList, 28);
  EXPECT_EQ(withIntegrity, 12);
  EXPECT_EQ(checks, 82);
  EXPECT_EQ(required, kRequiredInFixtures);
}

// The table name area is 261 bytes in level-7 files and 79 below; the u16
// after the key-field count in the field list counts it with the names.
TEST(ValFileReal, FieldListCountsTheNameAreaOfItsLevel) {
  const std::vector<RealVal> files = RealValFiles();
  if (files.empty()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  for (const RealVal& r : files) {
    const Bytes bytes = ReadBytes(FixturesRoot() / r.val);
    const TableHeader h = HeaderOf(FixturesRoot() / r.db);
    const ValFile v = DecodeValFile(bytes, h.fields, r.val.string());
    if (!v.hasFieldList) continue;
    SCOPED_TRACE(r.val.string());
    EXPECT_EQ(v.tableNameArea.size(), size_t(h.Level() == 7 ? 261 : 79));
    size_t nameBytes = v.tableNameArea.size();
    for (const ValField& f : v.fields) nameBytes += f.name.size() + 1;
    const uint32_t listAt = getLE32(bytes.data() + valfmt::kFieldListOffset);
    EXPECT_EQ(getLE16(bytes.data() + listAt + valfmt::kListNameBytes), nameBytes);
  }
}

// Our encoder against files Paradox wrote with required checks only: the
// same bytes apart from the in-memory pointer in the header, the table name
// stored with its original path, and the mark (0xFF from one program).
TEST(ValFileReal, RequiredOnlyFileAsParadoxWritesIt) {
  for (const char* rel : {"paradoxdriver/joins/paradox-ascii.val", "onyx-jtech/ZSentinel.VAL"}) {
    SCOPED_TRACE(rel);
    const fs::path valPath = FixturesRoot() / rel;
    if (!fs::exists(valPath)) GTEST_SKIP() << "fixture missing";
    const RealVal* found = nullptr;
    const std::vector<RealVal> files = RealValFiles();
    for (const RealVal& r : files)
      if (r.val == fs::path(rel)) found = &r;
    ASSERT_NE(found, nullptr);
    const TableHeader h = HeaderOf(FixturesRoot() / found->db);
    const Bytes real = ReadBytes(valPath);
    const ValFile v = DecodeValFile(real, h.fields, rel);
    const ValChecks c = MatchValChecks(v, h);
    Bytes ours = BuildRequiredValFile(h, c.required);
    ASSERT_EQ(ours.size(), real.size());
    const uint32_t listAt = getLE32(real.data() + valfmt::kFieldListOffset);
    const size_t areaAt = listAt + valfmt::kListFieldNumbers + 4 * h.fields.size();
    Bytes masked = real;
    for (size_t i = 3; i < valfmt::kHiFieldId; ++i) masked[i] = 0;
    std::copy_n(ours.begin() + std::ptrdiff_t(areaAt), v.tableNameArea.size(),
                masked.begin() + std::ptrdiff_t(areaAt));
    for (size_t at = valfmt::kHeaderSize; at < listAt; at += valfmt::kCheckFixedSize)
      if (masked[at + valfmt::kCheckRequired]) masked[at + valfmt::kCheckRequired] = valfmt::kRequiredMark;
    EXPECT_EQ(ours, masked);
  }
}

// Required flags of real tables as the dataset layer reports them, and
// Post refusing a blank required field of a real table.
TEST(ValFileReal, DatasetReportsRequiredFieldsOfRealTables) {
  struct Case {
    const char* table;
    std::vector<std::string> required;
  };
  const std::vector<Case> cases = {
      {"wdplapp/League.DB", {"LeagueName", "Season"}},
      {"onyx-jtech/ZSentinel.DB", {"UserName", "Password"}},
      {"paradoxdriver/fields/logical.db", {"BOOL"}},
      {"wdplapp/Team.DB", {}},  // defaults only
      {"pxlib/TypSammlung.DB", {}},  // a picture only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    if (!fs::exists(FixturesRoot() / c.table)) GTEST_SKIP() << "fixture missing";
    TempDir dir;
    const fs::path db = CopyTable(c.table, dir.path());
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.FieldDefs().Update();
    std::vector<std::string> got;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      if (t.FieldDefs()[i].Required) got.push_back(t.FieldDefs()[i].Name);
      EXPECT_EQ(t.Fields(i).Required(), t.FieldDefs()[i].Required);
    }
    EXPECT_EQ(got, c.required);
    t.Close();
  }
  if (!fs::exists(FixturesRoot() / "wdplapp/League.DB")) return;
  TempDir dir;
  const fs::path db = CopyTable("wdplapp/League.DB", dir.path());
  const std::string before = ReadFile(db);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const int records = t.RecordCount();
  t.Append();
  t.FieldByName("Season").SetAsString("2024");
  EXPECT_EQ(MessageOf([&] { t.Post(); }), "Feld 'LeagueName' muss einen Wert haben");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), records);
  t.Close();
  EXPECT_EQ(ReadFile(db), before);
}

// ---- tables of our own

struct Level {
  int level;
  uint8_t version;
  bool fieldList;
};

class ValCreate : public ::testing::TestWithParam<Level> {};

// Created at each level with a required field: the .VAL has the level's
// version, byte 0 = the DB's 0x2E, the table's field list, and the flag
// reaches Post.
TEST_P(ValCreate, RequiredFieldGetsAValThatReadsBack) {
  const Level lv = GetParam();
  TempDir dir;
  const fs::path db = dir / "PFLICHT.DB";
  NewTable nt;
  nt.level = lv.level;
  nt.fields = {{"Nr", PxType::Short, 0, false}, {"Name", PxType::Alpha, 20, true}, {"Ort", PxType::Alpha, 10, false}};
  nt.keyFields = 1;
  CreateTableFiles(db.string(), nt);
  const std::string valPath = CompanionPath(db.string(), "VAL");
  ASSERT_TRUE(fs::exists(valPath));
  EXPECT_EQ(fs::path(valPath).filename(), "PFLICHT.VAL");
  const TableHeader h = HeaderOf(db);
  const Bytes bytes = ReadBytes(valPath);
  const ValFile v = DecodeValFile(bytes, h.fields, valPath);
  EXPECT_EQ(v.version, lv.version);
  EXPECT_EQ(v.tableChange, h.changeCount2);
  EXPECT_EQ(v.hasFieldList, lv.fieldList);
  ASSERT_EQ(v.checks.size(), 1u);
  EXPECT_EQ(v.checks[0].fieldIndex, 1);
  EXPECT_TRUE(v.checks[0].required);
  if (lv.fieldList) {
    ASSERT_EQ(v.fields.size(), 3u);
    EXPECT_EQ(v.fields[1].name, "Name");
    EXPECT_EQ(v.fields[1].number, uint16_t(h.fieldNumbers.at(1)));
    EXPECT_EQ(v.keyFields, 1);
  }
  EXPECT_EQ(MatchValChecks(v, h).state, ValState::Current);

  TTable t;
  t.SetTableName(db.string());
  t.Open();
  EXPECT_FALSE(t.FieldByName("Nr").Required());
  EXPECT_TRUE(t.FieldByName("Name").Required());
  t.Append();
  t.FieldByName("Nr").SetAsInteger(1);
  t.FieldByName("Ort").SetAsString("Bonn");
  EXPECT_EQ(MessageOf([&] { t.Post(); }), "Feld 'Name' muss einen Wert haben");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Append();
  t.FieldByName("Nr").SetAsInteger(1);
  t.FieldByName("Name").SetAsString("Meier");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  // Writing records leaves the .VAL alone.
  EXPECT_EQ(ReadBytes(valPath), bytes);
}

INSTANTIATE_TEST_SUITE_P(Levels, ValCreate,
                         ::testing::Values(Level{3, valfmt::kVersionLevel3, false}, Level{4, valfmt::kVersionLevel4, true},
                                           Level{5, valfmt::kVersionLevel5, true}, Level{7, valfmt::kVersionLevel7, true}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

// Through the dataset layer: required definitions give a .VAL; an
// auto-increment field marked required is neither written as required nor
// enforced; FieldDefs read back what was defined.
TEST(ValDataset, CreateTableWritesRequiredFlagsAndPostEnforcesThem) {
  TempDir dir;
  const fs::path db = dir / "Kunden.db";
  {
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Nr", ftAutoInc, 0, true);
    t.FieldDefs().Add("Name", ftString, 20, true);
    t.FieldDefs().Add("Umsatz", ftCurrency, 0, false);
    t.CreateTable();
  }
  // The companion follows the letter case of the table's extension.
  ASSERT_TRUE(fs::exists(dir / "Kunden.val"));
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_FALSE(t.FieldDefs()[0].Required);
  EXPECT_TRUE(t.FieldDefs()[1].Required);
  EXPECT_FALSE(t.FieldDefs()[2].Required);
  t.Append();
  t.FieldByName("Umsatz").SetAsString("12,50");
  EXPECT_EQ(MessageOf([&] { t.Post(); }), "Feld 'Name' muss einen Wert haben");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 0);
  // The auto-increment field is numbered, not checked.
  t.Append();
  t.FieldByName("Name").SetAsString("Meier");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 1);
  t.Close();

  // Copying the structure carries the flags over.
  TTable copy;
  copy.SetTableName((dir / "Kopie.db").string());
  t.Open();
  t.FieldDefs().Update();
  for (int i = 0; i < t.FieldDefs().Count(); ++i) copy.FieldDefs().Add(t.FieldDefs()[i]);
  t.Close();
  copy.CreateTable();
  copy.Open();
  EXPECT_TRUE(copy.FieldByName("Name").Required());
  EXPECT_FALSE(copy.FieldByName("Nr").Required());
  copy.Close();
}

TEST(ValDataset, NoValWithoutRequiredFieldsAndReplacingATableDropsItsVal) {
  TempDir dir;
  const fs::path db = dir / "T.DB";
  auto create = [&](bool nameRequired, bool autoIncRequired) {
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Nr", ftAutoInc, 0, autoIncRequired);
    t.FieldDefs().Add("Name", ftString, 20, nameRequired);
    t.CreateTable();
  };
  create(false, true);  // only the auto-increment field: nothing to check
  EXPECT_FALSE(fs::exists(dir / "T.VAL"));
  create(true, false);
  EXPECT_TRUE(fs::exists(dir / "T.VAL"));
  create(false, false);  // created over the table: its .VAL goes with it
  EXPECT_FALSE(fs::exists(dir / "T.VAL"));
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  EXPECT_FALSE(t.FieldByName("Name").Required());
  t.Append();
  t.Post();  // nothing required
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
}

TEST(ValDataset, RenameAndDeleteCarryTheVal) {
  TempDir dir;
  const fs::path db = dir / "ALT.DB";
  {
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Name", ftString, 20, true);
    t.CreateTable();
  }
  TTable t;
  t.SetTableName(db.string());
  t.RenameTable((dir / "NEU.DB").string());
  EXPECT_FALSE(fs::exists(dir / "ALT.VAL"));
  EXPECT_TRUE(fs::exists(dir / "NEU.VAL"));
  t.SetTableName((dir / "NEU.DB").string());
  t.Open();
  EXPECT_TRUE(t.FieldByName("Name").Required());
  t.Close();
  t.DeleteTable();
  EXPECT_FALSE(fs::exists(dir / "NEU.VAL"));
  EXPECT_FALSE(fs::exists(dir / "NEU.DB"));
}

// ---- damaged and out-of-date files

// A table of our own with a required field, and its .VAL.
fs::path RequiredTable(const TempDir& dir, const std::string& name = "P.DB") {
  const fs::path db = dir / name;
  NewTable nt;
  nt.fields = {{"A", PxType::Alpha, 10, true}, {"B", PxType::Long, 0, false}};
  CreateTableFiles(db.string(), nt);
  return db;
}

bool OpensWithRequiredA(const fs::path& db) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const bool r = t.FieldByName("A").Required();
  t.Close();
  return r;
}

TEST(ValDamaged, OutOfDateOrForeignChecksAreIgnored) {
  TempDir dir;
  const fs::path db = RequiredTable(dir);
  const fs::path val = dir / "P.VAL";
  const Bytes good = ReadBytes(val);
  ASSERT_TRUE(OpensWithRequiredA(db));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  const TableHeader h = HeaderOf(db);
  const uint32_t listAt = getLE32(good.data() + valfmt::kFieldListOffset);
  const std::vector<Case> cases = {
      {"byte 0 differs from the DB's 0x2E", [](Bytes& b) { b[valfmt::kTableChange] ^= 0x01; }},
      {"another field ID", [&](Bytes& b) { b[listAt + valfmt::kListFieldNumbers] = 9; }},
      {"another type", [&](Bytes& b) { b[listAt + valfmt::kListFieldNumbers + 4 * h.fields.size() - 2] = 0x03; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.change(b);
    WriteBytes(val, b);
    const ValChecks checks = ReadValChecks(db.string(), h);
    EXPECT_EQ(checks.state, ValState::OutOfDate);
    EXPECT_NE(checks.problem.find("passen nicht zur Tabellenstruktur"), std::string::npos) << checks.problem;
    EXPECT_FALSE(OpensWithRequiredA(db));
    EXPECT_EQ(ReadBytes(val), b);  // opening never writes
  }
}

// Carried over to a copy of the table whose field IDs and link byte differ:
// checks that applied apply to the copy; checks that did not apply (out of
// date) still do not, even where the copy's link byte happens to match
// theirs; a file that cannot be decoded stays as it is.
TEST(ValCarry, ToACopyWithOtherFieldNumbersAndLinkByte) {
  TempDir dir;
  const fs::path db = RequiredTable(dir);
  const Bytes good = ReadBytes(dir / "P.VAL");
  const TableHeader from = HeaderOf(db);
  ASSERT_FALSE(from.fieldNumbers.empty());
  TableHeader to = from;
  for (int16_t& n : to.fieldNumbers) n = int16_t(n + 10);
  to.hiFieldId = uint16_t(from.hiFieldId + 10);
  to.changeCount2 = uint8_t(from.changeCount2 + 7);
  ASSERT_EQ(MatchValChecks(DecodeValFile(good, from.fields, "P.VAL"), to).state, ValState::OutOfDate);
  const Bytes carried = RetargetValFile(good, from, to, "P.VAL");
  const ValChecks now = MatchValChecks(DecodeValFile(carried, to.fields, "P.VAL"), to);
  EXPECT_EQ(now.state, ValState::Current);
  EXPECT_EQ(now.required, MatchValChecks(DecodeValFile(good, from.fields, "P.VAL"), from).required);

  Bytes stale = good;
  stale[valfmt::kTableChange] = to.changeCount2;  // out of date for `from`, the copy's byte by chance
  const Bytes carriedStale = RetargetValFile(stale, from, to, "P.VAL");
  EXPECT_EQ(MatchValChecks(DecodeValFile(carriedStale, to.fields, "P.VAL"), to).state, ValState::OutOfDate);

  const Bytes garbage(40, 0xEE);
  EXPECT_EQ(RetargetValFile(garbage, from, to, "P.VAL"), garbage);
}

// Every truncation and many bit flips of every real .VAL and of ours: the
// decoder either reads the file or raises kCorruptVal with a German text;
// it never reads outside the bytes (the sanitizer build watches that).
TEST(ValDamaged, TruncatedAndFlippedFilesGiveAMessageOrDecode) {
  std::vector<std::pair<Bytes, std::vector<FieldDesc>>> inputs;
  for (const RealVal& r : RealValFiles())
    inputs.emplace_back(ReadBytes(FixturesRoot() / r.val), HeaderOf(FixturesRoot() / r.db).fields);
  TempDir dir;
  const fs::path db = RequiredTable(dir);
  inputs.emplace_back(ReadBytes(dir / "P.VAL"), HeaderOf(db).fields);
  int corrupt = 0, decoded = 0;
  auto attempt = [&](const Bytes& b, const std::vector<FieldDesc>& fields) {
    try {
      const ValFile v = DecodeValFile(b, fields, "X.VAL");
      EXPECT_EQ(EncodeValFile(v).size(), b.size());
      ++decoded;
    } catch (const EDBEngineError& e) {
      ASSERT_EQ(e.Code(), dbierr::kCorruptVal);
      ASSERT_EQ(std::string(e.what()).rfind("Beschädigte Datei für Gültigkeitsprüfungen.\nDatei: X.VAL (", 0), 0u)
          << e.what();
      ++corrupt;
    }
  };
  for (const auto& [good, fields] : inputs) {
    for (size_t n = 0; n < good.size(); ++n) attempt(Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)), fields);
    for (size_t i = 0; i < good.size(); ++i)
      for (uint8_t mask : {uint8_t(0x01), uint8_t(0x10), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes b = good;
        b[i] ^= mask;
        attempt(b, fields);
      }
  }
  EXPECT_GT(corrupt, 0);
  EXPECT_GT(decoded, 0);
}

// A damaged .VAL does not stop the table from opening, reading or taking
// records; it gives no required field and stays on disk unchanged.
TEST(ValDamaged, TableWithDamagedValOpensWithoutRequiredFields) {
  TempDir dir;
  const fs::path db = RequiredTable(dir);
  const fs::path val = dir / "P.VAL";
  const Bytes good = ReadBytes(val);
  const std::vector<Bytes> damaged = {
      Bytes(),                                                    // empty
      Bytes(good.begin(), good.begin() + 0x40),                  // cut in the checks
      Bytes(good.begin(), good.end() - 3),                       // cut in the names
      [&] { Bytes b = good; b[valfmt::kCheckCount] = 7; return b; }(),
      [&] { Bytes b = good; putLE32(b.data() + valfmt::kFieldListOffset, 0xFFFFFFF0u); return b; }(),
      [&] { Bytes b = good; b[valfmt::kVersion] = 0x42; return b; }(),
  };
  const TableHeader h = HeaderOf(db);
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    WriteBytes(val, damaged[i]);
    const ValChecks c = ReadValChecks(db.string(), h);
    EXPECT_EQ(c.state, ValState::Damaged);
    EXPECT_NE(c.problem.find("Beschädigte Datei für Gültigkeitsprüfungen"), std::string::npos) << c.problem;
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    EXPECT_FALSE(t.FieldByName("A").Required());
    t.Append();
    t.FieldByName("B").SetAsInteger(int64_t(i));
    t.Post();
    t.Close();
    EXPECT_EQ(ReadBytes(val), damaged[i]);
  }
  // A folder in place of the file is no .VAL.
  fs::remove(val);
  fs::create_directory(val);
  EXPECT_EQ(ReadValChecks(db.string(), h).state, ValState::Absent);
  EXPECT_FALSE(OpensWithRequiredA(db));
}

}  // namespace
}  // namespace kwt::test
