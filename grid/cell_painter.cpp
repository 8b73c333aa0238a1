#include "grid/cell_painter.h"

#include <exception>
#include <functional>

#include <QApplication>
#include <QPainter>
#include <QPen>

#include "engine/dataset/row_access.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "grid/cell_layout.h"
#include "grid/rtf_conversion.h"
#include "grid/table_model.h"
#include "ui/application.h"
#include "ui/controls.h"

namespace kwt {

namespace {

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A failure that is no engine or file error: the message as it is.
class InvalidGraphic : public std::runtime_error {
 public:
  InvalidGraphic() : std::runtime_error("Bitmap ist ungültig") {}
};

bool IsRichText(const std::string& firstLine) {
  static const char kTag[] = "{\\RTF";
  if (firstLine.size() < 5) return false;
  for (int i = 0; i < 5; ++i) {
    char ch = firstLine[size_t(i)];
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    if (ch != kTag[i]) return false;
  }
  return true;
}

}  // namespace

void CellPainter::Paint(GridCanvas& c, const CellRect& r, int row, int column, TGridDrawState state) {
  try {
    Steps(c, r, row, column, state);
  } catch (const std::exception& e) {
    Failed(c, r, row, column, e.what());
  }
}

void CellPainter::Steps(GridCanvas& c, const CellRect& r, int row, int column, TGridDrawState state) {
  TTable* table = grid_.DataSet();
  const TColumn& col = grid_.Columns(column);
  // a
  c.SetFont(grid_.font());
  c.BrushColor = col.Color;
  c.FontColor = grid_.FontColor();
  {
    // b .. h: the row's record is what the fields read.
    const TTable::RowView view = table->ViewRow(grid_.model_->EngineRow(row));
    // c
    if ((state & gdSelected) && grid_.GridHasFocus()) {
      c.BrushColor = clHighlight;
      c.FontColor = clHighlightText;
    }
    // d
    if (!grid_.isEnabled()) c.FontColor = clGrayText;
    // e
    if (grid_.DefaultDrawing()) DefaultText(c, r, col);
    // f: the grid has no persistent columns
    DataCellStep(c, r, col.Field, state);
    // g
    ColumnCellStep(c, r, column, col, state);
  }
  // i
  if (grid_.DefaultDrawing() && (state & gdSelected) && grid_.IsActiveControl()) {
    QPainter& p = c.Painter();
    p.save();
    QPen pen(c.Resolve(c.FontColor));
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
    p.restore();
  }
}

void CellPainter::DefaultText(GridCanvas& c, const CellRect& r, const TColumn& column) {
  const QString text = column.Field ? FromUtf8(column.Field->DisplayText()) : QString();
  int x = r.Left + 2;
  if (column.Alignment == ui::taRightJustify)
    x = r.Right - c.TextWidth(text) - 3;
  else if (column.Alignment == ui::taCenter)
    x = r.Left + (r.Right - r.Left - c.TextWidth(text)) / 2;
  c.TextRect(r, x, r.Top + 2, text);
}

void CellPainter::LoadLines(TField& field) {
  lines_ = MemoLines(field);
}

void CellPainter::DrawPicture(GridCanvas& c, const CellRect& r, TField& field) {
  const std::string content = PictureContent(field);
  if (content.empty()) {
    picture_ = QImage();
    return;
  }
  if (content.compare(0, 2, "BM") != 0) throw InvalidGraphic();
  if (!picture_.loadFromData(reinterpret_cast<const uchar*>(content.data()), int(content.size()), "BMP"))
    throw InvalidGraphic();
  c.StretchDraw(PictureRect(r, picture_.width(), picture_.height()), picture_);
}

void CellPainter::DataCellStep(GridCanvas& c, const CellRect& r, TField* field, TGridDrawState state) {
  if (grid_.OnDrawDataCell) grid_.OnDrawDataCell(grid_, TDBBGrid::TRect{r.Left, r.Top, r.Right, r.Bottom}, field, state);
  if (!field) return;
  const TFieldType type = field->DataType();
  if (type == ftGraphic && grid_.AutoDisp_Image()) {
    c.FillRect(r);
    DrawPicture(c, r, *field);
  } else if (type == ftMemo && grid_.AutoDisp_Memo()) {
    LoadLines(*field);
    shown_.assign(lines_.size() > 1 ? 2 : lines_.size(), QString());
    for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = FromUtf8(lines_[i]);
    const QString text = FitFirstLine(shown_, r.Right - r.Left, [&](const QString& s) { return c.TextWidth(s); });
    c.FillRect(r);
    c.TextRect(r, r.Left, r.Top, text);
  }
}

void CellPainter::ColumnCellStep(GridCanvas& c, const CellRect& r, int dataCol, const TColumn& column,
                                 TGridDrawState state) {
  if (grid_.OnDrawColumnCell) grid_.OnDrawColumnCell(grid_, TDBBGrid::TRect{r.Left, r.Top, r.Right, r.Bottom}, dataCol, column, state);
  TTable* table = grid_.DataSet();
  if (!(state & gdFocused) && grid_.TwoColor() && table && table->Active()) {
    const int n = table->RecNo();
    grid_.lastRecNo_ = n;
    c.BrushColor = (n % 2 != 0) ? grid_.ColorL() : grid_.ColorH();
    if (n == -1) c.BrushColor = grid_.Color();
    // The text in the colour that belongs to the row's background, so that
    // both row colours read under a dark desktop theme as well (a font
    // colour of the grid's own, or grey text, stays).
    if (c.FontColor == clWindowText) c.FontColor = TextColorFor(c.BrushColor, clWindowText);
    // A record marked deleted (a dBase table's, shown on request) in the
    // text colour of disabled items.
    if (table->ShowDeleted() && table->RecordDeleted()) c.FontColor = clGrayText;
    if (state & gdSelected) {
      c.BrushColor = clHighlight;
      c.FontColor = clHighlightText;
    }
    c.FillRect(r);
  }
  TField* field = column.Field;
  if (!field) return;
  const TFieldType type = field->DataType();
  if (type == ftGraphic) {
    if (grid_.AutoDisp_Image()) DrawPicture(c, r, *field);
  } else if (type == ftMemo) {
    if (!grid_.AutoDisp_Memo()) return;
    LoadLines(*field);
    if (!lines_.empty() && IsRichText(lines_.front()))
      lines_ = ConvertRichText(lines_, table->Storage()->Cp().Number(), grid_.TempPath() + QLatin1String(kConversionFileName));
    shown_.assign(lines_.size() > 1 ? 2 : lines_.size(), QString());
    for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = FromUtf8(lines_[i]);
    const QString text = FitFirstLine(shown_, r.Right - r.Left, [&](const QString& s) { return c.TextWidth(s); });
    c.TextRect(r, r.Left, r.Top + 2, text);
  } else {
    const QString text = FromUtf8(field->DisplayText());
    int x = r.Left;
    if (column.Alignment == ui::taCenter)
      x = r.Left + (r.Right - r.Left) / 2 - c.TextWidth(text) / 2;
    else if (column.Alignment == ui::taRightJustify)
      x = r.Right - c.TextWidth(text) - 1;
    c.TextRect(r, x, r.Top + 2, text);
  }
}

void CellPainter::Failed(GridCanvas& c, const CellRect& r, int row, int column, const std::string& message) {
  // The cell's value, to tell a new failure from the one shown already.
  std::string value;
  QString text;
  TTable* table = grid_.DataSet();
  try {
    const TTable::RowView view = table->ViewRow(grid_.model_->EngineRow(row));
    TField* field = grid_.Columns(column).Field;
    if (field) {
      value = std::to_string(std::hash<std::string>{}(field->IsBlob() ? field->AsBlob() : field->AsString()));
      text = FromUtf8(field->DisplayText());
    }
  } catch (const std::exception&) {
    // The value cannot be read either: the message tells the failure.
  }
  if (failures_.emplace(row, column, message, value).second) grid_.ReportPaintFailure(QString::fromStdString(message));
  // The display text instead, in the colours of the cell.
  c.FontColor = grid_.FontColor();
  if (grid_.TwoColor() && table && table->Active()) {
    const int engineRow = grid_.model_->EngineRow(row);
    const int n = engineRow == TTable::kInsertRow ? -1 : engineRow + 1;
    c.BrushColor = n == -1 ? grid_.Color() : (n % 2 != 0) ? grid_.ColorL() : grid_.ColorH();
    if (c.FontColor == clWindowText) c.FontColor = TextColorFor(c.BrushColor, clWindowText);
    // A record marked deleted (a dBase table's, shown on request) in the
    // text colour of disabled items.
    if (table->ShowDeleted() && table->RecordDeleted()) c.FontColor = clGrayText;
  }
  c.TextRect(r, r.Left + 2, r.Top + 2, text);
}

}  // namespace kwt
