// Test helper: runs one of our programs (kwt-cli, a test program) as a child
// process with an environment of its choosing, stdin from a file and its
// output caught in memory, and reports how it ended. The child runs in a
// session of its own, without a controlling terminal, so that nothing can
// ask on the terminal the tests run in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kwt::test {

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0]: the program's path
  // Variables set for the child (over the test's own environment) and
  // variables taken out of it.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  std::string stdinFile;  // empty: /dev/null
};

struct ProgramResult {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;

  bool Exited(int code) const { return signal == 0 && exitCode == code; }
  // "exit 1" or "signal 9", for messages.
  std::string How() const {
    return signal ? "signal " + std::to_string(signal) : "exit " + std::to_string(exitCode);
  }
};

namespace detail {
inline std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, size_t(n));
  }
  return s;
}
}  // namespace detail

inline ProgramResult RunProgram(const ProgramRun& run) {
  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe in a copy of a process that may have threads.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool keep = true;
    for (const auto& [n, v] : run.env) keep = keep && n != name;
    for (const auto& n : run.unset) keep = keep && n != name;
    if (keep) envText.push_back(entry);
  }
  for (const auto& [n, v] : run.env) envText.push_back(n + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = run.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string in = run.stdinFile.empty() ? "/dev/null" : run.stdinFile;

  // Output goes to memory files: nothing appears in the folders under test.
  const int out = ::memfd_create("kwt-test-stdout", MFD_CLOEXEC);
  const int err = ::memfd_create("kwt-test-stderr", MFD_CLOEXEC);
  if (out < 0 || err < 0) throw std::runtime_error("memfd_create failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    const int inFd = ::open(in.c_str(), O_RDONLY);
    if (inFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramResult r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = detail::ReadAll(out);
  r.err = detail::ReadAll(err);
  ::close(out);
  ::close(err);
  return r;
}

}  // namespace kwt::test
