#include "ui/format.h"

#include <cmath>
#include <cstdlib>

namespace zc {

QString fmtDur(int64_t ns) {
  if (ns < 0) ns = 0;
  const int64_t s = (ns / 500'000'000 + 1) / 2;  // round half up without overflow near the top
  if (s < 3600) return QString::asprintf("%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return QString::asprintf("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                           static_cast<int>(s % 60));
}

namespace {

// |v| to one decimal, with a comma; `sign` says whether it rounded to below
// or above zero (0 when it rounded to nothing).
QString oneDecimal(double v, int& sign) {
  const long tenths = std::lround(v * 10);
  sign = tenths < 0 ? -1 : tenths > 0 ? 1 : 0;
  const long a = std::labs(tenths);
  return QString::number(a / 10) + QChar(',') + QString::number(a % 10);
}

constexpr char16_t kMinus = u'\u2212';

}  // namespace

QString fmtLufs(double lufs) {
  int sign = 0;
  const QString digits = oneDecimal(lufs, sign);
  return (sign < 0 ? QString(QChar(kMinus)) : QString()) + digits + " LUFS";
}

QString fmtGainDb(double db) {
  int sign = 0;
  const QString digits = oneDecimal(db, sign);
  const QString mark = sign < 0 ? QString(QChar(kMinus)) : sign > 0 ? QStringLiteral("+") : QString();
  return mark + digits + " dB";
}

}  // namespace zc
