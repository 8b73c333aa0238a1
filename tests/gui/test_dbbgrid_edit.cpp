// Editing, inserting and deleting records through TDBBGrid: values go
// through the engine's checks, a refused value or record stays with the
// user, and what reaches the table is read back from the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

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

TEST_F(GridEdit, LongFieldsAreNotEditedInTheCell) {
  for (int col : {cNotiz, cBild, cText}) EXPECT_FALSE(grid_->model()->flags(At(0, col)) & Qt::ItemIsEditable) << col;
  EXPECT_TRUE(grid_->model()->flags(At(0, cName)) & Qt::ItemIsEditable);
}

}  // namespace
}  // namespace kwt::test
