/*
 * Runs HTTP requests through libcurl, one blocking transfer on a fresh handle per call. perform()
 * sets up the handle, and a Transfer carries the state between it and libcurl's callbacks, which
 * keep the reason phrase and pass body pieces to the caller's onBody. httpGet and httpPost collect
 * the body in memory up to a limit and return any status as a normal response. httpDownloadFile
 * writes the body to a file instead and treats every status but 200 as an error.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/fd.h"

namespace zc {

// The view owns nothing, so ZC_VERSION must expand to text that outlives its users, such as a
// string literal.
std::string_view programVersion() { return ZC_VERSION; }

std::string programUserAgent() { return "Zorzalcast/" + std::string(programVersion()); }

namespace {

// Fallback for answers without a reason phrase, as in HTTP/2, which has none. An unlisted status
// gives an empty text and statusText then shows the number alone.
std::string_view standardReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Spanish sentences for the failures a presenter can meet; the rest keep
// libcurl's own description.
std::string curlErrorText(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "se agotó el tiempo de espera";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "no se encontró el servidor";
    case CURLE_COULDNT_CONNECT: return "no se pudo conectar con el servidor";
    // CURLE_SSL_CACERT_BADFILE is also what addAuthorities returns, so a caFile that cannot be
    // loaded ends in this message too.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return "el certificado del servidor no es de confianza";
    case CURLE_SSL_CONNECT_ERROR: return "no se pudo establecer la conexión segura";
    case CURLE_TOO_MANY_REDIRECTS: return "demasiadas redirecciones";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return "dirección no válida";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return "la conexión se cortó";
    default: return std::string("error de red (") + curl_easy_strerror(code) + ")";
  }
}

// Concurrent first requests wait here until the global setup is done. Left to itself,
// curl_easy_init would do that setup implicitly, which is not thread-safe in every libcurl.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Adds the test's authorities to the store libcurl has already filled with
// the system's. Runs inside curl_easy_perform on the calling thread.
CURLcode addAuthorities(CURL*, void* sslCtx, void* caFile) {
  // The store still belongs to the SSL_CTX: it must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (store == nullptr ||
      X509_STORE_load_file(store, static_cast<const std::string*>(caFile)->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// One transfer. `onBody` gets the final answer's body pieces; returning
// false stops the transfer (the stop is then no error of the transfer).
// `reason` belongs to the last answer received (after redirects).
struct Transfer {
  // When empty, the body is read and discarded.
  std::function<bool(CURL*, const char*, size_t)> onBody;
  // A POST: its content type and body, sent as they are; no redirects.
  std::optional<std::pair<std::string_view, std::string_view>> post;
  std::string reason;
  bool stopped = false;

  // Called by libcurl for each header line, which is not zero-terminated. For "HTTP/1.1 404 Not
  // Found" the spaces at 8 and 12 delimit the status, and the rest, trimmed of its line end, is
  // the reason.
  static size_t header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    // Every answer of a redirect chain starts with its status line; the last
    // one's reason phrase is the one that counts.
    if (line.substr(0, 5) == "HTTP/") {
      // Cleared before parsing, so that a last answer without a phrase does not keep the "Found"
      // of a redirect before it.
      t->reason.clear();
      const size_t sp1 = line.find(' ');
      const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) {
        std::string_view r = line.substr(sp2 + 1);
        while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.remove_suffix(1);
        t->reason = r;
      }
    }
    return size * n;
  }

  static size_t body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->onBody) return size * n;
    if (!t->onBody(t->handle, data, size * n)) {
      // Lets perform tell this deliberate stop from other write errors.
      t->stopped = true;
      return 0;  // makes libcurl abort with CURLE_WRITE_ERROR
    }
    return size * n;
  }

  // Borrowed from perform, which frees it on return; use it only inside the callbacks.
  CURL* handle = nullptr;
};

// Success means that an answer arrived, whatever its status: a 404 comes back as the value 404.
// url, options and t must stay alive until it returns, since libcurl holds pointers into them.
Result<int> perform(const std::string& url, const HttpOptions& options, Transfer& t) {
  initCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("error de red (no se pudo preparar la petición)");
  CURL* c = curl.get();
  t.handle = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // No signals: these requests run on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, body included; libcurl takes 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  const bool secure = ::strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options.keepHttps && secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
  if (!options.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addAuthorities);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&options.caFile));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  // Declared outside the block because libcurl does not copy the list, which has to survive until
  // the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  if (t.post) {
    // Overrides the setting above: a 3xx answer to a POST is returned to the caller as its status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the body. The explicit size below is needed
    // because a string_view has no terminating zero and may contain zeros.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.post->second.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.post->second.size()));
    const std::string type = "Content-Type: " + std::string(t.post->first);
    curl_slist* list = curl_slist_append(nullptr, type.c_str());
    // No "Expect: 100-continue" round trip before the body.
    if (list != nullptr) list = curl_slist_append(list, "Expect:");
    headers.reset(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode rc = curl_easy_perform(c);
  // A transfer stopped by onBody carries on to the status, so the caller can still judge the
  // answer.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) return Fail(curlErrorText(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// Returns -1 when the length is unknown, as with a chunked answer.
int64_t announcedLength(CURL* c) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return -1;
  return static_cast<int64_t>(length);
}

}  // namespace

// The server's own phrase wins over the standard one: 404 with an empty reason gives "404 Not
// Found".
std::string statusText(int status, std::string_view reason) {
  std::string out = std::to_string(status);
  const std::string_view r = reason.empty() ? standardReason(status) : reason;
  if (!r.empty()) {
    out += ' ';
    out += r;
  }
  return out;
}

namespace {

// A GET, or a POST of `post` (content type, body), the answer read up to limit.
Result<HttpResponse> exchange(const std::string& url, size_t limit, const HttpOptions& options,
                              std::optional<std::pair<std::string_view, std::string_view>> post) {
  HttpResponse response;
  Transfer t;
  t.post = post;
  t.onBody = [&](CURL*, const char* data, size_t n) {
    // Cannot wrap, since the body never grows past limit. With a limit of 10 and 8 bytes held, a
    // piece of 5 adds 2 and stops the transfer. A body of exactly limit bytes stops it too, so
    // that size does not tell whether more was to come.
    const size_t room = limit - response.body.size();
    response.body.append(data, n < room ? n : room);
    return n < room;  // at the limit: stop reading, keep what came
  };
  auto status = perform(url, options, t);
  if (!status) return status.error();
  response.status = status.value();
  response.reason = t.reason;
  return response;
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, size_t limit, const HttpOptions& options) {
  return exchange(url, limit, options, std::nullopt);
}

Result<HttpResponse> httpPost(const std::string& url, std::string_view contentType, std::string_view body,
                              size_t limit, const HttpOptions& options) {
  return exchange(url, limit, options, std::make_pair(contentType, body));
}

// The file is created or truncated only after a 200, so a refused request leaves an existing one
// untouched. After a failure part way, what was written remains at path.
Result<void> httpDownloadFile(const std::string& url, const std::string& path,
                              const DownloadProgress& progress, const HttpOptions& options) {
  int fd = -1;
  int64_t done = 0;
  int64_t total = -1;
  std::string failure;  // set by the body callback when it stops the transfer
  auto open = [&](CURL* c) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Stops without setting failure: the status check after the transfer words this error.
    if (status != 200) return false;
    total = announcedLength(c);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = "no se pudo crear " + path + " (" + std::strerror(errno) + ")";
      return false;
    }
    return true;
  };
  Transfer t;
  t.onBody = [&](CURL* c, const char* data, size_t n) {
    if (fd < 0 && !open(c)) return false;
    if (const int err = writeAll(fd, data, n); err != 0) {
      failure = "no se pudo escribir " + path + " (" + std::strerror(err) + ")";
      return false;
    }
    done += static_cast<int64_t>(n);
    // total is -1 when the server announced no length.
    if (progress && n > 0) progress(done, total);
    return true;
  };
  auto status = perform(url, options, t);
  // Marks the file closed even when close fails, so it is not closed twice. The result matters on
  // the success path, because some file systems report a write error only at close.
  auto closeFile = [&]() -> bool {
    if (fd < 0) return true;
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  };
  if (!status) {
    closeFile();
    return status.error();
  }
  // A stop by the callback is no error to perform, so a failure to create or write the file has to
  // be picked up here, before the status.
  if (!failure.empty()) {
    closeFile();
    return Fail(failure);
  }
  if (status.value() != 200) {
    closeFile();
    return Fail("el servidor respondió " + statusText(status.value(), t.reason));
  }
  if (fd < 0) {
    // An empty body never reached the body callback: the file is still due.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("no se pudo crear " + path + " (" + std::strerror(errno) + ")");
  }
  if (!closeFile()) return Fail("no se pudo escribir " + path + " (" + std::strerror(errno) + ")");
  return {};
}

}  // namespace zc
