#include "common/syserror.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>

namespace zc {
namespace {

// The errors a presenter meets on air and on disk read in Spanish; the C
// library's text stays in brackets for the log; the rest is left as it is.
TEST(SystemErrorText, CommonNetworkAndDiskErrorsReadInSpanish) {
  ::setlocale(LC_MESSAGES, "C");
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {EPIPE, "la conexión se cortó [Broken pipe]"},
      {ECONNRESET, "el servidor cortó la conexión [Connection reset by peer]"},
      {ECONNREFUSED, "el servidor rechazó la conexión [Connection refused]"},
      {ETIMEDOUT, "se agotó el tiempo de espera [Connection timed out]"},
      {ENOSPC, "el disco está lleno [No space left on device]"},
      {EACCES, "permiso denegado [Permission denied]"},
      {ENOENT, "no existe [No such file or directory]"},
      {EROFS, "el disco es de solo lectura [Read-only file system]"},
      {EBADF, "Bad file descriptor"},
      {99999, "Unknown error 99999"},
  };
  for (const Case& c : cases) EXPECT_EQ(systemErrorText(c.err), c.text) << c.err;
}

}  // namespace
}  // namespace zc
