// TDBBGrid over a table of more rows than it lays out: the rows the view
// knows are those that fit on the screen, whatever the size of the table;
// the keys, the scroll bar and editing move through the whole table. The
// window is switched on here from 50 rows, on a table of 300.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "grid/table_model.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

constexpr int kRows = 300;

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

class GridWindow : public testing::Test {
 protected:
  void SetUp() override {
    TTableModel::SetWindowFrom(50);
    std::vector<GridRow> rows;
    for (int i = 1; i <= kRows; ++i) rows.push_back({i, "Name " + std::to_string(i), {}, {}, i * 1.0, {}});
    path_ = MakeGridTable(dir_.path(), rows);
    bound_ = std::make_unique<BoundGrid>(path_);
    grid_ = bound_->grid.get();
    ASSERT_TRUE(shown_.Show(grid_));
  }
  void TearDown() override {
    shown_.Release(grid_);
    bound_.reset();
    TTableModel::SetWindowFrom(10000);
  }

  TTableModel& Model() { return *static_cast<TTableModel*>(grid_->model()); }
  TTable& Table() { return bound_->Table1; }
  // The table row of the current cell.
  int CurrentRow() { return Model().EngineRow(grid_->currentIndex().row()); }
  // The record number the grid paints in model row `row`.
  int PaintedRecNo(int row) {
    QImage img(200, 30, QImage::Format_RGB32);
    QPainter p(&img);
    grid_->PaintCell(p, QRect(0, 0, 100, 18), row, cName, 0);
    return grid_->LastRecNo();
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<BoundGrid> bound_;
  TDBBGrid* grid_ = nullptr;
  ShownGrid shown_;
};

TEST_F(GridWindow, LaysOutOnlyTheRowsOnTheScreen) {
  ASSERT_TRUE(Model().Windowed());
  QCoreApplication::processEvents();
  const int rows = grid_->model()->rowCount();
  EXPECT_GT(rows, 5);
  EXPECT_LT(rows, 30);
  EXPECT_EQ(grid_->verticalHeader()->count(), rows);
  // Whole rows: as many as fit in the viewport, none shown only in part.
  const int pitch = grid_->verticalHeader()->defaultSectionSize();
  EXPECT_LE(rows * pitch, grid_->viewport()->height());
  EXPECT_GT((rows + 1) * pitch, grid_->viewport()->height());
  // The scroll bar runs over the whole table.
  EXPECT_EQ(grid_->verticalScrollBar()->maximum(), kRows - Model().Span());
  EXPECT_EQ(grid_->verticalScrollBar()->value(), 0);
  EXPECT_EQ(Table().RecNo(), 1);
}

TEST_F(GridWindow, KeysMoveThroughTheWholeTable) {
  const int span = Model().Span();
  // Down past the bottom edge: the window follows, the record too.
  for (int i = 0; i < span + 4; ++i) Key(grid_, Qt::Key_Down);
  EXPECT_EQ(CurrentRow(), span + 4);
  EXPECT_EQ(Table().RecNo(), span + 5);
  EXPECT_EQ(Model().Base(), 5);
  EXPECT_EQ(grid_->verticalScrollBar()->value(), 5);
  EXPECT_EQ(PaintedRecNo(0), 6);
  // Up past the top edge.
  const int top = grid_->currentIndex().row();
  for (int i = 0; i < top + 2; ++i) Key(grid_, Qt::Key_Up);
  EXPECT_EQ(Model().Base(), 3);
  EXPECT_EQ(Table().RecNo(), 4);
  // A page down moves by a screen less one row.
  Key(grid_, Qt::Key_PageDown);
  EXPECT_EQ(CurrentRow(), 3 + span - 1);
  EXPECT_EQ(Table().RecNo(), CurrentRow() + 1);
  // To the end and back, in the same column.
  grid_->setCurrentIndex(grid_->model()->index(grid_->currentIndex().row(), cName));
  Key(grid_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid_->currentIndex().column(), cName);
  EXPECT_EQ(Table().RecNo(), kRows);
  EXPECT_EQ(Table().Fields(cName).AsString(), "Name 300");
  EXPECT_EQ(Model().Base(), kRows - span);
  EXPECT_EQ(PaintedRecNo(grid_->currentIndex().row()), kRows);
  // The last record is shown whole.
  EXPECT_TRUE(grid_->viewport()->rect().contains(grid_->visualRect(grid_->currentIndex())));
  Key(grid_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Table().RecNo(), 1);
  EXPECT_EQ(Model().Base(), 0);
  EXPECT_EQ(grid_->verticalHeader()->count(), grid_->model()->rowCount());
}

TEST_F(GridWindow, ScrollBarMovesTheWindowAndTheRecord) {
  const int row = grid_->currentIndex().row();
  grid_->verticalScrollBar()->setValue(120);
  EXPECT_EQ(Model().Base(), 120);
  EXPECT_EQ(Table().RecNo(), 121 + row);
  EXPECT_EQ(PaintedRecNo(0), 121);
  grid_->verticalScrollBar()->setValue(grid_->verticalScrollBar()->maximum());
  EXPECT_EQ(Model().Base(), kRows - Model().Span());
  EXPECT_EQ(PaintedRecNo(Model().Span() - 1), kRows);
  // The rows stay at the top of the viewport.
  EXPECT_EQ(grid_->rowViewportPosition(0), 0);
  // The mouse wheel scrolls as the scroll bar does.
  grid_->verticalScrollBar()->setValue(100);
  const QPoint at = grid_->viewport()->rect().center();
  QWheelEvent wheel(at, grid_->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid_->viewport(), &wheel);
  EXPECT_GT(Model().Base(), 100);
  EXPECT_EQ(Model().Base(), grid_->verticalScrollBar()->value());
  EXPECT_EQ(Table().RecNo(), Model().Base() + grid_->currentIndex().row() + 1);
  EXPECT_EQ(PaintedRecNo(0), Model().Base() + 1);
}

// A filter that leaves few rows hides the scroll bar; the whole table again
// brings it back, so that a mouse user can scroll.
TEST_F(GridWindow, ScrollBarComesBackWithTheWholeTable) {
  QScrollBar* bar = grid_->verticalScrollBar();
  ASSERT_TRUE(ProcessUntil([&] { return bar->isVisible(); }));
  Table().SetFilter("Nr <= 3");
  Table().SetFiltered(true);
  bound_->DataSource1.DataSetChanged();
  ASSERT_TRUE(ProcessUntil([&] { return !bar->isVisible(); }));
  EXPECT_FALSE(Model().Windowed());
  EXPECT_EQ(grid_->model()->rowCount(), 3);
  Table().SetFilter("");
  bound_->DataSource1.DataSetChanged();
  EXPECT_TRUE(ProcessUntil([&] { return bar->isVisible(); }));
  ASSERT_TRUE(Model().Windowed());
  EXPECT_EQ(bar->maximum(), kRows - Model().Span());
  bar->setValue(100);
  EXPECT_EQ(Model().Base(), 100);
  EXPECT_EQ(PaintedRecNo(0), 101);
  // And so does switching the filter off.
  Table().SetFilter("Nr > 295");
  bound_->DataSource1.DataSetChanged();
  ASSERT_TRUE(ProcessUntil([&] { return !bar->isVisible(); }));
  Table().SetFiltered(false);
  bound_->DataSource1.DataSetChanged();
  EXPECT_TRUE(ProcessUntil([&] { return bar->isVisible(); }));
  EXPECT_EQ(bar->maximum(), kRows - Model().Span());
}

TEST_F(GridWindow, EditPostedWhenTheWindowMovesAndAppendAtTheEnd) {
  ui::ScriptedDialogs dialogs;
  // A value typed in row 1, then a page down: the record is posted.
  const QModelIndex cell = grid_->model()->index(1, cName);
  grid_->setCurrentIndex(cell);
  grid_->edit(cell);
  QLineEdit* e = nullptr;
  for (QLineEdit* l : grid_->findChildren<QLineEdit*>())
    if (l->isVisible()) e = l;
  ASSERT_NE(e, nullptr);
  e->setText(QStringLiteral("Geändert"));
  e->setModified(true);
  Key(e, Qt::Key_Return);
  for (int i = 0; i < Model().Span() + 3; ++i) Key(grid_, Qt::Key_Down);
  EXPECT_EQ(Table().State(), TDataSetState::dsBrowse);
  {
    TTable t("Leser");
    t.SetTableName(path_.string());
    t.Open();
    t.Next();
    EXPECT_EQ(t.Fields(cName).AsString(), "Geändert");
  }
  // Down from the last record appends a row at the end of the window.
  Key(grid_, Qt::Key_End, Qt::ControlModifier);
  Key(grid_, Qt::Key_Down);
  ASSERT_EQ(Table().State(), TDataSetState::dsInsert);
  EXPECT_EQ(Model().EngineRow(grid_->currentIndex().row()), TTable::kInsertRow);
  EXPECT_EQ(grid_->currentIndex().row(), grid_->model()->rowCount() - 1);
  Model().SetCellText(grid_->currentIndex().row(), cNr, QStringLiteral("301"));
  Model().SetCellText(grid_->currentIndex().row(), cName, QStringLiteral("Neu"));
  Key(grid_, Qt::Key_Up);
  EXPECT_EQ(Table().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Table().RecordCount(), kRows + 1);
  Key(grid_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Table().Fields(cName).AsString(), "Neu");
  EXPECT_TRUE(dialogs.Messages().empty());
}

}  // namespace
}  // namespace kwt::test
