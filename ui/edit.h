// A one-line edit box, 21 pixels high unless placed otherwise.
#pragma once

#include <QLineEdit>

namespace kwt::ui {

class TEdit : public QLineEdit {
 public:
  static constexpr int kDefaultHeight = 21;
  explicit TEdit(QWidget* parent = nullptr);
  QString Text() const { return text(); }
  void SetText(const QString& text) { setText(text); }
};

}  // namespace kwt::ui
