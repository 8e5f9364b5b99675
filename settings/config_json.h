#pragma once

// The text of the settings file. The writer produces one exact format
// (two-space indentation, one key or element per line, keys in record order,
// HTML-safe string escapes, shortest number form), the same that earlier
// versions wrote, so an unchanged file is rewritten byte for byte. The reader
// is lenient: whatever it cannot use keeps its default.
//
// The password passes through both as stored; protecting and revealing it is
// the caller's (secret.h).

#include <string>
#include <string_view>

#include "settings/config.h"
#include "common/result.h"

namespace zc {

// Appends `f` in the shortest form that reads back exactly: plain decimals for
// 1e-6 <= |f| < 1e21 and for zero ("0.5", "-12", "0.000001"), otherwise an
// exponent with no leading zeros ("1e-7", "1e+21"). -0 is written "0": the
// reader takes "-0" as the integer 0 anyway, and an unchanged file must be
// rewritten byte for byte. NaN and infinities have no JSON form: nothing is
// appended and false is returned.
bool appendJsonNumber(std::string& out, double f);

// Appends `s` quoted. Escaped: '"' and '\\'; \n \r \t; other control
// characters as \u00xx; '<' '>' '&' as \u003c \u003e \u0026; U+2028 and
// U+2029; each byte that is not part of valid UTF-8 becomes \ufffd.
void appendJsonString(std::string& out, std::string_view s);

// The whole file, without a newline after the closing brace. Proc, Resume and
// MicFX are left out when absent, and so is Outputs while it is empty; an
// empty playlist is written as null. An output is written as a Server record
// (the same keys in the same order) followed by "On". The
// error (a Spanish clause) names a value that is NaN or infinite.
Result<std::string> encodeConfig(const Config& config);

// The settings from the file's text, onto the defaults. Keys match exactly or
// else without regard to ASCII letter case; unknown keys are ignored; a value
// of the wrong JSON type (or null) keeps that key's default; a number outside
// its control's range is brought into it. A present Proc, Resume or MicFX
// object starts from the zero-valued record. Afterwards a bitrate outside the
// table becomes 128 and port 0 becomes 8000. Bytes that are not UTF-8 are
// read as Latin-1. Text that is not one well-formed JSON object is damaged
// (`*damaged` is set when given): whatever members still read are taken, the
// rest keep their defaults.
//
// Outputs: an element that is not an object is skipped; each record read
// has its kind ("icecast" unless "shoutcast" in any case), its port (8000
// outside 1..65535) and its bitrate (128 outside the table) made usable.
// Past kMaxOutputs servers in all the rest are left out, and
// `*outputsLeftOut` (when given) says how many. Never fails.
Config decodeConfig(std::string_view text, bool* damaged = nullptr, size_t* outputsLeftOut = nullptr);

}  // namespace zc
