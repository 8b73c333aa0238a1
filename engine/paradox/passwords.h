// The passwords of password-protected tables given during this run of the
// program. They live in memory only (never written, logged or shown) and
// are wiped when they are removed and when the program ends. The engine is
// one shared library, so the table utility library, which the programs load,
// sees the same passwords.
//
// A protected table opens only when a password given here has the checksum
// that the table's header holds (see table_crypt.h): we open only what the
// user could open in a Paradox program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/errors.h"

namespace kwt {

struct TableHeader;

// Passwords in UTF-8; for a table they count in its code page.
void AddPassword(std::string_view password);
void RemovePassword(std::string_view password);
void RemoveAllPasswords();

// Whether the header's table is protected and no password given matches.
bool PasswordMissing(const TableHeader& h);
// Raises kEncrypted naming `path` when PasswordMissing(h).
void CheckPassword(const TableHeader& h, const std::string& path);
// Whether `password` opens the table of header `h` (false for an
// unprotected table).
bool PasswordOpens(const TableHeader& h, std::string_view password);

// Asked when a protected table is to be opened and no password given so far
// opens it: shows the password dialog or prompt for `path` (`attempt` counts
// the tries for this opening, from 0; a try after the first one follows a
// wrong password), puts what the user typed into `password` and returns
// true; false when the user cancels. Without a handler nobody is asked.
using PasswordHandler = std::function<bool(const std::string& path, int attempt, std::string& password)>;
void SetPasswordHandler(PasswordHandler handler);
// Asks the handler (false without one) and adds the password given.
bool AskForPassword(const std::string& path, int attempt);
// Removes the password that AskForPassword added last (it did not open the
// table it was asked for).
void ForgetLastPassword();

// Runs `open`; while it fails with kEncrypted, asks for a password and runs
// it again. After a cancel, the engine's failure propagates.
template <class Fn>
auto OpenWithPassword(const std::string& path, Fn&& open) -> decltype(open()) {
  for (int attempt = 0;; ++attempt) {
    try {
      return open();
    } catch (const EDBEngineError& e) {
      if (e.Code() != dbierr::kEncrypted) throw;
      if (attempt > 0) ForgetLastPassword();
      if (!AskForPassword(path, attempt)) throw;
    }
  }
}

// For callers that reach a table's files other than by opening it (the
// utility library, whole-file rewrites): when the .DB at `path` is
// protected and no password given opens it, asks as OpenWithPassword does
// and raises kEncrypted after a cancel. A file that cannot be read as a
// table header is left to the caller's own checks.
void RequirePassword(const std::string& path);

}  // namespace kwt
