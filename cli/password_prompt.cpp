/*
 * Answers password requests for protected tables, first from the environment value, then by asking
 * on the controlling terminal. The attempt number passed in decides the source, so nothing is
 * remembered between calls. Each call of the installed handler opens the terminal, asks at most
 * once with the echo off, and closes it again.
 */
#include "cli/password_prompt.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/paradox/passwords.h"

namespace kwt::cli {

namespace {

constexpr int kPrompts = 3;

void Say(int tty, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(tty, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Switches the echo of the terminal off while it lives.
class NoEcho {
 public:
  explicit NoEcho(int tty) : tty_(tty) {
    if (::tcgetattr(tty_, &old_) != 0) return;
    termios quiet = old_;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
    // Input typed before the switch is discarded. on_ stays false if either call fails, so the
    // destructor never writes back settings that were not changed.
    on_ = ::tcsetattr(tty_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (on_) ::tcsetattr(tty_, TCSAFLUSH, &old_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int tty_;
  termios old_{};
  bool on_ = false;
};

// A line from the terminal without its end; false at its end or on an error.
bool ReadLine(int tty, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Input that stops without a line end still counts when characters were read.
    if (n <= 0) return !line.empty();
    if (c == '\n' || c == '\r') return true;
    line.push_back(c);
    if (line.size() > 4096) return true;  // no password is that long
  }
}

}  // namespace

bool AskPassword(const std::string& path, int attempt, const char* env, int tty, std::string& password) {
  const bool fromEnv = env != nullptr && *env != '\0';
  if (fromEnv && attempt == 0) {
    password = env;
    return true;
  }
  // The tries on the terminal follow the one from the environment.
  const int prompt = attempt - (fromEnv ? 1 : 0);
  // With an environment value, attempts 1 to 3 become prompts 0 to 2 and attempt 4 gives up;
  // without one, attempts 0 to 2 are the prompts.
  if (tty < 0 || prompt >= kPrompts) return false;
  if (attempt > 0)
    Say(tty, fromEnv && prompt == 0 ? "Das Passwort aus KWT_PASSWORD ist falsch.\n" : "Das Passwort ist falsch.\n");
  Say(tty, "Passwort eingeben für " + path + ": ");
  bool got = false;
  {
    const NoEcho quiet(tty);
    got = ReadLine(tty, password);
  }
  // The Enter key was not echoed, so the cursor still stands on the prompt's line.
  Say(tty, "\n");
  return got && !password.empty();
}

void InstallPasswordPrompt() {
  SetPasswordHandler([](const std::string& path, int attempt, std::string& password) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool given = AskPassword(path, attempt, std::getenv("KWT_PASSWORD"), tty, password);
    if (tty >= 0) ::close(tty);
    return given;
  });
}

}  // namespace kwt::cli
