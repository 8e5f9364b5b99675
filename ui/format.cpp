#include "ui/format.h"

namespace zc {

QString fmtDur(int64_t ns) {
  if (ns < 0) ns = 0;
  const int64_t s = (ns / 500'000'000 + 1) / 2;  // round half up without overflow near the top
  if (s < 3600) return QString::asprintf("%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return QString::asprintf("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                           static_cast<int>(s % 60));
}

}  // namespace zc
