#pragma once

#include <string>

namespace zc {

// The words for an errno value. The common network and disk errors read in
// Spanish whatever the desktop's language, with the C library's own text
// kept in brackets for whoever reads the log ("el disco está lleno [No space
// left on device]"); any other error is the C library's text alone, in the
// program's message locale.
std::string systemErrorText(int err);

}  // namespace zc
