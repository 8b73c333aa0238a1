#include "ui/memo.h"

namespace kwt::ui {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(true);
}

QStringList TMemo::Lines() const {
  const QString text = toPlainText();
  if (text.isEmpty()) return {};
  QStringList lines = text.split(u'\n');
  // A final line break ends the last line; it starts no new one.
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

void TMemo::SetLines(const QStringList& lines) { setPlainText(lines.join(u'\n')); }

}  // namespace kwt::ui
