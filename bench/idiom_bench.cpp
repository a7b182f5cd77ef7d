// Idioms: each phrase run fused, with idioms off (the primitives one by
// one), and as a C++ loop on the same data.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "fndef/idiom.h"
#include "sort/grade.h"
#include "ws/roots.h"

namespace tv {
namespace {

// A spread of 0 gives the full 32-bit range, negatives included; otherwise the values run from
// 100000 to 100000+spread-1, so a spread of 50 gives 100000 to 100049. The fixed seed makes the
// fused, unfused and direct runs work on identical data.
Ref random_ints(uint32_t n, uint32_t spread) {
  std::mt19937 rng(42);
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(spread ? rng() % spread + 100000 : rng());
  return p;
}

Ref random_floats(uint32_t n, double range) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-range, range);
  Ref p = pocket_alloc(ET_FLOAT64, 1, n);
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<double>(p)[i] = dist(rng);
  return p;
}

// A mask of n bits, each 1 with the given chance in 1000.
Ref random_mask(uint32_t n, uint32_t per_mille) {
  std::mt19937 rng(7);
  Ref p = pocket_alloc(ET_BOOLEAN, 1, n);
  uint8_t* d = pocket_data_as<uint8_t>(p);
  // The loop only sets bits, so the bytes must be zero first. The byte count rounds up: 10 bits
  // need 2 bytes.
  std::memset(d, 0, (n + 7) / 8);
  // Element i is bit i&7 of byte i>>3, counted from the most significant end: element 10 is mask
  // 0x20 of byte 1. BM_WhereCpp relies on this order.
  for (uint32_t i = 0; i < n; ++i)
    if (rng() % 1000 < per_mille) d[i >> 3] |= 0x80 >> (i & 7);
  return p;
}

// Rows of 80 characters with up to 80 leading blanks.
Ref blank_rows(uint32_t rows) {
  std::mt19937 rng(9);
  const uint32_t shape[2] = {rows, 80};
  Ref p = pocket_alloc(ET_WCHAR8, 2, rows * 80);
  // The allocation is told only the rank and the element count, so the two axis lengths have to be
  // stored separately.
  W(p, 3) = shape[0];
  W(p, 4) = shape[1];
  uint8_t* d = pocket_data_as<uint8_t>(p);
  for (uint32_t r = 0; r < rows; ++r) {
    // The remainder runs from 0 to 80, so a row can be wholly blank. What follows the blanks is
    // always a letter, so the row's count of leading blanks is exactly lead.
    const uint32_t lead = rng() % 81;
    for (uint32_t c = 0; c < 80; ++c) d[r * 80 + c] = c < lead ? ' ' : 'a' + (c % 26);
  }
  return p;
}

// The outer vector stays in a root while the inner ones are allocated, and its data pointer is
// fetched anew after each allocation instead of being kept across it.
Ref char_vectors(uint32_t n, uint32_t len) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    Ref v = pocket_alloc(ET_WCHAR8, 1, len);
    std::memset(pocket_data_as<uint8_t>(v), 'a' + i % 26, len);
    pocket_data_as<uint32_t>(r.get(0))[i] = v;
  }
  return r.take(0);
}

// Runs `text` on V (made by make) fused (arg 1) or with idioms off (arg 0).
template <typename Make>
void run_phrase(benchmark::State& st, const std::u32string& text, Make make, uint64_t items, int runs = 1) {
  // The flag is global, so it is set before the line is prepared and put back to true after the
  // loop; otherwise later benchmarks would run with idioms off.
  g_idioms = st.range(0) != 0;
  bench::PreparedLine line(text, 1ull << 30);
  // The value comes after the prepared line because preparing the line is what creates the name V.
  bench::set_var(u"V", make());
  for (auto _ : st) line.run(runs);
  g_idioms = true;
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * items * runs));
}

void BM_LastItem(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(1));
  // One by one, the whole of V is reversed to take a single item, so the two lengths show whether
  // the cost grows with n. A run is very short, hence 1000 of them per iteration, counted as 1000
  // items.
  run_phrase(st, U"Z←⊃⌽V", [n] { return random_ints(n, 0); }, 1, 1000);
}
BENCHMARK(BM_LastItem)->ArgsProduct({{1, 0}, {1000, 1000000}});

void BM_IsEmpty(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(1));
  // The shape of a vector is its one length, 1000 or 1000000 here, so Z is 0 whichever way the
  // phrase runs.
  run_phrase(st, U"Z←0∊⍴V", [n] { return random_ints(n, 0); }, 1, 1000);
}
BENCHMARK(BM_IsEmpty)->ArgsProduct({{1, 0}, {1000, 1000000}});

void BM_Rank(benchmark::State& st) {
  const uint32_t n = static_cast<uint32_t>(st.range(1));
  run_phrase(st, U"Z←≢⍴V", [n] { return random_ints(n, 0); }, 1, 1000);
}
BENCHMARK(BM_Rank)->ArgsProduct({{1, 0}, {1000, 1000000}});

void BM_SortIdiom(benchmark::State& st) {
  run_phrase(st, U"Z←{⍵[⍋⍵]}V", [] { return random_ints(1000000, 0); }, 1000000);
}
BENCHMARK(BM_SortIdiom)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// sort_values called directly on the same data.
void BM_SortValuesDirect(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  LocalRoots r(1);
  r.set(0, random_ints(1000000, 0));
  for (auto _ : st) {
    // The argument slot is released after each call, so each iteration takes a reference of its
    // own; without it the release would give up the one the root relies on.
    pocket_ref(r.get(0));
    slot_set(sys_slot(SLOT_RIGHT), r.get(0));
    sort_values(1);
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  st.SetItemsProcessed(st.iterations() * 1000000);
}
BENCHMARK(BM_SortValuesDirect)->Unit(benchmark::kMillisecond);

void BM_LeadingBlanks(benchmark::State& st) {
  // The scan keeps the 1s up to the first nonblank and the sum counts them: a row with 3 leading
  // blanks gives 1 1 1 0 0 … and so 3. The items counted are rows, not characters.
  run_phrase(st, U"Z←+/∧\\' '=V", [] { return blank_rows(100000); }, 100000);
}
BENCHMARK(BM_LeadingBlanks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_LeadingBlanksCpp(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  LocalRoots r(1);
  r.set(0, blank_rows(100000));
  std::vector<int32_t> out(100000);
  for (auto _ : st) {
    const uint8_t* d = pocket_data_as<uint8_t>(r.get(0));
    for (uint32_t i = 0; i < 100000; ++i) {
      // The bound is tested before the character, so a wholly blank row stops at 80 without
      // reading into the next row.
      uint32_t k = 0;
      while (k < 80 && d[i * 80 + k] == ' ') ++k;
      out[i] = static_cast<int32_t>(k);
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * 100000);
}
BENCHMARK(BM_LeadingBlanksCpp)->Unit(benchmark::kMillisecond);

void BM_Where(benchmark::State& st) {
  const uint32_t density = static_cast<uint32_t>(st.range(1));
  g_idioms = st.range(0) != 0;
  bench::PreparedLine line(U"Z←V/⍳10000000", 1ull << 30);
  // The mask must have exactly as many bits as the ⍳ in the line has numbers. Densities of 500 and
  // 10 per mille leave about 5000000 and 100000 indices.
  bench::set_var(u"V", random_mask(10000000, density));
  for (auto _ : st) line.run(1);
  g_idioms = true;
  st.SetItemsProcessed(st.iterations() * 10000000);
}
BENCHMARK(BM_Where)->ArgsProduct({{1, 0}, {500, 10}})->Unit(benchmark::kMillisecond);

// 64-bit words to int32 indices.
void BM_WhereCpp(benchmark::State& st) {
  bench::workspace_once(1ull << 30);
  LocalRoots r(1);
  r.set(0, random_mask(10000000, static_cast<uint32_t>(st.range(0))));
  std::vector<int32_t> out(10000000);
  for (auto _ : st) {
    const uint8_t* d = pocket_data_as<uint8_t>(r.get(0));
    uint32_t k = 0;
    // 10000000 is 64 times 156250, so whole words cover the mask and no tail loop is needed.
    for (uint32_t w = 0; w < 10000000 / 64; ++w) {
      uint64_t x;
      std::memcpy(&x, d + 8 * w, 8);
      // On a little-endian machine the swap brings element 0 of the word to the top bit, so
      // counting leading zeros gives the element's offset. Element 10 of word 0 gives lead 10 and
      // the 1-based index 11.
      x = __builtin_bswap64(x);
      while (x) {
        const int lead = std::countl_zero(x);
        out[k++] = static_cast<int32_t>(64 * w + lead + 1);
        x &= ~(uint64_t{1} << (63 - lead));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * 10000000);
}
BENCHMARK(BM_WhereCpp)->Arg(500)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_JoinReduce(benchmark::State& st) {
  run_phrase(st, U"Z←,/V", [] { return char_vectors(10000, 100); }, 10000);
}
BENCHMARK(BM_JoinReduce)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same join in C++: 1e4 vectors of 100 bytes copied end to end.
void BM_JoinReduceCpp(benchmark::State& st) {
  std::vector<std::vector<uint8_t>> parts(10000);
  for (uint32_t i = 0; i < parts.size(); ++i) parts[i].assign(100, static_cast<uint8_t>('a' + i % 26));
  for (auto _ : st) {
    // The result is allocated and zero-filled inside the timed loop, so the time covers more than
    // the copying.
    std::vector<uint8_t> out(parts.size() * 100);
    size_t at = 0;
    for (const auto& v : parts) {
      std::memcpy(out.data() + at, v.data(), v.size());
      at += v.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * 10000));
}
BENCHMARK(BM_JoinReduceCpp)->Unit(benchmark::kMillisecond);

// Appending in a loop: x,←i n times against the same loop assigning x←i
// (arg 1 appends, arg 0 assigns), at n = 1e6 and 2e6: appends are
// amortised constant time.
void BM_AppendLoop(benchmark::State& st) {
  const bool append = st.range(0) != 0;
  // The length must agree with range(1) times 1000000, which the item count below uses.
  const std::u32string n = st.range(1) == 1 ? U"1000000" : U"2000000";
  // Each run fixes F again and then calls it, a small cost beside a million or more loop steps. x
  // is local, so each call starts again from an empty vector.
  bench::PreparedLine line(U"⎕FX'Z←F n;x;i' 'x←⍬' ':For i :In ⍳n' '" + std::u32string(append ? U"x,←i" : U"x←i") +
                               U"' ':EndFor' 'Z←≢x'⋄Z←F " + n,
                           1ull << 30);
  for (auto _ : st) line.run(1);
  if (bench::z_value() < 0) st.SkipWithError("the line failed");
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * st.range(1) * 1000000));
}
BENCHMARK(BM_AppendLoop)->ArgsProduct({{1, 0}, {1, 2}})->Unit(benchmark::kMillisecond);

void BM_RoundHalfUp(benchmark::State& st) {
  run_phrase(st, U"Z←⌊0.5+V", [] { return random_floats(1000000, 1e6); }, 1000000);
}
BENCHMARK(BM_RoundHalfUp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PowerOfPiTimes(benchmark::State& st) {
  // With V between -10 and 10 the largest result is about e to the 31.4, or 4.4e13, far from
  // overflowing a double.
  run_phrase(st, U"Z←*○V", [] { return random_floats(100000, 10); }, 100000);
}
BENCHMARK(BM_PowerOfPiTimes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
