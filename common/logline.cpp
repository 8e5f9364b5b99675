/*
 * Puts a local time stamp before a log message.
 */
#include "common/logline.h"

namespace zc {

std::string logLine(std::string_view message, std::time_t when) {
  std::tm local{};
  char stamp[16] = "00:00:00";
  // If the conversion fails, the stamp stays 00:00:00.
  if (localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::string line(stamp);
  line += "  ";
  line += message;
  return line;
}

}  // namespace zc
