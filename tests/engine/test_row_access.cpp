// Rows by position against the sequential read (real tables, an index's
// order, a filter), rows shown while a record is edited or inserted, and the
// helpers a grid paints with: memo lines, picture content, alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dataset/row_access.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table_create.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// Every field's display text of the current (or viewed) record.
std::string Signature(TTable& t) {
  std::string s;
  // The bar after each field keeps neighbours apart: "a" and "bc" give "a|bc|", while "ab" and "c"
  // give "ab|c|".
  for (int i = 0; i < t.FieldCount(); ++i) s += t.Fields(i).DisplayText() + "|";
  return s;
}

std::vector<std::string> Sequential(TTable& t) {
  // Entry i is the signature of the zero-based row i. The read leaves the cursor at the end, so
  // callers position it again themselves.
  std::vector<std::string> v;
  for (t.First(); !t.Eof(); t.Next()) v.push_back(Signature(t));
  return v;
}

// Rows in a scattered order: first, last, and a pseudo-random walk.
std::vector<int> Scattered(int n) {
  std::vector<int> rows;
  // An empty table has no row to pick, and the modulo by n below would divide by zero.
  if (n == 0) return rows;
  rows = {n - 1, 0, n / 2, n - 1};
  // The fixed start value gives the same rows in every run. The unsigned product wraps by design,
  // and the shift drops the lowest bits, which repeat after very few steps in such a generator.
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    rows.push_back(int((x >> 8) % uint32_t(n)));
  }
  return rows;
}

// Expects an open table that is not being edited; with rows present it leaves the cursor on row n
// / 3. An ASSERT that fails in here ends only this function, so the calling test goes on.
void ExpectRowsAsSequential(TTable& t, const std::string& where) {
  const std::vector<std::string> seq = Sequential(t);
  const int n = int(seq.size());
  ASSERT_EQ(t.RowCount(), n) << where;
  for (const int r : Scattered(n)) {
    ASSERT_TRUE(t.MoveToRow(r)) << where;
    // Rows count from 0, record numbers from 1: row 0 is record 1.
    EXPECT_EQ(t.RecNo(), r + 1) << where;
    EXPECT_EQ(t.CurrentRow(), r) << where;
    ASSERT_EQ(Signature(t), seq[size_t(r)]) << where << " Zeile " << r;
  }
  // Reading on from a row is the sequential read from there.
  if (n > 2) {
    // With n = 10 this goes to row 7, Next to 8, and two Priors to 6, which is n - 4. With n = 3
    // it starts on row 0, and the second Prior has nowhere to go and stays on row 0.
    t.MoveToRow(n - 3);
    t.Next();
    EXPECT_EQ(Signature(t), seq[size_t(n - 2)]) << where;
    t.Prior();
    t.Prior();
    EXPECT_EQ(Signature(t), seq[size_t(n - 4 >= 0 ? n - 4 : 0)]) << where;
  }
  // Viewing rows leaves the cursor where it is.
  if (n > 0) {
    t.MoveToRow(n / 3);
    for (const int r : Scattered(n)) {
      {
        // The view lasts as long as this object. The inner block ends it before the cursor's own
        // record number is checked below.
        const auto view = t.ViewRow(r);
        EXPECT_EQ(t.RecNo(), r + 1) << where;
        ASSERT_EQ(Signature(t), seq[size_t(r)]) << where << " Zeile " << r;
      }
      ASSERT_EQ(t.RecNo(), n / 3 + 1) << where;
    }
    // The field contents must be back as well, not just the record number.
    EXPECT_EQ(Signature(t), seq[size_t(n / 3)]) << where;
  }
  // Outside the rows.
  const int at = t.RecNo();
  // MoveToRow answers a row outside the range with false and keeps its place, whereas ViewRow
  // throws. Rows end at n - 1, so n is the first one too far.
  EXPECT_FALSE(t.MoveToRow(-1));
  EXPECT_FALSE(t.MoveToRow(n));
  EXPECT_EQ(t.RecNo(), at);
  EXPECT_THROW(t.ViewRow(n), EDBEngineError);
  EXPECT_THROW(t.ViewRow(-2), EDBEngineError);
}

TEST(RowAccess, RowsOfRealTablesAreThoseOfTheSequentialRead) {
  for (const char* rel : {"paradoxdriver/areas/ZIPCODES.DB", "paradox-reader-cs/zakazky.db", "ttg/DIC/BDESDD.DB",
                          "pxlib/TypSammlung.DB", "onyx-jtech/ZAlgoTest.DB"}) {
    TTable t;
    t.SetTableName((FixturesRoot() / rel).string());
    t.Open();
    ExpectRowsAsSequential(t, rel);
  }
}

TEST(RowAccess, RowsWithAFilterAndInAnIndexOrder) {
  {
    TTable t;
    t.SetTableName((FixturesRoot() / "paradoxdriver/areas/ZIPCODES.DB").string());
    t.SetFilter("State = 'T*' or City < 'B'");
    t.SetFiltered(true);
    t.Open();
    // Makes sure the filter lets plenty of rows through; with an empty result the comparison would
    // check next to nothing.
    ASSERT_GT(t.RowCount(), 1000);
    ExpectRowsAsSequential(t, "ZIPCODES gefiltert");
  }
  // An index's order (its use may bring the index up to date: a copy).
  TempDir dir;
  const fs::path db = CopyTable("ttg/DIC/BDESDD.DB", dir.path());
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const std::vector<std::string> names = t.GetIndexNames();
  // Without any index name the loop would pass without having tested anything.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    t.SetIndexName(name);
    ExpectRowsAsSequential(t, "BDESDD " + name);
    t.SetFilter("VERSION = 1");
    t.SetFiltered(true);
    ExpectRowsAsSequential(t, "BDESDD " + name + " gefiltert");
    // The next index must start unfiltered again, as its first comparison is meant to cover all
    // rows.
    t.SetFiltered(false);
  }
}

// Row r holds Nr (r + 1) * 10 and "Name r+1", so row 1 is Nr 20 with "Name 2". Bild and Betrag
// stay unset, which the picture test uses for its empty case.
fs::path MadeTable(const TempDir& dir) {
  const fs::path db = dir / "ZEILEN.DB";
  NewTable nt;
  nt.fields = {{"Nr", PxType::Long}, {"Name", PxType::Alpha, 20}, {"Notiz", PxType::Memo, 10},
               {"Bild", PxType::Graphic, 10}, {"Betrag", PxType::Currency}};
  nt.keyFields = 1;
  CreateTableFiles(db.string(), nt);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= 3; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i * 10);
    t.FieldByName("Name").SetAsString("Name " + std::to_string(i));
    t.FieldByName("Notiz").SetAsString("Memo " + std::to_string(i) + "\r\nzweite Zeile, lang genug für die .MB");
    t.Post();
  }
  return db;
}

TEST(RowAccess, AViewDuringAnEditShowsTheEditOnlyInItsRow) {
  TempDir dir;
  TTable t;
  t.SetTableName(MadeTable(dir).string());
  t.Open();
  t.MoveToRow(1);
  t.Edit();
  t.FieldByName("Name").SetAsString("Geändert");
  t.FieldByName("Notiz").SetAsString("neu");
  {
    // The row being edited shows the values not yet posted, and viewing it does not end the edit.
    const auto view = t.ViewRow(1);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Geändert");
    EXPECT_EQ(t.FieldByName("Notiz").AsString(), "neu");
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  }
  {
    const auto view = t.ViewRow(2);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Name 3");
    EXPECT_EQ(MemoLines(t.FieldByName("Notiz")),
              (std::vector<std::string>{"Memo 3", "zweite Zeile, lang genug für die .MB"}));
    EXPECT_EQ(t.RecNo(), 3);
    // Nothing moves or writes while a row is shown.
    EXPECT_THROW(t.First(), EDBEngineError);
    EXPECT_THROW(t.MoveToRow(0), EDBEngineError);
    EXPECT_THROW(t.FieldByName("Name").SetAsString("x"), EDBEngineError);
    EXPECT_THROW(t.Post(), EDBEngineError);
    // Only one view at a time: a second one is refused while the first lives.
    EXPECT_THROW(t.ViewRow(0), EDBEngineError);
  }
  // The edit went on untouched and is stored by Post.
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "Geändert");
  t.Post();
  {
    // The key Nr was not changed, so the posted record is still row 1.
    const auto view = t.ViewRow(1);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Geändert");
    EXPECT_EQ(t.FieldByName("Notiz").AsString(), "neu");
  }
  // No insert is under way here, so there is no such row to show.
  EXPECT_THROW(t.ViewRow(TTable::kInsertRow), EDBEngineError);
  // A record being inserted is row kInsertRow, numbered -1.
  t.Append();
  t.FieldByName("Name").SetAsString("Neu");
  {
    const auto view = t.ViewRow(TTable::kInsertRow);
    EXPECT_EQ(t.RecNo(), -1);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Neu");
  }
  {
    const auto view = t.ViewRow(0);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "Name 1");
  }
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.CurrentRow(), -1);
  // The record being inserted is not counted until it is posted.
  EXPECT_EQ(t.RowCount(), 3);
  t.Cancel();
  // A view that outlives the opening ends with it.
  auto view = t.ViewRow(0);
  // Close is allowed while the view is alive, unlike the moves refused above. The view object is
  // destroyed only at the end of the test, after the close but before the table, because it was
  // declared later.
  t.Close();
  EXPECT_FALSE(t.Active());
}

// ----------------------------------------------------------- grid helpers

TEST(GridHelpers, MemoLines) {
  using L = std::vector<std::string>;
  // A break ends a line and does not open a new one: "eins\r\n" is one line, and "\n" alone is one
  // empty line. A NUL ends the text; those cases pass an explicit length because a plain literal
  // would be cut at the NUL.
  const std::vector<std::pair<std::string, L>> cases = {
      {"", {}},
      {"eins", {"eins"}},
      {"eins\r\nzwei", {"eins", "zwei"}},
      {"eins\rzwei\ndrei", {"eins", "zwei", "drei"}},
      {"eins\n\rzwei", {"eins", "", "zwei"}},  // LF CR is two breaks
      {"eins\r\n", {"eins"}},
      {"eins\r", {"eins"}},
      {"eins\r\n\r\n", {"eins", ""}},
      {"\r\nzwei", {"", "zwei"}},
      {"\n", {""}},
      {std::string("eins\0zwei\r\ndrei", 15), {"eins"}},
      {std::string("\0eins", 5), {}},
      {"Größe\r\n€", {"Größe", "€"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(MemoLines(text), lines) << text;
}

// Eight bytes, low byte first: count, kind, then the length. Header(1, 0x0100, 300) gives 01 00 00
// 01 2C 01 00 00.
std::string Header(uint16_t count, uint16_t kind, uint32_t length) {
  std::string h(8, '\0');
  h[0] = char(count & 0xFF), h[1] = char(count >> 8);
  h[2] = char(kind & 0xFF), h[3] = char(kind >> 8);
  for (int i = 0; i < 4; ++i) h[size_t(4 + i)] = char((length >> (8 * i)) & 0xFF);
  return h;
}

TEST(GridHelpers, PictureContentSkipsTheHeaderOnlyWhenAllThreeAgree) {
  const std::string bmp = "BM\x10\0\0\0rest";
  // The header is dropped only if the count is 1, the kind is 0x0100 and the length equals the
  // bytes that follow. One value off, or just 7 bytes in all, and the content comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {bmp, bmp},
      {Header(1, 0x0100, uint32_t(bmp.size())) + bmp, bmp},
      {Header(1, 0x0100, 0), ""},
      {Header(1, 0x0100, uint32_t(bmp.size()) + 1) + bmp, Header(1, 0x0100, uint32_t(bmp.size()) + 1) + bmp},
      {Header(1, 0x0100, uint32_t(bmp.size()) - 1) + bmp, Header(1, 0x0100, uint32_t(bmp.size()) - 1) + bmp},
      {Header(2, 0x0100, uint32_t(bmp.size())) + bmp, Header(2, 0x0100, uint32_t(bmp.size())) + bmp},
      {Header(1, 0x0200, uint32_t(bmp.size())) + bmp, Header(1, 0x0200, uint32_t(bmp.size())) + bmp},
      {Header(1, 0x0100, 0).substr(0, 7), Header(1, 0x0100, 0).substr(0, 7)},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(PictureContent(cases[i].first), cases[i].second) << "Fall " << i;
}

TEST(GridHelpers, FieldContentsThroughTheFields) {
  TempDir dir;
  TTable t;
  t.SetTableName(MadeTable(dir).string());
  t.Open();
  const std::string bmp = "BM" + std::string(60, 'x');
  t.MoveToRow(0);
  t.Edit();
  t.FieldByName("Bild").SetBlob(Header(1, 0x0100, uint32_t(bmp.size())) + bmp);
  t.Post();
  // The cursor goes to a third row, so both views below read rows other than the current one.
  t.MoveToRow(2);
  {
    const auto view = t.ViewRow(0);
    EXPECT_EQ(PictureContent(t.FieldByName("Bild")), bmp);
    // Upper case marks a filled picture field, "(Graphic)" an empty one.
    EXPECT_EQ(t.FieldByName("Bild").DisplayText(), "(GRAPHIC)");
  }
  {
    const auto view = t.ViewRow(1);
    EXPECT_EQ(PictureContent(t.FieldByName("Bild")), "");
    EXPECT_EQ(t.FieldByName("Bild").DisplayText(), "(Graphic)");
    EXPECT_EQ(MemoLines(t.FieldByName("Notiz")).front(), "Memo 2");
  }
  t.Edit();
  t.FieldByName("Notiz").Clear();
  // The cleared memo already counts as empty before any Post; the Cancel then drops the change.
  EXPECT_TRUE(MemoLines(t.FieldByName("Notiz")).empty());
  t.Cancel();
}

TEST(GridHelpers, NumbersAreRightAligned) {
  TempDir dir;
  const fs::path db = dir / "TYPEN.DB";
  NewTable nt;
  // Each name is a single letter, which the lookup in the string of right-aligned fields relies
  // on: a longer name would be searched as a substring. No record is added, so the alignment has
  // to come from the field definitions alone.
  nt.fields = {{"A", PxType::Alpha, 5},    {"S", PxType::Short},   {"I", PxType::Long},     {"N", PxType::Number},
               {"W", PxType::Currency},    {"B", PxType::Bcd, 2},  {"Z", PxType::AutoInc},  {"D", PxType::Date},
               {"T", PxType::Time},        {"X", PxType::Timestamp}, {"L", PxType::Logical}, {"M", PxType::Memo, 10},
               {"F", PxType::FmtMemo, 10}, {"G", PxType::Graphic, 10}, {"Y", PxType::Bytes, 4}};
  CreateTableFiles(db.string(), nt);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const std::string right = "SINWBZ";
  for (int i = 0; i < t.FieldCount(); ++i) {
    const TField& f = t.Fields(i);
    const bool numeric = right.find(f.FieldName()) != std::string::npos;
    EXPECT_EQ(f.Alignment(), numeric ? TFieldAlign::Right : TFieldAlign::Left) << f.FieldName();
  }
}

}  // namespace
}  // namespace kwt::test
