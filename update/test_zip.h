#pragma once

// Patch archives made by the tests (libzip), for the update tests and the
// CLI's end-to-end tests.

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zc::test {

struct ZipEntry {
  std::string name;
  std::string content;
};

// Writes a ZIP with the entries in the given order (deflated).
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    // libzip reads the buffers at zip_close: they must outlive the loop.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, e.name.c_str(), src, 0), 0) << zip_strerror(z);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A program of `size` bytes: a shell script that writes its arguments to
// `marker` (when given), padded with a comment that the shell never reads.
inline std::string fakeProgram(size_t size, const std::string& marker = "") {
  std::string p = "#!/bin/sh\n";
  if (!marker.empty()) p += "echo \"$@\" > '" + marker + "'\n";
  p += "exit 0\n#";
  if (p.size() < size) p.append(size - p.size(), 'x');
  return p;
}

// A program of `size` bytes that passes for one built for this machine: the
// ELF header of the running test, padded. `edit` may change header bytes
// (e_machine is at 18, e_type at 16, the word size at 4).
inline std::string fakeElfProgram(size_t size, const std::function<void(std::string&)>& edit = nullptr) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string p(64, '\0');
  self.read(p.data(), static_cast<std::streamsize>(p.size()));
  EXPECT_EQ(p.compare(0, 4, "\x7f" "ELF"), 0);
  if (edit) edit(p);
  if (p.size() < size) p.append(size - p.size(), '\0');
  return p;
}

inline std::string manifest(const std::string& programa, const std::string& version) {
  return R"({"programa":")" + programa + R"(","version":")" + version + R"(","compat":"1.3"})";
}

}  // namespace zc::test
