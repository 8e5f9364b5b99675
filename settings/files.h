#pragma once

// File-system helpers of the settings: where the user's folders are, and
// writing a file so that a crash never leaves it half-written.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace zc {

// The folder named by the XDG variable `var` when it is set to an absolute
// path; otherwise the home folder ($HOME, else the account's) joined with
// `underHome`. Empty when neither can be determined. A relative value is
// ignored, as the XDG base-directory rules ask.
std::string xdgFolder(const char* var, std::string_view underHome);

// Creates `dir` and any missing parents; the folders it creates get `mode`
// (existing ones are left as they are). 0 on success, else an errno value.
int makeDirs(const std::string& dir, mode_t mode);

// Writes `data` to a new temporary file beside `path` (mode 0600) and syncs it
// to disk; returns the temporary file's name. The error is a Spanish clause
// ("no se pudo escribir …") for the caller to put behind its own sentence.
Result<std::string> writeTempBeside(const std::string& path, std::string_view data);

// Writes all of `data` to `fd` and syncs it to disk. 0 or an errno value.
int writeAllAndSync(int fd, std::string_view data);

// Makes the directory entries of `path`'s folder durable (after a rename or a
// link into it). Best effort: some file systems refuse to sync a folder.
void syncFolderOf(const std::string& path);

// The folder part of `path` ("." when it has none).
std::string folderOf(const std::string& path);

}  // namespace zc
