/*
 * Serves byte ranges by offset, from memory or from a file through one movable window. A request
 * that lies inside the window is answered without a system call; any other refills it from the
 * requested offset, so a span from an earlier call may then show other bytes.
 */
#include "media/byte_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zc {

namespace {

constexpr size_t kWindowBytes = 64 * 1024;

}  // namespace

std::span<const uint8_t> MemoryBytes::get(uint64_t at, size_t n) {
  if (at >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<size_t>(at), static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - at)));
}

FileBytes::FileBytes(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size), window_(kWindowBytes) {
  // The file is read front to back: let the kernel read ahead generously.
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::span<const uint8_t> FileBytes::get(uint64_t at, size_t n) {
  if (at >= size_) return {};
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
  if (at >= windowAt_ && at + n <= windowAt_ + windowLen_) {
    return std::span<const uint8_t>(window_).subspan(static_cast<size_t>(at - windowAt_), n);
  }
  if (window_.size() < n) window_.resize(n);
  // Fills the window beyond n where the file allows: 10 bytes asked at offset 0 of a 100,000-byte
  // file read 65,536, which serve the following calls.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - at));
  windowAt_ = at;
  windowLen_ = 0;
  while (windowLen_ < want) {
    // pread may return less than asked, so each round continues after the bytes already held.
    const ssize_t got = ::pread(fd_.get(), window_.data() + windowLen_, want - windowLen_,
                                static_cast<off_t>(at + windowLen_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // An error, or the file cut short since it was opened.
      error_ = got < 0 ? errno : EIO;
      break;
    }
    windowLen_ += static_cast<size_t>(got);
  }
  return std::span<const uint8_t>(window_).first(std::min(n, windowLen_));
}

}  // namespace zc
