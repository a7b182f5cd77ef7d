// Start-up: the interpreter started with )OFF as its input, with a
// workspace whose ⎕LX ends it, and as a bound program carrying that
// workspace (each a whole process: spawn, run, exit, collect), against a C
// program that does nothing; and the interpreter's resident set at its
// prompt, read from its own status. TARVOK_BENCH_PROGRAM names another build of the
// interpreter to measure (the one built with the benchmark otherwise). And the
// build identifier's checksum of the program file against a plain XOR loop
// over the same mapped bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
  while (waitpid(pid, &status, 0) < 0) {
  }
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
  for (auto _ : state)
    if (!run({program()}, in)) state.SkipWithError("the interpreter failed");
}
BENCHMARK(BM_StartEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

// A field of /proc/<pid>/status in KiB, or -1.
long status_kib(pid_t pid, const char* field) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  const char* f = std::strstr(buf, field);
  return f ? std::atol(f + std::strlen(field)) : -1;
}

// Reads the child's output until it holds `want`, at most five seconds.
bool await_output(int fd, const std::string& want) {
  std::string got;
  const long deadline_ms = 5000;
  for (long waited = 0; got.find(want) == std::string::npos;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0) return false;
    if (r == 0) {
      if ((waited += 100) >= deadline_ms) return false;
      continue;
    }
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The resident set at the prompt: the interpreter started on pipes, asked
// for a line whose answer shows it has read and run it, and read from its
// /proc status while it waits for the next (VmRSS, and VmHWM its peak so
// far), then ended with )OFF. (The rusage of a spawned child is no measure
// here: the child begins as the spawning process and keeps its peak, which
// for this benchmark program is larger than the interpreter's.) Against the
// peer's resident set at its prompt, 6.6 MiB.
void BM_ResidentAtPrompt(benchmark::State& state) {
  std::vector<double> rss, hwm;
  for (auto _ : state) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      state.SkipWithError("no pipes");
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(program()), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      state.SkipWithError("the interpreter did not start");
      return;
    }
    const std::string ask = "'at the prompt'\n";
    bool ok = write(in[1], ask.data(), ask.size()) == static_cast<ssize_t>(ask.size()) &&
              await_output(out[0], "at the prompt\n");
    if (ok) {
      rss.push_back(static_cast<double>(status_kib(pid, "VmRSS:")) / 1024);
      hwm.push_back(static_cast<double>(status_kib(pid, "VmHWM:")) / 1024);
    }
    const std::string off = ")OFF\n";
    ok = write(in[1], off.data(), off.size()) == static_cast<ssize_t>(off.size()) && ok;
    close(in[1]);
    char sink[512];
    while (read(out[0], sink, sizeof sink) > 0) {
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!ok) {
      state.SkipWithError("no answer at the prompt within five seconds");
      return;
    }
  }
  std::sort(rss.begin(), rss.end());
  std::sort(hwm.begin(), hwm.end());
  state.counters["rss_MiB"] = rss[rss.size() / 2];
  state.counters["hwm_MiB"] = hwm[hwm.size() / 2];
  state.counters["x_peer_rss"] = rss[rss.size() / 2] / 6.6;
}
BENCHMARK(BM_ResidentAtPrompt)->Unit(benchmark::kMillisecond)->UseRealTime();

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
