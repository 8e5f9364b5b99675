#pragma once

#include <string>

namespace zc {

// The C library's text for an errno value, in the program's message locale
// (Spanish on a Spanish desktop).
std::string systemErrorText(int err);

}  // namespace zc
