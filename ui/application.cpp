/*
 * Owns the Qt application and the forms, and turns escaped exceptions into error boxes. An
 * exception from Qt's event dispatch or from CallHandler goes to ShowFailure, then to
 * HandleException and ShowException of the current Application, and on to the message box. Each
 * TApplication remembers the object it replaced and restores it on destruction, so they must die
 * in reverse order of creation. The outermost one alone installs and removes the password dialog.
 */
#include "ui/application.h"

#include <cstdio>
#include <stdexcept>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "engine/text/utf8.h"
#include "ui/dialog_seam.h"
#include "ui/password_dialog.h"

namespace kwt::ui {

namespace {

// Qt does not let exceptions travel through its event dispatch. Whatever an
// event handler lets escape is caught here and shown like any other failure
// of a handler, and the event counts as not handled.
class QtApplication final : public QApplication {
 public:
  QtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ShowFailure(std::current_exception());
      return false;
    }
  }
};

}  // namespace

QString TitleFromProgramFile(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  // A file name that starts with a dot is cut to nothing.
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

QString WithFullStop(const QString& message) {
  // '!' and ')' sort before '.', so a message ending in one stays as it is; one ending in a letter
  // or '?' gets the stop.
  if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
  return message;
}

// The Qt application has to exist first: the translator and the program path below depend on it.
// Qt keeps the reference to argc, so argc and argv must outlive this object.
TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QtApplication>(argc, argv)) {
  translator_ = std::make_unique<QTranslator>();
  if (translator_->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator_.get());
  else
    translator_.reset();
  previous_ = Application;
  Application = this;
  title_ = TitleFromProgramFile(QCoreApplication::applicationFilePath());
  // Closing the last window must not end the message loop by itself; that is left to Terminate.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Protected tables ask through the password dialog.
  if (!previous_) InstallPasswordDialog();
}

TApplication::TApplication() {
  // Thrown before Application is touched, so a failed construction leaves the global pointer as it
  // was.
  if (!QCoreApplication::instance())
    throw std::logic_error("TApplication: es gibt noch keine Qt-Anwendung");
  previous_ = Application;
  Application = this;
  title_ = TitleFromProgramFile(QCoreApplication::applicationFilePath());
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Protected tables ask through the password dialog.
  if (!previous_) InstallPasswordDialog();
}

// Forms go first, the last created first, while Application still points here and Qt still exists;
// widgets must not outlive the QApplication.
TApplication::~TApplication() {
  while (!forms_.empty()) forms_.pop_back();
  mainForm_ = nullptr;
  Application = previous_;
  // The passwords given go with the program.
  if (!previous_) RemovePasswordDialog();
  // Only the object that created Qt tears it down. The cursor is reset and the translator removed
  // while the Qt application is still there to act on it.
  if (qt_) {
    Screen->SetCursor(crDefault);
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
    qt_.reset();
  }
}

int TApplication::Run() {
  if (terminated_) return 0;
  if (mainForm_) mainForm_->Show();
  // Showing the form can run handlers that call Terminate. A quit() before exec() has no effect,
  // so without this second test the loop would start and not end.
  if (terminated_) return 0;
  return QApplication::exec();
}

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
  // Also restarts the interval that ProcessMessagesIfDue measures.
  lastPump_ = std::chrono::steady_clock::now();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TApplication::ProcessMessagesIfDue(std::chrono::microseconds interval) {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < interval) return false;
  // Noted before the events run, so the interval counts from the start of a pump, and a handler
  // that calls back in at once usually finds it not yet due.
  lastPump_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return true;
}

void TApplication::HandleException(std::exception_ptr failure) {
  if (!failure) return;
  try {
    // Rethrowing is the way to reach the type and text behind an exception_ptr.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    ShowException(QString::fromStdString(ValidUtf8(e.what())));
  } catch (...) {
    ShowException(QStringLiteral("Unbekannter Fehler"));
  }
}

void TApplication::ShowException(const QString& message) {
  Dialogs().RunMessageBox({MessageKind::Error, title_, WithFullStop(message), mbOK});
}

QString ApplicationTitle() {
  if (Application) return Application->Title();
  if (QCoreApplication::instance()) return TitleFromProgramFile(QCoreApplication::applicationFilePath());
  return {};
}

// Called from catch blocks, even inside Qt's dispatch, so it must not throw. The outer catch
// covers a failing error box and, when there is no application object, exceptions not derived from
// std::exception.
void ShowFailure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    if (Application) {
      Application->HandleException(failure);
    } else {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ValidUtf8(e.what()).c_str());
      }
    }
  } catch (...) {
    std::fprintf(stderr, "Fehler beim Anzeigen einer Fehlermeldung\n");
  }
}

bool CallHandler(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (...) {
    ShowFailure(std::current_exception());
    return false;
  }
}

// Qt stacks override cursors, while this class holds one value. Leaving the default pushes one
// entry, a change between other cursors replaces it, and returning to the default pops it, so one
// entry at most is on Qt's stack. The early return on an equal value keeps pushes and pops paired.
void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  const TCursor previous = cursor_;
  cursor_ = cursor;
  if (!qGuiApp) return;
  if (cursor == crDefault)
    QGuiApplication::restoreOverrideCursor();
  else if (previous == crDefault)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
}

}  // namespace kwt::ui
