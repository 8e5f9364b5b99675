/*
 * Fetches a file over HTTP and accepts it when its SHA-256 equals the expected hexadecimal text.
 * DownloadChecked transfers first, then reads the file back from disk to hash it, so the
 * comparison covers what was stored. A failed transfer returns before hashing. The open file and
 * the digest context belong to unique_ptrs, so the early returns release both.
 */
#include "update/download.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zc {

HttpOptions downloadHttpOptions() {
  HttpOptions o;
  o.timeout = std::chrono::minutes(10);
  return o;
}

Result<void> DownloadFileProgress(const std::string& url, const std::string& path,
                                  const DownloadProgress& progress, const HttpOptions& options) {
  return httpDownloadFile(url, path, progress, options);
}

Result<std::string> sha256File(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail("no se pudo leer " + path);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Fail("no se pudo calcular la huella");
  std::vector<unsigned char> buf(65536);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1)
      return Fail("no se pudo calcular la huella");
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 65536 bytes needs a second read, which returns 0 and ends the loop.
    if (n < buf.size()) {
      if (std::ferror(f.get())) return Fail("no se pudo leer " + path);
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return Fail("no se pudo calcular la huella");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: byte 0xf7 gives 15, then 7, hence "f7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

Result<void> DownloadChecked(const std::string& url, const std::string& fingerprint, const std::string& path,
                             const DownloadProgress& progress, const HttpOptions& options) {
  if (auto r = DownloadFileProgress(url, path, progress, options); !r) return r;
  std::string wanted = fingerprint;
  // sha256File writes lower case, so A to F are folded before the exact comparison; "F7" becomes
  // "f7".
  for (auto& c : wanted) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto actual = sha256File(path);
  if (!actual || wanted.empty() || actual.value() != wanted) {
    std::remove(path.c_str());
    return Fail("el archivo descargado está dañado (la huella no coincide); intenta de nuevo");
  }
  return {};
}

}  // namespace zc
