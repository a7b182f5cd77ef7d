// Component files, against plain system calls on the same bytes:
//   ⎕FAPPEND of a 100-item int32 vector to an exclusive tie at J 0, 1 and 3
//     (yardstick: one pwrite of the record's bytes);
//   ⎕FREAD of a 100 MB simple component, with checksums and without
//     (yardstick: one pread of it);
//   ⎕FREAD of a small component through a shared tie;
//   ⎕FCOPY of a 1 GB file of 1e5 components, byte for byte and array by
//     array (yardstick: a read and write loop over the file);
//   ⎕FRESIZE of a 1 GB file whose first half was dropped, at J 0 and 1
//     (yardstick: reading and writing the live half once, without and with
//     one flush).
// Files are made once in a temporary folder and sit in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "files/cfile.h"
#include "kernels/fletcher.h"

namespace {

using namespace tv;
constexpr uint64_t kBig = 100ull << 20;     // the large component
constexpr uint64_t kComps = 100000;         // components of the 1 GB file
constexpr uint64_t kCompBytes = 10000;      // each about 10 KB: 1 GB in all
constexpr uint64_t kMaxws = 2ull << 30;

void once(const std::u32string& text) {
  bench::PreparedLine line(text, kMaxws);
  line.run(1);
}

// The folder of the run's files, removed with them when the run ends (the
// large ones take gigabytes).
std::string bench_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/cfilebenchXXXXXX";
    std::string d = mkdtemp(tmpl);
    if (chdir(d.c_str()) != 0) std::abort();
    static const std::string* const gone = new std::string(d);  // outlives the statics
    std::atexit([] { std::filesystem::remove_all(*gone); });
    return d;
  }();
  return dir;
}

off_t file_bytes(const char* name) {
  struct stat sb;
  return stat(name, &sb) == 0 ? sb.st_size : -1;
}

// Copies n bytes from one descriptor to another through a 1 MB buffer.
void plain_copy(int from, int to, uint64_t n, uint64_t at) {
  static std::vector<char> buf(1 << 20);
  for (uint64_t done = 0; done < n;) {
    uint64_t k = std::min<uint64_t>(n - done, buf.size());
    if (pread(from, buf.data(), k, static_cast<off_t>(at + done)) != static_cast<ssize_t>(k)) std::abort();
    if (pwrite(to, buf.data(), k, static_cast<off_t>(done)) != static_cast<ssize_t>(k)) std::abort();
    done += k;
  }
}

// ---- appends -------------------------------------------------------------------

void BM_FAppend(benchmark::State& st) {
  bench_dir();
  const int j = static_cast<int>(st.range(0));
  const char32_t digit = static_cast<char32_t>(U'0' + j);
  unlink(j == 0 ? "app0.TCF" : j == 1 ? "app1.TCF" : "app3.TCF");
  once(U"⎕FUNTIE ⎕FNUMS ⋄ 'app" + std::u32string(1, digit) + U"' (⎕FCREATE⍠'J' " + std::u32string(1, digit) +
       U") 1");
  bench::PreparedLine line(U"x ⎕FAPPEND 1", kMaxws);
  Ref x = pocket_alloc(ET_INT32, 1, 100);
  for (int32_t i = 0; i < 100; ++i) pocket_data_as<int32_t>(x)[i] = 100000 + i;
  bench::set_var(u"x", x);
  // Runs of 64 lines: ending a run costs as much as a small call.
  while (st.KeepRunningBatch(64)) line.run(64);
  once(U"⎕FUNTIE ⎕FNUMS");
}

// 1e5 appends of a 10-item integer vector to a new file (the default
// format: checksums, J 1) through an exclusive tie, then each read back
// (peer: one transaction of 1e5 inserts and the selects of a database
// library, 478 ms).
void BM_FAppendRead1e5(benchmark::State& st) {
  bench_dir();
  bench::PreparedLine line(
      U"⎕FUNTIE ⎕FNUMS ⋄ 'ar' ⎕FCREATE 1 ⋄ {}{(⍵+⍳10) ⎕FAPPEND 1}¨⍳100000 ⋄ Z←+/{+/⎕FREAD 1 ⍵}¨⍳100000 ⋄ ⎕FUNTIE 1",
      kMaxws);
  const uint64_t writes = platform::g_pwrite_calls;
  for (auto _ : st) {
    unlink("ar.TCF");
    line.run(1);
  }
  if (bench::z_value() != 100000.0 * 55 + 10.0 * 100000 * 100001 / 2) st.SkipWithError("wrong sum");
  unlink("ar.TCF");
  bench::peer_ms(st, 478);
  // Write calls an append makes (the reads write nothing).
  st.counters["writes_per_append"] =
      static_cast<double>(platform::g_pwrite_calls - writes) / (1e5 * static_cast<double>(st.iterations()));
}

// One pwrite of a record's bytes (24-byte head, 100 int32 and the array
// header, an 80-byte trailer) at the end of a file.
void BM_PlainAppendWrite(benchmark::State& st) {
  bench_dir();
  std::vector<char> rec(24 + 16 + 400 + 80, 5);
  int fd = open("plain_app", O_CREAT | O_RDWR | O_TRUNC, 0644);
  off_t at = 0;
  for (auto _ : st) {
    if (pwrite(fd, rec.data(), rec.size(), at) != static_cast<ssize_t>(rec.size())) std::abort();
    at += static_cast<off_t>(rec.size());
  }
  close(fd);
}

// The record checksum over 256 KB in the cache (a piece of a large read).
void BM_Checksum256K(benchmark::State& st) {
  std::vector<uint8_t> b(256 << 10);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (auto _ : st) benchmark::DoNotOptimize(cfile::checksum(b.data(), b.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

// The checksum's block sums over the same bytes by one path (0 portable,
// 1 SSE2, 2 AVX2, 3 AVX-512), where the processor has it.
void BM_ChecksumPath256K(benchmark::State& st) {
  std::vector<uint8_t> b(724 * 362);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  uint32_t s1 = 0xFFFF, s2 = 0xFFFF;
  if (!fletcher_blocks_by(static_cast<int>(st.range(0)), &s1, &s2, b.data(), 362)) {
    st.SkipWithError("not on this processor");
    return;
  }
  for (auto _ : st) {
    fletcher_blocks_by(static_cast<int>(st.range(0)), &s1, &s2, b.data(), 362);
    benchmark::DoNotOptimize(s1);
    benchmark::DoNotOptimize(s2);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

// A memcpy of the same bytes, for scale.
void BM_Memcpy256K(benchmark::State& st) {
  std::vector<uint8_t> a(256 << 10, 1), b(256 << 10);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * a.size()));
}

// ---- reads -----------------------------------------------------------------------

// The 100 MB component, in a file with checksums (c 1, the default) or
// without.
void make_big(int c = 1) {
  static bool done[2] = {};
  if (done[c]) return;
  bench_dir();
  unlink(c ? "big.TCF" : "big0.TCF");
  once(std::u32string(U"⎕FUNTIE ⎕FNUMS ⋄ ") + (c ? U"'big' ⎕FCREATE 1" : U"'big0' (⎕FCREATE⍠('J' 0)('C' 0)) 1") +
       U" ⋄ {}(100000+⍳26214400) ⎕FAPPEND 1 ⋄ ⎕FUNTIE 1");
  done[c] = true;
}

void BM_FRead100MB(benchmark::State& st) {
  const int c = static_cast<int>(st.range(0));
  make_big(c);
  once(c ? U"⎕FUNTIE ⎕FNUMS ⋄ 'big' ⎕FTIE 1" : U"⎕FUNTIE ⎕FNUMS ⋄ 'big0' ⎕FTIE 1");
  bench::PreparedLine line(U"x←⎕FREAD 1 1 ⋄ x←0", kMaxws);
  for (auto _ : st) line.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBig));
  once(U"⎕FUNTIE ⎕FNUMS");
}

void BM_PlainPread100MB(benchmark::State& st) {
  make_big();
  std::vector<char> buf(kBig);
  int fd = open("big.TCF", O_RDONLY);
  // The buffer's pages are faulted in first, as the workspace's are.
  benchmark::DoNotOptimize(pread(fd, buf.data(), kBig, 4096));
  for (auto _ : st) benchmark::DoNotOptimize(pread(fd, buf.data(), kBig, 4096));
  close(fd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBig));
}

void BM_FReadSharedSmall(benchmark::State& st) {
  bench_dir();
  unlink("small.TCF");
  once(U"⎕FUNTIE ⎕FNUMS ⋄ 'small' ⎕FCREATE 1 ⋄ {}(⍳100) ⎕FAPPEND 1 ⋄ ⎕FUNTIE 1 ⋄ "
       U"'small' ⎕FSTIE 1");
  bench::PreparedLine line(U"x←⎕FREAD 1 1", kMaxws);
  while (st.KeepRunningBatch(64)) line.run(64);
  once(U"⎕FUNTIE ⎕FNUMS");
}

void BM_PlainPreadSmall(benchmark::State& st) {
  make_big();
  char buf[600];
  int fd = open("big.TCF", O_RDONLY);
  for (auto _ : st) benchmark::DoNotOptimize(pread(fd, buf, sizeof buf, 4096));
  close(fd);
}

// ---- copies and compaction of 1 GB ----------------------------------------------

// A 1 GB file of 1e5 components at journaling level j (unjournaled files
// have no checksums either: a plain file of records).
void make_gig(int j) {
  static bool done[2] = {};
  if (done[j]) return;
  bench_dir();
  const std::u32string n = j ? U"gig1" : U"gig0";
  const std::u32string props = j ? U"('J' 1)" : U"('J' 0)('C' 0)";
  unlink(j ? "gig1.TCF" : "gig0.TCF");
  once(U"⎕FUNTIE ⎕FNUMS ⋄ '" + n + U"' (⎕FCREATE⍠" + props +
       U") 1 ⋄ v←100000+⍳2500 ⋄ {}{v ⎕FAPPEND 1}¨⍳100000 ⋄ ⎕FUNTIE 1");
  done[j] = true;
}

void BM_FCopy1GB(benchmark::State& st) {
  make_gig(1);
  const bool raw = st.range(0);
  once(U"⎕FUNTIE ⎕FNUMS ⋄ 'gig1' (⎕FTIE⍠'Frozen' 1) 1");
  bench::PreparedLine line(raw ? U"⎕FUNTIE 'cp' (⎕FCOPY⍠'RawMode' 1) 1" : U"⎕FUNTIE 'cp' ⎕FCOPY 1", kMaxws);
  for (auto _ : st) {
    st.PauseTiming();
    unlink("cp.TCF");
    st.ResumeTiming();
    line.run(1);
  }
  const off_t size = file_bytes("gig1.TCF");
  if (file_bytes("cp.TCF") < size / 2) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size);
  once(U"⎕FUNTIE ⎕FNUMS");
  unlink("cp.TCF");
}

void BM_PlainCopy1GB(benchmark::State& st) {
  make_gig(1);
  const off_t size = file_bytes("gig1.TCF");
  int from = open("gig1.TCF", O_RDONLY);
  for (auto _ : st) {
    st.PauseTiming();
    unlink("plain_cp");
    st.ResumeTiming();
    int to = open("plain_cp", O_CREAT | O_RDWR | O_TRUNC, 0644);
    plain_copy(from, to, static_cast<uint64_t>(size), 0);
    close(to);
  }
  close(from);
  unlink("plain_cp");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size);
}

// Each run compacts a fresh copy whose first 5e4 components were dropped.
void BM_FResize1GB(benchmark::State& st) {
  const int j = static_cast<int>(st.range(0));
  make_gig(j);
  const std::string src = j ? "gig1.TCF" : "gig0.TCF";
  const off_t size = file_bytes(src.c_str());
  for (auto _ : st) {
    st.PauseTiming();
    int from = open(src.c_str(), O_RDONLY);
    int to = open("rs.TCF", O_CREAT | O_RDWR | O_TRUNC, 0644);
    plain_copy(from, to, static_cast<uint64_t>(size), 0);
    close(from);
    close(to);
    once(U"⎕FUNTIE ⎕FNUMS ⋄ 'rs' ⎕FTIE 1 ⋄ {}⎕FDROP 1 50000");
    bench::PreparedLine line(U"⎕FRESIZE 1 ⋄ ⎕FUNTIE 1", kMaxws);
    st.ResumeTiming();
    line.run(1);
  }
  if (file_bytes("rs.TCF") > size / 2 + (1 << 20)) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size / 2);
  unlink("rs.TCF");
}

// Reading and writing the live half once; with Arg 1 the copy is then
// flushed to the disk once, as a compaction's batches are.
void BM_PlainCopyHalf1GB(benchmark::State& st) {
  const bool synced = st.range(0);
  make_gig(0);
  const off_t size = file_bytes("gig0.TCF");
  int from = open("gig0.TCF", O_RDONLY);
  for (auto _ : st) {
    st.PauseTiming();
    unlink("plain_half");
    st.ResumeTiming();
    int to = open("plain_half", O_CREAT | O_RDWR | O_TRUNC, 0644);
    plain_copy(from, to, static_cast<uint64_t>(size / 2), static_cast<uint64_t>(size / 2));
    if (synced && fdatasync(to) != 0) std::abort();
    close(to);
  }
  close(from);
  unlink("plain_half");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size / 2);
}

}  // namespace

BENCHMARK(BM_FAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FAppend)->Arg(3)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FAppendRead1e5)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAppendWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Checksum256K);
BENCHMARK(BM_ChecksumPath256K)->DenseRange(0, 3);
BENCHMARK(BM_Memcpy256K);
BENCHMARK(BM_FRead100MB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPread100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FReadSharedSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPreadSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FCopy1GB)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy1GB)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FResize1GB)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyHalf1GB)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
