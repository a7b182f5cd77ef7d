// Native files and mapped arrays: ⎕NREAD and ⎕NAPPEND of 100 MB (file in
// the page cache) against one plain pread or write; ⎕MAP of a 1 GB file;
// +/ over a mapped int32 array against the same array in the workspace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "files/map.h"

namespace {

using namespace tv;
// The ⎕NREAD line writes this out as 104857600, so the two must change together.
constexpr uint64_t kBytes = 100ull << 20;
constexpr uint64_t kMapBytes = 1ull << 30;

// The directory and files are made on the first call only. Benchmarks call this for its side
// effect: it changes the current directory, which the relative names such as 'data' and 'out'
// depend on.
std::string bench_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/nfilebenchXXXXXX";
    std::string d = mkdtemp(tmpl);
    if (chdir(d.c_str()) != 0) std::abort();
    std::vector<char> buf(kBytes);
    // filled() uses the same formula, so the mapped file and the workspace array hold the same
    // bytes and the two sums add the same numbers. Byte 1, for example, is 158 in both.
    for (uint64_t i = 0; i < kBytes; ++i) buf[i] = static_cast<char>(i * 2654435761u >> 24);
    int fd = open("data", O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (write(fd, buf.data(), kBytes) != static_cast<ssize_t>(kBytes)) std::abort();
    close(fd);
    fd = open("big", O_CREAT | O_RDWR | O_TRUNC, 0644);
    // Extends the empty file to 1 GB without writing any data; the unwritten part reads as zeros.
    if (ftruncate(fd, kMapBytes) != 0) std::abort();
    close(fd);
    return d;
  }();
  return dir;
}

Ref chars(const std::u32string& s) {
  Ref t = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) pocket_data_as<char32_t>(t)[i] = s[i];
  return t;
}

Ref ints(std::initializer_list<int32_t> v) {
  Ref t = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  uint32_t i = 0;
  for (int32_t x : v) pocket_data_as<int32_t>(t)[i++] = x;
  return t;
}

// Calls a system function's handler on the given arguments (left 0 for
// none) and hands out its result.
Ref call(int (*fn)(), Ref left, Ref right) {
  // The handler takes no C++ arguments: it finds them in the left and right slots and leaves its
  // result in the result slot.
  slot_set(sys_slot(SLOT_LEFT), left);
  slot_set(sys_slot(SLOT_RIGHT), right);
  fn();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  // The slot is zeroed, not released, so the result's reference passes to the caller.
  slot_pocket(sys_slot(SLOT_RESULT)) = 0;
  return r;
}

void once(const std::u32string& text) {
  bench::PreparedLine line(text, 2ull << 30);
  line.run(1);
}

Ref filled(uint32_t type, uint64_t bytes) {
  // For int32, 100 MB is 26,214,400 elements; other types are counted at one byte each.
  uint32_t n = static_cast<uint32_t>(bytes / (type == ET_INT32 ? 4 : 1));
  Ref p = pocket_alloc(type, 1, n);
  uint8_t* d = pocket_data_as<uint8_t>(p);
  for (uint64_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return p;
}

void BM_NRead100MB(benchmark::State& st) {
  bench_dir();
  // Untying everything first frees ¯1, since the library may call this function several times
  // while it settles the number of iterations.
  once(U"⎕NUNTIE ⎕NNUMS ⋄ 'data' ⎕NTIE ¯1");
  // Type 83 reads 8-bit integers, and the final 0 is the file offset, so each pass reads from the
  // start.
  bench::PreparedLine line(U"x←⎕NREAD ¯1 83 104857600 0", 2ull << 30);
  for (auto _ : st) line.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

void BM_PlainPread100MB(benchmark::State& st) {
  bench_dir();
  std::vector<char> buf(kBytes);
  int fd = open("data", O_RDONLY);
  for (auto _ : st) benchmark::DoNotOptimize(pread(fd, buf.data(), kBytes, 0));
  close(fd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

void BM_NAppend100MB(benchmark::State& st) {
  bench_dir();
  once(U"⎕NUNTIE ⎕NNUMS ⋄ 'out' ⎕NCREATE ¯2");
  // Cutting the file to nothing before each append keeps the passes equal and is why the final
  // size must be exactly kBytes.
  bench::PreparedLine line(U"0 ⎕NRESIZE ¯2 ⋄ D ⎕NAPPEND ¯2", 2ull << 30);
  bench::set_var(u"D", filled(ET_INT8, kBytes));
  for (auto _ : st) line.run(1);
  struct stat sb;
  if (stat("out", &sb) != 0 || static_cast<uint64_t>(sb.st_size) != kBytes) {
    std::fprintf(stderr, "out holds %lld bytes\n", static_cast<long long>(sb.st_size));
    std::abort();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

void BM_PlainWrite100MB(benchmark::State& st) {
  bench_dir();
  std::vector<char> buf(kBytes, 7);
  int fd = open("plain", O_CREAT | O_RDWR | O_TRUNC, 0644);
  for (auto _ : st) {
    if (ftruncate(fd, 0) != 0) std::abort();
    benchmark::DoNotOptimize(write(fd, buf.data(), kBytes));
    // ftruncate does not move the file position. Without this, the next write would start at 100
    // MB and leave a hole before it.
    lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

void BM_Map1GB(benchmark::State& st) {
  bench_dir();
  // Assigning 0 to m drops the mapping, so each pass maps the file afresh.
  bench::PreparedLine line(U"m←323 ¯1 ⎕MAP 'big' ⋄ m←0", 2ull << 30);
  for (auto _ : st) line.run(1);
}

void BM_SumMapped(benchmark::State& st) {
  bench_dir();
  bench::PreparedLine line(U"s←+/m", 2ull << 30);
  // The mapping is made once, before timing, so the loop measures the sum alone. As int32, 'data'
  // gives 26,214,400 elements.
  bench::set_var(u"m", call(quadmap, ints({323, -1}), chars(U"data")));
  for (auto _ : st) line.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

void BM_SumWorkspace(benchmark::State& st) {
  bench_dir();
  bench::PreparedLine line(U"s←+/w", 2ull << 30);
  // Set after the line is prepared, because preparing a line clears the workspace.
  bench::set_var(u"w", filled(ET_INT32, kBytes));
  for (auto _ : st) line.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_NRead100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPread100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NAppend100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map1GB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumMapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumWorkspace)->Unit(benchmark::kMillisecond);
