#pragma once

// A file's bytes as the parsers and decoders see them: random access by
// offset, either over bytes already in memory or over an open file read on
// demand through a small window, so that a three-hour WAV never has to sit in
// memory to be parsed or played.
//
// Threads: one thread at a time (the opener, then the read-ahead worker).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/fd.h"

namespace zc {

class ByteView {
 public:
  virtual ~ByteView() = default;

  // The length, fixed when the view was made.
  virtual uint64_t size() const = 0;

  // Up to n bytes from `at`: fewer only where the data ends (or, for a
  // file, where reading failed: see failed()). Valid until the next call.
  virtual std::span<const uint8_t> get(uint64_t at, size_t n) = 0;

  // A read of the file failed (the disk, a file cut short meanwhile); the
  // data then looks as if it ended there.
  virtual bool failed() const { return false; }
};

// Bytes in memory: owned, or borrowed from a caller that outlives the view.
class MemoryBytes final : public ByteView {
 public:
  explicit MemoryBytes(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), bytes_(owned_) {}
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  MemoryBytes(const MemoryBytes&) = delete;
  MemoryBytes& operator=(const MemoryBytes&) = delete;
  uint64_t size() const override { return bytes_.size(); }
  std::span<const uint8_t> get(uint64_t at, size_t n) override;

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> bytes_;  // into owned_ (which moving keeps in place) or the caller's
};

// An open regular file, of the size it had when the view was made, read with
// pread through a window of at least 64 KiB. The descriptor stays open as
// long as the view lives, so a file deleted meanwhile still reads.
class FileBytes final : public ByteView {
 public:
  FileBytes(UniqueFd fd, uint64_t size);
  uint64_t size() const override { return size_; }
  std::span<const uint8_t> get(uint64_t at, size_t n) override;
  bool failed() const override { return error_ != 0; }
  // errno of the read that failed (EIO for a file cut short), 0 if none.
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  uint64_t size_;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
  size_t windowLen_ = 0;
  int error_ = 0;
};

}  // namespace zc
