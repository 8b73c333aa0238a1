// The inspector window's controls: their places and sizes as designed, how
// the aligned ones follow the window and the splitter, and their first
// contents.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "grid/dbbgrid.h"
#include "inspector/form2.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/fixtures.h"
#include "ui/align.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/group_box.h"
#include "ui/memo.h"
#include "ui/panel.h"
#include "ui/splitter.h"
#include "ui/status_bar.h"

namespace kwt {
namespace {

// One row of the expected layout: a control, the parent it must sit in and its rectangle there.
struct Placement {
  const char* name;
  // An entry other than "client" is itself the name of a control, so both columns are looked up
  // with Find().
  const char* parent;  // "client": the form's client area
  QRect bounds;        // in the parent's coordinates
};

// At the designed client size of 765 x 588. Panels keep their children one
// pixel inside their bevel; group boxes two pixels inside the frame and the
// caption's height (13 pixels for the window's font) below their top.
const Placement kPlacements[] = {
    {"Panel1", "client", {0, 0, 765, 171}},
    {"Splitter1", "client", {0, 171, 765, 3}},
    {"Panel2", "client", {0, 174, 765, 354}},
    {"Panel7", "client", {0, 528, 765, 41}},
    {"StatusBar1", "client", {0, 569, 765, 19}},
    {"Panel3", "Panel1", {452, 1, 312, 169}},
    {"Panel4", "Panel1", {1, 1, 451, 169}},
    {"Panel5", "Panel4", {252, 1, 198, 167}},
    {"Panel6", "Panel4", {1, 1, 251, 167}},
    {"GroupBox1", "Panel6", {1, 1, 249, 165}},
    {"Memo2", "GroupBox1", {2, 15, 245, 148}},
    {"GroupBox2", "Panel5", {1, 1, 196, 165}},
    {"Memo3", "GroupBox2", {2, 15, 192, 148}},
    {"GroupBox3", "Panel3", {1, 1, 310, 40}},
    {"Edit1", "GroupBox3", {5, 15, 261, 21}},
    {"GroupBox4", "Panel3", {1, 41, 310, 59}},
    {"Memo1", "GroupBox4", {2, 15, 306, 42}},
    {"GroupBox5", "Panel3", {1, 100, 310, 68}},
    {"GroupBox6", "GroupBox5", {2, 15, 149, 51}},
    {"Edit2", "GroupBox6", {10, 20, 121, 21}},
    {"GroupBox7", "GroupBox5", {151, 15, 157, 51}},
    {"Edit3", "GroupBox7", {10, 20, 121, 21}},
    {"DBBGrid1", "Panel2", {1, 1, 763, 352}},
    {"BitBtn1", "Panel7", {5, 5, 181, 25}},
    {"BitBtn2", "Panel7", {195, 5, 221, 25}},
    {"BitBtn3", "Panel7", {430, 5, 211, 25}},
};

// The form shown on a copy of a real table (FormShow opens it), laid out.
class InspectorLayout : public ::testing::Test {
 protected:
  // A fatal failure in here skips the test body, but TearDown still runs and closes the form.
  void SetUp() override {
    // The name has to be set before Show(), because FormShow opens whatever table is named at that
    // moment.
    form.Table1.SetTableName(test::CopyTable("pxlib/TypSammlung.DB", dir.path()).string());
    form.Show();
    // The layout may settle only while events are processed, so the width is polled instead of
    // read once. Only the width is awaited; the first test checks the full size.
    ASSERT_TRUE(test::ProcessUntil([&] { return form.Client()->width() == 765; }));
  }
  void TearDown() override { form.Close(); }

  // Searches the whole tree below the form, so nested controls such as Memo2 inside GroupBox1 are
  // found by object name alone. Gives null when no widget has that name.
  QWidget* Find(const char* name) {
    if (std::string(name) == "client") return form.Client();
    return form.findChild<QWidget*>(QString::fromLatin1(name));
  }

  // Members are destroyed in reverse order: the form goes first, while the scripted dialogs and
  // the directory with its table still exist.
  test::TempDir dir;
  ui::ScriptedDialogs dialogs;
  TForm2 form;
};

TEST_F(InspectorLayout, EveryControlAtItsPlaceAndSize) {
  // The expected rectangles depend on this height. Memo2 starts at 2 + 13 = 15 and is 165 - 15 - 2
  // = 148 high; with another font height every control aligned inside a group box would be off, so
  // the test stops here.
  ASSERT_EQ(QFontMetrics(form.GroupBox1->font()).height(), 13) << "the stand-in font is taller";
  // The five areas stacked in the client fill this height exactly: 171 + 3 + 354 + 41 + 19 = 588.
  EXPECT_EQ(form.Client()->size(), QSize(765, 588));
  EXPECT_EQ(form.pos(), QPoint(508, 273));
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    QWidget* control = Find(p.name);
    ASSERT_NE(control, nullptr);
    // The parent is checked along with the geometry, since equal coordinates in another parent
    // would mean another place on the screen.
    EXPECT_EQ(control->parentWidget(), Find(p.parent));
    EXPECT_EQ(control->geometry(), p.bounds);
  }
  // The members are those controls.
  EXPECT_EQ(form.DBBGrid1, Find("DBBGrid1"));
  EXPECT_EQ(form.Memo1, Find("Memo1"));
  EXPECT_EQ(form.StatusBar1, Find("StatusBar1"));
  // Opening the table during SetUp raised no error box either.
  EXPECT_TRUE(dialogs.Messages().empty());
}

// The form has already been shown here, so Memo2, Memo3 and panel 0 hold the table's data; their
// initial state is checked in the next test, on a form that is never shown.
TEST_F(InspectorLayout, CaptionsAndFirstContents) {
  EXPECT_EQ(form.Caption(), QStringLiteral("Form2"));
  const std::pair<ui::TGroupBox*, const char*> boxes[] = {
      {form.GroupBox1, "Felder"}, {form.GroupBox2, "Index"}, {form.GroupBox3, "GotoNearest"},
      {form.GroupBox4, "Filter"}, {form.GroupBox5, "Range"}, {form.GroupBox6, "Start"},
      {form.GroupBox7, "End"}};
  for (const auto& [box, caption] : boxes) EXPECT_EQ(box->Caption(), QString::fromLatin1(caption));
  const std::pair<ui::TBitBtn*, const char*> buttons[] = {
      {form.BitBtn1, "SetFilter"}, {form.BitBtn2, "EditRange"}, {form.BitBtn3, "SetRange"}};
  for (const auto& [button, caption] : buttons) {
    EXPECT_EQ(button->Caption(), QString::fromLatin1(caption));
    EXPECT_TRUE(button->icon().isNull());
  }
  EXPECT_TRUE(form.Memo1->Text().isEmpty());
  for (ui::TEdit* edit : {form.Edit1, form.Edit2, form.Edit3}) EXPECT_TRUE(edit->Text().isEmpty());
  // Fatal, because the loop below indexes both panels.
  ASSERT_EQ(form.StatusBar1->PanelCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(form.StatusBar1->Panel(i).Width, 400);
  EXPECT_TRUE(form.StatusBar1->PanelText(1).isEmpty());

  // The grid reaches the table through DataSource1, so both links have to hold for it to show any
  // records.
  EXPECT_EQ(form.DBBGrid1->DataSource(), &form.DataSource1);
  EXPECT_EQ(form.DataSource1.DataSet(), &form.Table1);
  EXPECT_EQ(form.DBBGrid1->ColorL(), clWindow);
  EXPECT_EQ(form.DBBGrid1->ColorH(), clInfoBk);
  EXPECT_EQ(form.DBBGrid1->ColorI(), clWindow);
  EXPECT_TRUE(form.DBBGrid1->TwoColor());
  EXPECT_TRUE(form.DBBGrid1->AutoDisp_Image());
  EXPECT_TRUE(form.DBBGrid1->AutoDisp_Memo());
  EXPECT_EQ(form.DBBGrid1->TitleFont().pixelSize(), 11);
  EXPECT_FALSE(form.Table1.ReadOnly());
  EXPECT_FALSE(form.Table1.Exclusive());
}

// Uses no fixture, because SetUp would show the form and FormShow would replace these first
// contents.
TEST(InspectorFirstContents, MemosAndPanelsBeforeTheFirstShowing) {
  TForm2 form;
  EXPECT_EQ(form.Memo2->Lines(), QStringList{QStringLiteral("Memo2")});
  EXPECT_EQ(form.Memo3->Lines(), QStringList{QStringLiteral("Memo3")});
  EXPECT_TRUE(form.StatusBar1->PanelText(0).isEmpty());
  EXPECT_TRUE(form.StatusBar1->PanelText(1).isEmpty());
  EXPECT_TRUE(form.Table1.TableName().empty());
  EXPECT_FALSE(form.isVisible());
}

// The aligned controls follow the window; the fixed ones keep their size.
TEST_F(InspectorLayout, ControlsFollowTheWindowsSize) {
  form.resize(1000, 700);
  ASSERT_TRUE(test::ProcessUntil([&] { return form.Client()->size() == QSize(1000, 700); }));
  EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 1000, 171));
  EXPECT_EQ(form.Splitter1->geometry(), QRect(0, 171, 1000, 3));
  // Panel2 takes what the others leave: 700 - 174 - 41 - 19 = 466 pixels. The grid inside it loses
  // one pixel at each edge and gets 464.
  EXPECT_EQ(form.Panel2->geometry(), QRect(0, 174, 1000, 700 - 174 - 41 - 19));
  EXPECT_EQ(form.Panel7->geometry(), QRect(0, 700 - 19 - 41, 1000, 41));
  EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 681, 1000, 19));
  EXPECT_EQ(form.Panel3->geometry(), QRect(1000 - 1 - 312, 1, 312, 169));
  // Coordinates are relative to Panel4, which is 1000 - 312 - 2 = 686 wide; its right-hand child
  // therefore starts at 686 - 1 - 198 = 487.
  EXPECT_EQ(form.Panel5->geometry(), QRect(1000 - 312 - 2 - 1 - 198, 1, 198, 167));
  EXPECT_EQ(form.DBBGrid1->geometry(), QRect(1, 1, 998, 700 - 174 - 41 - 19 - 2));
  EXPECT_EQ(form.BitBtn3->geometry(), QRect(430, 5, 211, 25));
  EXPECT_EQ(form.Edit1->geometry(), QRect(5, 15, 261, 21));

  // Smaller than the controls: the aligned ones shrink, no scroll range.
  form.resize(300, 200);
  ASSERT_TRUE(test::ProcessUntil([&] { return form.Client()->size() == QSize(300, 200); }));
  // The fixed heights alone need 171 + 3 + 41 + 19 = 234 pixels, more than the 200 there are. The
  // status bar must still sit at the bottom edge, at 200 - 19 = 181.
  EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 181, 300, 19));
  EXPECT_EQ(form.Panel1->width(), 300);
}

// Dragging the splitter changes the height of the upper area; each side
// keeps at least 30 pixels.
TEST_F(InspectorLayout, SplitterChangesTheHeightOfTheUpperArea) {
  EXPECT_EQ(form.Splitter1->cursor().shape(), Qt::SizeVerCursor);
  EXPECT_EQ(form.Splitter1->Neighbour(), form.Panel1);
  // Moves are relative to the current position: Panel1 grows from 171 to 221, and Panel2 shrinks
  // by the same 50, from 354 to 304.
  form.Splitter1->MoveBy(50);
  EXPECT_EQ(form.Panel1->height(), 221);
  EXPECT_EQ(form.Splitter1->geometry(), QRect(0, 221, 765, 3));
  EXPECT_EQ(form.Panel2->geometry(), QRect(0, 224, 765, 304));
  EXPECT_EQ(form.Panel3->height(), 219);  // the boxes inside follow
  // Far past the upper limit: the move is cut short at the minimum, not refused.
  form.Splitter1->MoveBy(-1000);
  EXPECT_EQ(form.Panel1->height(), 30);
  form.Splitter1->MoveBy(5000);
  EXPECT_EQ(form.Panel2->height(), 30);
  // With Panel2 at its minimum, Panel1 gets the rest of the client height: 588 - 3 - 41 - 19 - 30
  // = 495.
  EXPECT_EQ(form.Panel1->height(), 588 - 3 - 41 - 19 - 30);
}

// The alignment rules themselves: order by place within one alignment, the
// edges before the client, hidden controls take no room.
TEST(Align, EdgesInOrderThenTheClient) {
  // The parent is never shown, so isVisible() is false for every child; only the explicit hide()
  // below sets the hidden one apart. The parent owns the widgets made here and deletes them.
  QWidget parent;
  parent.resize(200, 100);
  auto make = [&](QRect bounds, ui::TAlign align) {
    auto* w = new QWidget(&parent);
    w->setGeometry(bounds);
    ui::SetAlign(w, align);
    return w;
  };
  // Created first but expected to get the remainder, so creation order must not put the client
  // before the edges.
  QWidget* client = make({0, 0, 1, 1}, ui::alClient);
  // Of the two bottom controls the one lying lower, at 90 against 50, takes the outer edge; the
  // other is stacked above it, at 90 - 20 = 70.
  QWidget* bottomOuter = make({0, 90, 10, 10}, ui::alBottom);
  QWidget* bottomInner = make({0, 50, 10, 20}, ui::alBottom);
  QWidget* top = make({0, 0, 10, 15}, ui::alTop);
  QWidget* left = make({0, 0, 30, 10}, ui::alLeft);
  QWidget* right = make({0, 0, 40, 10}, ui::alRight);
  QWidget* hidden = make({0, 0, 10, 25}, ui::alTop);
  hidden->hide();
  ui::AlignControls(&parent, parent.rect());
  EXPECT_EQ(top->geometry(), QRect(0, 0, 200, 15));
  EXPECT_EQ(bottomOuter->geometry(), QRect(0, 90, 200, 10));
  EXPECT_EQ(bottomInner->geometry(), QRect(0, 70, 200, 20));
  // Left and right share the height that top and bottom leave: 100 - 15 - 10 - 20 = 55. The client
  // then gets 200 - 30 - 40 = 130 of the width.
  EXPECT_EQ(left->geometry(), QRect(0, 15, 30, 55));
  EXPECT_EQ(right->geometry(), QRect(160, 15, 40, 55));
  EXPECT_EQ(client->geometry(), QRect(30, 15, 130, 55));
  EXPECT_EQ(ui::AlignOf(&parent), ui::alNone);
}

}  // namespace
}  // namespace kwt
