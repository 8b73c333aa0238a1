// kwt: maintenance of Paradox tables. Takes no arguments; runs until the main
// window is closed.
#include "app/startup.h"

int main(int argc, char** argv) {
  kwt::ui::TApplication application(argc, argv);
  try {
    kwt::CreateForms(application);
  } catch (...) {
    application.HandleException(std::current_exception());
    return 1;
  }
  return application.Run();
}
