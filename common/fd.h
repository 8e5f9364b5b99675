#pragma once

#include <cstddef>

// Owns one POSIX file descriptor (a socket, a recording file); closes it on
// destruction. Used by one thread at a time.

namespace zc {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all size bytes to fd, going on after short writes and signals.
// 0 once everything is out, else the error: errno of the failed write (a
// full disk: ENOSPC), or EIO for a write that took nothing without saying
// why. What went out before a failure stays written.
int writeAll(int fd, const void* data, size_t size);

}  // namespace zc
