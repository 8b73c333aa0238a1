// The one seam through which every dialog and message box of the program runs.
//
// The controls and helpers of ui/ (TOpenDialog, TSaveDialog, InputBox,
// ShowMessage, MessageDlg, the application's error box, TForm::ShowModal)
// describe what they want to show in a request and hand it to `Dialogs()`.
// The default implementation (QtDialogs, ui/qt_dialogs.h) shows real Qt
// dialogs; tests install ScriptedDialogs (ui/scripted_dialogs.h), which
// answers from a script and records what was asked, so that the commands run
// without a display.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace kwt::ui {

class TForm;

// Results of a modal dialog, with the values of the platform we imitate.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// The buttons of a message box, combined as a bit set.
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
};
using TMsgDlgButtons = unsigned;

// What a message box looks like. `Plain` is the box of ShowMessage (no icon);
// the others carry the icon of their kind.
enum class MessageKind { Plain, Warning, Error, Information, Confirmation };

struct MessageBoxRequest {
  MessageKind kind = MessageKind::Plain;
  QString title;
  QString text;
  TMsgDlgButtons buttons = mbOK;
};

// Options of the file dialogs (a bit set, named after the platform's).
enum TOpenOption : unsigned {
  ofOverwritePrompt = 1u << 0,  // ask before an existing file is chosen for saving
  ofHideReadOnly = 1u << 1,     // no "open read-only" box (our dialogs never have one)
  ofPathMustExist = 1u << 2,    // the folder of a typed name must exist
  ofFileMustExist = 1u << 3,    // the file itself must exist
  ofEnableSizing = 1u << 4,     // the dialog can be resized
};
using TOpenOptions = unsigned;

enum class FileDialogKind { Open, Save };

struct FileFilter {
  QString description;  // what the dialog lists, e.g. "*.DB"
  QString mask;         // patterns separated by ';', e.g. "*.DB"
  bool operator==(const FileFilter&) const = default;
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  QString title;       // empty: the dialog's standard title
  QString fileName;    // offered file name (the last one chosen)
  QString initialDir;  // empty: the current folder
  std::vector<FileFilter> filters;
  int filterIndex = 1;  // 1-based, as the platform counts
  TOpenOptions options = 0;
};

struct InputBoxRequest {
  QString caption;
  QString prompt;
  QString defaultText;  // shown selected
  int maxLength = 255;
};

// The password dialog of a protected table: a masked edit, "OK" and
// "Abbrechen".
struct PasswordRequest {
  QString caption;  // "Passwort eingeben"
  QString prompt;   // names the table
};

// One implementation is active per process at a time.
class DialogSeam {
 public:
  virtual ~DialogSeam() = default;

  // The chosen full path, or nothing when the dialog was cancelled.
  virtual std::optional<QString> RunFileDialog(const FileDialogRequest& request) = 0;

  // The text confirmed with "OK", or nothing when the box was cancelled.
  virtual std::optional<QString> RunInputBox(const InputBoxRequest& request) = 0;

  // The modal result of the button that closed the box.
  virtual int RunMessageBox(const MessageBoxRequest& request) = 0;

  // Runs the modal phase of a form that is already shown; returns when the
  // form has been hidden (closed or given a modal result).
  virtual void RunModal(TForm& form) = 0;

  // The password confirmed with "OK", or nothing when the dialog was
  // cancelled. A seam that has no password dialog cancels it.
  virtual std::optional<QString> RunPasswordDialog(const PasswordRequest&) { return std::nullopt; }
};

// The active seam: the one last installed, or the real Qt dialogs.
DialogSeam& Dialogs();

// Installs `seam` (nullptr: the real Qt dialogs) and returns the one it
// replaces. The caller keeps ownership; see ScopedDialogSeam.
DialogSeam* SetDialogs(DialogSeam* seam);

// Installs a seam for the lifetime of this object and then puts the previous
// one back.
class ScopedDialogSeam {
 public:
  explicit ScopedDialogSeam(DialogSeam& seam) : previous_(SetDialogs(&seam)) {}
  ~ScopedDialogSeam() { SetDialogs(previous_); }
  ScopedDialogSeam(const ScopedDialogSeam&) = delete;
  ScopedDialogSeam& operator=(const ScopedDialogSeam&) = delete;

 private:
  DialogSeam* previous_;
};

}  // namespace kwt::ui
