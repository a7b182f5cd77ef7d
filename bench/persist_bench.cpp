// Workspace images and the serialised form: )SAVE and )LOAD of a workspace
// of a million mixed pockets (about 256 MB, file in the page cache), the
// image taken in memory alone (so the write and the fsync show apart), and
// a nested vector of a million short vectors serialised and read back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "text/serial.h"
#include "persist/wsfile.h"
#include "platform/files.h"
#include "ws/roots.h"

namespace {

using namespace tv;

// The folder of the run's files, removed with them when the run ends.
std::string& bench_dir() {
  static std::string d;
  return d;
}

void bench_dir_remove() {
  const std::string& d = bench_dir();
  for (const char* f : {"/big.tws", "/big.tws.plain"}) ::unlink((d + f).c_str());
  ::rmdir(d.c_str());
}

const std::u16string& image_path() {
  static const std::u16string path = [] {
    char tmpl[] = "/tmp/persistbenchXXXXXX";
    bench_dir() = mkdtemp(tmpl);
    std::atexit(bench_dir_remove);
    std::string p = bench_dir() + "/big.tws";
    return std::u16string(p.begin(), p.end());
  }();
  return path;
}

// A million pockets: integer, float and character vectors of 60 to 400
// bytes, and the nested vectors that hold them.
void big_workspace() {
  bench::PreparedLine line(U"W←{(⍵+⍳100)(⍵+0.5×⍳20)(60⍴⎕A)}¨⍳333333", 2ull << 30);
  line.run(1);
}

uint64_t file_bytes() {
  std::string p(image_path().begin(), image_path().end());
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  uint64_t n = static_cast<uint64_t>(std::ftell(f));
  std::fclose(f);
  return n;
}

// The time shown is the save without its two flushes (the file's and the
// folder's), which are counted apart as fsync_ms a save. The CPU time is the
// process's: the save writes from a second thread.
void BM_Save(benchmark::State& st) {
  big_workspace();
  if (ws_save(image_path()) != 0) std::abort();
  int64_t synced = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t f0 = platform::g_os_fsync_ns;
    if (ws_save(image_path()) != 0) std::abort();
    int64_t sync = platform::g_os_fsync_ns - f0;
    synced += sync;
    std::chrono::duration<double> all = std::chrono::steady_clock::now() - t0;
    st.SetIterationTime(all.count() - 1e-9 * static_cast<double>(sync));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * file_bytes()));
  st.counters["fsync_ms"] = 1e-6 * static_cast<double>(synced) / static_cast<double>(st.iterations());
}

void BM_ImageInMemory(benchmark::State& st) {
  big_workspace();
  uint64_t n = 0;
  for (auto _ : st) n = ws_image_bytes(WS_KIND_WORKSPACE).size();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// Yardsticks: the same bytes written into the page cache as a save writes
// them (a new file, pieces of 1 MB), and the fsync that follows such a
// write timed alone. Removing the file the last run wrote is not timed (a
// save lets the file it replaces go on a thread of its own).
std::string plain_path() {
  std::string p(image_path().begin(), image_path().end());
  return p + ".plain";
}

void plain_write(const std::vector<uint8_t>& bytes, bool sync, benchmark::State* st) {
  std::string p = plain_path();
  ::unlink(p.c_str());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) std::abort();
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min<size_t>(bytes.size() - at, 1u << 20);
    if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
    at += n;
  }
  if (sync) {
    st->ResumeTiming();
    ::fsync(fd);
    st->PauseTiming();
  }
  ::close(fd);
}

void BM_PlainWrite(benchmark::State& st) {
  big_workspace();
  std::vector<uint8_t> bytes = ws_image_bytes(WS_KIND_WORKSPACE);
  for (auto _ : st) {
    st.PauseTiming();
    ::unlink(plain_path().c_str());
    st.ResumeTiming();
    plain_write(bytes, false, nullptr);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
}

void BM_FsyncAlone(benchmark::State& st) {
  big_workspace();
  std::vector<uint8_t> bytes = ws_image_bytes(WS_KIND_WORKSPACE);
  for (auto _ : st) {
    st.PauseTiming();
    plain_write(bytes, true, &st);
    st.ResumeTiming();
  }
}

void BM_Load(benchmark::State& st) {
  big_workspace();
  if (ws_save(image_path()) != 0) std::abort();
  int64_t mtime = 0;
  // One load first: the area an image is read into is kept between loads,
  // and the first load pays for its fresh pages.
  if (ws_load(image_path(), &mtime) != 0) std::abort();
  for (auto _ : st)
    if (ws_load(image_path(), &mtime) != 0) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * file_bytes()));
}

constexpr int64_t kRecords = 1000000;

void BM_SerialWrite(benchmark::State& st) {
  bench::PreparedLine line(U"V←{⍵,⍵+1 2}¨⍳1000000", 2ull << 30);
  line.run(1);
  Ref node = symtab_find_text(u"V", 1);
  // The stream's buffer is kept between iterations, as a caller keeps its
  // buffers: the first write pays for its fresh pages, before the timing.
  std::vector<uint32_t> out;
  partner_write_value(W(node, 5), out);
  for (auto _ : st) {
    out.clear();
    partner_write_value(W(node, 5), out);
  }
  st.SetItemsProcessed(st.iterations() * kRecords);
}

// Yardstick: the stream's bytes copied with memcpy into a kept buffer.
void BM_SerialCopy(benchmark::State& st) {
  bench::PreparedLine line(U"V←{⍵,⍵+1 2}¨⍳1000000", 2ull << 30);
  line.run(1);
  std::vector<uint32_t> words;
  partner_write_value(W(symtab_find_text(u"V", 1), 5), words);
  std::vector<uint32_t> copy(words.size());
  for (auto _ : st) {
    std::memcpy(copy.data(), words.data(), 4 * words.size());
    benchmark::DoNotOptimize(copy.data());
  }
  st.SetItemsProcessed(st.iterations() * kRecords);
  st.counters["bytes"] = static_cast<double>(4 * words.size());
}

void BM_SerialRead(benchmark::State& st) {
  bench::PreparedLine line(U"V←{⍵,⍵+1 2}¨⍳1000000", 2ull << 30);
  line.run(1);
  std::vector<uint32_t> words;
  partner_write_value(W(symtab_find_text(u"V", 1), 5), words);
  {
    LocalRoots r(1);
    size_t pos = 0;
    partner_read(r.slot(0), words.data(), words.size(), &pos, true);
  }
  for (auto _ : st) {
    LocalRoots r(1);
    size_t pos = 0;
    partner_read(r.slot(0), words.data(), words.size(), &pos, true);
  }
  st.SetItemsProcessed(st.iterations() * kRecords);
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ImageInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FsyncAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SerialCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SerialWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SerialRead)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
