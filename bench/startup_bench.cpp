// Start-up: the interpreter started with )OFF as its input, with a
// workspace whose ⎕LX ends it, and as a bound program carrying that
// workspace (each a whole process: spawn, run, exit, collect), against a C
// program that does nothing. TARVOK_BENCH_PROGRAM names another build of the
// interpreter to measure (the one built with the benchmark otherwise). And the
// build identifier's checksum of the program file against a plain XOR loop
// over the same mapped bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crashio.h"
#include "platform/fileview.h"

extern char** environ;

namespace {

const char* program() {
  static const char* p = [] {
    const char* e = std::getenv("TARVOK_BENCH_PROGRAM");
    return e && *e ? e : TARVOK_PROGRAM;
  }();
  return p;
}

std::string folder() {
  static std::string f = [] {
    char t[] = "/tmp/tarvok_startup_XXXXXX";
    std::string d = mkdtemp(t);
    return d;
  }();
  return f;
}

// The largest resident set of the runs so far, in KiB (the process's
// peak: for a start and )OFF, what is resident at the prompt and a little
// of leaving).
long g_peak_kib = 0;

// Runs argv with standard input from the file (or /dev/null) and the
// output thrown away; false when it did not end with 0.
bool run(const std::vector<std::string>& argv, const std::string& input) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, v[0], &fa, nullptr, v.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  g_peak_kib = std::max(g_peak_kib, ru.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  ssize_t w = write(fd, text.data(), text.size());
  (void)w;
  close(fd);
}

// app.tws (⎕LX ⎕OFF) and the bound program app, made once.
void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string d = folder();
  write_file(d + "/off.in", ")OFF\n");
  write_file(d + "/make.in", "⎕LX←'⎕OFF'\n)SAVE " + d + "/app\n2 ⎕NQ'.' 'Bind' '" + d +
                                 "/app' 'StandaloneNativeExe'\n)OFF\n");
  run({program()}, d + "/make.in");
}

void BM_StartNothingC(benchmark::State& state) {
  for (auto _ : state)
    if (!run({EMPTY_PROGRAM}, "")) state.SkipWithError("the empty program failed");
}
BENCHMARK(BM_StartNothingC)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartEmpty(benchmark::State& state) {
  prepare();
  std::string in = folder() + "/off.in";
  g_peak_kib = 0;
  for (auto _ : state)
    if (!run({program()}, in)) state.SkipWithError("the interpreter failed");
  // Against the peer's resident set at its prompt, 6.6 MiB.
  state.counters["peak_MiB"] = static_cast<double>(g_peak_kib) / 1024;
  state.counters["x_peer_rss"] = static_cast<double>(g_peak_kib) / 1024 / 6.6;
}
BENCHMARK(BM_StartEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartWorkspace(benchmark::State& state) {
  prepare();
  std::string ws = folder() + "/app.tws";
  for (auto _ : state)
    if (!run({program(), ws}, "")) state.SkipWithError("the interpreter failed");
}
BENCHMARK(BM_StartWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartBound(benchmark::State& state) {
  prepare();
  std::string app = folder() + "/app";
  for (auto _ : state)
    if (!run({app}, "")) state.SkipWithError("the bound program failed");
}
BENCHMARK(BM_StartBound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChecksumProgram(benchmark::State& state) {
  uint32_t x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x ^= tv::platform::file_xor_checksum(program()));
  tv::platform::FileView v;
  v.open(program());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_ChecksumProgram)->Unit(benchmark::kMicrosecond);

// The baseline: the same file mapped the same way, its words XORed one at
// a time.
void BM_ChecksumPlainLoop(benchmark::State& state) {
  uint32_t x = 0;
  for (auto _ : state) {
    tv::platform::FileView v;
    v.open(program());
    const uint8_t* p = v.data();
    size_t n = v.size();
    uint32_t a = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      a ^= w;
    }
    for (size_t k = 0; i < n; ++i, ++k) a ^= static_cast<uint32_t>(p[i]) << (8 * k);
    benchmark::DoNotOptimize(x ^= a);
  }
  tv::platform::FileView v;
  v.open(program());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_ChecksumPlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
