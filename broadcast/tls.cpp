// TLS over TcpConn through the system's OpenSSL: the client handshake on the
// non-blocking socket, the encrypted reads and writes, and the sentences for
// each way a handshake fails.

#include "broadcast/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "broadcast/socket.h"
#include "common/syserror.h"

namespace zc {

namespace {

// OpenSSL's socket BIO writes with write(), and a peer that went away
// would kill the process with SIGPIPE. This one sends with MSG_NOSIGNAL,
// as the plain path does; the descriptor stays the TcpConn's.
int tlsBioWrite(BIO* bio, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return 0;
}

int tlsBioRead(BIO* bio, char* data, size_t len, size_t* read) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  const ssize_t n = ::recv(fd, data, len, 0);
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) {
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // lets SSL_OP_IGNORE_UNEXPECTED_EOF see the end
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return 0;
}

long tlsBioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;  // nothing is held back: every write goes to the socket
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default: return 0;
  }
}

int tlsBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* tlsBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorzalcast socket");
    BIO_meth_set_write_ex(m, tlsBioWrite);
    BIO_meth_set_read_ex(m, tlsBioRead);
    BIO_meth_set_ctrl(m, tlsBioCtrl);
    BIO_meth_set_create(m, tlsBioCreate);
    return m;
  }();
  return method;
}

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

bool isIpLiteral(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// What a certificate is for: its DNS and IP alternative names, else its
// common name.
std::string certificateNames(X509* cert) {
  if (cert == nullptr) return "";
  std::string out;
  auto add = [&](const std::string& name) { out += (out.empty() ? "" : ", ") + name; };
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
    if (g->type == GEN_DNS) {
      const auto* s = g->d.dNSName;
      add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                      static_cast<size_t>(ASN1_STRING_length(s))));
    } else if (g->type == GEN_IPADD) {
      const auto* s = g->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int len = ASN1_STRING_length(s);
      const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
      if (family != 0 && ::inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text) != nullptr)
        add(text);
    }
  }
  GENERAL_NAMES_free(alt);
  if (out.empty()) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) out = cn;
  }
  // A name is the server's to choose: keep it printable and short.
  std::string clean;
  for (const char c : out.substr(0, 200))
    clean += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return clean;
}

// OpenSSL keeps no peer certificate after a failed handshake: the names of
// the first one it refused are taken on the way, into the std::string the
// SSL's app data points to.
int noteRefusedCertificate(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* names = ssl != nullptr ? static_cast<std::string*>(SSL_get_app_data(ssl)) : nullptr;
  if (names != nullptr && names->empty()) *names = certificateNames(X509_STORE_CTX_get_current_cert(store));
  return ok;
}

// OpenSSL's words for the error at the top of its queue.
std::string opensslWords(unsigned long err) {
  if (err == 0) return "";
  // The reason alone ("wrong version number"), not the whole
  // "error:0A00010B:SSL routines::wrong version number".
  if (const char* reason = ERR_reason_error_string(err); reason != nullptr) return reason;
  char text[256] = {};
  ERR_error_string_n(err, text, sizeof text);
  return text;
}

Error tlsError(std::string text, const std::string& words) {
  return Error{std::move(text), words.empty() ? "" : kTlsWordsPrefix + words};
}

}  // namespace

std::string certificateProblem(long verifyResult, const std::string& names) {
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "El certificado del servidor es para otro nombre" + (names.empty() ? "" : " (" + names + ")") +
             ": escribe en la salida el nombre que figura en el certificado";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "El certificado del servidor venció: hay que renovarlo en el servidor";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "El certificado del servidor todavía no es válido: revisa la fecha y la hora de este equipo y "
             "del "
             "servidor";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "El certificado del servidor está firmado por él mismo: elige ese certificado como autoridad "
             "(CA) en "
             "la salida";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "El certificado del servidor es de una autoridad desconocida: elige el archivo de la autoridad "
             "(CA) en "
             "la salida";
    case X509_V_ERR_CERT_REVOKED:
      return "El certificado del servidor fue revocado: hay que cambiarlo en el servidor";
    default: return "El certificado del servidor no es válido: hay que cambiarlo en el servidor";
  }
}

std::string unreadableAuthority(const std::string& path) {
  return "No se pudo leer el archivo de la autoridad (CA) «" + path +
         "»: elige en la salida un archivo PEM con el certificado de la autoridad";
}

void TcpConn::SslFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }

std::string TcpConn::TlsVersion() const { return ssl_ ? SSL_get_version(ssl_.get()) : ""; }

Result<void> TcpConn::StartTls(const TlsOptions& options) {
  if (!fd_.valid()) return failed(EBADF);
  if (ssl_) return {};
  auto secured = handshake(options);
  // Nothing more goes over this connection, least of all in clear.
  if (!secured) fd_.reset();
  return secured;
}

Result<void> TcpConn::handshake(const TlsOptions& options) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return tlsError("No se pudo preparar la conexión cifrada", opensslWords(ERR_get_error()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Icecast hangs up without TLS's closing message; the end of a reply is
  // still its end (the HTTP replies read here end with the connection).
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  // WriteAll resumes a write from where the last one stopped.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ERR_clear_error();
  SSL_CTX_set_default_verify_paths(ctx.get());  // ca-certificates; a system without them trusts caFile only
  if (!options.caFile.empty()) {
    // fopen first: "no such file" says more than OpenSSL's "system lib".
    if (FILE* f = std::fopen(options.caFile.c_str(), "r"); f == nullptr) {
      return Error{unreadableAuthority(options.caFile), systemErrorText(errno)};
    } else {
      std::fclose(f);
    }
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(ctx.get(), options.caFile.c_str(), nullptr) != 1)
      return tlsError(unreadableAuthority(options.caFile), opensslWords(ERR_get_error()));
  }

  std::unique_ptr<ssl_st, SslFree> ssl(SSL_new(ctx.get()));
  BIO* bio = ssl ? BIO_new(tlsBioMethod()) : nullptr;
  if (bio == nullptr)
    return tlsError("No se pudo preparar la conexión cifrada", opensslWords(ERR_get_error()));
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_.get())));
  SSL_set_bio(ssl.get(), bio, bio);
  std::string refusedNames;
  SSL_set_app_data(ssl.get(), &refusedNames);
  SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, noteRefusedCertificate);
  if (isIpLiteral(options.host)) {
    // No SNI for an address: the standard allows names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), options.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), options.host.c_str());
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl.get(), options.host.c_str());
  }

  auto deadline = SteadyClock::now() + options.timeout;
  if (readDeadline_ && *readDeadline_ < deadline) deadline = *readDeadline_;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl.get());
    const int sysErrno = errno;
    if (r == 1) break;
    const int why = SSL_get_error(ssl.get(), r);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      const int err = waitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      if (err == ETIMEDOUT) {
        // A plain port waiting for the rest of an HTTP request.
        lastFailure_ = NetFailure::TimedOut;
        return Fail(std::string(kNoTlsText) + kNoTlsHint);
      }
      if (err != 0) return failed(err);
      continue;
    }
    const unsigned long err = ERR_peek_last_error();
    lastFailure_ = NetFailure::Other;
    if (const long verify = SSL_get_verify_result(ssl.get()); verify != X509_V_OK) {
      return tlsError(certificateProblem(verify, refusedNames), X509_verify_cert_error_string(verify));
    }
    const int reason = ERR_GET_LIB(err) == ERR_LIB_SSL ? ERR_GET_REASON(err) : 0;
    switch (reason) {
      // What a plain server's answer ("HTTP/1.0 400…", "invalid password")
      // looks like when read as a TLS record.
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_RECORD_LENGTH_MISMATCH:
      case SSL_R_HTTP_REQUEST: return tlsError(std::string(kNoTlsText) + kNoTlsHint, opensslWords(err));
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return tlsError(
            "El servidor solo ofrece versiones de TLS anteriores a la 1.2, que ya no son seguras: hay "
            "que actualizar el servidor",
            opensslWords(err));
      default: break;
    }
    if (why == SSL_ERROR_ZERO_RETURN || (why == SSL_ERROR_SYSCALL && sysErrno == 0) ||
        reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      lastFailure_ = NetFailure::Closed;
      return tlsError("El servidor cortó la conexión antes de completar el cifrado", opensslWords(err));
    }
    if (why == SSL_ERROR_SYSCALL) return failed(sysErrno);
    return tlsError("No se pudo establecer la conexión cifrada con el servidor", opensslWords(err));
  }
  SSL_set_app_data(ssl.get(), nullptr);
  ssl_ = std::move(ssl);
  return {};
}

namespace {
// OpenSSL wants the socket ready for `wait` before the call is repeated:
// -1 with EAGAIN, as a plain non-blocking socket says it. False for any
// other outcome.
bool tlsWouldBlock(int error, short& wait) {
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
  wait = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
  errno = EAGAIN;
  return true;
}
}  // namespace

ssize_t TcpConn::tlsRecv(char* buf, size_t n, short& wait) {
  ERR_clear_error();
  size_t got = 0;
  const int r = SSL_read_ex(ssl_.get(), buf, n, &got);
  if (r == 1) return static_cast<ssize_t>(got);
  const int error = SSL_get_error(ssl_.get(), r);
  if (tlsWouldBlock(error, wait)) return -1;
  switch (error) {
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_SYSCALL:
      if (errno == 0) return 0;  // the end, without TLS's closing message
      return -1;
    default: errno = EPROTO; return -1;  // a record that does not decrypt: nothing after it can be trusted
  }
}

ssize_t TcpConn::tlsSend(const uint8_t* buf, size_t n, short& wait) {
  ERR_clear_error();
  size_t put = 0;
  const int r = SSL_write_ex(ssl_.get(), buf, n, &put);
  if (r == 1) return static_cast<ssize_t>(put);
  const int error = SSL_get_error(ssl_.get(), r);
  if (tlsWouldBlock(error, wait)) return -1;
  if (error == SSL_ERROR_SYSCALL) {
    if (errno == 0 || errno == EAGAIN) errno = EPIPE;
    return -1;
  }
  errno = EPIPE;  // the session is broken; the peer is as good as gone
  return -1;
}

}  // namespace zc
