/*
 * Turns the request structures of the dialog seam into Qt widgets, runs them and reads the result
 * back. A builder returns a finished dialog owned by the caller; the matching Run method executes
 * it and returns the user's choice, with nullopt for a cancelled file, input or password dialog.
 * Input and password dialogs share one builder, and their text is fetched through the object name
 * "edit". Message boxes carry their results as a dynamic property on the buttons and on the box
 * itself.
 */
#include "ui/qt_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/form.h"

namespace kwt::ui {

namespace {

// Written by BuildMessageBox and read by ModalResultOf; on a button it holds that button's result,
// on the box the escape result.
constexpr const char* kModalResultProperty = "kwtModalResult";

// The file dialog refuses a typed name whose folder or file is missing when
// the options ask for it, as the platform's dialog does, and stays open.
class FileDialog final : public QFileDialog {
 public:
  explicit FileDialog(TOpenOptions options) : options_(options) {}

  // Only the first selected name is checked. An empty selection or an existing folder goes
  // straight to the base class.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QFileInfo info(files.first());
      if (!info.isDir()) {
        // The folder is tested before the file, so that for "none/a.db" with no folder "none" the
        // message names the folder and not the file.
        if ((options_ & ofPathMustExist) && !QFileInfo(info.absolutePath()).isDir()) {
          Refuse(QStringLiteral("%1\nDer Pfad ist nicht vorhanden.\n"
                                "Überprüfen Sie, ob der richtige Pfad angegeben wurde.")
                     .arg(QDir::toNativeSeparators(info.absolutePath())));
          // Returning without calling the base class is what keeps the dialog open.
          return;
        }
        if ((options_ & ofFileMustExist) && !info.exists()) {
          Refuse(QStringLiteral("%1\nDie Datei wurde nicht gefunden.\n"
                                "Überprüfen Sie, ob der richtige Dateiname angegeben wurde.")
                     .arg(info.fileName()));
          return;
        }
      }
    }
    QFileDialog::accept();
  }

 private:
  void Refuse(const QString& text) {
    QMessageBox::warning(this, windowTitle(), text);
  }

  TOpenOptions options_;
};

// Ties a button flag to its modal result and its UTF-8 caption; an ampersand marks the shortcut
// letter.
struct ButtonInfo {
  TMsgDlgBtn button;
  TModalResult result;
  const char* caption;
};

// In the order in which the platform lays them out, left to right.
constexpr ButtonInfo kButtons[] = {
    {mbYes, mrYes, "&Ja"},
    {mbNo, mrNo, "&Nein"},
    {mbOK, mrOk, "OK"},
    {mbCancel, mrCancel, "Abbrechen"},
    {mbAbort, mrAbort, "&Abbrechen"},
    {mbRetry, mrRetry, "&Wiederholen"},
    {mbIgnore, mrIgnore, "&Ignorieren"},
    {mbAll, mrAll, "&Alle"},
    {mbNoToAll, mrNoToAll, "N&ein für alle"},
    {mbYesToAll, mrYesToAll, "Ja für a&lle"},
    {mbHelp, mrNone, "&Hilfe"},
};

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Plain: return QMessageBox::NoIcon;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Error: return QMessageBox::Critical;
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Confirmation: return QMessageBox::Question;
  }
  // Reached only by a value outside the enumerators.
  return QMessageBox::NoIcon;
}

// Escape gives Cancel, else No, else OK, as on the platform.
TModalResult EscapeResultOf(TMsgDlgButtons buttons) {
  if (buttons & mbCancel) return mrCancel;
  if (buttons & mbNo) return mrNo;
  if (buttons & mbOK) return mrOk;
  // With none of the three, such as Abort and Retry alone, the result is mrCancel although no
  // button of the box carries it.
  return mrCancel;
}

}  // namespace

QString CaseInsensitiveMask(const QString& mask) {
  QString out;
  // At worst each character is a letter and becomes four, as "d" becomes "[dD]".
  out.reserve(mask.size() * 4);
  for (const QChar c : mask) {
    const QChar lower = c.toLower();
    const QChar upper = c.toUpper();
    // Digits, dots, wildcards and letters without a second case are copied unchanged.
    if (c.isLetter() && lower != upper) {
      out += u'[';
      out += lower;
      out += upper;
      out += u']';
    } else {
      out += c;
    }
  }
  return out;
}

QString ButtonCaption(TMsgDlgBtn button) {
  for (const ButtonInfo& info : kButtons)
    if (info.button == button) return QString::fromUtf8(info.caption);
  // The comparison is exact, so a value that is not one single listed button gives a null string.
  return {};
}

std::unique_ptr<QFileDialog> BuildFileDialog(const FileDialogRequest& request) {
  auto dialog = std::make_unique<FileDialog>(request.options);
  const bool open = request.kind == FileDialogKind::Open;
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  // Shows only a filter's description, which keeps patterns such as "*.[dD][bB]" out of the user's
  // sight.
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  // The Qt option is a negative one, hence the inversion: it is set when ofOverwritePrompt is
  // absent.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !(request.options & ofOverwritePrompt));
  dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog->setFileMode((request.options & ofFileMustExist) ? QFileDialog::ExistingFile
                                                          : QFileDialog::AnyFile);
  dialog->setSizeGripEnabled(request.options & ofEnableSizing);
  if (!request.title.isEmpty())
    dialog->setWindowTitle(request.title);
  else
    dialog->setWindowTitle(open ? QStringLiteral("Öffnen") : QStringLiteral("Speichern unter"));

  QStringList nameFilters;
  for (const FileFilter& filter : request.filters) {
    QStringList patterns;
    // Masks separate patterns by semicolons, Qt by spaces. "Tabellen" with "*.DB; *.MB" becomes
    // "Tabellen (*.[dD][bB] *.[mM][bB])"; trimming removes the blank after the semicolon.
    for (const QString& pattern : filter.mask.split(u';', Qt::SkipEmptyParts))
      patterns << CaseInsensitiveMask(pattern.trimmed());
    nameFilters << QStringLiteral("%1 (%2)").arg(filter.description, patterns.join(u' '));
  }
  if (!nameFilters.isEmpty()) {
    dialog->setNameFilters(nameFilters);
    // filterIndex counts from one: 2 selects the second filter, while 0 or a number past the end
    // falls back to the first.
    const int index = request.filterIndex - 1;
    dialog->selectNameFilter(nameFilters.value(index >= 0 && index < nameFilters.size() ? index : 0));
  }

  QString folder = request.initialDir.isEmpty() ? QDir::currentPath() : request.initialDir;
  QString name = request.fileName;
  if (!name.isEmpty()) {
    const QFileInfo info(name);
    // An absolute file name overrides initialDir: "/data/KUNDEN.DB" opens "/data" and proposes
    // "KUNDEN.DB". A relative name is kept whole and used with the folder chosen above.
    if (info.isAbsolute()) {
      folder = info.absolutePath();
      name = info.fileName();
    }
  }
  // The folder is set first, so that the name is then selected within it.
  dialog->setDirectory(folder);
  if (!name.isEmpty()) dialog->selectFile(name);
  return dialog;
}

// The widgets are children of the dialog and die with it, so the caller has only the returned
// pointer to keep.
std::unique_ptr<QDialog> BuildInputBox(const InputBoxRequest& request) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle(request.caption);

  auto* prompt = new QLabel(request.prompt, dialog.get());
  prompt->setObjectName(QStringLiteral("prompt"));
  // Prompts can contain names from outside, such as a table's file name; plain text keeps Qt from
  // reading them as markup.
  prompt->setTextFormat(Qt::PlainText);
  auto* edit = new QLineEdit(dialog.get());
  // RunInputBox, BuildPasswordDialog and RunPasswordDialog find the field by this name and use the
  // pointer unchecked, so a new name must be changed there too.
  edit->setObjectName(QStringLiteral("edit"));
  // Also limits the proposed text: with a maximum of 5, "KUNDEN" appears as "KUNDE".
  edit->setMaxLength(request.maxLength);
  edit->setText(request.defaultText);
  edit->selectAll();
  edit->setMinimumWidth(260);
  prompt->setBuddy(edit);

  auto* ok = new QPushButton(QStringLiteral("OK"), dialog.get());
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), dialog.get());
  cancel->setObjectName(QStringLiteral("cancel"));
  QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  // Equal stretches before and after the buttons centre them.
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(prompt);
  layout->addWidget(edit);
  layout->addLayout(buttons);
  // Ties the dialog to its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  edit->setFocus();
  return dialog;
}

std::unique_ptr<QDialog> BuildPasswordDialog(const PasswordRequest& request) {
  // The proposed text and the maximum length keep the defaults of InputBoxRequest.
  InputBoxRequest box;
  box.caption = request.caption;
  box.prompt = request.prompt;
  auto dialog = BuildInputBox(box);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edit"));
  edit->setEchoMode(QLineEdit::Password);
  edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
  edit->setContextMenuPolicy(Qt::NoContextMenu);  // no copying of the password
  return dialog;
}

std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxRequest& request) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(request.title);
  box->setTextFormat(Qt::PlainText);
  box->setText(request.text);
  box->setIcon(IconOf(request.kind));

  // A request without buttons gets a single OK, so the box can be closed.
  const TMsgDlgButtons buttons = request.buttons ? request.buttons : TMsgDlgButtons{mbOK};
  const TModalResult escape = EscapeResultOf(buttons);
  // OK is preferred to Yes as the default button.
  const TModalResult preferred = (buttons & mbOK) ? mrOk : (buttons & mbYes) ? mrYes : mrNone;
  for (const ButtonInfo& info : kButtons) {
    if (!(buttons & info.button)) continue;
    // All buttons get the same role, so Qt has no differing roles to sort them by and the order of
    // kButtons holds.
    QPushButton* button = box->addButton(QString::fromUtf8(info.caption), QMessageBox::ActionRole);
    button->setProperty(kModalResultProperty, static_cast<int>(info.result));
    // With Yes, No and Cancel, Escape presses "Abbrechen" and Enter presses "Ja".
    if (info.result == escape) box->setEscapeButton(button);
    if (info.result == preferred) box->setDefaultButton(button);
  }
  // The value ModalResultOf falls back on when no button was clicked.
  box->setProperty(kModalResultProperty, static_cast<int>(escape));
  return box;
}

int ModalResultOf(const QMessageBox& box) {
  if (const QAbstractButton* clicked = box.clickedButton())
    return clicked->property(kModalResultProperty).toInt();
  return box.property(kModalResultProperty).toInt();
}

std::optional<QString> QtDialogs::RunFileDialog(const FileDialogRequest& request) {
  const auto dialog = BuildFileDialog(request);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  // An accepted dialog without a file is reported like a cancelled one.
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

std::optional<QString> QtDialogs::RunInputBox(const InputBoxRequest& request) {
  const auto dialog = BuildInputBox(request);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return dialog->findChild<QLineEdit*>(QStringLiteral("edit"))->text();
}

int QtDialogs::RunMessageBox(const MessageBoxRequest& request) {
  const auto box = BuildMessageBox(request);
  box->exec();
  return ModalResultOf(*box);
}

void QtDialogs::RunModal(TForm& form) { form.ExecModalLoop(); }

std::optional<QString> QtDialogs::RunPasswordDialog(const PasswordRequest& request) {
  const auto dialog = BuildPasswordDialog(request);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edit"));
  const bool ok = dialog->exec() == QDialog::Accepted;
  std::optional<QString> answer;
  if (ok) answer = edit->text();
  // Empties the field after "OK" and "Abbrechen" alike. It must follow the reading of the text;
  // the answer is a QString of its own and keeps its content.
  edit->clear();
  return answer;
}

}  // namespace kwt::ui
