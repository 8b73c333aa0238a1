/*
 * Stands in for the real dialogs by answering each request from a queue filled beforehand.
 * Construction makes the object the active seam and remembers the previous one for the destructor.
 * A Run method records the request, takes the front answer of its queue and returns it; an empty
 * queue leads to Fail, which throws. Only a message box with OK alone gets by without an answer.
 */
#include "ui/scripted_dialogs.h"

#include <cstdio>

#include "ui/form.h"

namespace kwt::ui {

namespace {

// A static inside a function exists from its first use, so a handler can be set at any point of
// program start.
std::function<void(const std::string&)>& FailureHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

std::string Quoted(const QString& text) { return "\"" + text.toStdString() + "\""; }

const char* KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Plain: return "Meldung";
    case MessageKind::Warning: return "Warnung";
    case MessageKind::Error: return "Fehlermeldung";
    case MessageKind::Information: return "Information";
    case MessageKind::Confirmation: return "Bestätigung";
  }
  return "Meldung";
}

}  // namespace

ScriptedDialogs::ScriptedDialogs() : previous_(SetDialogs(this)) {}

ScriptedDialogs::~ScriptedDialogs() { SetDialogs(previous_); }

void ScriptedDialogs::AnswerOpen(const QString& path) { open_.emplace_back(path); }
// nullopt stands for a cancelled dialog, which keeps it distinct from an empty text that was
// confirmed.
void ScriptedDialogs::CancelOpen() { open_.emplace_back(std::nullopt); }
void ScriptedDialogs::AnswerSave(const QString& path) { save_.emplace_back(path); }
void ScriptedDialogs::CancelSave() { save_.emplace_back(std::nullopt); }
void ScriptedDialogs::AnswerInput(const QString& text) { input_.emplace_back(text); }
void ScriptedDialogs::CancelInput() { input_.emplace_back(std::nullopt); }
void ScriptedDialogs::AnswerPassword(const QString& password) { password_.emplace_back(password); }
void ScriptedDialogs::CancelPassword() { password_.emplace_back(std::nullopt); }
// The value is returned as given, without a check against the buttons of the box.
void ScriptedDialogs::AnswerMessage(int modalResult) { message_.push_back(modalResult); }
void ScriptedDialogs::OnModal(std::function<void(TForm&)> step) { modal_.push_back(std::move(step)); }

std::size_t ScriptedDialogs::Pending() const {
  return open_.size() + save_.size() + input_.size() + message_.size() + modal_.size() + password_.size();
}

// Clears what was recorded only; queued answers stay and still count in Pending().
void ScriptedDialogs::ClearRecords() {
  fileDialogs_.clear();
  inputBoxes_.clear();
  messages_.clear();
  passwordDialogs_.clear();
  unscripted_.clear();
}

void ScriptedDialogs::SetFailureHandler(std::function<void(const std::string&)> handler) {
  FailureHandler() = std::move(handler);
}

void ScriptedDialogs::Fail(const std::string& what) {
  const std::string message = "Dialog ohne Testantwort: " + what;
  unscripted_.push_back(message);
  if (FailureHandler())
    FailureHandler()(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
  // Thrown even when the handler returns normally. The Run methods rely on this, since they read
  // the front of the queue right after their check for an empty one.
  throw UnscriptedDialog(message);
}

std::optional<QString> ScriptedDialogs::RunFileDialog(const FileDialogRequest& request) {
  // Recorded before the queue is checked, so a dialog without an answer still appears in
  // FileDialogs().
  fileDialogs_.push_back(request);
  const bool open = request.kind == FileDialogKind::Open;
  auto& queue = open ? open_ : save_;
  if (queue.empty())
    Fail(std::string(open ? "Öffnen-Dialog " : "Speichern-Dialog ") + Quoted(request.title));
  std::optional<QString> answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

std::optional<QString> ScriptedDialogs::RunInputBox(const InputBoxRequest& request) {
  inputBoxes_.push_back(request);
  if (input_.empty())
    Fail("Eingabefeld " + Quoted(request.caption) + " " + Quoted(request.prompt));
  std::optional<QString> answer = std::move(input_.front());
  input_.pop_front();
  return answer;
}

std::optional<QString> ScriptedDialogs::RunPasswordDialog(const PasswordRequest& request) {
  passwordDialogs_.push_back(request);
  if (password_.empty()) Fail("Passwortdialog " + Quoted(request.caption) + " " + Quoted(request.prompt));
  std::optional<QString> answer = std::move(password_.front());
  password_.pop_front();
  return answer;
}

int ScriptedDialogs::RunMessageBox(const MessageBoxRequest& request) {
  messages_.push_back(request);
  const TMsgDlgButtons buttons = request.buttons ? request.buttons : TMsgDlgButtons{mbOK};
  if (message_.empty()) {
    // Applies only while no answer is queued; a queued one is taken first, whatever the buttons.
    if (buttons == mbOK) return mrOk;
    Fail(std::string(KindName(request.kind)) + " " + Quoted(request.title) + " " +
         Quoted(request.text));
  }
  const int answer = message_.front();
  message_.pop_front();
  return answer;
}

void ScriptedDialogs::RunModal(TForm& form) {
  if (modal_.empty()) Fail("modales Fenster " + Quoted(form.Caption()));
  const std::function<void(TForm&)> step = std::move(modal_.front());
  // The step leaves the queue before it runs, so a modal form opened from within it gets the next
  // step.
  modal_.pop_front();
  step(form);
  // The step may already have closed the form.
  if (form.isVisible()) form.Close();
}

}  // namespace kwt::ui
