#pragma once

// A stdio file that closes itself: the commands write raw audio and images
// with fwrite, and every early return must still close what it opened.

#include <cstdio>
#include <memory>

namespace zc::cli {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace zc::cli
