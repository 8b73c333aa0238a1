// Editing, inserting and deleting records through TDBBGrid: values go
// through the engine's checks, a refused value or record stays with the
// user, and what reaches the table is read back from the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "engine/paradox/table.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

// The records of the table as "Nr|Name|Betrag" lines, read from the file
// by a table of its own.
std::vector<std::string> Records(const std::filesystem::path& p) {
  TTable t("Leser");
  t.SetTableName(p.string());
  t.Open();
  std::vector<std::string> v;
  for (t.First(); !t.Eof(); t.Next())
    v.push_back(t.Fields(cNr).AsString() + "|" + t.Fields(cName).AsString() + "|" + t.Fields(cBetrag).AsString());
  return v;
}

class GridEdit : public testing::Test {
 protected:
  void SetUp() override {
    path_ = MakeGridTable(dir_.path(), {{1, "Anna", {}, {}, 1.5, {}}, {2, "Bernd", {}, {}, 2.0, {}}, {3, "Carla", {}, {}, {}, {}}});
    bound_ = std::make_unique<BoundGrid>(path_);
    grid_ = bound_->grid.get();
    other_ = new QLineEdit;
    ASSERT_TRUE(shown_.Show(grid_, other_));
  }
  void TearDown() override {
    shown_.Release(grid_);
    bound_.reset();
  }

  QModelIndex At(int row, int col) { return grid_->model()->index(row, col); }
  QLineEdit* Editor() {
    for (QLineEdit* e : grid_->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }
  // Opens the editor on (row, col), types `text` and confirms with Enter.
  void Type(int row, int col, const QString& text) {
    grid_->setCurrentIndex(At(row, col));
    grid_->edit(At(row, col));
    QLineEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    e->setText(text);
    e->setModified(true);
    Key(e, Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  TTable& Table1() { return bound_->Table1; }

  TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<BoundGrid> bound_;
  TDBBGrid* grid_ = nullptr;
  ShownGrid shown_;
  QLineEdit* other_ = nullptr;
};

TEST_F(GridEdit, ChangedValueIsPostedWhenTheRowIsLeft) {
  ui::ScriptedDialogs dialogs;
  Type(0, cName, Q("Änne"));
  EXPECT_EQ(Table1().State(), TDataSetState::dsEdit);
  EXPECT_EQ(Records(path_)[0], "1|Anna|1,5");  // not yet written
  grid_->setCurrentIndex(At(1, cName));
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Records(path_), (std::vector<std::string>{"1|Änne|1,5", "2|Bernd|2", "3|Carla|"}));
  EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(GridEdit, ValueThatDoesNotConvertStaysInTheEditor) {
  ui::ScriptedDialogs dialogs;
  Type(1, cBetrag, Q("zwölf"));
  ASSERT_TRUE(ProcessUntil([&] { return !dialogs.Messages().empty() && Editor(); }));
  EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_NE(dialogs.Messages()[0].text.indexOf(Q("zwölf")), -1) << dialogs.Messages()[0].text.toStdString();
  // What was typed is in the editor again, on its cell; nothing was written.
  EXPECT_EQ(Editor()->text(), Q("zwölf"));
  EXPECT_EQ(grid_->currentIndex(), At(1, cBetrag));
  EXPECT_EQ(Records(path_)[1], "2|Bernd|2");
  // Corrected, it goes through.
  Editor()->setText(Q("2,75"));
  Key(Editor(), Qt::Key_Return);
  grid_->setCurrentIndex(At(0, cBetrag));
  EXPECT_EQ(Records(path_)[1], "2|Bernd|2,75");
  EXPECT_EQ(dialogs.Messages().size(), 1u);
}

TEST_F(GridEdit, RefusedRecordStaysInEditUntilItIsRight) {
  ui::ScriptedDialogs dialogs;
  // A new record with a key that is taken, then without its required name.
  Key(grid_, Qt::Key_Insert);
  ASSERT_EQ(Table1().State(), TDataSetState::dsInsert);
  ASSERT_EQ(grid_->model()->rowCount(), 4);
  EXPECT_EQ(grid_->currentIndex().row(), 3);
  Type(3, cNr, Q("2"));
  Type(3, cName, Q("Doppelt"));
  grid_->setCurrentIndex(At(0, cName));
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_EQ(Table1().State(), TDataSetState::dsInsert);
  EXPECT_EQ(grid_->currentIndex().row(), 3);
  EXPECT_EQ(Records(path_).size(), 3u);
  Type(3, cNr, Q("4"));
  Type(3, cName, QString());
  grid_->setCurrentIndex(At(0, cName));
  ASSERT_EQ(dialogs.Messages().size(), 2u);
  EXPECT_EQ(dialogs.Messages()[1].text, Q("Feld 'Name' muss einen Wert haben."));
  EXPECT_EQ(Table1().State(), TDataSetState::dsInsert);
  EXPECT_EQ(Records(path_).size(), 3u);
  Type(3, cName, Q("Dora"));
  grid_->setCurrentIndex(At(0, cName));
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Records(path_), (std::vector<std::string>{"1|Anna|1,5", "2|Bernd|2", "3|Carla|", "4|Dora|"}));
  EXPECT_EQ(grid_->model()->rowCount(), 4);
}

TEST_F(GridEdit, DownArrowOnTheLastRowAppends) {
  ui::ScriptedDialogs dialogs;
  grid_->setCurrentIndex(At(2, cName));
  Key(grid_, Qt::Key_Down);
  ASSERT_EQ(Table1().State(), TDataSetState::dsInsert);
  EXPECT_EQ(grid_->currentIndex().row(), 3);
  // Leaving the unchanged new record's row drops it.
  grid_->setCurrentIndex(At(1, cName));
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(grid_->model()->rowCount(), 3);
  EXPECT_EQ(Records(path_).size(), 3u);
}

TEST_F(GridEdit, UnchangedNewRecordIsDroppedWhenTheFocusLeaves) {
  ui::ScriptedDialogs dialogs;
  Key(grid_, Qt::Key_Insert);
  ASSERT_EQ(Table1().State(), TDataSetState::dsInsert);
  other_->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return Table1().State() == TDataSetState::dsBrowse; }));
  EXPECT_EQ(grid_->model()->rowCount(), 3);
  // A changed one stays.
  grid_->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return grid_->hasFocus(); }));
  Key(grid_, Qt::Key_Insert);
  Type(3, cNr, Q("8"));
  other_->setFocus();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(Table1().State(), TDataSetState::dsInsert);
  EXPECT_EQ(grid_->model()->rowCount(), 4);
  Table1().Cancel();
}

TEST_F(GridEdit, DeleteAsksFirst) {
  ui::ScriptedDialogs dialogs;
  grid_->setCurrentIndex(At(1, cName));
  dialogs.AnswerMessage(ui::mrCancel);
  Key(grid_, Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].text, Q("Datensatz löschen?"));
  EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Confirmation);
  EXPECT_EQ(Records(path_).size(), 3u);
  dialogs.AnswerMessage(ui::mrOk);
  Key(grid_, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Records(path_), (std::vector<std::string>{"1|Anna|1,5", "3|Carla|"}));
  EXPECT_EQ(grid_->model()->rowCount(), 2);
  EXPECT_EQ(grid_->currentIndex().row(), 1);
}

TEST_F(GridEdit, TabMovesFromCellToCellAndEscapeCancels) {
  ui::ScriptedDialogs dialogs;
  grid_->setCurrentIndex(At(0, cNr));
  Key(grid_, Qt::Key_Tab);
  EXPECT_EQ(grid_->currentIndex(), At(0, cName));
  Type(0, cName, Q("Verworfen"));
  ASSERT_EQ(Table1().State(), TDataSetState::dsEdit);
  Key(grid_, Qt::Key_Escape);
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  grid_->setCurrentIndex(At(1, cName));
  EXPECT_EQ(Records(path_)[0], "1|Anna|1,5");
}

TEST_F(GridEdit, UpdateRecordTakesWhatIsBeingTyped) {
  ui::ScriptedDialogs dialogs;
  grid_->setCurrentIndex(At(2, cName));
  grid_->edit(At(2, cName));
  ASSERT_NE(Editor(), nullptr);
  Editor()->setText(Q("Carola"));
  bound_->DataSource1.UpdateRecord();
  EXPECT_EQ(Table1().State(), TDataSetState::dsEdit);
  Table1().Post();
  EXPECT_EQ(Records(path_)[2], "3|Carola|");
  // A value that does not convert raises and stays in the editor.
  grid_->setCurrentIndex(At(0, cBetrag));
  grid_->edit(At(0, cBetrag));
  ASSERT_NE(Editor(), nullptr);
  Editor()->setText(Q("x"));
  EXPECT_THROW(bound_->DataSource1.UpdateRecord(), std::exception);
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->text(), Q("x"));
}

// Starting a new record (Down on the last row, the Insert key) while the
// cell editor holds a value: the value goes into the record, which is
// posted, before the new record starts.
TEST_F(GridEdit, TypedValueIsPostedBeforeANewRecordStarts) {
  ui::ScriptedDialogs dialogs;
  struct Case {
    const char* what;
    int key;
    const char* typed;
  };
  for (const Case& c : {Case{"Down on the last row", Qt::Key_Down, "Trent-Neu"}, Case{"Insert", Qt::Key_Insert, "Carla-Neu"}}) {
    SCOPED_TRACE(c.what);
    grid_->setCurrentIndex(At(2, cName));
    grid_->edit(At(2, cName));
    QLineEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    e->setText(Q(c.typed));
    e->setModified(true);
    // The key reaches the editor first, as a key typed in the cell does.
    Key(e, c.key);
    EXPECT_EQ(Records(path_)[2], std::string("3|") + c.typed + "|");
    ASSERT_EQ(Table1().State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid_->model()->rowCount(), 4);
    EXPECT_EQ(grid_->currentIndex().row(), 3);
    EXPECT_EQ(Editor(), nullptr);
    Key(grid_, Qt::Key_Escape);
    ASSERT_EQ(Table1().State(), TDataSetState::dsBrowse);
    ASSERT_EQ(grid_->model()->rowCount(), 3);
  }
  EXPECT_TRUE(dialogs.Messages().empty());
}

// A value that does not convert, or a record the engine refuses, stops the
// new record with the message; what was typed stays.
TEST_F(GridEdit, ValueOrRecordThatCannotBePostedStopsTheNewRecord) {
  struct Case {
    const char* what;
    int key;
    int column;
    const char* typed;
    bool editorStays;  // the value itself is refused
  };
  const Case cases[] = {
      {"number that is none, Down", Qt::Key_Down, cBetrag, "zwölf", true},
      {"number that is none, Insert", Qt::Key_Insert, cBetrag, "zwölf", true},
      {"key that is taken, Down", Qt::Key_Down, cNr, "1", false},
      {"key that is taken, Insert", Qt::Key_Insert, cNr, "2", false},
  };
  const std::vector<std::string> before = Records(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ScriptedDialogs dialogs;
    grid_->setCurrentIndex(At(2, c.column));
    grid_->edit(At(2, c.column));
    QLineEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    e->setText(Q(c.typed));
    e->setModified(true);
    Key(e, c.key);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Error);
    // The record is being edited, as from the first key typed into it.
    EXPECT_EQ(Table1().State(), TDataSetState::dsEdit);
    EXPECT_EQ(grid_->model()->rowCount(), 3);
    EXPECT_EQ(grid_->currentIndex(), At(2, c.column));
    EXPECT_EQ(Records(path_), before);
    if (c.editorStays) {
      ASSERT_NE(Editor(), nullptr);
      EXPECT_EQ(Editor()->text(), Q(c.typed));
      Key(Editor(), Qt::Key_Escape);
    } else {
      EXPECT_EQ(Table1().Fields(c.column).AsString(), c.typed);
    }
    Key(grid_, Qt::Key_Escape);
    ASSERT_EQ(Table1().State(), TDataSetState::dsBrowse);
  }
}

// Up on the first row while a value is typed: the record is posted and the
// cursor stays with it (a changed key moves it); a refused record stays in
// edit on its row.
TEST_F(GridEdit, UpOnTheFirstRowPostsAndStays) {
  auto typeThenUp = [&](int column, const char* text) {
    grid_->setCurrentIndex(At(0, column));
    grid_->edit(At(0, column));
    QLineEdit* e = Editor();
    ASSERT_NE(e, nullptr);
    e->setText(Q(text));
    e->setModified(true);
    Key(e, Qt::Key_Up);
  };
  ui::ScriptedDialogs dialogs;
  typeThenUp(cName, "Änne");
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Records(path_)[0], "1|Änne|1,5");
  EXPECT_EQ(grid_->currentIndex(), At(0, cName));
  EXPECT_EQ(Editor(), nullptr);
  // A new key: the record moves to the end, and the cursor with it.
  typeThenUp(cNr, "9");
  EXPECT_EQ(Records(path_), (std::vector<std::string>{"2|Bernd|2", "3|Carla|", "9|Änne|1,5"}));
  EXPECT_EQ(grid_->currentIndex(), At(2, cNr));
  EXPECT_EQ(Table1().Fields(cName).AsString(), "Änne");
  EXPECT_TRUE(dialogs.Messages().empty());
  // A key that is taken.
  typeThenUp(cNr, "3");
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(Table1().State(), TDataSetState::dsEdit);
  EXPECT_EQ(grid_->currentIndex(), At(0, cNr));
  Key(grid_, Qt::Key_Escape);
  EXPECT_EQ(Records(path_), (std::vector<std::string>{"2|Bernd|2", "3|Carla|", "9|Änne|1,5"}));
  // Up on the first row with nothing being edited: nothing happens.
  grid_->setCurrentIndex(At(0, cName));
  Key(grid_, Qt::Key_Up);
  EXPECT_EQ(grid_->currentIndex(), At(0, cName));
  EXPECT_EQ(Table1().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(dialogs.Messages().size(), 1u);
}

// What the grid shows as stored is in the files, with the primary index,
// while the table stays open and idle: a copy of the files taken now (what a
// killed program leaves) holds it.
TEST_F(GridEdit, PostedAndDeletedRecordsAreInTheFilesWhileTheTableStaysOpen) {
  ui::ScriptedDialogs dialogs;
  auto snapshot = [&](const char* name) {
    const fs::path to = dir_.path() / name;
    fs::create_directories(to);
    for (const auto& f : fs::directory_iterator(dir_.path()))
      if (f.is_regular_file()) fs::copy_file(f.path(), to / f.path().filename());
    return to / path_.filename();
  };
  auto indexIsCurrent = [](const fs::path& table) {
    TTable t("Leser");
    t.SetTableName(table.string());
    t.Open();
    const Bytes image = t.Handle()->PrimaryIndexImage();
    const std::string onDisk = ReadFile(fs::path(table).replace_extension(".PX"));
    return std::string(image.begin(), image.end()) == onDisk;
  };
  Type(1, cName, Q("Berndt"));
  Type(1, cNr, Q("7"));
  grid_->setCurrentIndex(At(0, cName));
  ASSERT_EQ(Table1().State(), TDataSetState::dsBrowse);
  const fs::path edited = snapshot("nach-dem-speichern");
  EXPECT_EQ(Records(edited), (std::vector<std::string>{"1|Anna|1,5", "3|Carla|", "7|Berndt|2"}));
  EXPECT_TRUE(indexIsCurrent(edited));
  grid_->setCurrentIndex(At(0, cName));
  dialogs.AnswerMessage(ui::mrOk);
  Key(grid_, Qt::Key_Delete, Qt::ControlModifier);
  const fs::path deleted = snapshot("nach-dem-loeschen");
  EXPECT_EQ(Records(deleted), (std::vector<std::string>{"3|Carla|", "7|Berndt|2"}));
  EXPECT_TRUE(indexIsCurrent(deleted));
}

TEST_F(GridEdit, CtrlHomeAndCtrlEndKeepTheColumn) {
  grid_->setCurrentIndex(At(1, cName));
  Key(grid_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid_->currentIndex(), At(2, cName));
  EXPECT_EQ(Table1().RecNo(), 3);
  Key(grid_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(grid_->currentIndex(), At(0, cName));
  EXPECT_EQ(Table1().RecNo(), 1);
}

TEST_F(GridEdit, LongFieldsAreNotEditedInTheCell) {
  for (int col : {cNotiz, cBild, cText}) EXPECT_FALSE(grid_->model()->flags(At(0, col)) & Qt::ItemIsEditable) << col;
  EXPECT_TRUE(grid_->model()->flags(At(0, cName)) & Qt::ItemIsEditable);
}

}  // namespace
}  // namespace kwt::test

namespace kwt::test {
namespace {

// A table without key: a date and a text; empty.
std::filesystem::path MakeDateTable(const std::filesystem::path& dir) {
  const auto p = dir / "Termine.DB";
  TTable t;
  t.SetTableName(p.string());
  t.FieldDefs().Add("Am", ftDate);
  t.FieldDefs().Add("Was", ftString, 20);
  t.CreateTable();
  return p;
}

// In an empty table: a date typed into the first new record and Down (or
// Insert) store it, and a new record follows.
TEST(GridEditEmptyTable, TypedDateIsStoredWhenTheNextRecordStarts) {
  for (int key : {int(Qt::Key_Down), int(Qt::Key_Insert)}) {
    SCOPED_TRACE(key);
    TempDir dir;
    const auto path = MakeDateTable(dir.path());
    BoundGrid bound(path);
    TDBBGrid* grid = bound.grid.get();
    ShownGrid shown;
    ASSERT_TRUE(shown.Show(grid));
    ui::ScriptedDialogs dialogs;
    ASSERT_EQ(grid->model()->rowCount(), 0);
    Key(grid, Qt::Key_Insert);
    ASSERT_EQ(bound.Table1.State(), TDataSetState::dsInsert);
    const QModelIndex first = grid->model()->index(0, 0);
    grid->setCurrentIndex(first);
    grid->edit(first);
    QLineEdit* e = nullptr;
    for (QLineEdit* l : grid->findChildren<QLineEdit*>())
      if (l->isVisible()) e = l;
    ASSERT_NE(e, nullptr);
    e->setText(QStringLiteral("24.12.2023"));
    e->setModified(true);
    Key(e, key);
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(bound.Table1.State(), TDataSetState::dsInsert);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    {
      TTable t("Leser");
      t.SetTableName(path.string());
      t.Open();
      ASSERT_EQ(t.RecordCount(), 1);
      EXPECT_EQ(t.Fields(0).AsString(), "24.12.2023");
    }
    // Up leaves the new record, which is unchanged and dropped.
    Key(grid, Qt::Key_Up);
    EXPECT_EQ(bound.Table1.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->model()->rowCount(), 1);
    shown.Release(grid);
  }
}

}  // namespace
}  // namespace kwt::test
