// Tables and helpers for the tests of TDBBGrid: a table made in a scratch
// folder with the field kinds the grid draws differently, the grid bound to
// it with a fixed palette, and a cell painted into an image.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include "engine/dataset/ttable.h"
#include "grid/data_source.h"
#include "grid/dbbgrid.h"
#include "grid/grid_canvas.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/fixtures.h"

namespace kwt::test {

// The fixed colours of the tests.
inline const QColor kBase(255, 255, 255);
inline const QColor kToolTip(255, 255, 225);
inline const QColor kHighlight(0, 0, 128);
inline const QColor kHighlightText(255, 255, 254);
inline const QColor kText(0, 0, 0);

inline QPalette TestPalette() {
  QPalette p;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Base, kBase);
    p.setColor(g, QPalette::ToolTipBase, kToolTip);
    p.setColor(g, QPalette::Highlight, kHighlight);
    p.setColor(g, QPalette::HighlightedText, kHighlightText);
    p.setColor(g, QPalette::Text, kText);
  }
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
  return p;
}

// A BMP file of a `w` × `h` picture in one colour.
inline std::string Bitmap(int w, int h, QColor color) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(color);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "BMP");
  return bytes.toStdString();
}

// A graphic field's stored form: the 8-byte header, then the bitmap.
inline std::string WithPictureHeader(const std::string& bmp) {
  std::string h(8, '\0');
  h[0] = 1;
  h[3] = 1;
  const uint32_t n = uint32_t(bmp.size());
  for (int i = 0; i < 4; ++i) h[size_t(4 + i)] = char(n >> (8 * i) & 0xFF);
  return h + bmp;
}

struct GridRow {
  int nr = 0;
  std::string name;
  std::optional<std::string> memo;     // nothing: blank
  std::optional<std::string> picture;  // stored bytes; nothing: blank
  std::optional<double> betrag;
  std::optional<std::string> fmt;  // stored formatted memo
};

// Field order of the test table.
enum GridCol { cNr, cName, cNotiz, cBild, cBetrag, cText };

// Nr (key), Name (required), Notiz (memo), Bild (graphic), Betrag (number),
// Text (formatted memo).
inline std::filesystem::path MakeGridTable(const std::filesystem::path& dir, const std::vector<GridRow>& rows,
                                           const std::string& name = "Grid.DB") {
  const auto p = dir / name;
  TTable t;
  t.SetTableName(p.string());
  t.FieldDefs().Add("Nr", ftInteger, 0, true);
  t.FieldDefs().Add("Name", ftString, 20, true);
  t.FieldDefs().Add("Notiz", ftMemo, 10);
  t.FieldDefs().Add("Bild", ftGraphic, 10);
  t.FieldDefs().Add("Betrag", ftFloat);
  t.FieldDefs().Add("Text", ftFmtMemo, 10);
  t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
  t.CreateTable();
  t.Open();
  for (const GridRow& r : rows) {
    t.Append();
    t.Fields(cNr).SetAsInteger(r.nr);
    t.Fields(cName).SetAsString(r.name);
    if (r.memo) t.Fields(cNotiz).SetAsString(*r.memo);
    if (r.picture) t.Fields(cBild).SetBlob(*r.picture);
    if (r.betrag) t.Fields(cBetrag).SetAsFloat(*r.betrag);
    if (r.fmt) t.Fields(cText).SetBlob(*r.fmt);
    t.Post();
  }
  t.Close();
  return p;
}

// The grid over an open table.
struct BoundGrid {
  explicit BoundGrid(const std::filesystem::path& table) {
    Table1.SetTableName(table.string());
    Table1.Open();
    DataSource1.SetDataSet(&Table1);
    grid = std::make_unique<TDBBGrid>();
    grid->setPalette(TestPalette());
    grid->SetDefaultRowHeight(18);
    grid->resize(600, 200);
    grid->SetDataSource(&DataSource1);
  }
  ~BoundGrid() {
    grid.reset();
    if (Table1.Active()) Table1.Close();
  }
  TTable Table1;
  TDataSource DataSource1;
  std::unique_ptr<TDBBGrid> grid;
};

// A top-level window that shows a grid (and, below it, another widget to
// move the focus to) as the active window with the focus in the grid. The
// grid belongs to its BoundGrid: Release gives it back before that goes.
struct ShownGrid {
  // Shows `grid` (and `below`, owned by the window); false when the grid
  // did not get the focus.
  bool Show(TDBBGrid* grid, QWidget* below = nullptr) {
    window.setLayout(new QVBoxLayout);
    window.layout()->addWidget(grid);
    if (below) {
      below->setParent(&window);
      window.layout()->addWidget(below);
    }
    window.resize(700, 300);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    grid->setFocus();
    return ProcessUntil([&] { return grid->hasFocus(); });
  }
  void Release(TDBBGrid* grid) {
    window.layout()->removeWidget(grid);
    grid->setParent(nullptr);
  }
  QWidget window;
};

// The cell's place in the images of CellImage.
constexpr int kCellLeft = 5;
constexpr int kCellTop = 5;

// The cell (row, column) painted into an image with a margin of 5 pixels in
// the colour (1, 2, 3).
inline QImage CellImage(TDBBGrid& grid, int row, int column, TGridDrawState state, int width = 160, int height = 18) {
  QImage img(width + 2 * kCellLeft + 60, height + 2 * kCellTop, QImage::Format_RGB32);
  img.fill(QColor(1, 2, 3));
  QPainter p(&img);
  grid.PaintCell(p, QRect(kCellLeft, kCellTop, width, height), row, column, state);
  p.end();
  return img;
}

// What the cell should look like: background `bg`, and `text` in `fg` with
// its top-left corner at (x, y) relative to the cell.
inline QImage ExpectedCell(const TDBBGrid& grid, QColor bg, QColor fg, int x, int y, const QString& text,
                           int width = 160, int height = 18) {
  QImage img(width + 2 * kCellLeft + 60, height + 2 * kCellTop, QImage::Format_RGB32);
  img.fill(QColor(1, 2, 3));
  QPainter p(&img);
  QPalette pal;
  pal.setColor(QPalette::Active, QPalette::Base, bg);
  pal.setColor(QPalette::Active, QPalette::Text, fg);
  GridCanvas c(p, pal, grid.font());
  c.BrushColor = clWindow;
  c.FontColor = clWindowText;
  const CellRect r{kCellLeft, kCellTop, kCellLeft + width, kCellTop + height};
  c.TextRect(r, kCellLeft + x, kCellTop + y, text);
  p.end();
  return img;
}

inline int TextWidth(const TDBBGrid& grid, const QString& text) { return QFontMetrics(grid.font()).horizontalAdvance(text); }

}  // namespace kwt::test
