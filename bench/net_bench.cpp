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

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tv {
namespace {

// The APL line below spells the same sizes as 1024×1024 and ⍳64, and its check multiplies these
// two constants, so the figures must change together.
constexpr size_t kBlock = 1 << 20;
constexpr int kBlocks = 64;

void BM_TcpSocketChar64MB(benchmark::State& state) {
  setenv("GUI", "headless", 0);
  // LocalPort 0 leaves the choice of port to the system; ⎕WG reads it back for C to connect to.
  // cnt adds up the lengths of the received pieces, so it does not matter how the stream is cut. n
  // starts at 0 in each run, and Z takes the total once ⎕DQ returns.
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
  // One run has to deliver 64 × 1,048,576 = 67,108,864 characters.
  if (bench::z_value() != static_cast<double>(kBlock) * kBlocks) state.SkipWithError("not every byte arrived");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kBlocks);
}
BENCHMARK(BM_TcpSocketChar64MB)->Unit(benchmark::kMillisecond);

void BM_CppLoopback64MB(benchmark::State& state) {
  std::vector<char> out(kBlock, 'x'), in(kBlock);
  for (auto _ : state) {
    // Making and closing the sockets is timed here too, as the APL line also creates its sockets
    // in each run.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    // The port was left 0 for bind to choose; this writes the chosen one into a, which connect
    // then uses.
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The listening socket is still blocking, so accept4 waits for the client, whose own
    // non-blocking connect may return before the connection is complete.
    int s = accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
    size_t sent = 0, got = 0, total = kBlock * kBlocks;
    while (got < total) {
      // Once everything is sent, c asks for no events. A writable socket would otherwise make poll
      // return at once and the loop would spin while the receiver drains.
      pollfd p[2] = {{c, static_cast<short>(sent < total ? POLLOUT : 0), 0}, {s, POLLIN, 0}};
      poll(p, 2, -1);
      if (sent < total && (p[0].revents & POLLOUT)) {
        // A partial send resumes inside the block: with 1,500,000 bytes sent, the offset is
        // 451,424 and 597,152 bytes are offered. A send that fails for lack of room leaves the
        // count alone and is tried again after the next poll.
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

// Ten thousand Apl-style ping-pongs of ⍳10 between two sockets of the
// interpreter, against a C++ ping-pong of frames of the same size.
void BM_TcpSocketAplPingPong(benchmark::State& state) {
  setenv("GUI", "headless", 0);
  // The last statements send the first frame from C. pong returns each frame to its sender, and
  // ping counts the replies in k, sending again until the 10,000th, when it closes C so that ⎕DQ
  // can end.
  bench::PreparedLine line(
      U"⎕FX 'r←pong m' '{}2 ⎕NQ(⊃m)''TCPSend''(3⊃m)' 'r←1'⋄"
      U"⎕FX 'r←ping m' 'r←1⋄k+←1' '→(k<10000)/more⋄''C''⎕WS''TargetState'' ''closed''⋄→0' 'more:{}2 ⎕NQ''C'' ''TCPSend''(3⊃m)'⋄k←0⋄"
      U"'S'⎕WC'TCPSocket'('LocalPort' 0)('Style' 'Apl')('Encoding' 'Unicode')('Event' 'TCPRecv' 'pong')⋄"
      U"'C'⎕WC'TCPSocket'('RemoteAddr' '127.0.0.1')('RemotePort'('S'⎕WG'LocalPort'))('Style' 'Apl')('Encoding' 'Unicode')('Event' 'TCPRecv' 'ping')⋄"
      U"{}2 ⎕NQ'C' 'TCPSend' (⍳10)⋄{}⎕DQ(,'S')(,'C')⋄Z←k",
      64ull << 20);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() < 10000) state.SkipWithError("the exchange stopped early");
}
BENCHMARK(BM_TcpSocketAplPingPong)->Unit(benchmark::kMillisecond);

void BM_CppPingPong(benchmark::State& state) {
  // An Apl frame of ⍳10 is about sixty bytes.
  std::vector<char> frame(64, 1), in(64);
  for (auto _ : state) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // These sockets block, so the strict alternation of send and receive needs no poll.
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int s = accept(l, nullptr, nullptr);
    for (int i = 0; i < 10000; ++i) {
      send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
      // TCP may deliver a frame in pieces, so the loop runs until all 64 bytes are in. The max
      // counts a failed recv's −1 as nothing, where a cast to size_t would wrap.
      for (size_t got = 0; got < in.size();) got += static_cast<size_t>(std::max<ssize_t>(0, recv(s, in.data() + got, in.size() - got, 0)));
      send(s, in.data(), in.size(), MSG_NOSIGNAL);
      for (size_t got = 0; got < in.size();) got += static_cast<size_t>(std::max<ssize_t>(0, recv(c, in.data() + got, in.size() - got, 0)));
    }
    close(c);
    close(s);
    close(l);
  }
}
BENCHMARK(BM_CppPingPong)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
