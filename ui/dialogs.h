// The file dialogs, the input box and the message boxes, as the commands use
// them. Each runs through the dialog seam (ui/dialog_seam.h).
#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "ui/dialog_seam.h"

namespace kwt::ui {

// The open-file dialog as a component of a form: its settings stay between
// runs, and the file name last chosen is offered again by the next run.
class TOpenDialog : public QObject {
 public:
  explicit TOpenDialog(QObject* owner = nullptr);

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  // Full path of the file last chosen.
  const QString& FileName() const { return fileName_; }
  void SetFileName(const QString& fileName) { fileName_ = fileName; }
  // Pairs of description and mask separated by '|': "Tabellen|*.DB|Alle|*".
  const QString& Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int index) { filterIndex_ = index; }
  const QString& InitialDir() const { return initialDir_; }
  void SetInitialDir(const QString& dir) { initialDir_ = dir; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions options) { options_ = options; }

  // Runs the dialog. True when a file was chosen (FileName then holds its full
  // path); false when it was cancelled, leaving FileName as it was.
  bool Execute();

  // The request that Execute hands to the seam.
  FileDialogRequest Request() const;

 protected:
  TOpenDialog(FileDialogKind kind, QObject* owner);

 private:
  FileDialogKind kind_;
  QString title_;
  QString fileName_;
  QString filter_;
  int filterIndex_ = 1;
  QString initialDir_;
  TOpenOptions options_ = ofHideReadOnly | ofEnableSizing;
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(QObject* owner = nullptr);
};

// Splits a filter string of description|mask pairs; a description without a
// mask is dropped.
std::vector<FileFilter> ParseFilter(const QString& filter);

// The input box: the answer confirmed with "OK" (at most 255 characters), or
// `defaultText` when it was cancelled.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);

// Like InputBox, but tells whether "OK" was chosen; `value` is the proposed
// text on entry and the answer on return (unchanged when cancelled).
bool InputQuery(const QString& caption, const QString& prompt, QString& value);

// The plain message box: the text, no icon, an OK button, titled with the
// application's title.
void ShowMessage(const QString& text);

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The typed message box, titled after its type ("Warnung", "Fehler",
// "Information", "Bestätigen"; a custom box carries the application's title).
// Returns the modal result of the chosen button.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);

}  // namespace kwt::ui
