/*
 * Makes a small certificate authority and the server certificates it signs, then writes them as
 * PEM files for TLS tests. makeTestCertificate() builds and signs one certificate, and
 * testCertificates() uses it for the whole set, once per program. serverContext() loads one of the
 * files that hold both certificate and key.
 */
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "tests/support/tempdir.h"

namespace zc::test {

namespace {

// The value uses OpenSSL's configuration syntax. The context names subject and issuer because
// "hash" and "keyid" are worked out from their keys. X509_add_ext() stores a copy, so ext is freed
// here either way.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  PEM_write_X509(f, cert);
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

// Without an issuer the certificate is its own, and issuerKey must then be the same as key. The
// caller owns the result and frees it, also when a step failed and the test was marked as failed.
X509* makeTestCertificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                          long serial) {
  X509* x = X509_new();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterSeconds);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  bool ok = addExtension(x, signer, NID_subject_key_identifier, "hash");
  if (spec.authority) {
    ok = ok && addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // This copies the issuer's subject key identifier, so the issuer must carry one; certificates
    // made here get it above.
    if (issuer != nullptr) ok = ok && addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && addExtension(x, signer, NID_basic_constraints, "CA:FALSE");
    ok = ok && addExtension(x, signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExtension(x, signer, NID_ext_key_usage, "serverAuth");
    if (!spec.altNames.empty()) ok = ok && addExtension(x, signer, NID_subject_alt_name, spec.altNames);
  }
  // Signing comes last because the signature covers all the fields and extensions set before it.
  ok = ok && X509_sign(x, issuerKey, EVP_sha256()) > 0;
  if (!ok) ADD_FAILURE() << "could not make the test certificate " << spec.commonName;
  return x;
}

const TestCertificates& testCertificates() {
  // Declared before `made`, whose initialiser writes into this folder.
  static TempDir dir;  // lives until the program ends
  static const TestCertificates made = [] {
    TestCertificates c;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    const std::string local = "IP:127.0.0.1,DNS:localhost";
    // The two times are seconds from now: valid since an hour ago and for one more day.
    X509* ca = makeTestCertificate({"Zorzalcast test authority", "", -3600, 24 * 3600, true}, caKey, nullptr,
                                   caKey, 1);
    X509* good = makeTestCertificate({"127.0.0.1", local}, key, ca, caKey, 2);
    X509* other = makeTestCertificate({"otra.radio.example", "DNS:otra.radio.example"}, key, ca, caKey, 3);
    // Valid from 48 hours ago until one hour ago, so only the dates set it apart from the good
    // one, besides its serial.
    X509* expired = makeTestCertificate({"127.0.0.1", local, -48 * 3600, -3600}, key, ca, caKey, 4);
    X509* self = makeTestCertificate({"127.0.0.1", local}, key, nullptr, key, 5);
    c.caFile = dir.file("ca.pem");
    c.server = dir.file("server.pem");
    c.otherName = dir.file("other-name.pem");
    c.expired = dir.file("expired.pem");
    c.selfSigned = dir.file("self-signed.pem");
    c.selfSignedCert = dir.file("self-signed-cert.pem");
    writePem(c.caFile, ca, nullptr);
    writePem(c.server, good, key);
    writePem(c.otherName, other, key);
    writePem(c.expired, expired, key);
    writePem(c.selfSigned, self, key);
    writePem(c.selfSignedCert, self, nullptr);
    // The files now hold all that is needed, so the objects can go.
    for (X509* x : {ca, good, other, expired, self}) X509_free(x);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    return c;
  }();
  return made;
}

SslCtxPtr serverContext(const std::string& pemWithKey) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  // The certificate is loaded first, so OpenSSL checks the key against it. A failure marks the
  // test as failed, yet the context is still returned.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), pemWithKey.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), pemWithKey.c_str(), SSL_FILETYPE_PEM) != 1)
    ADD_FAILURE() << "could not load " << pemWithKey;
  return ctx;
}

}  // namespace zc::test
