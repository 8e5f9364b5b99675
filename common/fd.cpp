/*
 * Closes owned descriptors and writes whole buffers to a descriptor.
 */
#include "common/fd.h"

#include <unistd.h>

#include <cerrno>

namespace zc {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, p + done, size - done);
    // Nothing was written, so `done` stays and the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace zc
