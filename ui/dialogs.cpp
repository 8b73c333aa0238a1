/*
 * Packs the settings or arguments of a dialog call into a request, passes it to the active seam
 * and turns the answer into what the caller expects. Open and save dialogs differ only in the kind
 * given at construction and share one Execute. Cancelling a file dialog or input box leaves the
 * caller's value untouched, while a message box returns the seam's result unchanged.
 */
#include "ui/dialogs.h"

#include "ui/application.h"

namespace kwt::ui {

namespace {

constexpr int kInputMaxLength = 255;

}  // namespace

TOpenDialog::TOpenDialog(QObject* owner) : TOpenDialog(FileDialogKind::Open, owner) {}

TOpenDialog::TOpenDialog(FileDialogKind kind, QObject* owner) : QObject(owner), kind_(kind) {}

FileDialogRequest TOpenDialog::Request() const {
  FileDialogRequest request;
  request.kind = kind_;
  request.title = title_;
  request.fileName = fileName_;
  request.initialDir = initialDir_;
  request.filters = ParseFilter(filter_);
  request.filterIndex = filterIndex_;
  request.options = options_;
  return request;
}

bool TOpenDialog::Execute() {
  std::optional<QString> chosen = Dialogs().RunFileDialog(Request());
  if (!chosen) return false;
  fileName_ = *chosen;
  return true;
}

TSaveDialog::TSaveDialog(QObject* owner) : TOpenDialog(FileDialogKind::Save, owner) {}

std::vector<FileFilter> ParseFilter(const QString& filter) {
  std::vector<FileFilter> out;
  const QStringList parts = filter.split(u'|');
  // Testing i + 1 drops an unpaired last part: "A|*.A|B" splits into three parts and yields one
  // filter, and an empty string yields none.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
  return out;
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
  std::optional<QString> answer = Dialogs().RunInputBox({caption, prompt, value, kInputMaxLength});
  if (!answer) return false;
  // The request merely states the limit to the seam, so the answer is cut here too: 300 characters
  // come back as the first 255.
  value = answer->left(kInputMaxLength);
  return true;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText) {
  QString value = defaultText;
  // The return value is not needed, because on cancel `value` still holds the default text.
  InputQuery(caption, prompt, value);
  return value;
}

void ShowMessage(const QString& text) {
  Dialogs().RunMessageBox({MessageKind::Plain, ApplicationTitle(), text, mbOK});
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
  MessageBoxRequest request;
  request.text = text;
  request.buttons = buttons;
  switch (type) {
    case mtWarning:
      request.kind = MessageKind::Warning;
      request.title = QStringLiteral("Warnung");
      break;
    case mtError:
      request.kind = MessageKind::Error;
      request.title = QStringLiteral("Fehler");
      break;
    case mtInformation:
      request.kind = MessageKind::Information;
      request.title = QStringLiteral("Information");
      break;
    case mtConfirmation:
      request.kind = MessageKind::Confirmation;
      request.title = QStringLiteral("Bestätigen");
      break;
    case mtCustom:
      request.kind = MessageKind::Plain;
      request.title = ApplicationTitle();
      break;
  }
  return Dialogs().RunMessageBox(request);
}

}  // namespace kwt::ui
