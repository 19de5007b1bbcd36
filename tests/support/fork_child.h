// A child process for tests of locks between processes: the body runs in a
// forked child that talks to the parent over two pipes (one byte at a
// time) and ends with _exit(its result). The child never returns into the
// test framework.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

class FORK_CHILD {
 public:
  // body(child) returns the child's exit code.
  explicit FORK_CHILD(const std::function<int(FORK_CHILD&)>& body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      const int code = body(*this);
      _exit(code);
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  ~FORK_CHILD() {
    if (pid_ > 0 && !waited_) wait();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  FORK_CHILD(const FORK_CHILD&) = delete;
  FORK_CHILD& operator=(const FORK_CHILD&) = delete;

  bool started() const { return pid_ > 0; }
  // One byte to the other side; the next byte from it (-1 at its end).
  void send(uint8_t b) {
    if (::write(out_, &b, 1) != 1) b = 0;
  }
  int receive() {
    uint8_t b = 0;
    return ::read(in_, &b, 1) == 1 ? b : -1;
  }
  // The child's exit code (-1 when it did not end normally).
  int wait() {
    int status = 0;
    waited_ = true;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
};
