#pragma once

// Asking the update service whether a newer version exists, and reading its
// answer into an offer for the installer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http.h"

namespace zc {

// An offer: a full installer, a patch, or both, each with its SHA-256.
struct UpdateInfo {
  std::string Version;      // the offered version, as the service wrote it
  std::string URL;          // full installer, or empty
  std::string Notes;        // display lines joined by "\n"
  int64_t Size = 0;         // installer size announced by the service
  std::string SHA256;       // installer fingerprint, lower case
  std::string PatchURL;     // patch archive, or empty
  std::string PatchSHA256;  // patch fingerprint, lower case
};

// The service's address (a build setting) and the client that asks it.
struct UpdateService {
  std::string endpoint = DefaultUpdateEndpoint();
  HttpOptions http = checkHttpOptions();

  static std::string DefaultUpdateEndpoint();
  static HttpOptions checkHttpOptions() {
    HttpOptions o;
    o.timeout = std::chrono::seconds(12);
    // The answer carries the fingerprints that let downloaded code run: it
    // never comes over plain http once the check started on https.
    o.keepHttps = true;
    return o;
  }
};

// Blocking; any thread. An offer, nothing (no update), or an error with the
// text to show the user.
Result<std::optional<UpdateInfo>> CheckUpdate(std::string_view version,
                                              const UpdateService& service = UpdateService{});

// Reads the service's answer for the running `version`. Addresses beginning
// with "/" are made absolute on the scheme and host of `endpoint`.
Result<std::optional<UpdateInfo>> parseUpdate(
    std::string_view body, std::string_view version,
    std::string_view endpoint = UpdateService::DefaultUpdateEndpoint());

// True when `offered` is a later version than `running` ("1.3.10" > "1.3.9",
// "1.4" > "1.3.9", "1.3.9.0" == "1.3.9").
bool newerVersion(std::string_view offered, std::string_view running);

}  // namespace zc
