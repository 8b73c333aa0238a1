// The delegate of TDBBGrid: paints each data cell through the grid's cell
// painter and edits a value in a line editor inside the cell. A value that
// the engine refuses goes back to the grid with what was typed.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

#include "grid/dbbgrid.h"

class QLineEdit;

namespace kwt {

class TDBBGrid::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TDBBGrid& grid);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The editor that is open, and the cell it edits.
  QLineEdit* OpenEditor() const;
  QModelIndex EditedIndex() const { return editedIndex_; }
  // The next editor for `index` starts with `text` instead of the value.
  void Seed(const QModelIndex& index, const QString& text);

 private:
  TDBBGrid& grid_;
  mutable QPointer<QLineEdit> editor_;
  mutable QPersistentModelIndex editedIndex_;
  mutable QPersistentModelIndex seedIndex_;
  mutable QString seedText_;
};

}  // namespace kwt
