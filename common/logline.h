#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zc {

// One line of the application log as the presenter reads it: the local time
// as "HH:MM:SS", two blanks, the message.
std::string logLine(std::string_view message, std::time_t when);

}  // namespace zc
