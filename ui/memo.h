// A multi-line edit box. Lines() and SetLines() see its text as a list of
// lines; Text() is the whole text, its lines separated by line feeds.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace kwt::ui {

class TMemo : public QPlainTextEdit {
 public:
  explicit TMemo(QWidget* parent = nullptr);
  QStringList Lines() const;
  void SetLines(const QStringList& lines);
  QString Text() const { return toPlainText(); }
  void SetText(const QString& text) { setPlainText(text); }
};

}  // namespace kwt::ui
