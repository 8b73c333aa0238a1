// The password dialog of protected tables, as the session uses it: when a
// protected table is opened and no password given so far opens it, the
// dialog asks (caption "Passwort eingeben", masked input, "OK" and
// "Abbrechen"); after "OK" the opening is tried again, after "Abbrechen" the
// engine's message follows. Passwords are kept by the engine's session for
// the run of the program, in memory only.
#pragma once

#include <string>

namespace kwt::ui {

// One question for the table at `path` (UTF-8): a wrong password before it
// (`attempt` > 0) is told in an error box first. True with the password
// (UTF-8) in `password` after "OK"; false after "Abbrechen".
bool AskTablePassword(const std::string& path, int attempt, std::string& password);

// Makes the engine ask through AskTablePassword; Remove... stops that and
// forgets every password given (at the end of the program).
void InstallPasswordDialog();
void RemovePasswordDialog();

}  // namespace kwt::ui
