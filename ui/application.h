// The application object: the program's title, its forms, the message loop,
// and the handler that shows a failure nobody caught. Also the screen cursor.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QString>

#include "ui/form.h"

class QApplication;
class QTranslator;

namespace kwt::ui {

// The title derived from the program file: its name cut at the first dot,
// the first letter as it is and every letter after it in lower case ("kwt"
// gives "kwt", "KWT.EXE" gives "Kwt").
QString TitleFromProgramFile(const QString& path);

// A failure message as the error box shows it: a full stop is added when the
// last character sorts after '.' (letters, digits, most signs).
QString WithFullStop(const QString& message);

class TApplication {
 public:
  // Creates the Qt application with the German translations of Qt's own
  // dialogs. There is one per process.
  TApplication(int& argc, char** argv);
  // Works on a Qt application that exists already (test programs create a
  // second one for a while; it replaces the first as `Application` until it
  // dies).
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }

  // Creates a form that lives as long as the application; the first one
  // created becomes the main form, whose closing ends the message loop.
  template <class Form, class... Args>
  Form* CreateForm(Args&&... args) {
    auto form = std::make_unique<Form>(std::forward<Args>(args)...);
    Form* raw = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_) mainForm_ = raw;
    return raw;
  }
  TForm* MainForm() const { return mainForm_; }

  // Shows the main form and runs the message loop until Terminate.
  int Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Handles every pending window message (input, repaint, timers) and returns.
  void ProcessMessages();
  // ProcessMessages, but only when at least `interval` has passed since the
  // last time it did so; otherwise it costs a clock reading. For loops that
  // pump once per record.
  bool ProcessMessagesIfDue(std::chrono::microseconds interval = std::chrono::milliseconds(1));

  // The default exception handler: shows the exception's message in the error
  // box (error icon, OK), titled with Title(), full stop added as above.
  void HandleException(std::exception_ptr failure);
  void ShowException(const QString& message);

 private:
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<QTranslator> translator_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  TApplication* previous_ = nullptr;
  QString title_;
  bool terminated_ = false;
  std::chrono::steady_clock::time_point lastPump_{};
};

// The application object of the process (nullptr before it exists).
inline TApplication* Application = nullptr;

// The title of `Application`, or the one derived from the program file when
// there is no application object.
QString ApplicationTitle();

// Shows a failure as the application's exception handler does (on stderr
// when there is no application object). Nothing escapes.
void ShowFailure(std::exception_ptr failure);

// Runs an event handler. A failure that escapes it goes to the application's
// exception handler and ends only this handler; the message loop goes on.
// Returns false when the handler failed.
bool CallHandler(const std::function<void()>& handler);

enum TCursor : int { crDefault = 0, crHourGlass = -11 };

// The screen's cursor: one value for the whole application, not a stack.
class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

inline TScreen ScreenObject;
inline TScreen* const Screen = &ScreenObject;

// Sets the screen cursor and puts the previous one back when it dies.
class ScopedCursor {
 public:
  explicit ScopedCursor(TCursor cursor) : previous_(Screen->Cursor()) { Screen->SetCursor(cursor); }
  ~ScopedCursor() { Screen->SetCursor(previous_); }
  ScopedCursor(const ScopedCursor&) = delete;
  ScopedCursor& operator=(const ScopedCursor&) = delete;

 private:
  TCursor previous_;
};

}  // namespace kwt::ui
