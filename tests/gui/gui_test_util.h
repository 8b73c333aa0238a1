// Helpers shared by the window tests.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include "ui/scripted_dialogs.h"

// Lets GoogleTest print a QString as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kwt::test {

// Collects the reports of unscripted dialogs instead of failing the test, for
// tests that provoke them on purpose.
class CapturedDialogFailures {
 public:
  CapturedDialogFailures() {
    ui::ScriptedDialogs::SetFailureHandler([this](const std::string& what) { reports.push_back(what); });
  }
  ~CapturedDialogFailures() {
    ui::ScriptedDialogs::SetFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
  }
  std::vector<std::string> reports;
};

// Processes events until `done` holds; false if it still does not after a
// generous while (a safety net against hanging, not a measurement).
inline bool ProcessUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace kwt::test
