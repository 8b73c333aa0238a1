#include "grid/dbbgrid.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include "engine/dataset/ttable.h"
#include "engine/paradox/family.h"
#include "engine/paradox/table.h"
#include "grid/cell_painter.h"
#include "grid/dbbgrid_delegate.h"
#include "grid/indicator_header.h"
#include "grid/rtf_conversion.h"
#include "grid/table_model.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace kwt {

int DisplayWidth(const TField& f) {
  switch (f.DataType()) {
    case ftString: return std::max(1, f.Size());
    case ftSmallint: return 6;
    case ftInteger:
    case ftAutoInc: return 11;
    case ftBoolean: return 5;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime: return 19;
    default: return 10;  // numbers with decimals, and long fields as "(MEMO)"
  }
}

TDBBGrid::TDBBGrid(QWidget* owner)
    : QTableView(owner),
      model_(std::make_unique<TTableModel>()),
      painter_(std::make_unique<CellPainter>(*this)) {
  setObjectName(QStringLiteral("DBBGrid1"));
  autoDispImage_ = true;
  autoDispMemo_ = true;
  tempPath_ = SystemTempFolder();
  colorL_ = clWindow;
  colorH_ = clInfoBk;
  colorI_ = clWindow;
  twoColor_ = true;

  setModel(model_.get());
  // After the header's own handling of a reset, which sets every section
  // back to its default width; what the user drags stays with the column.
  connect(model_.get(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { applyingWidths_ = true; });
  connect(model_.get(), &QAbstractItemModel::modelReset, this, &TDBBGrid::ApplyColumnWidths);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (!applyingWidths_ && column >= 0 && column < int(columns_.size())) columns_[size_t(column)].Width = width;
  });
  delegate_ = new Delegate(*this);
  setItemDelegate(delegate_);
  setVerticalHeader(new IndicatorHeader(
      [this](int row) {
        TTable* t = DataSet();
        if (!t || !t->Active() || row != currentIndex().row()) return RowMark::None;
        if (t->State() == TDataSetState::dsInsert) return RowMark::Inserting;
        if (t->State() == TDataSetState::dsEdit) return RowMark::Editing;
        return RowMark::Current;
      },
      this));
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setTabKeyNavigation(true);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setWordWrap(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionsClickable(false);
  SetDefaultRowHeight(QFontMetrics(font()).height() + 4);
}

TDBBGrid::~TDBBGrid() {
  if (dataSource_) dataSource_->RemoveLink(this);
  setModel(nullptr);
}

// ------------------------------------------------------------- properties

void TDBBGrid::Repaint() {
  viewport()->update();
  verticalHeader()->viewport()->update();
  horizontalHeader()->viewport()->update();
}

void TDBBGrid::SetColorL(TColor color) {
  if (color == colorL_) return;
  colorL_ = color;
  Repaint();
}

void TDBBGrid::SetColorH(TColor color) {
  if (color == colorH_) return;
  colorH_ = color;
  Repaint();
}

void TDBBGrid::SetColorI(TColor color) {
  if (color == colorI_) return;
  colorI_ = color;
  Repaint();
}

void TDBBGrid::SetTwoColor(bool on) {
  if (on == twoColor_) return;
  twoColor_ = on;
  Repaint();
}

void TDBBGrid::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  for (TColumn& c : columns_) c.Color = color;
  Repaint();
}

void TDBBGrid::SetFontColor(TColor color) {
  if (color == fontColor_) return;
  fontColor_ = color;
  Repaint();
}

QFont TDBBGrid::TitleFont() const { return horizontalHeader()->font(); }

void TDBBGrid::SetTitleFont(const QFont& font) {
  horizontalHeader()->setFont(font);
  // The columns are measured anew in it.
  columnsOf_.clear();
  BuildColumns();
  ApplyColumnWidths();
}

void TDBBGrid::SetDefaultDrawing(bool on) {
  if (on == defaultDrawing_) return;
  defaultDrawing_ = on;
  Repaint();
}

void TDBBGrid::SetDefaultRowHeight(int height) {
  rowHeight_ = std::max(1, height);
  // The section holds the cell and the cell line below it.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(rowHeight_ + (showGrid() ? 1 : 0));
  Repaint();
}

// ---------------------------------------------------------------- binding

void TDBBGrid::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = source;
  if (dataSource_) dataSource_->AddLink(this);
  DataSetChanged();
}

TTable* TDBBGrid::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDBBGrid::BuildColumns() {
  TTable* t = DataSet();
  if (!t || !t->Active()) {
    columns_.clear();
    columnsOf_.clear();
    return;
  }
  std::string key = t->FullPath();
  for (int i = 0; i < t->FieldCount(); ++i) key += '\n' + t->Fields(i).FieldName();
  const bool same = key == columnsOf_ && int(columns_.size()) == t->FieldCount();
  std::vector<int> widths;
  for (const TColumn& c : columns_) widths.push_back(c.Width);
  columns_.clear();
  for (int i = 0; i < t->FieldCount(); ++i) {
    TColumn c;
    c.Index = i;
    c.Field = &t->Fields(i);
    c.Alignment = c.Field->Alignment() == TFieldAlign::Right    ? ui::taRightJustify
                  : c.Field->Alignment() == TFieldAlign::Center ? ui::taCenter
                                                                : ui::taLeftJustify;
    c.Color = color_;
    c.Width = same ? widths[size_t(i)] : 0;
    columns_.push_back(c);
  }
  if (same) return;
  columnsOf_ = key;
  // Each opening of another table lays the columns out anew, as wide as
  // the field's display width in digits of the grid's font, or as its
  // title where that is wider.
  const QFontMetrics data(font());
  const QFontMetrics title(TitleFont());
  const int digit = data.horizontalAdvance(QLatin1Char('0'));
  // The header writes a title this far from the section's edges.
  const int titleMargin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
  for (TColumn& c : columns_) {
    const int caption = title.horizontalAdvance(QString::fromStdString(c.Field->FieldName())) + std::max(4, titleMargin);
    c.Width = std::max(DisplayWidth(*c.Field) * digit + 4, caption);
  }
}

void TDBBGrid::ApplyColumnWidths() {
  applyingWidths_ = true;
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i < int(columns_.size()) && i < header->count(); ++i)
    if (columns_[size_t(i)].Width > 0 && header->sectionSize(i) != columns_[size_t(i)].Width)
      header->resizeSection(i, columns_[size_t(i)].Width);
  applyingWidths_ = false;
}

void TDBBGrid::DataSetChanged() {
  // An editor open on the old state is dropped; UpdateRecord came first.
  if (state() == QAbstractItemView::EditingState)
    if (QLineEdit* e = delegate_->OpenEditor()) closeEditor(e, QAbstractItemDelegate::NoHint);
  editorFailed_ = false;
  moving_ = true;
  const int column = std::max(0, currentIndex().column());
  BuildColumns();
  TTable* t = DataSet();
  // A keyed table without its .PX gets one at the first write.
  primaryIndexMissing_ = false;
  if (t && t->Active() && t->Handle() && t->Handle()->KeyFieldCount() > 0) {
    try {
      primaryIndexMissing_ = FindFamily(t->FullPath()).px.empty();
    } catch (const std::exception&) {
      // The folder cannot be listed: nothing to tell.
    }
  }
  model_->SetTable(t);
  painter_->ForgetFailures();
  model_->SetSpan(RowsThatFit());
  if (t && t->Active() && model_->rowCount() > 0) {
    const int row = model_->ShowRow(model_->InsertRow() >= 0 ? TTable::kInsertRow : std::max(0, t->CurrentRow()));
    setCurrentIndex(model_->index(row, std::min(column, model_->columnCount() - 1)));
  }
  moving_ = false;
  SyncScrollBar();
  Repaint();
}

void TDBBGrid::UpdateRecord() {
  if (state() != QAbstractItemView::EditingState) return;
  QLineEdit* e = delegate_->OpenEditor();
  const QModelIndex index = delegate_->EditedIndex();
  if (!e || !index.isValid()) return;
  // Raises with the editor left open and its text in place.
  model_->SetCellText(index.row(), index.column(), e->text());
  closeEditor(e, QAbstractItemDelegate::NoHint);
}

// -------------------------------------------------------------- painting

bool TDBBGrid::GridHasFocus() const {
  if (hasFocus()) return true;
  const QWidget* f = QApplication::focusWidget();
  return f && isAncestorOf(f);
}

bool TDBBGrid::IsActiveControl() const {
  const QWidget* f = window()->focusWidget();
  return f == this || (f && isAncestorOf(f));
}

void TDBBGrid::PaintCell(QPainter& painter, const QRect& rect, int row, int column, TGridDrawState state) {
  TTable* t = DataSet();
  if (!t || !t->Active() || column < 0 || column >= int(columns_.size()) || row < 0 || row >= model_->rowCount())
    return;
  columns_[size_t(column)].Field = &t->Fields(column);
  GridCanvas canvas(painter, palette(), font());
  painter_->Paint(canvas, CellRect{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()},
                  row, column, state);
}

void TDBBGrid::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  // Painting reads the table's chain as far as the rows shown; where it
  // holds another number of records than its header counted, the rows are
  // laid out anew once the painting is over (not while a cell is edited).
  if (recountPending_ || !model_->CountChanged()) return;
  recountPending_ = true;
  QTimer::singleShot(0, this, [this] {
    recountPending_ = false;
    if (!model_->CountChanged() || state() == QAbstractItemView::EditingState) return;
    const QModelIndex at = currentIndex();
    Reread(at.row(), at.column());
    emit rowCountChanged();
  });
}

void TDBBGrid::ReportPaintFailure(const QString& message) {
  emit paintFailed(message);
  // Never from inside the painting: a message box repaints the grid.
  QTimer::singleShot(0, this, [message] {
    if (ui::Application)
      ui::Application->ShowException(message);
  });
}

// ---------------------------------------------------------------- editing

void TDBBGrid::EditorFailed(const QModelIndex& index, const QString& text, std::exception_ptr failure) {
  editorFailed_ = true;
  const QPersistentModelIndex at(index);
  // The message, then the editor again with what was typed, once the view
  // has finished closing the editor that failed.
  QTimer::singleShot(0, this, [this, at, text, failure] {
    ui::ShowFailure(failure);
    editorFailed_ = false;
    if (!at.isValid()) return;
    moving_ = true;
    setCurrentIndex(at);
    moving_ = false;
    delegate_->Seed(at, text);
    edit(at);
    if (QLineEdit* e = delegate_->OpenEditor()) {
      e->setModified(true);
      e->setFocus();
    }
  });
}

bool TDBBGrid::MoveTable(int row) {
  TTable* t = DataSet();
  if (!t || !t->Active()) return false;
  // A failure (a damaged part of the table reached) is shown here: it must
  // not pass through the view's own handling of the move.
  try {
    return t->MoveToRow(row);
  } catch (const std::exception&) {
    ui::ShowFailure(std::current_exception());
    return false;
  }
}

bool TDBBGrid::TakeOverEditor() {
  if (state() != QAbstractItemView::EditingState) return true;
  try {
    UpdateRecord();
  } catch (const std::exception&) {
    // The editor stays open with what was typed.
    ui::ShowFailure(std::current_exception());
    return false;
  }
  return true;
}

bool TDBBGrid::TryPost() {
  TTable* t = DataSet();
  if (!t || !t->Active()) return true;
  const TDataSetState s = t->State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) return true;
  // An edit that changed nothing (a cell opened and left as it was) has
  // nothing to write.
  if (s == TDataSetState::dsEdit && !t->Modified()) {
    t->Cancel();
    return true;
  }
  try {
    t->Post();
  } catch (const std::exception&) {
    ui::ShowFailure(std::current_exception());
    return false;
  }
  Commit();
  return true;
}

void TDBBGrid::Commit() {
  TTable* t = DataSet();
  if (!t || !t->Active() || !t->Storage()) return;
  try {
    t->Storage()->Flush();
  } catch (const std::exception&) {
    ui::ShowFailure(std::current_exception());
    return;
  }
  if (!primaryIndexMissing_) return;
  try {
    const TableFamily family = FindFamily(t->FullPath());
    if (family.px.empty()) return;
    primaryIndexMissing_ = false;
    emit notice(QStringLiteral("Der Primärindex %1 fehlte; er wurde beim Speichern neu angelegt.")
                    .arg(QString::fromStdString(FilePart(family.px))));
  } catch (const std::exception&) {
    // The folder cannot be listed: nothing to tell.
  }
}

void TDBBGrid::PostAndStay() {
  TTable* t = DataSet();
  if (!t || !t->Active()) return;
  if (!TakeOverEditor()) return;
  const int column = std::max(0, currentIndex().column());
  const TDataSetState s = t->State();
  if (s == TDataSetState::dsInsert && !t->Modified()) {
    t->Cancel();
    Reread(0, column);
    return;
  }
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) return;
  if (!TryPost()) return;
  // The cursor stays with the record, which a changed key may have moved.
  Reread(std::max(0, t->CurrentRow()) - model_->Base(), column);
}

void TDBBGrid::Reread(int row, int column) {
  moving_ = true;
  // The row counts from the window's start as it was.
  const int tableRow = model_->Base() + row;
  model_->Reset();
  painter_->ForgetFailures();
  const int rows = model_->TableRows();
  if (rows > 0 && model_->columnCount() > 0) {
    row = model_->ShowRow(std::clamp(tableRow, 0, rows - 1));
    column = std::clamp(column, 0, model_->columnCount() - 1);
    setCurrentIndex(model_->index(row, column));
    TTable* t = DataSet();
    if (t && t->State() == TDataSetState::dsBrowse) MoveTable(model_->EngineRow(row));
  }
  moving_ = false;
  SyncScrollBar();
  Repaint();
}

void TDBBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  verticalHeader()->viewport()->update();
  if (moving_ || !current.isValid()) return;
  TTable* t = DataSet();
  if (!t || !t->Active()) return;
  if (previous.isValid() && current.row() == previous.row()) return;
  // A value the engine refused goes back into its editor on its row.
  if (editorFailed_) return;
  const TDataSetState s = t->State();
  if (s == TDataSetState::dsInsert && !t->Modified()) {
    // An unchanged new record is dropped when the user leaves its row.
    t->Cancel();
    moving_ = true;
    model_->InsertEnded();
    moving_ = false;
    if (current.row() < model_->rowCount()) MoveTable(model_->EngineRow(current.row()));
    Repaint();
    return;
  }
  if (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert) {
    const int editRow = s == TDataSetState::dsInsert ? model_->InsertRow() : t->CurrentRow();
    if (!TryPost()) {
      // The record stays in edit, and the cursor on its row.
      moving_ = true;
      setCurrentIndex(model_->index(editRow, current.column()));
      moving_ = false;
      return;
    }
    Reread(current.row(), current.column());
    return;
  }
  if (model_->EngineRow(current.row()) != TTable::kInsertRow) MoveTable(model_->EngineRow(current.row()));
}

void TDBBGrid::StartInsert() {
  TTable* t = DataSet();
  if (!t || !t->Active() || readOnly_ || t->ReadOnly()) return;
  const int column = std::max(0, currentIndex().column());
  // What the cell editor holds goes into the record first, which is then
  // posted; a value or a record the engine refuses stops here.
  if (!TakeOverEditor()) return;
  if (t->State() == TDataSetState::dsInsert && !t->Modified()) return;
  if (!TryPost()) return;
  if (t->State() != TDataSetState::dsBrowse) return;
  try {
    t->Append();
  } catch (const std::exception&) {
    ui::ShowFailure(std::current_exception());
    return;
  }
  moving_ = true;
  model_->Reset();
  setCurrentIndex(model_->index(model_->ShowRow(TTable::kInsertRow), column));
  moving_ = false;
  SyncScrollBar();
  Repaint();
}

void TDBBGrid::CancelEdit() {
  TTable* t = DataSet();
  if (!t || !t->Active()) return;
  const TDataSetState s = t->State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) return;
  const int row = s == TDataSetState::dsInsert ? model_->InsertRow() - 1 : currentIndex().row();
  t->Cancel();
  Reread(row, currentIndex().column());
}

void TDBBGrid::DropUnchangedInsert() {
  TTable* t = DataSet();
  if (!t || !t->Active() || GridHasFocus()) return;
  if (t->State() != TDataSetState::dsInsert || t->Modified()) return;
  if (state() == QAbstractItemView::EditingState) return;
  const int column = currentIndex().column();
  t->Cancel();
  Reread(model_->rowCount() - 2, column);
}

void TDBBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  // Decided once the focus has settled: it may have gone to the cell editor.
  QTimer::singleShot(0, this, [this] { DropUnchangedInsert(); });
}

void TDBBGrid::DeleteCurrentRecord() {
  TTable* t = DataSet();
  if (!t || !t->Active() || readOnly_ || model_->rowCount() == 0) return;
  if (ui::MessageDlg(QStringLiteral("Datensatz löschen?"), ui::mtConfirmation, ui::mbOK | ui::mbCancel) != ui::mrOk)
    return;
  const QModelIndex at = currentIndex();
  if (state() == QAbstractItemView::EditingState)
    if (QLineEdit* e = delegate_->OpenEditor()) closeEditor(e, QAbstractItemDelegate::RevertModelCache);
  try {
    if (t->State() == TDataSetState::dsInsert) {
      t->Cancel();
    } else {
      t->Cancel();
      if (at.isValid()) t->MoveToRow(model_->EngineRow(at.row()));
      t->Delete();
      Commit();
    }
  } catch (const std::exception&) {
    ui::ShowFailure(std::current_exception());
  }
  Reread(at.row(), at.column());
}

void TDBBGrid::keyPressEvent(QKeyEvent* event) {
  TTable* t = DataSet();
  const bool open = t && t->Active();
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (open && key == Qt::Key_Delete && mods == Qt::ControlModifier) {
    DeleteCurrentRecord();
    return;
  }
  if (open && key == Qt::Key_Insert && mods == Qt::NoModifier) {
    StartInsert();
    return;
  }
  if (open && key == Qt::Key_Down && mods == Qt::NoModifier &&
      model_->Base() + currentIndex().row() == model_->TableRows() - 1) {
    StartInsert();
    return;
  }
  if (open && key == Qt::Key_Up && mods == Qt::NoModifier && currentIndex().isValid() &&
      model_->Base() + currentIndex().row() == 0 &&
      (state() == QAbstractItemView::EditingState || t->State() != TDataSetState::dsBrowse)) {
    PostAndStay();
    return;
  }
  if (open && key == Qt::Key_Escape && state() != QAbstractItemView::EditingState) {
    CancelEdit();
    return;
  }
  if (open && (key == Qt::Key_Return || key == Qt::Key_Enter) && state() != QAbstractItemView::EditingState &&
      currentIndex().isValid()) {
    edit(currentIndex());
    return;
  }
  QTableView::keyPressEvent(event);
}

// ------------------------------------------------------------- the window

int TDBBGrid::RowsThatFit() const {
  // Whole rows only: the current record, which the window keeps inside
  // it, is then always shown whole (also the last one after Ctrl+End).
  const int pitch = std::max(1, verticalHeader()->defaultSectionSize());
  return std::max(1, viewport()->height() / pitch);
}

void TDBBGrid::UpdateSpan() {
  if (!model_->Windowed()) {
    model_->SetSpan(RowsThatFit());
    return;
  }
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? model_->EngineRow(current.row()) : -2;
  const int column = std::max(0, current.column());
  const int span = model_->Span();
  model_->SetSpan(RowsThatFit());
  if (model_->Span() == span) return;
  moving_ = true;
  if (row != -2 && model_->rowCount() > 0) setCurrentIndex(model_->index(model_->ShowRow(row), column));
  moving_ = false;
  SyncScrollBar();
}

bool TDBBGrid::ShiftWindow(int base) {
  TTable* t = DataSet();
  if (!t || !t->Active() || !model_->Windowed()) return false;
  base = std::clamp(base, 0, model_->MaxBase());
  if (base == model_->Base()) return true;
  // The current record moves with the window, as in a data grid that
  // scrolls: what is being typed reaches the record, which is posted first.
  if (state() == QAbstractItemView::EditingState) {
    try {
      UpdateRecord();
    } catch (const std::exception&) {
      ui::ShowFailure(std::current_exception());
      return false;
    }
  }
  const TDataSetState s = t->State();
  if (s == TDataSetState::dsInsert && !t->Modified())
    t->Cancel();
  else if ((s == TDataSetState::dsEdit || s == TDataSetState::dsInsert) && !TryPost())
    return false;
  const int row = std::max(0, currentIndex().row());
  const int column = std::max(0, currentIndex().column());
  moving_ = true;
  if (s != TDataSetState::dsBrowse) model_->Reset();  // posting or dropping changed the rows
  model_->SetBase(base);
  const int r = std::min(row, model_->rowCount() - 1);
  if (r >= 0 && model_->columnCount() > 0) {
    setCurrentIndex(model_->index(r, column));
    MoveTable(model_->EngineRow(r));
  }
  moving_ = false;
  SyncScrollBar();
  Repaint();
  return true;
}

void TDBBGrid::SyncScrollBar() {
  if (!model_->Windowed()) return;
  QScrollBar* bar = verticalScrollBar();
  // Not silenced: the scroll area shows or hides the bar when its range
  // changes (after a filter with few rows, the whole table again); the
  // value set here does not move the window.
  const bool syncing = syncingBar_;
  syncingBar_ = true;
  bar->setRange(0, model_->MaxBase());
  bar->setSingleStep(1);
  bar->setPageStep(model_->Span());
  bar->setValue(model_->Base());
  syncingBar_ = syncing;
  // The window always starts at the top of the viewport.
  verticalHeader()->setOffset(0);
}

void TDBBGrid::updateGeometries() {
  if (!model_->Windowed()) {
    QTableView::updateGeometries();
    return;
  }
  {
    const QSignalBlocker block(verticalScrollBar());
    QTableView::updateGeometries();
  }
  SyncScrollBar();
  // Scroll bars that come or go change the viewport's height without a
  // resize of the grid.
  if (!inGeometries_ && RowsThatFit() != model_->Span()) {
    inGeometries_ = true;
    UpdateSpan();
    inGeometries_ = false;
  }
}

void TDBBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  UpdateSpan();
}

void TDBBGrid::scrollContentsBy(int dx, int dy) {
  if (!model_->Windowed()) {
    QTableView::scrollContentsBy(dx, dy);
    return;
  }
  QTableView::scrollContentsBy(dx, 0);
  if (syncingBar_) return;
  const int value = verticalScrollBar()->value();
  if (value != model_->Base() && !ShiftWindow(value)) SyncScrollBar();
}

void TDBBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!model_->Windowed()) {
    QTableView::scrollTo(index, hint);
    return;
  }
  // Only across: the window shows its rows from the top. The view's own
  // scrolling may lay the rows out first and set the scroll bar anew, whose
  // changes of range must reach the scroll area (they show or hide the
  // bar); its moves of the value are the view's, not the window's.
  const bool syncing = syncingBar_;
  syncingBar_ = true;
  QTableView::scrollTo(index, hint);
  syncingBar_ = syncing;
  SyncScrollBar();
}

QModelIndex TDBBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  TTable* t = DataSet();
  const QModelIndex current = currentIndex();
  // Ctrl+Home and Ctrl+End go to the first and the last record and stay in
  // the column, as in the platform grid.
  const bool toAnEnd = (action == MoveHome || action == MoveEnd) && (modifiers & Qt::ControlModifier);
  if (toAnEnd && current.isValid() && !model_->Windowed() && model_->rowCount() > 0)
    return model_->index(action == MoveHome ? 0 : model_->rowCount() - 1, current.column());
  if (!model_->Windowed() || !t || !t->Active() || !current.isValid()) return QTableView::moveCursor(action, modifiers);
  const int row = model_->Base() + current.row();
  const int page = std::max(1, model_->Span() - 1);
  int to = row;
  switch (action) {
    case MoveUp: to = row - 1; break;
    case MoveDown: to = row + 1; break;
    case MovePageUp: to = row - page; break;
    case MovePageDown: to = row + page; break;
    case MoveHome:
      if (!(modifiers & Qt::ControlModifier)) return QTableView::moveCursor(action, modifiers);
      to = 0;
      break;
    case MoveEnd:
      if (!(modifiers & Qt::ControlModifier)) return QTableView::moveCursor(action, modifiers);
      to = model_->TableRows() - 1;
      break;
    default: return QTableView::moveCursor(action, modifiers);
  }
  to = std::clamp(to, 0, std::max(0, model_->TableRows() - 1));
  const int column = std::max(0, current.column());
  if (to >= model_->Base() && to < model_->Base() + model_->rowCount()) return model_->index(to - model_->Base(), column);
  // Beyond the window: it moves so that the row comes in at its edge.
  if (!ShiftWindow(to < model_->Base() ? to : to - model_->Span() + 1)) return current;
  return model_->index(std::clamp(to - model_->Base(), 0, model_->rowCount() - 1), column);
}

}  // namespace kwt
