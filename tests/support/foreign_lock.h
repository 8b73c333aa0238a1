// Test helper: another process that holds a byte-range lock on a file, as
// the file-sharing service does for a Windows client's lock on a Paradox
// lock file. The child is forked and does nothing but lock and wait (only
// calls that are safe after a fork in a process with threads).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kwt::test {

class ForeignLock {
 public:
  // Classic: a process's lock (F_SETLK), the kind a file server takes;
  // OpenFileDescription: an OFD lock (the system reports no process then).
  enum class Kind { ClassicWrite, ClassicRead, OpenFileDescription };

  // Creates the file when it is missing (with `content`), then forks a child
  // that holds a lock of `kind` on [start, start+len) until this object dies.
  explicit ForeignLock(const std::string& path, Kind kind = Kind::ClassicWrite, const std::string& content = "",
                       off_t start = 0, off_t len = 1) {
    if (::access(path.c_str(), F_OK) != 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
        throw std::runtime_error("cannot make " + path);
      ::close(fd);
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const char* p = path.c_str();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      // Ends with the test process, also when that one crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int fd = ::open(p, kind == Kind::ClassicRead ? O_RDONLY : O_RDWR);
      struct flock fl {};
      fl.l_type = kind == Kind::ClassicRead ? F_RDLCK : F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = start;
      fl.l_len = len;
      const int cmd = kind == Kind::OpenFileDescription ? F_OFD_SETLK : F_SETLK;
      const char ok = fd >= 0 && ::fcntl(fd, cmd, &fl) == 0 ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      for (;;) ::pause();  // until killed
    }
    ::close(ready[1]);
    char ok = '0';
    const bool got = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!got || ok != '1') {
      Release();
      throw std::runtime_error("the child could not lock " + path);
    }
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  pid_t Pid() const { return pid_; }
  // Ends the child: its lock goes with it.
  void Release() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace kwt::test
