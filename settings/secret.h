#pragma once

// Protection of the stored server password. The settings file may be copied,
// backed up or shown on screen, so the password never goes into it in clear:
// it is sealed with AES-256-GCM under a random key of this user's, kept apart
// in the user's data folder in a file only the user can read. The stored form
// is kProtectedPrefix + base64(12-byte nonce ‖ ciphertext ‖ 16-byte tag), with
// the prefix as associated data.
//
// Only a regular file is taken as the key (a FIFO, a folder or a link at its
// name is refused, without waiting); a key file or folder that others may
// read is narrowed to 0600 / 0700 before use, and refused when that fails.
//
// Any thread; no state is kept in memory between calls (the key is read from
// its file each time and wiped after use).

#include <string>
#include <string_view>

#include "common/result.h"

namespace zc {

inline constexpr std::string_view kProtectedPrefix = "zcaes1:";

// $XDG_DATA_HOME (or ~/.local/share)/Zorzalcast/clave-config; empty when no
// data folder can be determined.
std::string secretKeyPath();

// The stored form of `password`. An empty password stays empty (there is
// nothing to protect). Creates the key file on first use (folder 0700, file
// 0600) and never replaces an existing one. The error is a Spanish clause that
// never contains the password.
Result<std::string> protectPassword(std::string_view password);

// The password from its stored form. A value without the prefix is a clear
// password from an older file and is returned as it is. A protected value that
// cannot be opened (no key, another key, altered or truncated text) gives an
// empty password, never garbage. Never creates a key.
std::string revealPassword(std::string_view stored);

}  // namespace zc
