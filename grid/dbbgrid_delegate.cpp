/*
 * Connects Qt's view to the grid for painting and editing cells. For an edit, createEditor records
 * the editor and its cell, setEditorData fills it, and setModelData hands the text to the model;
 * if that throws, the grid receives the text and the exception. Seed must run before the fill it
 * is meant for.
 */
#include "grid/dbbgrid_delegate.h"

#include <exception>

#include <QLineEdit>
#include <QPainter>

#include "engine/dataset/ttable.h"
#include "grid/cell_painter.h"
#include "grid/grid_canvas.h"
#include "grid/table_model.h"

namespace kwt {

TDBBGrid::Delegate::Delegate(TDBBGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

void TDBBGrid::Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  TGridDrawState state = 0;
  if (index == grid_.currentIndex()) {
    state |= gdSelected;
    if (grid_.GridHasFocus()) state |= gdFocused;
  }
  grid_.PaintCell(*painter, option.rect, index.row(), index.column(), state);
}

QWidget* TDBBGrid::Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  // With a null return Qt opens no editor.
  if (grid_.ReadOnly() || !grid_.model_->CellEditable(index.column())) return nullptr;
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor->setFont(grid_.font());
  if (TTable* t = grid_.DataSet(); t && t->Active()) {
    TField& f = t->Fields(index.column());
    // A Size of 20 stops typing at 20 characters; 0 keeps QLineEdit's own limit.
    if (f.DataType() == ftString && f.Size() > 0) editor->setMaxLength(f.Size());
  }
  // The QPointer turns null when the editor is destroyed, so OpenEditor then returns null.
  editor_ = editor;
  editedIndex_ = index;
  return editor;
}

void TDBBGrid::Delegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line) return;
  // A seed serves one fill of its own cell and stays pending while other cells are filled. Tested
  // before isModified, it replaces even typed text.
  if (seedIndex_.isValid() && QModelIndex(seedIndex_) == index) {
    line->setText(seedText_);
    seedIndex_ = QPersistentModelIndex();
    seedText_.clear();
    return;
  }
  // An editor that holds typed text keeps it when the value is shown anew.
  if (line->isModified()) return;
  try {
    line->setText(grid_.model_->EditText(index.row(), index.column()));
  } catch (const std::exception&) {
    line->clear();
  }
}

void TDBBGrid::Delegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line) return;
  const QString text = line->text();
  try {
    grid_.model_->SetCellText(index.row(), index.column(), text);
  } catch (const std::exception&) {
    // Catching here keeps the exception out of Qt's code; current_exception preserves its type for
    // the grid.
    grid_.EditorFailed(index, text, std::current_exception());
  }
}

void TDBBGrid::Delegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

QLineEdit* TDBBGrid::Delegate::OpenEditor() const { return editor_.data(); }

void TDBBGrid::Delegate::Seed(const QModelIndex& index, const QString& text) {
  seedIndex_ = index;
  seedText_ = text;
}

}  // namespace kwt
