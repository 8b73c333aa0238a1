// A dialog seam for tests: dialogs answer from a script, nothing is shown.
//
//   kwt::ui::ScriptedDialogs dialogs;          // installed until it dies
//   dialogs.AnswerOpen("/tmp/x/KUNDEN.DB");    // the next open dialog
//   dialogs.CancelInput();                     // the next input box
//   form.Button2->click();
//   EXPECT_EQ(dialogs.Messages().at(0).text, "...");
//
// Each kind of dialog has its own queue of answers, taken in order. Every
// request is recorded. A dialog that runs with no answer left for it is a
// fault of the test: it is reported to the failure handler (the test program
// sets one that fails the running test), recorded in Unscripted(), and then
// an UnscriptedDialog exception is thrown so that the caller stops instead of
// waiting for a user. Message boxes with a single OK button need no answer.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/dialog_seam.h"

namespace kwt::ui {

class UnscriptedDialog : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ScriptedDialogs final : public DialogSeam {
 public:
  // Installs itself as the active seam; the destructor puts back the one it
  // replaced. Objects must die in the reverse order of their creation.
  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // The next open dialog chooses `path` / is cancelled.
  void AnswerOpen(const QString& path);
  void CancelOpen();
  // The next save dialog chooses `path` / is cancelled.
  void AnswerSave(const QString& path);
  void CancelSave();
  // The next input box is confirmed with `text` / is cancelled.
  void AnswerInput(const QString& text);
  void CancelInput();
  // The next password dialog is confirmed with `password` / is cancelled.
  void AnswerPassword(const QString& password);
  void CancelPassword();
  // The next message box with a choice is closed with `modalResult`.
  void AnswerMessage(int modalResult);
  // The next form shown modally is handed to `step` while it is shown; if it
  // is still shown afterwards, it is closed.
  void OnModal(std::function<void(TForm&)> step);

  // What was asked, in order.
  const std::vector<FileDialogRequest>& FileDialogs() const { return fileDialogs_; }
  const std::vector<InputBoxRequest>& InputBoxes() const { return inputBoxes_; }
  const std::vector<MessageBoxRequest>& Messages() const { return messages_; }
  const std::vector<PasswordRequest>& PasswordDialogs() const { return passwordDialogs_; }
  // Descriptions of dialogs that ran without an answer.
  const std::vector<std::string>& Unscripted() const { return unscripted_; }
  // Answers not yet taken.
  std::size_t Pending() const;
  void ClearRecords();

  // Called with a description whenever a dialog runs unscripted (process-wide).
  static void SetFailureHandler(std::function<void(const std::string&)> handler);

  std::optional<QString> RunFileDialog(const FileDialogRequest& request) override;
  std::optional<QString> RunInputBox(const InputBoxRequest& request) override;
  int RunMessageBox(const MessageBoxRequest& request) override;
  void RunModal(TForm& form) override;
  std::optional<QString> RunPasswordDialog(const PasswordRequest& request) override;

 private:
  [[noreturn]] void Fail(const std::string& what);

  DialogSeam* previous_ = nullptr;
  std::deque<std::optional<QString>> open_;
  std::deque<std::optional<QString>> save_;
  std::deque<std::optional<QString>> input_;
  std::deque<int> message_;
  std::deque<std::optional<QString>> password_;
  std::vector<PasswordRequest> passwordDialogs_;
  std::deque<std::function<void(TForm&)>> modal_;
  std::vector<FileDialogRequest> fileDialogs_;
  std::vector<InputBoxRequest> inputBoxes_;
  std::vector<MessageBoxRequest> messages_;
  std::vector<std::string> unscripted_;
};

}  // namespace kwt::ui
