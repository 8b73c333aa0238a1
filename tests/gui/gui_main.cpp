// Entry of the window tests: one Qt application for the whole run, on Qt's
// offscreen platform unless another one is asked for.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "ui/application.h"
#include "ui/scripted_dialogs.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  kwt::ui::TApplication application(argc, argv);

  // A dialog that a test did not script fails that test instead of waiting
  // for a user who is not there.
  kwt::ui::ScriptedDialogs::SetFailureHandler(
      [](const std::string& what) { ADD_FAILURE() << what; });
  kwt::ui::ScriptedDialogs nothingScripted;

  return RUN_ALL_TESTS();
}
