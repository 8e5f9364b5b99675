// What encryption costs an MP3 output: each iteration encodes one programme
// block at 128 kbit/s and writes it to a loopback server, as the streaming
// worker does, over plain TCP (0) or TLS (1). The server, on a thread of its
// own, only completes the handshake and then throws the bytes away, so the
// time measured is the output's own: LAME, the encryption and the send.
//
//   zc_bench --benchmark_filter=Mp3Output --benchmark_repetitions=9 --benchmark_report_aggregates_only
//
// Compare the medians' CPU per block: encryption should add at most 5 %.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <vector>

#include "bench/programme.h"
#include "broadcast/socket.h"
#include "common/sample.h"
#include "encoder/mp3.h"
#include "tests/support/test_ca.h"

namespace zc {
namespace {

// A loopback listener that takes one connection, optionally performs the TLS
// server handshake, and then reads and drops everything until the end.
class Sink {
 public:
  explicit Sink(bool tls) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (tls) ctx_ = test::serverContext(test::testCertificates().server);
    thread_ = std::thread([this] {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (ctx_) {
        SSL* ssl = SSL_new(ctx_.get());
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);
        SSL_free(ssl);  // leaves the socket open: the records that follow are drained raw
      }
      std::vector<char> buf(1 << 16);
      while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~Sink() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  test::SslCtxPtr ctx_;
  std::thread thread_;
};

void BM_Mp3Output(benchmark::State& state) {
  const bool tls = state.range(0) == 1;
  const auto blocks = bench::musicProgramme(54321);
  auto enc = newMP3Encoder(128);
  Sink sink(tls);
  auto conn = TcpConn::Connect("127.0.0.1", sink.port(), std::chrono::seconds(2));
  if (!enc || !conn) {
    state.SkipWithError("no encoder or no connection");
    return;
  }
  if (tls) {
    conn->SetDeadline(SteadyClock::now() + std::chrono::seconds(5));
    if (auto r = conn->StartTls({"127.0.0.1", test::testCertificates().caFile}); !r) {
      state.SkipWithError(r.error().text.c_str());
      return;
    }
    conn->SetDeadline(std::nullopt);
  }
  conn->SetSendBuffer(64 * 1024);  // as the streamer caps it
  size_t i = 0;
  for (auto _ : state) {
    const auto out = enc.value()->Encode(blocks[i]);
    if (!out.empty() && !conn->WriteAll(out)) {
      state.SkipWithError("write failed");
      break;
    }
    i = (i + 1) % blocks.size();
  }
  state.SetLabel(tls ? conn->TlsVersion() : "plain");
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockFrames / kSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3Output)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zc
