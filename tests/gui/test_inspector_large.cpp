// The inspector on a table larger than what an open reads of its chain:
// the count shown is the header's until the grid has read the chain, and
// where the chain holds another number of records (a writer killed before
// its last step, a damaged header), the grid's rows and panel 0 follow the
// chain once the grid reaches its end; damage far into the chain is shown
// as the engine's message, never a crash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "app/form1.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "grid/dbbgrid.h"
#include "grid/table_model.h"
#include "inspector/form2.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/large_table.h"
#include "ui/scripted_dialogs.h"
#include "ui/status_bar.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;

constexpr int kRecords = test::kLargeTableRecords;

fs::path LargeTable(const fs::path& dir) { return test::MakeLargeTable(dir); }

void Patch16(const fs::path& p, size_t off, uint16_t v) {
  std::string b = test::ReadFile(p);
  b[off] = char(v & 0xFF);
  b[off + 1] = char(v >> 8);
  test::WriteFile(p, b);
}

void SetHeaderCount(const fs::path& p, uint32_t n) {
  Patch16(p, 0x06, uint16_t(n & 0xFFFF));
  Patch16(p, 0x08, uint16_t(n >> 16));
}

void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

class LargeInspector : public ::testing::Test {
 protected:
  LargeInspector() { Form2 = &form2; }
  ~LargeInspector() override { Form2 = nullptr; }

  void Inspect(const fs::path& path, std::function<void()> step) {
    dialogs.AnswerOpen(QString::fromStdString(path.string()));
    dialogs.OnModal([&, step](ui::TForm&) {
      QCoreApplication::processEvents();
      step();
    });
    form1.BitBtn2->click();
  }
  void EndOfGrid() {
    TDBBGrid* grid = form2.DBBGrid1;
    grid->setFocus();
    SendKey(grid, Qt::Key_End, Qt::ControlModifier);
    grid->viewport()->repaint();
    QCoreApplication::processEvents();
    grid->viewport()->repaint();
  }
  QString Panel() const { return form2.StatusBar1->PanelText(0); }
  int Rows() const { return form2.DBBGrid1->model()->rowCount(); }
  std::vector<QString> Errors() {
    std::vector<QString> v;
    for (const ui::MessageBoxRequest& m : dialogs.Messages()) v.push_back(m.text);
    return v;
  }

  test::TempDir dir;
  ui::ScriptedDialogs dialogs;
  TForm1 form1;
  TForm2 form2;
};

TEST_F(LargeInspector, ShowsTheCountAndReachesTheEnd) {
  const fs::path db = LargeTable(dir.path());
  Inspect(db, [&] {
    EXPECT_EQ(Panel(), QStringLiteral("3600 Datensätze"));
    EXPECT_EQ(Rows(), kRecords);
    EndOfGrid();
    EXPECT_EQ(form2.Table1.RecNo(), kRecords);
    EXPECT_EQ(form2.Table1.Fields(0).AsInteger(), kRecords);
    EXPECT_EQ(Panel(), QStringLiteral("3600 Datensätze"));
  });
  EXPECT_TRUE(Errors().empty());
}

// The header counts fewer or more records than the chain holds; the grid
// lays out every row, or (from 1,000 rows on) only those on the screen.
class WrongCount : public LargeInspector, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {
 protected:
  ~WrongCount() override { TTableModel::SetWindowFrom(10000); }
};

TEST_P(WrongCount, TheChainsCountOnceTheGridReachesTheEnd) {
  const uint32_t told = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) TTableModel::SetWindowFrom(1000);
  const fs::path db = LargeTable(dir.path());
  const std::string before = (SetHeaderCount(db, told), test::ReadFile(db));
  Inspect(db, [&] {
    EXPECT_EQ(Panel(), QString::number(told) + QStringLiteral(" Datensätze"));
    EndOfGrid();
    EXPECT_TRUE(test::ProcessUntil([&] { return form2.Table1.RowCount() == kRecords && Panel() == QStringLiteral("3600 Datensätze"); }));
    EndOfGrid();
    EXPECT_EQ(Panel(), QStringLiteral("3600 Datensätze"));
    EXPECT_EQ(form2.Table1.RecNo(), kRecords);
    EXPECT_EQ(form2.Table1.Fields(0).AsInteger(), kRecords);
  });
  EXPECT_TRUE(Errors().empty());
  // Looking never writes.
  EXPECT_EQ(test::ReadFile(db), before);
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongCount, ::testing::Combine(::testing::Values(3550u, 3670u), ::testing::Bool()));

TEST_F(LargeInspector, DamageFarIntoTheChainIsTheEnginesMessage) {
  const fs::path db = LargeTable(dir.path());
  // Block 1000 points back to block 900: a loop beyond what the open reads.
  const std::string bytes = test::ReadFile(db);
  const size_t header = size_t(uint8_t(bytes[2]) | uint8_t(bytes[3]) << 8);
  Patch16(db, header + 999 * 1024, 900);
  const std::string before = test::ReadFile(db);
  Inspect(db, [&] {
    EXPECT_EQ(Panel(), QStringLiteral("3600 Datensätze"));
    EndOfGrid();
    EXPECT_TRUE(test::ProcessUntil([&] { return !Errors().empty(); }));
  });
  const std::vector<QString> errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().indexOf(QStringLiteral("Schleife")), -1) << errors.front().toStdString();
  EXPECT_EQ(test::ReadFile(db), before);
}

}  // namespace
}  // namespace kwt
