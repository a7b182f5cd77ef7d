// ⎕R and ⎕S on 10 MB of text, each beside what it is measured against: a
// std::string_view::find loop for the literal search, the library's matcher
// called in a loop on the same UTF-8 for the general one; and the
// compression I-beams beside the libraries called directly.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <pcre.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "text/serial.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace {

using namespace tv;

constexpr size_t kText = 10u << 20;

// Words and digits in lines of about 60 characters; "needle" now and then.
const std::string& text() {
  // Built on the first call and then shared, so the APL lines and the plain loops search the same
  // bytes. The fixed seed gives the same text in each run of the program.
  static std::string t = [] {
    std::mt19937 rng(7);
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "42", "1999", "x", "needle"};
    std::string s;
    s.reserve(kText + 64);
    size_t line = 0;
    while (s.size() < kText) {
      const char* w = words[rng() % 8];
      // Of the words only "needle" starts with n. It is drawn one time in 8 and then kept one time
      // in 16, so about one word in 128 is a hit; the rest of those draws become "haystack".
      if (w[0] == 'n' && rng() % 16) w = "haystack";
      s += w;
      // Counts the word and its separator. A line ends once the count passes 60, and the longest
      // word is 8 characters, so a line with its newline takes 61 to 69.
      line += std::char_traits<char>::length(w) + 1;
      if (line > 60) {
        s += '\n';
        line = 0;
      } else {
        s += ' ';
      }
    }
    // The loop can overshoot by up to 8 bytes, which the 64 spare bytes reserved above absorb.
    // Cutting back to kText makes the byte counts given to SetBytesProcessed exact, though it may
    // split the last word.
    s.resize(kText);
    return s;
  }();
  return t;
}

// The text is pure ASCII, so its UTF-8 bytes are also its one-byte characters and can be copied as
// they are. Each call makes a new pocket.
Ref text_value() {
  const std::string& t = text();
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(t.size()));
  std::memcpy(pocket_data_as<char>(p), t.data(), t.size());
  return p;
}

void run_line(benchmark::State& st, const char32_t* line) {
  bench::PreparedLine l(line, 1ull << 30);
  // This must follow the PreparedLine, whose making clears the workspace: a T set earlier would be
  // lost.
  bench::set_var(u"T", text_value());
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kText));
}

void BM_LiteralSearch(benchmark::State& st) { run_line(st, U"Z←'needle' ⎕S 0 ⍠'Mode' 'D'⊢T"); }
void BM_LiteralSearchLines(benchmark::State& st) { run_line(st, U"Z←'needle' ⎕S 0⊢T"); }
void BM_LiteralReplace(benchmark::State& st) { run_line(st, U"Z←'needle' ⎕R 'pin' ⍠'Mode' 'D'⊢T"); }
void BM_FindLoop(benchmark::State& st) {
  const std::string& t = text();
  std::string_view v(t);
  for (auto _ : st) {
    // The vector starts empty in each pass, so its growth is timed, as the making of Z is for the
    // APL lines.
    std::vector<int32_t> at;
    // Going on from p + 6, the length of "needle", finds hits that do not overlap.
    for (size_t p = v.find("needle"); p != std::string_view::npos; p = v.find("needle", p + 6))
      at.push_back(static_cast<int32_t>(p));
    benchmark::DoNotOptimize(at.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kText));
}
BENCHMARK(BM_LiteralSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralSearchLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralReplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLoop)->Unit(benchmark::kMillisecond);

void BM_DigitsDocument(benchmark::State& st) { run_line(st, U"Z←'[0-9]+' ⎕S 0 ⍠'Mode' 'D'⊢T"); }
void BM_DigitsLines(benchmark::State& st) { run_line(st, U"Z←'[0-9]+' ⎕S 0⊢T"); }
void BM_PcreLoop(benchmark::State& st) {
  const std::string& t = text();
  const char* err;
  int eo;
  // Compiling and the JIT study happen once, before the loop, so only matching is timed.
  pcre* re = pcre_compile("[0-9]+", PCRE_UTF8, &err, &eo, nullptr);
  pcre_extra* ex = pcre_study(re, PCRE_STUDY_JIT_COMPILE, &err);
  for (auto _ : st) {
    std::vector<int32_t> at;
    int ov[30];
    int from = 0;
    // A result above 0 is a match, with its start in ov[0] and its end in ov[1]; no match is
    // negative and ends the loop. PCRE_NO_UTF8_CHECK matters because the library would otherwise
    // validate the subject again on each call. It requires valid UTF-8, which ASCII is.
    while (pcre_exec(re, ex, t.data(), static_cast<int>(t.size()), from, PCRE_NO_UTF8_CHECK, ov, 30) > 0) {
      at.push_back(ov[0]);
      // The next search starts where the match ended: "42" found at 6 gives ov 6 and 8, so from
      // becomes 8. An empty match would leave from unchanged and loop for ever, hence the step of
      // 1; "[0-9]+" cannot match empty, but another pattern could.
      from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    benchmark::DoNotOptimize(at.data());
  }
  pcre_free_study(ex);
  pcre_free(re);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kText));
}
BENCHMARK(BM_DigitsDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigitsLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcreLoop)->Unit(benchmark::kMillisecond);

// 1e5 short applications of one pattern: the compiled pattern is reused.
void BM_ManyCalls(benchmark::State& st) {
  bench::PreparedLine l(U"Z←'a[0-9]' ⎕S 0⊢'xa1ya2'", 1ull << 28);
  // One pass is 100000 runs, so the reported time is for all of them together. Each finds "a1" at
  // offset 1 and "a2" at offset 4.
  for (auto _ : st) l.run(100000);
}
BENCHMARK(BM_ManyCalls)->Unit(benchmark::kMillisecond);

// Compression of 100 MB of int8, through 2 and 1 219⌶ and the libraries.
constexpr size_t kBytes = 100u << 20;
Ref bytes_value() {
  std::mt19937 rng(3);
  Ref p = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(kBytes));
  auto* d = pocket_data_as<uint8_t>(p);
  // The remainder is 0 to 8, so the string's closing null is not drawn. The direct benchmarks use
  // the same seed and letters, so both sides compress the same bytes; change them together.
  for (size_t i = 0; i < kBytes; ++i) d[i] = static_cast<uint8_t>("abcabcxyz"[rng() % 9]);
  return p;
}
void BM_Lz4Ibeam(benchmark::State& st) {
  bench::PreparedLine l(U"Z←1(219⌶)B", 1ull << 31);
  bench::set_var(u"B", bytes_value());
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kBytes));
}
void BM_Lz4Direct(benchmark::State& st) {
  // LZ4_compressBound gives the worst-case size, so the output cannot run out of room. The buffer
  // is made once and reused by each pass.
  std::vector<char> in(kBytes), out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(kBytes))));
  std::mt19937 rng(3);
  for (auto& c : in) c = "abcabcxyz"[rng() % 9];
  for (auto _ : st)
    benchmark::DoNotOptimize(LZ4_compress_default(in.data(), out.data(), static_cast<int>(kBytes), static_cast<int>(out.size())));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kBytes));
}
void BM_ZlibIbeam(benchmark::State& st) {
  bench::PreparedLine l(U"Z←2(219⌶)B", 1ull << 31);
  bench::set_var(u"B", bytes_value());
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kBytes));
}
void BM_ZlibDirect(benchmark::State& st) {
  std::vector<Bytef> in(kBytes), out(compressBound(kBytes));
  std::mt19937 rng(3);
  for (auto& c : in) c = static_cast<Bytef>("abcabcxyz"[rng() % 9]);
  for (auto _ : st) {
    // compress2 reads n as the room in out and overwrites it with the compressed length, so it has
    // to be set again before each call.
    uLongf n = out.size();
    benchmark::DoNotOptimize(compress2(out.data(), &n, in.data(), kBytes, Z_DEFAULT_COMPRESSION));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_Lz4Ibeam)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Lz4Direct)->Unit(benchmark::kMillisecond)->MinTime(3);
// A single pass is run for each zlib benchmark, so its figure is one measurement, not an average
// as with the LZ4 pair.
BENCHMARK(BM_ZlibIbeam)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZlibDirect)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1 220⌶ of a 1e7 int32 vector.
void BM_Serialise(benchmark::State& st) {
  bench::PreparedLine l(U"Z←1(220⌶)V", 1ull << 30);
  Ref p = pocket_alloc(ET_INT32, 1, 10000000);
  for (uint32_t i = 0; i < 10000000; ++i) pocket_data_as<int32_t>(p)[i] = static_cast<int32_t>(i * 2654435761u);
  bench::set_var(u"V", p);
  for (auto _ : st) l.run(1);
  // 10000000 items of 4 bytes: the rate is in bytes of the vector, not of the stream.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 40000000);
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);

// 0 220⌶ of the stream of a 1e7 int32 vector (made here as 1 220⌶ makes it).
void BM_Deserialise(benchmark::State& st) {
  bench::PreparedLine l(U"Z←0(220⌶)S", 1ull << 30);
  Ref p = pocket_alloc(ET_INT32, 1, 10000000);
  for (uint32_t i = 0; i < 10000000; ++i) pocket_data_as<int32_t>(p)[i] = static_cast<int32_t>(i * 2654435761u);
  uint64_t n = partner_simple_words(p);
  // The root holds p while the stream's pocket is allocated, and the vector is fetched again
  // through keep.get(0) for the writing.
  LocalRoots keep(1);
  keep.set(0, p);
  // Two header bytes come before n words of 4 bytes each, so the words start at b + 2.
  Ref s = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(2 + 4 * n));
  uint8_t* b = at<uint8_t>(pocket_data(s));
  b[0] = 223;
  b[1] = ARCH_BYTE_SELF;
  partner_write_simple(keep.get(0), b + 2);
  bench::set_var(u"S", s);
  for (auto _ : st) l.run(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 40000000);
}
BENCHMARK(BM_Deserialise)->Unit(benchmark::kMillisecond);

// 0 220⌶ of the stream of 1e6 three-item int32 vectors (the stream's own
// reader, persist_bench's BM_SerialRead, is the yardstick).
void BM_DeserialiseNested(benchmark::State& st) {
  constexpr uint32_t kItems = 1000000;
  bench::PreparedLine l(U"Z←0(220⌶)S", 1ull << 30);
  LocalRoots keep(1);
  // The outer array is held by the root during the million allocations that follow, and its data
  // address is taken anew after each one.
  keep.set(0, pocket_alloc(ET_NESTED, 1, kItems));
  for (uint32_t i = 0; i < kItems; ++i) {
    Ref item = pocket_alloc(ET_INT32, 1, 3);
    for (int32_t k = 0; k < 3; ++k) pocket_data_as<int32_t>(item)[k] = static_cast<int32_t>(i) + k;
    // The outer array takes over the item, so the loop does not release it. Item 5 holds 5 6 7.
    pocket_data_as<uint32_t>(keep.get(0))[i] = item;
  }
  std::vector<uint32_t> words;
  partner_write_value(keep.get(0), words);
  // The stream is now in words, outside the workspace, so the nested array is let go before the
  // stream's pocket is allocated.
  keep.set(0, 0);
  Ref s = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(2 + 4 * words.size()));
  uint8_t* b = at<uint8_t>(pocket_data(s));
  b[0] = 223;
  b[1] = ARCH_BYTE_SELF;
  std::memcpy(b + 2, words.data(), 4 * words.size());
  bench::set_var(u"S", s);
  for (auto _ : st) l.run(1);
  st.SetItemsProcessed(st.iterations() * kItems);
}
BENCHMARK(BM_DeserialiseNested)->Unit(benchmark::kMillisecond);

// Yardstick: the same 40 MB copied with memcpy into a kept buffer.
void BM_Copy40MB(benchmark::State& st) {
  // Filling both buffers touches their memory before the loop, so the first pass does not pay for
  // bringing pages in.
  std::vector<uint8_t> from(40000000, 1), to(40000000, 2);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 40000000);
}
BENCHMARK(BM_Copy40MB)->Unit(benchmark::kMillisecond);

}  // namespace
