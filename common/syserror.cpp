#include "common/syserror.h"

#include <cstring>
#include <type_traits>

namespace zc {

std::string systemErrorText(int err) {
  char buf[256] = {};
  // GNU strerror_r returns the text (maybe not in buf); XSI fills buf.
  const auto r = strerror_r(err, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char* const>) {
    return r;
  } else {
    return r == 0 ? buf : "error " + std::to_string(err);
  }
}

}  // namespace zc
