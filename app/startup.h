// Start-up of the program, shared by main() and the tests.
#pragma once

#include "ui/application.h"

namespace kwt {

// Creates the main window Form1 (which becomes the application's main form)
// and then the inspector window Form2, which stays hidden.
void CreateForms(ui::TApplication& application);

}  // namespace kwt
