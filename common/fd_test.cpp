#include "common/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

namespace zc {
namespace {

// More than a pipe holds at once, so that the writer sees short writes and
// waits for the reader in between.
TEST(WriteAll, EverythingArrivesThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
  });
  const int err = writeAll(writeEnd.get(), data.data(), data.size());
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, data);
}

TEST(WriteAll, ReportsTheFailedWrite) {
  // /dev/full takes the open and fails every write as a full disk does.
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  const char bytes[] = "abc";
  EXPECT_EQ(writeAll(full.get(), bytes, 3), ENOSPC);
  EXPECT_EQ(writeAll(-1, bytes, 3), EBADF);
  EXPECT_EQ(writeAll(-1, bytes, 0), 0) << "nothing to write is no error";
}

}  // namespace
}  // namespace zc
