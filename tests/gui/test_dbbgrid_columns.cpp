// What TDBBGrid shows around its data cells: the record indicator column
// with its marks, and the widths of the columns.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

// The pixels of the indicator column's section of `row` drawn in the
// header's text colour: the mark's shape (empty: no mark).
std::set<std::pair<int, int>> MarkOf(TDBBGrid& grid, int row) {
  QHeaderView* header = grid.verticalHeader();
  const QImage img = header->grab().toImage();
  const QColor ink = header->palette().color(QPalette::ButtonText);
  const int top = header->sectionViewportPosition(row);
  std::set<std::pair<int, int>> shape;
  for (int y = std::max(0, top); y < top + header->sectionSize(row) && y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) == ink) shape.emplace(x, y - top);
  return shape;
}

class GridIndicator : public testing::Test {
 protected:
  void SetUp() override {
    path_ = MakeGridTable(dir_.path(), {{1, "Anna", {}, {}, 1.5, {}}, {2, "Bernd", {}, {}, 2.0, {}}, {3, "Carla", {}, {}, {}, {}}});
    bound_ = std::make_unique<BoundGrid>(path_);
    grid_ = bound_->grid.get();
    ASSERT_TRUE(shown_.Show(grid_));
  }
  void TearDown() override {
    shown_.Release(grid_);
    bound_.reset();
  }
  QModelIndex At(int row, int col) { return grid_->model()->index(row, col); }

  TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<BoundGrid> bound_;
  TDBBGrid* grid_ = nullptr;
  ShownGrid shown_;
};

// A triangle at the current record, another mark while it is edited, a
// third for a new record; the other rows have none.
TEST_F(GridIndicator, MarksTheCurrentRecordAndWhatIsDoneWithIt) {
  ui::ScriptedDialogs dialogs;
  ASSERT_TRUE(grid_->verticalHeader()->isVisible());
  EXPECT_GE(grid_->verticalHeader()->width(), 11);
  grid_->setCurrentIndex(At(1, cName));
  const auto current = MarkOf(*grid_, 1);
  EXPECT_FALSE(current.empty());
  EXPECT_TRUE(MarkOf(*grid_, 0).empty());
  EXPECT_TRUE(MarkOf(*grid_, 2).empty());
  // Moving on moves the mark.
  Key(grid_, Qt::Key_Down);
  EXPECT_EQ(MarkOf(*grid_, 2), current);
  EXPECT_TRUE(MarkOf(*grid_, 1).empty());
  // A value typed: the record is edited.
  grid_->edit(At(2, cName));
  QLineEdit* e = nullptr;
  for (QLineEdit* l : grid_->findChildren<QLineEdit*>())
    if (l->isVisible()) e = l;
  ASSERT_NE(e, nullptr);
  e->setText(QStringLiteral("Carola"));
  e->setModified(true);
  Key(e, Qt::Key_Return);
  QCoreApplication::processEvents();
  ASSERT_EQ(bound_->Table1.State(), TDataSetState::dsEdit);
  const auto editing = MarkOf(*grid_, 2);
  EXPECT_FALSE(editing.empty());
  EXPECT_NE(editing, current);
  // A new record.
  Key(grid_, Qt::Key_Insert);
  ASSERT_EQ(bound_->Table1.State(), TDataSetState::dsInsert);
  const auto inserting = MarkOf(*grid_, 3);
  EXPECT_FALSE(inserting.empty());
  EXPECT_NE(inserting, current);
  EXPECT_NE(inserting, editing);
  EXPECT_TRUE(MarkOf(*grid_, 2).empty());
  bound_->Table1.Cancel();
}

// A table whose fields are as wide as a name, a long text and a flag, with
// a title wider than its values.
std::filesystem::path MakeWideTable(const std::filesystem::path& dir) {
  const auto p = dir / "Breit.DB";
  TTable t;
  t.SetTableName(p.string());
  t.FieldDefs().Add("Nr", ftInteger, 0, true);
  t.FieldDefs().Add("Name", ftString, 40);
  t.FieldDefs().Add("Bemerkung", ftString, 100);
  t.FieldDefs().Add("Sehr langer Feldname", ftString, 2);
  t.FieldDefs().Add("Am", ftDate);
  t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= 3; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i);
    t.Fields(1).SetAsString(std::string(40, char('A' + i)));
    t.Post();
  }
  t.Close();
  return p;
}

// Each column as wide as its field's display width in digits of the grid's
// font, or as its title where that is wider (the platform grid's rule); the
// widths stay when the rows are read anew after a post, and a width the
// user dragged stays with its column until another table is opened.
TEST(GridColumns, WidthsFromTheFieldsAndTheirTitles) {
  TempDir dir;
  BoundGrid b(MakeWideTable(dir.path()));
  TDBBGrid& g = *b.grid;
  QFont title = g.font();
  title.setPointSize(title.pointSize() + 4);
  g.SetTitleFont(title);
  const int digit = QFontMetrics(g.font()).horizontalAdvance(QLatin1Char('0'));
  struct Case {
    int column;
    int chars;
  };
  for (const Case& c : {Case{0, 11}, Case{1, 40}, Case{2, 100}, Case{4, 10}}) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(g.Columns(c.column).Width, c.chars * digit + 4);
    EXPECT_EQ(g.columnWidth(c.column), c.chars * digit + 4);
  }
  // The long title in the title font decides, and is shown whole.
  const int caption = QFontMetrics(title).horizontalAdvance(QStringLiteral("Sehr langer Feldname"));
  EXPECT_GT(g.columnWidth(3), caption);
  EXPECT_GT(caption, 2 * digit + 4);
  // A model reset (a post reads the rows anew) keeps them, and so does a
  // width the user dragged.
  g.horizontalHeader()->resizeSection(1, 77);
  b.Table1.First();
  b.Table1.Edit();
  b.Table1.Fields(1).SetAsString("Neu");
  b.Table1.Post();
  b.DataSource1.DataSetChanged();
  EXPECT_EQ(g.columnWidth(1), 77);
  EXPECT_EQ(g.columnWidth(2), 100 * digit + 4);
  // Another table: laid out anew.
  b.Table1.Close();
  b.Table1.SetTableName(MakeGridTable(dir.path(), {{1, "a", {}, {}, {}, {}}}).string());
  b.Table1.Open();
  b.DataSource1.DataSetChanged();
  EXPECT_EQ(g.columnWidth(cName), 20 * digit + 4);
  EXPECT_EQ(g.columnWidth(cNotiz), 10 * digit + 4);
}

}  // namespace
}  // namespace kwt::test
