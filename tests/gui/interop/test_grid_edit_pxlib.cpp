// Records changed, inserted and deleted through TDBBGrid, with keys typed
// into the cells, and the files then read by pxlib, a Paradox library nobody
// here wrote: every value typed must be what pxlib reads, in the table's code
// page, the deleted records must be gone, the header's record count must
// match, and a keyed table must hold its records in key order.
//
// What pxlib should read is worked out from pxlib's own reading of the table
// before the edits, with the typed values given in pxlib_peer.h's canonical
// forms; nothing of our engine's decoding goes into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "engine/paradox/family.h"
#include "engine/paradox/table.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

// The canonical form of a date: its day number, 0001-01-01 being day 1.
std::string Day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  const sys_days date{year_month_day{year{y}, month{m}, day{d}}};
  const sys_days first{year_month_day{year{1}, January, day{1}}};
  return std::to_string((date - first).count() + 1);
}

// One value typed into a cell, and what pxlib must read for it.
struct Cell {
  int column = 0;
  std::string typed;   // UTF-8, as the user types it; empty: the cell is cleared
  std::string stored;  // pxlib's canonical form (Alpha: raw bytes in the table's code page)
};

// A record found by the text of the locating column as the grid shows it,
// which is also pxlib's canonical form of that value (whole numbers).
struct Change {
  std::string at;
  std::vector<Cell> cells;
};

struct NewRecord {
  NewRecord(std::vector<Cell> c, std::optional<std::string> taken = std::nullopt)
      : cells(std::move(c)), takenKey(std::move(taken)) {}
  std::vector<Cell> cells;
  // Typed first into the key column: a key that is taken, refused on leaving
  // the row, after which the key of `cells` is typed.
  std::optional<std::string> takenKey;
};

struct Case {
  const char* name;
  fs::path (*make)(const fs::path& dir);
  int locator = 0;  // column whose value tells the records apart
  int key = -1;     // the numeric key column of a keyed table, -1 unkeyed
  int autoInc = -1;  // the auto-increment column, -1 none
  std::vector<Change> changes;
  std::vector<NewRecord> inserts;
  std::vector<std::string> deletes;  // values of the locating column
};

// ---- the tables

fs::path Orders(const fs::path& dir) { return CopyTable("paradoxdriver/db/ORDERS.DB", dir); }
fs::path TypesUnkeyed(const fs::path& dir) { return CopyTable("paradox-reader-cs/testtabnoindex.DB", dir); }

// Nr (short), Name (alpha), Betrag (number), Datum (date), Ok (logical);
// keyed on Nr or unkeyed. Made with our engine, level 7, code page 1252.
fs::path MakeSmall(const fs::path& dir, bool keyed) {
  const fs::path p = dir / (keyed ? "Klein.DB" : "KleinOhne.DB");
  TTable t("Anlage");
  t.SetTableName(p.string());
  t.FieldDefs().Add("Nr", ftSmallint);
  t.FieldDefs().Add("Name", ftString, 12);
  t.FieldDefs().Add("Betrag", ftFloat);
  t.FieldDefs().Add("Datum", ftDate);
  t.FieldDefs().Add("Ok", ftBoolean);
  if (keyed) t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
  t.CreateTable();
  t.Open();
  const char* rows[][5] = {{"10", "Anna", "1,5", "01.02.2003", "True"},
                           {"20", "Bernd", "", "31.12.1999", "False"},
                           {"30", "Carla", "-7,25", "", ""},
                           {"40", "Dieter", "1000000", "29.02.2004", "True"}};
  for (const auto& row : rows) {
    t.Append();
    for (int i = 0; i < 5; ++i)
      if (*row[i]) t.Fields(i).SetAsString(row[i]);
    t.Post();
  }
  t.Close();
  return p;
}
fs::path SmallKeyed(const fs::path& dir) { return MakeSmall(dir, true); }
fs::path SmallUnkeyed(const fs::path& dir) { return MakeSmall(dir, false); }

// ORDERS.DB: Order No (N, key), Customer No (N), Sale Date, Ship Date (D),
// Ship VIA (A7), Total Invoice, Amount Paid, Balance Due ($), Terms (A6),
// Payment Method (A7), Month (A3); code page 437, 224 records in 8 blocks.
// testtabnoindex.DB: ID (+), ALPHA (A5), NUMBER (N), MONEY ($), SHORT (S),
// LONG (I), BCD, DATE, TIME, TIMESTAMP, LOGICAL; code page 1252, unkeyed.
const Case kCases[] = {
    {"OrdersKeyed", Orders, 0, 0, -1,
     {// "Grüße" in code page 437; a date, a money value.
      {"1005", {{4, "Grüße", "Gr\x81\xE1" "e"}, {2, "24.12.1999", Day(1999, 12, 24)}, {6, "12,5", "12.5"}}},
      // A new key moves the record; a cleared value is blank.
      {"1100", {{0, "1085", "1085"}, {7, "", kPeerNull}}},
      // The record that moved is found by its new key.
      {"1085", {{10, "Okt", "Okt"}}}},
     {// Between two keys, after a refused key that is taken.
      {{{0, "1088", "1088"}, {1, "1221", "1221"}, {2, "01.02.2003", Day(2003, 2, 1)}, {4, "Übers", "\x9A" "bers"}},
       "1002"},
      // Before the first and after the last key.
      {{{0, "999", "999"}, {10, "Jan", "Jan"}}},
      {{{0, "2000", "2000"}, {5, "0,01", "0.01"}, {3, "05.06.2070", Day(2070, 6, 5)}}}},
     {"1200", "1001", "1669"}},
    {"TypesUnkeyed", TypesUnkeyed, 0, -1, 0,
     {{"2", {{1, "Ähm", "\xC4hm"}, {4, "-17", "-17"}, {10, "True", "true"}, {7, "29.02.2000", Day(2000, 2, 29)}}},
      // The record whose fields are all blank but the first two.
      {"4", {{2, "3,25", "3.25"}, {5, "70000", "70000"}, {10, "False", "false"}}},
      {"5", {{1, "", kPeerNull}, {4, "", kPeerNull}}}},
     {{{{1, "Neu", "Neu"}, {2, "-0,5", "-0.5"}, {4, "32767", "32767"}, {7, "15.08.1970", Day(1970, 8, 15)}}},
      {{{10, "True", "true"}}}},
     {"3"}},
    {"SmallKeyed", SmallKeyed, 0, 0, -1,
     {{"20", {{1, "Bärbel", "B\xE4rbel"}, {2, "2,5", "2.5"}, {3, "", kPeerNull}, {4, "True", "true"}}},
      {"40", {{0, "5", "5"}}}},
     {{{{0, "25", "25"}, {1, "Eva", "Eva"}, {3, "01.01.1900", Day(1900, 1, 1)}}, "30"},
      {{{0, "-3", "-3"}, {4, "False", "false"}}}},
     {"10"}},
    {"SmallUnkeyed", SmallUnkeyed, 0, -1, -1,
     {{"30", {{1, "Öl", "\xD6l"}, {3, "07.07.2007", Day(2007, 7, 7)}, {4, "False", "false"}}}},
     {{{{0, "50", "50"}, {1, "Fritz", "Fritz"}, {2, "0,125", "0.125"}}}},
     {"10", "40"}},
};

// ---- the grid, driven by keys

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

class GridWindow {
 public:
  explicit GridWindow(const fs::path& table) : bound_(table), grid_(bound_.grid.get()) {
    window_.setLayout(new QVBoxLayout);
    window_.layout()->addWidget(grid_);
    window_.resize(900, 400);
    window_.show();
    window_.activateWindow();
    QApplication::setActiveWindow(&window_);
    grid_->setFocus();
    EXPECT_TRUE(ProcessUntil([&] { return grid_->hasFocus(); }));
  }
  ~GridWindow() {
    window_.layout()->removeWidget(grid_);
    grid_->setParent(nullptr);
  }

  TTable& Table1() { return bound_.Table1; }
  QModelIndex At(int row, int column) const { return grid_->model()->index(row, column); }
  int Rows() const { return grid_->model()->rowCount(); }

  // The row whose cell in `column` shows `text` for editing; -1 if none.
  int RowOf(int column, const std::string& text) const {
    for (int r = 0; r < Rows(); ++r)
      if (grid_->model()->data(At(r, column), Qt::EditRole).toString().toStdString() == text) return r;
    return -1;
  }

  // Return opens the cell's editor, Ctrl+A selects its text, the keys of
  // `text` replace it (Backspace clears it), Return puts it into the record.
  void Type(int row, int column, const std::string& text) {
    grid_->setCurrentIndex(At(row, column));
    Key(grid_, Qt::Key_Return);
    QLineEdit* e = Editor();
    ASSERT_NE(e, nullptr) << "no editor on row " << row << ", column " << column;
    Key(e, Qt::Key_A, Qt::ControlModifier);
    const QString t = QString::fromStdString(text);
    if (t.isEmpty()) Key(e, Qt::Key_Backspace);
    for (QChar ch : t) Key(e, ch.unicode() < 128 ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown), Qt::NoModifier, QString(ch));
    ASSERT_EQ(e->text(), t);
    Key(e, Qt::Key_Return);
    QCoreApplication::processEvents();
  }

  // Moves to another row, which posts the record of `row`.
  void Leave(int row) { grid_->setCurrentIndex(At(row == 0 ? 1 : 0, std::max(0, grid_->currentIndex().column()))); }

  // The Insert key: a new record in the row after the last.
  int Insert() {
    Key(grid_, Qt::Key_Insert);
    EXPECT_EQ(Table1().State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid_->currentIndex().row(), Rows() - 1);
    return Rows() - 1;
  }

  // Ctrl+Del on `row`, confirmed.
  void Delete(int row, ui::ScriptedDialogs& dialogs) {
    grid_->setCurrentIndex(At(row, 0));
    dialogs.AnswerMessage(ui::mrOk);
    Key(grid_, Qt::Key_Delete, Qt::ControlModifier);
  }

 private:
  QLineEdit* Editor() const {
    for (QLineEdit* e : grid_->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }

  BoundGrid bound_;
  TDBBGrid* grid_;
  QWidget window_;
};

// ---- what pxlib should read

size_t FindRecord(const PeerTable& t, int column, const std::string& value) {
  for (size_t i = 0; i < t.records.size(); ++i)
    if (t.records[i][size_t(column)] == value) return i;
  ADD_FAILURE() << "no record with " << value << " in column " << column << " to start from";
  return 0;
}

std::string Printable(const std::vector<std::string>& record) {
  std::string out;
  for (const std::string& v : record) {
    if (!out.empty()) out += " | ";
    for (unsigned char c : v) {
      if (c >= 0x20 && c < 0x7F) {
        out += char(c);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  return out;
}

class GridEditsReadByPxlib : public testing::TestWithParam<Case> {};

TEST_P(GridEditsReadByPxlib, EveryEditIsWhatPxlibReads) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path path = c.make(dir.path());
  const PeerHeader before = PxlibReadHeader(path);
  PeerTable expected = PxlibRead(path);
  const size_t width = expected.fields.size();

  ui::ScriptedDialogs dialogs;
  size_t messages = 0;  // refused keys and confirmations asked for
  {
    GridWindow w(path);
    ASSERT_EQ(w.Rows(), int(expected.records.size()));

    for (const Change& change : c.changes) {
      SCOPED_TRACE("change of " + change.at);
      const int row = w.RowOf(c.locator, change.at);
      ASSERT_GE(row, 0);
      std::vector<std::string>& rec = expected.records[FindRecord(expected, c.locator, change.at)];
      for (const Cell& cell : change.cells) {
        w.Type(row, cell.column, cell.typed);
        rec[size_t(cell.column)] = cell.stored;
      }
      w.Leave(row);
      ASSERT_EQ(w.Table1().State(), TDataSetState::dsBrowse);
    }

    long nextAutoInc = before.autoInc;
    for (const NewRecord& insert : c.inserts) {
      SCOPED_TRACE("new record " + insert.cells.front().typed);
      const int row = w.Insert();
      std::vector<std::string> rec(width, kPeerNull);
      if (c.autoInc >= 0) rec[size_t(c.autoInc)] = std::to_string(++nextAutoInc);
      if (insert.takenKey) {
        w.Type(row, c.key, *insert.takenKey);
        for (const Cell& cell : insert.cells)
          if (cell.column != c.key) w.Type(row, cell.column, cell.typed);
        w.Leave(row);
        ASSERT_EQ(dialogs.Messages().size(), ++messages) << "the taken key was not refused";
        EXPECT_EQ(dialogs.Messages().back().kind, ui::MessageKind::Error);
        ASSERT_EQ(w.Table1().State(), TDataSetState::dsInsert) << "the refused record is kept for correcting";
      }
      for (const Cell& cell : insert.cells) {
        if (!insert.takenKey || cell.column == c.key) w.Type(row, cell.column, cell.typed);
        rec[size_t(cell.column)] = cell.stored;
      }
      w.Leave(row);
      ASSERT_EQ(w.Table1().State(), TDataSetState::dsBrowse);
      expected.records.push_back(std::move(rec));
    }

    for (const std::string& at : c.deletes) {
      SCOPED_TRACE("deletion of " + at);
      const int row = w.RowOf(c.locator, at);
      ASSERT_GE(row, 0);
      w.Delete(row, dialogs);
      ASSERT_EQ(dialogs.Messages().size(), ++messages);
      EXPECT_EQ(dialogs.Messages().back().text, QStringLiteral("Datensatz löschen?"));
      EXPECT_EQ(w.RowOf(c.locator, at), -1);
      expected.records.erase(expected.records.begin() + ptrdiff_t(FindRecord(expected, c.locator, at)));
    }
    EXPECT_EQ(w.Rows(), int(expected.records.size()));
    // The files as they are now, with the table open and idle: what a
    // program killed at this moment leaves.
    fs::create_directories(dir.path() / "idle");
    for (const auto& f : fs::directory_iterator(dir.path()))
      if (f.is_regular_file()) fs::copy_file(f.path(), dir.path() / "idle" / f.path().filename());
    w.Table1().Close();
  }
  EXPECT_EQ(dialogs.Messages().size(), messages) << "a message that no step asked for";

  // A keyed table keeps its records in key order; an unkeyed one has the new
  // records at its end.
  if (c.key >= 0) {
    std::stable_sort(expected.records.begin(), expected.records.end(), [&](const auto& a, const auto& b) {
      return std::stod(a[size_t(c.key)]) < std::stod(b[size_t(c.key)]);
    });
  }

  auto compare = [&](const fs::path& table) {
    const PeerTable after = PxlibRead(table);
    EXPECT_EQ(after.fields, expected.fields);
    ASSERT_EQ(after.records.size(), expected.records.size()) << "records that pxlib reads";
    int reported = 0;  // the first differing records tell enough
    for (size_t i = 0; i < expected.records.size() && reported < 8; ++i) {
      if (after.records[i] == expected.records[i]) continue;
      ++reported;
      ADD_FAILURE() << "record " << i << " in table order\n  pxlib reads: " << Printable(after.records[i])
                    << "\n  expected:    " << Printable(expected.records[i]);
    }

    const PeerHeader header = PxlibReadHeader(table);
    EXPECT_EQ(header.numRecords, long(expected.records.size())) << "record count in the header";
    EXPECT_EQ(header.primaryKeyFields, before.primaryKeyFields);
    EXPECT_EQ(header.codepage, before.codepage);
    if (c.autoInc >= 0) {
      EXPECT_EQ(header.autoInc, before.autoInc + long(c.inserts.size())) << "auto-increment counter";
    }
    // The primary index on disk is the one the records make.
    if (c.key >= 0) {
      TTable t("Leser");
      t.SetTableName(table.string());
      t.Open();
      const Bytes image = t.Handle()->PrimaryIndexImage();
      const std::string px = CompanionPath(table.string(), "PX");
      EXPECT_TRUE(std::string(image.begin(), image.end()) == ReadFile(px)) << px << " lags the records";
    }
  };
  {
    SCOPED_TRACE("files while the table was open and idle");
    compare(dir.path() / "idle" / path.filename());
  }
  {
    SCOPED_TRACE("files after closing");
    compare(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GridEditsReadByPxlib, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwt::test
