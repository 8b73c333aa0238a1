// Passwords of protected tables for kwt-cli. A password comes from the
// environment variable KWT_PASSWORD or from a prompt on the terminal with
// the echo off, never from the command line (which other users see in the
// process list). Nothing of it is written anywhere.
#pragma once

#include <string>

namespace kwt::cli {

// Makes the engine ask for passwords this way (see passwords.h): for each
// opening of a protected table, KWT_PASSWORD first (when it is set), then
// up to three prompts on the controlling terminal (when there is one); an
// empty answer cancels. A wrong password is told on the terminal.
void InstallPasswordPrompt();

// One answer for the engine's password handler, read through the terminal
// whose descriptor is `tty` (-1: none), with `env` as the value of
// KWT_PASSWORD (null when unset). Returns false when nothing is given.
bool AskPassword(const std::string& path, int attempt, const char* env, int tty, std::string& password);

}  // namespace kwt::cli
