/*
 * Drives TcpConn's TLS client against servers run by the test itself: OpenSSL ones that present
 * good and bad certificates, and plain ones that answer in text or stay silent. Most tests connect
 * first and then call StartTls, since the handshake needs an open socket; the others enter through
 * dial, httpGet or httpFetch and check that TLS comes before any credentials. Server handlers run
 * beside the test body, so what they record is shared under a mutex. Time limits are part of the
 * checks: a server's wait is set longer than the client's limit, which shows whose limit ended the
 * handshake.
 */
#include "broadcast/tls.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>

#include "broadcast/handshake.h"
#include "common/base64.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"
#include "tests/support/test_ca.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// A TLS server with one certificate: it completes the handshake, then echoes
// one line. `plaintext` collects what the client sent inside the session.
struct TlsEcho {
  explicit TlsEcho(const std::string& pem)
      : ctx(test::serverContext(pem)), server([this](int fd) { serve(fd); }) {}

  // Handles one connection from accept to shutdown. A handshake that fails skips to SSL_free and
  // leaves plaintext empty, which is how a test sees that a client refusing the certificate sent
  // no data.
  void serve(int fd) {
    // The server side writes with write(): a client that hung up must not
    // end the test with SIGPIPE (a signal of this thread only).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Bounds each blocked receive to 3 seconds, so a client that goes quiet makes SSL_accept or
    // SSL_read fail instead of holding the handler.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx.get());
    // SSL_free does not close a descriptor given through SSL_set_fd, so the socket is still open
    // when this function returns.
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      std::string line;
      int n = 0;
      // A line may come in several records, so reading goes on until a newline or until SSL_read
      // reports an end, an error or the timeout. What arrived before that is still recorded below.
      while (line.find('\n') == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
        line.append(buf, static_cast<size_t>(n));
      }
      {
        // The line is stored before it is echoed, so a client that has its echo can rely on
        // received() holding the line. The lock ends before SSL_write, which may block.
        std::lock_guard lock(mu);
        plaintext += line;
      }
      if (!line.empty()) SSL_write(ssl, line.data(), static_cast<int>(line.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  std::string received() {
    std::lock_guard lock(mu);
    return plaintext;
  }

  test::SslCtxPtr ctx;
  std::mutex mu;
  std::string plaintext;
  // Declared last because its handler uses ctx, mu and plaintext through this: members are built
  // in declaration order and destroyed in reverse, so those three exist for as long as the server
  // does.
  FakeServer server;
};

TEST(Tls, EachRefusedCertificateHasItsOwnSentence) {
  // The same name is passed with each code, so the sentences without it also prove that names are
  // shown for the two mismatch codes alone. X509_V_ERR_CERT_SIGNATURE_FAILURE has no case of its
  // own and reaches the default sentence.
  const std::pair<long, const char*> cases[] = {
      {X509_V_ERR_HOSTNAME_MISMATCH,
       "El certificado del servidor es para otro nombre (otra.radio.example): escribe en la salida el nombre "
       "que "
       "figura en el certificado"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH,
       "El certificado del servidor es para otro nombre (otra.radio.example): escribe en la salida el nombre "
       "que "
       "figura en el certificado"},
      {X509_V_ERR_CERT_HAS_EXPIRED, "El certificado del servidor venció: hay que renovarlo en el servidor"},
      {X509_V_ERR_CERT_NOT_YET_VALID,
       "El certificado del servidor todavía no es válido: revisa la fecha y la hora de este equipo y del "
       "servidor"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
       "El certificado del servidor está firmado por él mismo: elige ese certificado como autoridad (CA) en "
       "la "
       "salida"},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "El certificado del servidor es de una autoridad desconocida: elige el archivo de la autoridad (CA) "
       "en la "
       "salida"},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
       "El certificado del servidor es de una autoridad desconocida: elige el archivo de la autoridad (CA) "
       "en la "
       "salida"},
      {X509_V_ERR_CERT_REVOKED, "El certificado del servidor fue revocado: hay que cambiarlo en el servidor"},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE,
       "El certificado del servidor no es válido: hay que cambiarlo en el servidor"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(certificateProblem(code, "otra.radio.example"), text) << code;
}

// Every way a handshake ends, against a real OpenSSL server: the sentence,
// OpenSSL's words for the log, and no more time than the case needs.
TEST(Tls, HandshakesWithEveryKindOfCertificate) {
  const auto& certs = test::testCertificates();
  test::TempDir dir;
  // This file opens but holds no PEM, so it passes the fopen check and fails in
  // SSL_CTX_load_verify_locations. The missing file fails at fopen, and its detail is the system's
  // error text. Both give the same sentence.
  test::writeFile(dir.file("not-a-certificate.pem"), "hola\n");
  // The host is used twice: as the address to connect to and as the name the certificate must
  // carry. An empty caFile leaves only the system's authorities.
  struct Case {
    const char* what;
    std::string pem, host, caFile;
    std::string sentence;  // "" when the handshake succeeds
  };
  const std::string unknown =
      "El certificado del servidor es de una autoridad desconocida: elige el archivo de la autoridad (CA) en "
      "la "
      "salida";
  const Case cases[] = {
      {"good, by address", certs.server, "127.0.0.1", certs.caFile, ""},
      {"good, by name", certs.server, "localhost", certs.caFile, ""},
      {"self-signed, trusted as its own authority", certs.selfSigned, "127.0.0.1", certs.selfSignedCert, ""},
      {"another name, by address", certs.otherName, "127.0.0.1", certs.caFile,
       "El certificado del servidor es para otro nombre (otra.radio.example): escribe en la salida el nombre "
       "que "
       "figura en el certificado"},
      {"another name, by name", certs.otherName, "localhost", certs.caFile,
       "El certificado del servidor es para otro nombre (otra.radio.example): escribe en la salida el nombre "
       "que "
       "figura en el certificado"},
      {"expired", certs.expired, "127.0.0.1", certs.caFile,
       "El certificado del servidor venció: hay que renovarlo en el servidor"},
      {"unknown authority", certs.server, "127.0.0.1", "", unknown},
      {"self-signed", certs.selfSigned, "127.0.0.1", certs.caFile,
       "El certificado del servidor está firmado por él mismo: elige ese certificado como autoridad (CA) en "
       "la "
       "salida"},
      {"missing authority file", certs.server, "127.0.0.1", dir.file("no-existe.pem"),
       unreadableAuthority(dir.file("no-existe.pem"))},
      {"authority file without certificates", certs.server, "127.0.0.1", dir.file("not-a-certificate.pem"),
       unreadableAuthority(dir.file("not-a-certificate.pem"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsEcho server(c.pem);
    // Taken before Connect, so the 2-second check below covers connecting and the handshake
    // together.
    const auto start = SteadyClock::now();
    auto conn = TcpConn::Connect(c.host, server.server.port(), 2000ms);
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    conn->SetDeadline(SteadyClock::now() + 3000ms);
    auto secured = conn->StartTls({c.host, c.caFile});
    EXPECT_LT(SteadyClock::now() - start, 2000ms);
    if (c.sentence.empty()) {
      ASSERT_TRUE(secured.ok()) << withServerWords(secured.error());
      EXPECT_TRUE(conn->Encrypted());
      // The client sets only a minimum of TLS 1.2, so 1.3 is what the two ends negotiated.
      EXPECT_EQ(conn->TlsVersion(), "TLSv1.3");
      ASSERT_TRUE(conn->WriteAll("hola, servidor\n").ok());
      auto echo = conn->ReadLine();
      ASSERT_TRUE(echo.ok()) << echo.error().text;
      EXPECT_EQ(echo.value(), "hola, servidor");
      continue;
    }
    ASSERT_FALSE(secured.ok());
    EXPECT_EQ(secured.error().text, c.sentence);
    EXPECT_FALSE(secured.error().detail.empty());  // the log says what OpenSSL saw
    EXPECT_FALSE(conn->Encrypted());
    EXPECT_EQ(conn->TlsVersion(), "");
    // StartTls drops the descriptor when the handshake fails, so this write has no socket left to
    // use.
    EXPECT_FALSE(conn->WriteAll("en claro\n").ok()) << "no fall-back to plain";
    server.server.Close();
    EXPECT_EQ(server.received(), "");  // not a byte of ours reached a server we did not trust
  }
}

// The handshake puts OpenSSL's words behind kTlsWordsPrefix in the error's detail, apart from the
// presenter's sentence. This checks the joined form after the error has passed through dial.
TEST(Tls, TheLogShowsOpenSslsWordsAsOpenSsls) {
  const auto& certs = test::testCertificates();
  TlsEcho server(certs.expired);
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server.server.port();
  cfg.Password = "clave";
  cfg.TLS = true;
  cfg.CAFile = certs.caFile;
  auto conn = dial(cfg);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(withServerWords(conn.error()),
            "El certificado del servidor venció: hay que renovarlo en el servidor (OpenSSL: certificate has "
            "expired)");
}

// A plain port: an HTTP server says "400 Bad Request" at once (OpenSSL reads
// "HTTP" as a record of an unknown version); Icecast says nothing until its
// header time-out, so the handshake gives up at its own limit.
TEST(Tls, APlainPortIsToldApartAtOnceOrAtTheHandshakeLimit) {
  // Read as a record header, "HTTP/" gives 'H' as the type, "TT" as the version and "P/" as the
  // length. OpenSSL rejects that at once, and the handshake turns the reason into the no-TLS
  // sentence.
  FakeServer answering([](int fd) {
    test::readFor(fd, 200ms);
    test::sendText(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
  });
  // Keeps quiet for 3000 ms, longer than the 1500 ms allowed below, so the end has to come from
  // the client's 500 ms limit.
  FakeServer silent([](int fd) { test::readFor(fd, 3000ms); });
  const std::string sentence =
      "El servidor no habla TLS en ese puerto: quita el cifrado o usa el puerto cifrado (<ssl>) del servidor";
  struct Case {
    const char* what;
    int port;
    std::chrono::milliseconds atLeast, atMost;
  };
  const Case cases[] = {{"answering", answering.port(), 0ms, 1500ms},
                        {"silent", silent.port(), 500ms, 1500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = TcpConn::Connect("127.0.0.1", c.port, 2000ms);
    ASSERT_TRUE(conn.ok());
    // Far beyond the 500 ms given to StartTls, so the shorter of the two limits must win.
    conn->SetDeadline(SteadyClock::now() + 10s);
    const auto start = SteadyClock::now();
    auto secured = conn->StartTls({"127.0.0.1", "", 500ms});
    const auto took = SteadyClock::now() - start;
    ASSERT_FALSE(secured.ok());
    EXPECT_EQ(secured.error().text, sentence);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atMost);
  }
}

TEST(Tls, AStopEndsTheHandshakeAtOnce) {
  FakeServer silent([](int fd) { test::readFor(fd, 5000ms); });
  // Declared before conn, which is handed a pointer to it, so the flag outlives the connection.
  StopFlag stop;
  auto conn = TcpConn::Connect("127.0.0.1", silent.port(), 2000ms);
  ASSERT_TRUE(conn.ok());
  conn->Watch(&stop);
  std::thread firing([&] {
    std::this_thread::sleep_for(100ms);
    stop.Fire();
  });
  const auto start = SteadyClock::now();
  auto secured = conn->StartTls({"127.0.0.1", "", 5000ms});
  // Joined before the checks: destroying a thread that is still joinable would terminate the
  // process.
  firing.join();
  EXPECT_FALSE(secured.ok());
  EXPECT_EQ(conn->LastFailure(), NetFailure::Stopped);
  // The stop fires at about 100 ms, while the handshake's own limit and the server's silence both
  // last 5000 ms, so only the stop can end it this early.
  EXPECT_LT(SteadyClock::now() - start, 1000ms);
}

// Everything a client sends to a plain port with TLS on, whatever asks:
// nothing may be the password, in clear or in base64, and nothing but a
// single TLS handshake record (the ClientHello) may leave.
TEST(Tls, ThePasswordNeverCrossesInClear) {
  // The recorder's handler holds references to mu and seen, so both are declared ahead of it.
  std::mutex mu;
  std::string seen;
  FakeServer recorder([&](int fd) {
    const std::string got = test::readFor(fd, 3000ms);
    std::lock_guard lock(mu);
    seen = got;
  });
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = recorder.port();
  cfg.User = "source";
  cfg.Password = "s3cr3t-de-la-radio";
  cfg.TLS = true;
  // The form the password would take in a Basic authorization header, searched for as well as the
  // plain text.
  const std::string auth = base64Encode("source:" + cfg.Password);
  DialTimes times;
  // dial takes its handshake limit from times, the two HTTP calls from tls, so the 300 ms is set
  // in both places.
  times.tls = 300ms;
  auto tls = tlsFor(cfg);
  ASSERT_TRUE(tls.has_value());
  tls->timeout = 300ms;
  const std::map<std::string, std::string> headers = {{"Authorization", "Basic " + auth}};
  const std::function<Error()> askers[] = {
      [&] { return dial(cfg, times).error(); },
      [&] {
        return httpGet("127.0.0.1", cfg.Port, "/admin/metadata?pass=" + cfg.Password, headers, 2000ms, tls)
            .error();
      },
      [&] {
        return httpFetch("127.0.0.1", cfg.Port, "/status-json.xsl", headers, 2000ms, 4096, nullptr, tls)
            .error();
      },
  };
  for (size_t i = 0; i < std::size(askers); ++i) {
    SCOPED_TRACE(i);
    {
      std::lock_guard lock(mu);
      // Emptied so that the wait below cannot take the previous asker's bytes for this one's.
      seen.clear();
    }
    const Error e = askers[i]();
    EXPECT_TRUE(e.text.starts_with(kNoTlsText)) << e.text;
    // The recorder has seen the connection end by now, or sees it at once.
    std::string bytes;
    // Waits up to 100 × 20 ms, about 2 seconds, and stops as soon as the recorder has stored
    // something.
    for (int tries = 0; tries < 100 && bytes.empty(); ++tries) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(mu);
      bytes = seen;
    }
    // A TLS record header has 5 bytes: type, two of version, two of length. Stopping here when
    // there are fewer keeps the indexing below in range.
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.find(cfg.Password), std::string::npos);
    EXPECT_EQ(bytes.find(auth), std::string::npos);
    EXPECT_EQ(bytes[0], '\x16') << "a TLS handshake record";
    // The length is big-endian, and the casts keep bytes above 0x7F from turning negative. For
    // example, 02 00 gives 512, so the whole capture must be 517 bytes.
    const size_t recordLength = (static_cast<uint8_t>(bytes[3]) << 8) | static_cast<uint8_t>(bytes[4]);
    EXPECT_EQ(bytes.size(), 5 + recordLength) << "one record and nothing after it";
    EXPECT_EQ(bytes[5], '\x01') << "a ClientHello";
  }
}

TEST(Tls, APeerThatHangsUpGivesAnErrorNotASignal) {
  const auto& certs = test::testCertificates();
  test::SslCtxPtr ctx = test::serverContext(certs.server);
  FakeServer server([&](int fd) {
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);
    SSL_free(ssl);  // and the connection closes
  });
  auto conn = TcpConn::Connect("127.0.0.1", server.port(), 2000ms);
  ASSERT_TRUE(conn.ok());
  conn->SetDeadline(SteadyClock::now() + 5s);
  ASSERT_TRUE(conn->StartTls({"127.0.0.1", certs.caFile}).ok());
  // 16384 bytes is the most plaintext one TLS record carries.
  const std::string chunk(16384, 'x');
  Result<void> w;
  // The first writes may still succeed, because the kernel accepts data before it learns that the
  // peer has gone. Repeating up to 1000 chunks, about 16 MB, gives the failure time to appear, and
  // the loop stops at the first one.
  for (int i = 0; i < 1000 && w.ok(); ++i) w = conn->WriteAll(chunk);
  EXPECT_FALSE(w.ok());  // and the process is still here
}

}  // namespace
}  // namespace zc
