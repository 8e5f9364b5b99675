#pragma once

// Certificates for the TLS tests: a test authority and server certificates
// of every kind a presenter may meet (good, for another name, expired,
// self-signed), made in memory with OpenSSL (EC P-256) once per test program
// and written as PEM files to a folder that lives as long as the program.
// Icecast reads a server's certificate and key from one PEM file; so do the
// in-process TLS servers here.

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace zc::test {

struct CertSpec {
  std::string commonName;
  std::string altNames;              // "IP:127.0.0.1,DNS:localhost"; empty for an authority
  long notBeforeSeconds = -3600;     // from now
  long notAfterSeconds = 24 * 3600;  // from now
  bool authority = false;
};

// A certificate for `key` signed by issuer/issuerKey (itself when issuer is
// null). Adds a test failure when OpenSSL refuses.
X509* makeTestCertificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                          long serial);

struct TestCertificates {
  std::string caFile;          // the test authority's certificate
  std::string server;          // certificate + key for 127.0.0.1 and localhost, by the authority
  std::string otherName;       // certificate + key for otra.radio.example only, by the authority
  std::string expired;         // as `server`, expired an hour ago
  std::string selfSigned;      // certificate + key for 127.0.0.1 and localhost, signed by itself
  std::string selfSignedCert;  // that certificate alone (an authority file for it)
};

// Made on the first call; the same files afterwards.
const TestCertificates& testCertificates();

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A TLS server context from a certificate + key PEM file.
SslCtxPtr serverContext(const std::string& pemWithKey);

}  // namespace zc::test
