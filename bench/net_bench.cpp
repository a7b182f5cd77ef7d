// TCPSocket objects: 64 MB sent as 1 MB Char blocks (encoding None) from one
// socket of the interpreter to another over loopback, received by a
// callback, against a plain C++ loop moving the same bytes over a loopback
// pair of non-blocking sockets with poll.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tv {
namespace {

constexpr size_t kBlock = 1 << 20;
constexpr int kBlocks = 64;

void BM_TcpSocketChar64MB(benchmark::State& state) {
  setenv("GUI", "headless", 0);
  bench::PreparedLine line(
      U"⎕FX 'r←cnt m' 'n+←≢3⊃m' 'r←1'⋄n←0⋄"
      U"'S'⎕WC'TCPSocket'('LocalPort' 0)('Event' 'TCPRecv' 'cnt')⋄"
      U"'C'⎕WC'TCPSocket'('RemoteAddr' '127.0.0.1')('RemotePort'('S'⎕WG'LocalPort'))⋄"
      U"b←(1024×1024)⍴'x'⋄{}{2 ⎕NQ'C' 'TCPSend' b}¨⍳64⋄'C'⎕WS'TargetState' 'closed'⋄"
      U"{}⎕DQ(,'S')(,'C')⋄Z←n",
      512ull << 20);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() != static_cast<double>(kBlock) * kBlocks) state.SkipWithError("not every byte arrived");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocks);
}
BENCHMARK(BM_TcpSocketChar64MB)->Unit(benchmark::kMillisecond);

void BM_CppLoopback64MB(benchmark::State& state) {
  std::vector<char> out(kBlock, 'x'), in(kBlock);
  for (auto _ : state) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int s = accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
    size_t sent = 0, got = 0, total = kBlock * kBlocks;
    while (got < total) {
      pollfd p[2] = {{c, static_cast<short>(sent < total ? POLLOUT : 0), 0}, {s, POLLIN, 0}};
      poll(p, 2, -1);
      if (sent < total && (p[0].revents & POLLOUT)) {
        ssize_t k = send(c, out.data() + sent % kBlock, kBlock - sent % kBlock, MSG_NOSIGNAL);
        if (k > 0) sent += static_cast<size_t>(k);
      }
      if (p[1].revents & POLLIN) {
        ssize_t k = recv(s, in.data(), in.size(), 0);
        if (k > 0) got += static_cast<size_t>(k);
      }
    }
    close(c);
    close(s);
    close(l);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocks);
}
BENCHMARK(BM_CppLoopback64MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
