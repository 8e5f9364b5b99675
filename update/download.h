#pragma once

// Downloading an offer's files, with progress and the SHA-256 check that
// keeps a damaged or foreign file from ever being used.

#include <string>

#include "common/result.h"
#include "net/http.h"

namespace zc {

// The client for downloads: ten minutes for the whole file.
HttpOptions downloadHttpOptions();

// GET into `path` (replaced), calling progress(bytes so far, announced total
// or -1) after each piece. An interrupted download leaves its partial file.
// Blocking; progress runs on the calling thread.
Result<void> DownloadFileProgress(const std::string& url, const std::string& path,
                                  const DownloadProgress& progress,
                                  const HttpOptions& options = downloadHttpOptions());

// As above, then the file's SHA-256 must equal `fingerprint` (hexadecimal,
// either case; an empty one never matches). A mismatching file is deleted.
Result<void> DownloadChecked(const std::string& url, const std::string& fingerprint, const std::string& path,
                             const DownloadProgress& progress,
                             const HttpOptions& options = downloadHttpOptions());

// The SHA-256 of a file as 64 lower-case hexadecimal digits.
Result<std::string> sha256File(const std::string& path);

}  // namespace zc
