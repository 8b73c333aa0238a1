// The indicator column of TDBBGrid: an 11-pixel column left of the data
// cells that marks the current row (a triangle), the record being edited (a
// text cursor) and the record being inserted (an asterisk).
#pragma once

#include <functional>

#include <QHeaderView>

namespace kwt {

enum class RowMark { None, Current, Editing, Inserting };

class IndicatorHeader : public QHeaderView {
 public:
  static constexpr int kWidth = 11;
  // `mark` tells the mark of a row.
  IndicatorHeader(std::function<RowMark(int)> mark, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  std::function<RowMark(int)> mark_;
};

}  // namespace kwt
