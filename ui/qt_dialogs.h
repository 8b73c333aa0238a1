// The real dialogs behind the dialog seam, built from Qt widgets.
//
// Each dialog is put together by a Build... function and then run modally by
// QtDialogs; the builders are separate so that a dialog's settings (titles,
// button captions, options) can be looked at without running it.
#pragma once

#include <memory>

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include "ui/dialog_seam.h"

namespace kwt::ui {

class QtDialogs final : public DialogSeam {
 public:
  std::optional<QString> RunFileDialog(const FileDialogRequest& request) override;
  std::optional<QString> RunInputBox(const InputBoxRequest& request) override;
  int RunMessageBox(const MessageBoxRequest& request) override;
  void RunModal(TForm& form) override;
  std::optional<QString> RunPasswordDialog(const PasswordRequest& request) override;
};

// The widget-based file dialog (not the desktop's own, which ignores several
// of the options): its name filters ignore case, as on the file systems the
// tables come from, so "*.DB" also lists "kunden.db".
std::unique_ptr<QFileDialog> BuildFileDialog(const FileDialogRequest& request);

// The input box: a prompt label ("prompt"), an edit holding the proposed text
// selected ("edit"), and the buttons "OK" ("ok", default) and "Abbrechen"
// ("cancel"); the names in brackets are the widgets' object names.
std::unique_ptr<QDialog> BuildInputBox(const InputBoxRequest& request);

// The password dialog: a prompt label ("prompt"), a masked edit ("edit")
// that input methods treat as sensitive, and the buttons "OK" ("ok",
// default) and "Abbrechen" ("cancel").
std::unique_ptr<QDialog> BuildPasswordDialog(const PasswordRequest& request);

// The message box, centred on the screen; each button carries the modal
// result it stands for (see ModalResultOf).
std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxRequest& request);

// The modal result of the button that closed `box` (its escape result when
// the box was closed without a button).
int ModalResultOf(const QMessageBox& box);

// "*.DB" -> "*.[dD][bB]": a wildcard pattern that matches regardless of case.
QString CaseInsensitiveMask(const QString& mask);

// The German caption of one message-box button.
QString ButtonCaption(TMsgDlgBtn button);

}  // namespace kwt::ui
