// The painting of TDBBGrid's data cells: row colours by record number,
// selection and focus, memo lines, rich text, pictures, alignment, the
// switches, the repaint rules of the properties, and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QFile>

#include "grid/cell_layout.h"
#include "grid/rtf_conversion.h"
#include "tests/gui/gui_test_util.h"
#include "tests/gui/test_dbbgrid_support.h"
#include "ui/scripted_dialogs.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Rows 1 .. 3 of the standard table.
std::vector<GridRow> ThreeRows() {
  return {
      {1, "Anna", "Erste Zeile", WithPictureHeader(Bitmap(640, 480, Qt::red)), 12.5, std::nullopt},
      {2, "Bernd", "A\r\nB\r\nC", std::nullopt, 7.0, std::nullopt},
      {3, "Carla", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
}

class GridPaint : public testing::Test {
 protected:
  void SetUp() override {
    // The grid takes its temporary folder from TMPDIR when it is made.
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    ::setenv("TMPDIR", (tmp_.path()).c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_)
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TempDir dir_;
  TempDir tmp_;
  std::optional<std::string> oldTmp_;
};

TEST_F(GridPaint, RowColourFollowsTheRecordNumbersParity) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  // Records 1, 2, 3 on ColorL, ColorH, ColorL; the name left at the cell's edge.
  const char* names[] = {"Anna", "Bernd", "Carla"};
  const QColor bg[] = {kBase, kToolTip, kBase};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(CellImage(g, row, cName, 0), ExpectedCell(g, bg[row], kText, 0, 2, Q(names[row])));
    EXPECT_EQ(g.LastRecNo(), row + 1);
  }
  // Colours of our own, and the grid's Color for the record being inserted.
  g.SetColorL(RGBColor(200, 0, 0));
  g.SetColorH(RGBColor(0, 200, 0));
  g.SetColor(RGBColor(0, 0, 200));
  EXPECT_EQ(CellImage(g, 0, cName, 0).pixelColor(kCellLeft + 150, kCellTop + 9), QColor(200, 0, 0));
  EXPECT_EQ(CellImage(g, 1, cName, 0).pixelColor(kCellLeft + 150, kCellTop + 9), QColor(0, 200, 0));
  b.Table1.Append();
  b.DataSource1.DataSetChanged();
  ASSERT_EQ(g.model()->rowCount(), 4);
  EXPECT_EQ(CellImage(g, 3, cName, 0).pixelColor(kCellLeft + 150, kCellTop + 9), QColor(0, 0, 200));
  EXPECT_EQ(g.LastRecNo(), -1);
  b.Table1.Cancel();
}

TEST_F(GridPaint, ColourFollowsTheRecordNumberNotThePlaceOnTheScreen) {
  // With a filter, neighbouring rows are records 1 and 3 of the table, but
  // their record numbers in the filtered view are 1 and 2.
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  b.Table1.SetFilter("Nr <> 2");
  b.Table1.SetFiltered(true);
  b.DataSource1.DataSetChanged();
  ASSERT_EQ(b.grid->model()->rowCount(), 2);
  EXPECT_EQ(CellImage(*b.grid, 1, cName, 0), ExpectedCell(*b.grid, kToolTip, kText, 0, 2, Q("Carla")));
}

TEST_F(GridPaint, SelectedCellWithAndWithoutFocus) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  // Without the focus the current cell is recoloured in the selection colours.
  ASSERT_FALSE(g.hasFocus());
  EXPECT_EQ(CellImage(g, 1, cName, gdSelected), ExpectedCell(g, kHighlight, kHighlightText, 0, 2, Q("Bernd")));
  // With the focus it keeps the platform's selection colours, and the
  // focus rectangle is drawn around it.
  g.show();
  g.activateWindow();
  QApplication::setActiveWindow(&g);
  g.setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return g.hasFocus(); }));
  const QImage img = CellImage(g, 1, cName, gdSelected | gdFocused);
  EXPECT_EQ(img.pixelColor(kCellLeft + 150, kCellTop + 9), kHighlight);
  EXPECT_EQ(img.pixelColor(kCellLeft, kCellTop), kHighlightText);  // a dot of the focus rectangle
  // The platform's own colours would be the same; the difference is that the
  // row colouring leaves a focused cell alone: with ColorL changed it stays.
  g.SetColorL(RGBColor(200, 0, 0));
  EXPECT_EQ(CellImage(g, 0, cName, gdSelected | gdFocused).pixelColor(kCellLeft + 150, kCellTop + 9), kHighlight);
  EXPECT_EQ(CellImage(g, 0, cName, 0).pixelColor(kCellLeft + 150, kCellTop + 9), QColor(200, 0, 0));
  g.hide();
}

TEST_F(GridPaint, MemoShowsItsFirstLineFitted) {
  const std::string wide(60, 'W');
  std::vector<GridRow> rows = {
      {1, "a", "Erste Zeile", {}, {}, {}},
      {2, "b", "A\r\nB\r\nC", {}, {}, {}},
      {3, "c", "\r\nzweite", {}, {}, {}},
      {4, "d", std::nullopt, {}, {}, {}},
      {5, "e", wide, {}, {}, {}},
      {6, "f", wide + "\nmehr", {}, {}, {}},
      {7, "g", std::string("kurz\0verborgen\r\nauch", 20), {}, {}, {}},
      {8, "h", "eins\rzwei", {}, {}, {}},
  };
  BoundGrid b(MakeGridTable(dir_.path(), rows));
  TDBBGrid& g = *b.grid;
  const int width = 100;
  // The longest part of `text` that fits `room` pixels.
  auto cut = [&](QString text, int room) {
    while (!text.isEmpty() && TextWidth(g, text) > room) text.chop(1);
    return text;
  };
  const QString W = QString::fromStdString(wide);
  struct Case {
    int row;
    QString shown;
  } cases[] = {
      {0, Q("Erste Zeile")},
      {1, Q("A...")},
      {2, Q("...")},
      {3, QString()},
      {4, cut(W, width)},                                          // cut without "..."
      {5, cut(W, width - TextWidth(g, Q("..."))) + Q("...")},  // room left for "..."
      {6, Q("kurz")},                                             // NUL ends the text
      {7, Q("eins...")},                                          // CR alone breaks too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const QColor bg = (c.row + 1) % 2 ? kBase : kToolTip;
    EXPECT_EQ(CellImage(g, c.row, cNotiz, 0, width), ExpectedCell(g, bg, kText, 0, 2, c.shown, width));
  }
  // A cell too narrow for "..." leaves the line whole; the cell clips it.
  const int narrow = TextWidth(g, Q("..."));
  EXPECT_EQ(CellImage(g, 1, cNotiz, 0, narrow), ExpectedCell(g, kToolTip, kText, 0, 2, Q("A..."), narrow));
}

TEST_F(GridPaint, FittingRules) {
  auto w = [](const QString& s) { return int(s.size()) * 10; };
  EXPECT_EQ(FitFirstLine({}, 100, w), QString());
  EXPECT_EQ(FitFirstLine({Q("abcdefghijkl")}, 100, w), Q("abcdefghij"));
  EXPECT_EQ(FitFirstLine({Q("abcdefghijkl"), Q("x")}, 100, w), Q("abcdefg..."));
  EXPECT_EQ(FitFirstLine({Q("abcdefghijkl"), Q("x")}, 30, w), Q("abcdefghijkl..."));  // no room: not shortened
  EXPECT_EQ(FitFirstLine({Q("abcdefghijkl")}, 0, w), Q("abcdefghijkl"));
  EXPECT_EQ(FitFirstLine({Q(""), Q("x")}, 100, w), Q("..."));
  EXPECT_EQ(FitFirstLine({Q("abcdefghij")}, 100, w), Q("abcdefghij"));  // exactly as wide as the cell
  EXPECT_EQ(FitFirstLine({Q("abcdefghij")}, 5, w), QString());         // not even one character fits
  // A surrogate pair is one character: never cut in half.
  EXPECT_EQ(FitFirstLine({Q("ab\U0001F600cd")}, 35, w), Q("ab"));
  EXPECT_EQ(FitFirstLine({Q("ab\U0001F600cd")}, 45, w), Q("ab\U0001F600"));
  EXPECT_EQ(FitFirstLine({Q("\U0001F600\U0001F600\U0001F600")}, 30, w), Q("\U0001F600"));
  // A long line, as a memo's first line often is.
  EXPECT_EQ(FitFirstLine({QString(5000, QLatin1Char('x')), Q("y")}, 200, w), QString(17, QLatin1Char('x')) + Q("..."));
}

TEST_F(GridPaint, PictureRectangle) {
  struct Case {
    int w, h, top, bottom, width;
  } cases[] = {
      {640, 480, 0, 18, 24},   // 23.99995
      {100, 100, 0, 18, 18},   // 17.99982
      {0, 0, 0, 18, 0},
      {1, 2, 0, 5, 2},         // 2.49875 -> 2
      {5, 2, 0, 1, 2},         // 2.49875 -> 2
      {2000, 10, 10, 28, 3600},  // wider than any cell: not narrowed
  };
  for (const Case& c : cases) {
    const CellRect r = PictureRect(CellRect{7, c.top, 50, c.bottom}, c.w, c.h);
    EXPECT_EQ(r.Left, 7);
    EXPECT_EQ(r.Right - r.Left, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(r.Top, c.top);
    EXPECT_EQ(r.Bottom, c.bottom);
  }
}

TEST_F(GridPaint, PictureFillsTheRowsHeightFromTheLeftEdge) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  const QImage img = CellImage(g, 0, cBild, 0, 100, 18);
  for (int y = 0; y < 18; ++y) {
    EXPECT_EQ(img.pixelColor(kCellLeft, kCellTop + y), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(kCellLeft + 23, kCellTop + y), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(kCellLeft + 24, kCellTop + y), kBase);
  }
  // No display text beside the picture.
  for (int x = 24; x < 100; ++x) ASSERT_EQ(img.pixelColor(kCellLeft + x, kCellTop + 9), kBase) << x;
  // An empty graphic field draws no picture: the row's colour only.
  EXPECT_EQ(CellImage(g, 1, cBild, 0, 100, 18), ExpectedCell(g, kToolTip, kText, 0, 0, QString(), 100, 18));
}

TEST_F(GridPaint, DisplayTextByAlignment) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  const int width = 120;
  // Numbers end 1 pixel left of the cell's right edge.
  const QString betrag = QString::fromStdString(b.Table1.Fields(cBetrag).DisplayText());
  ASSERT_EQ(b.grid->Columns(cBetrag).Alignment, ui::taRightJustify);
  ASSERT_EQ(b.grid->Columns(cNr).Alignment, ui::taRightJustify);
  EXPECT_EQ(CellImage(g, 0, cBetrag, 0, width),
            ExpectedCell(g, kBase, kText, width - TextWidth(g, betrag) - 1, 2, betrag, width));
  EXPECT_EQ(CellImage(g, 1, cNr, 0, width), ExpectedCell(g, kToolTip, kText, width - TextWidth(g, Q("2")) - 1, 2, Q("2"), width));
  // A formatted memo is drawn as its display text at the cell's left edge.
  EXPECT_EQ(CellImage(g, 0, cText, 0, width), ExpectedCell(g, kBase, kText, 0, 2, Q("(FmtMemo)"), width));
}

TEST_F(GridPaint, FormattedMemoWithValueIsShownInCapitals) {
  std::vector<GridRow> rows = {{1, "a", {}, {}, {}, std::string(44, '\0') + "Text"}};
  BoundGrid b(MakeGridTable(dir_.path(), rows));
  EXPECT_EQ(CellImage(*b.grid, 0, cText, 0), ExpectedCell(*b.grid, kBase, kText, 0, 2, Q("(FMTMEMO)")));
}

TEST_F(GridPaint, SwitchesOff) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  g.SetColor(RGBColor(10, 20, 30));
  // TwoColor off: the platform's colours (the grid's Color); memo lines,
  // pictures and the re-placed texts are still drawn.
  g.SetTwoColor(false);
  QPalette pal = TestPalette();
  EXPECT_EQ(CellImage(g, 1, cName, 0), ExpectedCell(g, QColor(10, 20, 30), kText, 0, 2, Q("Bernd")));
  EXPECT_EQ(CellImage(g, 1, cNotiz, 0, 100), ExpectedCell(g, QColor(10, 20, 30), kText, 0, 2, Q("A..."), 100));
  EXPECT_EQ(CellImage(g, 0, cBild, 0, 100).pixelColor(kCellLeft + 10, kCellTop + 9), QColor(Qt::red));
  // AutoDisp_Memo off with TwoColor on: only the row's background.
  g.SetTwoColor(true);
  g.SetAutoDisp_Memo(false);
  EXPECT_EQ(CellImage(g, 1, cNotiz, 0, 100), ExpectedCell(g, kToolTip, kText, 0, 0, QString(), 100));
  // AutoDisp_Image off likewise.
  g.SetAutoDisp_Image(false);
  EXPECT_EQ(CellImage(g, 0, cBild, 0, 100), ExpectedCell(g, kBase, kText, 0, 0, QString(), 100));
  // With both off and TwoColor off the platform's display text stays.
  g.SetTwoColor(false);
  EXPECT_EQ(CellImage(g, 0, cBild, 0, 100), ExpectedCell(g, QColor(10, 20, 30), kText, 2, 2, Q("(GRAPHIC)"), 100));
  EXPECT_EQ(CellImage(g, 1, cNotiz, 0, 100), ExpectedCell(g, QColor(10, 20, 30), kText, 2, 2, Q("(MEMO)"), 100));
}

// Under a dark desktop theme the window colour is dark with light text,
// while tool tips stay light with dark text: each row's text takes the
// colour that belongs to its background, so that both rows read. A font
// colour of the grid's own stays on both.
TEST_F(GridPaint, RowTextTakesTheColourThatBelongsToItsBackground) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  const QColor darkBase(35, 35, 38), lightText(238, 238, 236), infoBase(255, 255, 220), infoText(10, 10, 10);
  QPalette dark = TestPalette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    dark.setColor(group, QPalette::Base, darkBase);
    dark.setColor(group, QPalette::Text, lightText);
    dark.setColor(group, QPalette::ToolTipBase, infoBase);
    dark.setColor(group, QPalette::ToolTipText, infoText);
  }
  g.setPalette(dark);
  EXPECT_EQ(CellImage(g, 0, cName, 0), ExpectedCell(g, darkBase, lightText, 0, 2, Q("Anna")));
  EXPECT_EQ(CellImage(g, 1, cName, 0), ExpectedCell(g, infoBase, infoText, 0, 2, Q("Bernd")));
  EXPECT_EQ(CellImage(g, 1, cBetrag, 0, 100),
            ExpectedCell(g, infoBase, infoText, 100 - TextWidth(g, Q("7")) - 1, 2, Q("7"), 100));
  // The current cell without the focus: the selection's own text colour.
  EXPECT_EQ(CellImage(g, 1, cName, gdSelected), ExpectedCell(g, kHighlight, kHighlightText, 0, 2, Q("Bernd")));
  g.SetFontColor(RGBColor(200, 0, 0));
  EXPECT_EQ(CellImage(g, 0, cName, 0), ExpectedCell(g, darkBase, QColor(200, 0, 0), 0, 2, Q("Anna")));
  EXPECT_EQ(CellImage(g, 1, cName, 0), ExpectedCell(g, infoBase, QColor(200, 0, 0), 0, 2, Q("Bernd")));
}

TEST_F(GridPaint, DisabledGridDrawsGreyText) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  b.grid->SetTwoColor(false);
  b.grid->setEnabled(false);
  EXPECT_EQ(CellImage(*b.grid, 0, cName, 0), ExpectedCell(*b.grid, kBase, QColor(120, 120, 120), 0, 2, Q("Anna")));
}

TEST_F(GridPaint, RichTextMemoShowsItsPlainTextsFirstLine) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\r\n"
      "\\pard\\f0\\fs20 Gr\\'fc\\'dfe aus \\b Bonn\\b0\\par\r\nzweite Zeile\\par\r\n}";
  std::vector<GridRow> rows = {{1, "a", rtf, {}, {}, {}},
                               {2, "b", "{\\RTF1\\ANSI{\\FONTTBL{\\F0 ARIAL;}}\\F0 GRO\\'DFE SCHRIFT\\PAR ZWEITE}", {}, {}, {}},
                               {3, "c", "{\\RT kein RTF}", {}, {}, {}}};
  BoundGrid b(MakeGridTable(dir_.path(), rows));
  TDBBGrid& g = *b.grid;
  EXPECT_EQ(g.TempPath(), QString::fromStdString(tmp_.path().string()) + "/");
  EXPECT_EQ(CellImage(g, 0, cNotiz, 0, 200), ExpectedCell(g, kBase, kText, 0, 2, Q("Grüße aus Bonn..."), 200));
  EXPECT_TRUE(fs::exists(tmp_.path() / "RTF.TMP"));
  // Any letter case of the tag counts, and of the words after it; what is
  // no rich text is read as plain text.
  EXPECT_EQ(CellImage(g, 1, cNotiz, 0, 200), ExpectedCell(g, kToolTip, kText, 0, 2, Q("GROßE SCHRIFT..."), 200));
  EXPECT_EQ(CellImage(g, 2, cNotiz, 0, 200), ExpectedCell(g, kBase, kText, 0, 2, Q("{\\RT kein RTF}"), 200));
}

TEST_F(GridPaint, TemporaryFolder) {
  struct Case {
    const char* answer;
    const char* folder;
  } cases[] = {
      {"/tmp", "/tmp/"},        {"/var/tmp/", "/var/tmp/"}, {"  /x/y \t\n", "/x/y/"},
      {"", "/tmp/"},            {" \t ", "/tmp/"},          {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(TempFolderFrom(Q(c.answer)), Q(c.folder)) << c.answer;
}

TEST_F(GridPaint, ConversionFileThatIsNotOursIsLeftAlone) {
  // Someone else's file behind a link in the shared folder is not written.
  const fs::path victim = dir_.path() / "victim.txt";
  WriteFile(victim, "bleibt");
  fs::create_symlink(victim, tmp_.path() / "RTF.TMP");
  const QString path = QString::fromStdString((tmp_.path() / "RTF.TMP").string());
  try {
    ConvertRichText({"{\\rtf1 x}"}, 1252, path);
    ADD_FAILURE() << "keine Ausnahme";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Datei " + path.toStdString() + " kann nicht erstellt werden. ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(ReadFile(victim), "bleibt");
  // A missing folder fails the same way.
  EXPECT_THROW(ConvertRichText({"{\\rtf1 x}"}, 1252, Q("/nonexistent-kwt/RTF.TMP")), std::exception);
}

TEST_F(GridPaint, FailingCellIsReportedOncePerValueAndShowsItsDisplayText) {
  std::vector<GridRow> rows = {
      {1, "a", {}, std::string("keine Bitmap"), {}, {}},
      {2, "b", {}, std::string("auch keine"), {}, {}},
  };
  BoundGrid b(MakeGridTable(dir_.path(), rows));
  TDBBGrid& g = *b.grid;
  ui::ScriptedDialogs dialogs;
  std::vector<QString> reports;
  QObject::connect(&g, &TDBBGrid::paintFailed, [&](const QString& m) { reports.push_back(m); });
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CellImage(g, 0, cBild, 0), ExpectedCell(g, kBase, kText, 2, 2, Q("(GRAPHIC)")));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Q("Bitmap ist ungültig"));
  // The message comes after the painting, in the error box.
  EXPECT_TRUE(dialogs.Messages().empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_EQ(dialogs.Messages()[0].kind, ui::MessageKind::Error);
  EXPECT_EQ(dialogs.Messages()[0].text, Q("Bitmap ist ungültig."));
  // Another cell with its own value is reported once too.
  CellImage(g, 1, cBild, 0);
  CellImage(g, 1, cBild, 0);
  EXPECT_EQ(reports.size(), 2u);
  QCoreApplication::processEvents();
}

// Counts the paintings of the grid's cells.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(GridPaint, PropertyWritesRepaintOnlyOnChange) {
  BoundGrid b(MakeGridTable(dir_.path(), ThreeRows()));
  TDBBGrid& g = *b.grid;
  g.show();
  PaintCounter counter;
  g.viewport()->installEventFilter(&counter);
  auto repaints = [&](const std::function<void()>& write) {
    QCoreApplication::processEvents();
    counter.paints = 0;
    write();
    QCoreApplication::processEvents();
    return counter.paints > 0;
  };
  struct Case {
    const char* what;
    std::function<void()> write;
    bool repaint;
  } cases[] = {
      {"ColorL gleich", [&] { g.SetColorL(g.ColorL()); }, false},
      {"ColorL neu", [&] { g.SetColorL(RGBColor(1, 1, 1)); }, true},
      {"ColorH gleich", [&] { g.SetColorH(g.ColorH()); }, false},
      {"ColorH neu", [&] { g.SetColorH(RGBColor(2, 2, 2)); }, true},
      {"ColorI gleich", [&] { g.SetColorI(g.ColorI()); }, false},
      {"ColorI neu", [&] { g.SetColorI(RGBColor(3, 3, 3)); }, true},
      {"TwoColor gleich", [&] { g.SetTwoColor(true); }, false},
      {"TwoColor aus", [&] { g.SetTwoColor(false); }, true},
      {"AutoDisp_Memo", [&] { g.SetAutoDisp_Memo(false); }, false},
      {"AutoDisp_Image", [&] { g.SetAutoDisp_Image(false); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(repaints(c.write), c.repaint) << c.what;
  // ColorI is read by no drawing.
  g.SetTwoColor(true);
  const QImage before = CellImage(g, 0, cName, 0);
  g.SetColorI(RGBColor(9, 9, 9));
  EXPECT_EQ(CellImage(g, 0, cName, 0), before);
  g.hide();
}

TEST_F(GridPaint, DefaultsAndTheWidgetPaintsOnlyTheRowsItShows) {
  std::vector<GridRow> rows;
  for (int i = 1; i <= 500; ++i) rows.push_back({i, "n" + std::to_string(i), "m", {}, {}, {}});
  BoundGrid b(MakeGridTable(dir_.path(), rows));
  TDBBGrid& g = *b.grid;
  EXPECT_TRUE(g.AutoDisp_Image());
  EXPECT_TRUE(g.AutoDisp_Memo());
  EXPECT_TRUE(g.TwoColor());
  EXPECT_EQ(g.ColorL(), clWindow);
  EXPECT_EQ(g.ColorH(), clInfoBk);
  EXPECT_EQ(g.ColorI(), clWindow);
  EXPECT_TRUE(g.TempPath().endsWith('/'));
  ASSERT_EQ(g.ColumnCount(), 6);
  EXPECT_EQ(g.model()->headerData(cNotiz, Qt::Horizontal, Qt::DisplayRole).toString(), Q("Notiz"));
  // Painting the widget draws the visible rows through the drawing steps.
  std::vector<int> painted;
  g.OnDrawColumnCell = [&](TDBBGrid& grid, const TDBBGrid::TRect&, int, const TColumn&, TGridDrawState) {
    painted.push_back(grid.LastRecNo());
  };
  g.show();
  const QImage shot = g.grab().toImage();
  ASSERT_FALSE(painted.empty());
  EXPECT_LT(*std::max_element(painted.begin(), painted.end()), 20);
  // The second row's cells are on ColorH.
  const QRect cell = g.visualRect(g.model()->index(1, cName));
  const QPoint at = g.viewport()->mapTo(&g, cell.center() + QPoint(cell.width() / 2 - 2, 0));
  EXPECT_EQ(shot.pixelColor(at), kToolTip);
  g.hide();
}

}  // namespace
}  // namespace kwt::test
