#pragma once

// The one HTTP(S) client of the program, over libcurl: the cover look-ups and
// the updater both go through here. Every request has an overall time limit
// (connection, headers and body together), follows up to 10 redirects (http
// and https only; https only when asked), and always verifies the server's
// certificate. Blocking;
// safe to call from several threads at once (each call has its own handle).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zc {

// The running version ("1.3.9") and the "User-Agent" sent with it.
std::string_view programVersion();
std::string programUserAgent();  // "Zorzalcast/1.3.9"

struct HttpOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // whole request
  std::string userAgent = programUserAgent();
  // A PEM file of certificate authorities trusted in addition to the
  // system's (tests serve HTTPS with a certificate of their own).
  std::string caFile;
  // A request that starts on https follows redirects to https only: one to
  // plain http fails ("dirección no válida") instead of sending the rest of
  // the exchange, and the answer, in the clear.
  bool keepHttps = false;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // the reason phrase as sent; HTTP/2 sends none
  std::string body;
};

// "404 Not Found": the status code and its reason phrase (the standard one
// when the server gave none).
std::string statusText(int status, std::string_view reason);

// GET. The body is read up to `limit` bytes; a longer one is cut there
// without an error. Any status is a response; only failures to get one
// (name, connection, certificate, time limit, redirects) are errors.
Result<HttpResponse> httpGet(const std::string& url, size_t limit, const HttpOptions& options);

// Called with the bytes received so far and the announced length (-1 when
// the server announced none). Runs on the downloading thread.
using DownloadProgress = std::function<void(int64_t done, int64_t total)>;

// POST of `body` with that Content-Type; the answer's body is read up to
// `limit` bytes, as httpGet reads it. Redirects are not followed (a POST
// sent on to another address is not what its sender asked for).
Result<HttpResponse> httpPost(const std::string& url, std::string_view contentType, std::string_view body,
                              size_t limit, const HttpOptions& options);

// GET into a file. A status other than 200 fails with "el servidor respondió
// " + statusText and leaves no file. Otherwise the file at `path` is created
// (replacing any), written piece by piece (at most 64 KiB each) with a
// progress call after each, and closed. A failure part-way leaves the partial
// file in place.
Result<void> httpDownloadFile(const std::string& url, const std::string& path,
                              const DownloadProgress& progress, const HttpOptions& options);

}  // namespace zc
