// ⍕, ⎕FMT and ⎕VFI on large values, and the plain loops they are held to.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "format/display.h"
#include "format/quadfmt.h"
#include "sysfn/vfi.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace {

using namespace tv;

// The four benchmarks that allocate pockets call this before their first allocation;
// BM_FromCharsFields works on ordinary C++ memory and does without it.
void init() { bench::workspace_once(1ull << 30); }

// The fixed seed gives the same numbers on every run, so timings of different runs stay
// comparable.
Ref random_unit_vector(uint32_t n) {
  const Ref v = pocket_alloc(ET_FLOAT64, 1, n);
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double* d = pocket_data_as<double>(v);
  for (uint32_t k = 0; k < n; ++k) {
    double x;
    // The distribution covers [0,1), so a zero can come up; it is drawn again to keep every
    // element strictly above 0.
    do x = u(gen);
    while (x == 0);
    d[k] = x;
  }
  return v;
}

// The matrix of the session display benchmark.
Ref float_matrix() {
  const Ref m = matrix_alloc(ET_FLOAT64, 1000, 1000);
  double* d = pocket_data_as<double>(m);
  // Repeats every 977 elements with 0.001 added where k divides by 3: k=0 gives -500.249, k=1
  // gives -498.88.
  for (uint32_t k = 0; k < 1000000; ++k) d[k] = (k % 977) * 1.37 - 500.25 + (k % 3 ? 0 : 1e-3);
  return m;
}

// ⍕ of 1e5 random doubles in (0,1) at ⎕PP 10.
void BM_FormatRandomVector(benchmark::State& state) {
  init();
  // The argument is set once and stays in its slot for all passes; only the result is released
  // inside the loop, so that release is timed too.
  slot_set(sys_slot(SLOT_RIGHT), random_unit_vector(100000));
  DisplayOptions o;
  o.pp = 10;
  for (auto _ : state) {
    format_value(o);
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(sys_slot(SLOT_RIGHT));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FormatRandomVector)->Unit(benchmark::kMillisecond);

// ⍕ of the 1000×1000 float matrix.
void BM_FormatFloatMatrix(benchmark::State& state) {
  init();
  slot_set(sys_slot(SLOT_RIGHT), float_matrix());
  for (auto _ : state) {
    format_value(DisplayOptions{});
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(sys_slot(SLOT_RIGHT));
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_FormatFloatMatrix)->Unit(benchmark::kMillisecond);

// 'F10.2' ⎕FMT of the same 1e5 doubles as BM_FormatRandomVector, scaled up.
void BM_QuadFmtFixed(benchmark::State& state) {
  init();
  const Ref v = random_unit_vector(100000);
  double* d = pocket_data_as<double>(v);
  // Stretches (0,1) to between -10000 and 10000, so 0.75 becomes 5000; even -10000.00 takes 9
  // characters and fits the field width of 10.
  for (uint32_t k = 0; k < 100000; ++k) d[k] = (d[k] - 0.5) * 20000;
  slot_set(sys_slot(SLOT_RIGHT), v);
  const char* spec = "F10.2";
  const Ref l = pocket_alloc(ET_WCHAR8, 1, 5);
  for (int k = 0; k < 5; ++k) pocket_data_as<uint8_t>(l)[k] = uint8_t(spec[k]);
  slot_set(sys_slot(SLOT_LEFT), l);
  for (auto _ : state) {
    quadfmt_dyadic();
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_QuadFmtFixed)->Unit(benchmark::kMillisecond);

// 1e5 fields such as ¯12.345E3, blank-separated; `minus` is the sign used.
std::string fields_text(const char* minus) {
  // Seeded afresh on each call, so the texts for ⎕VFI and for the plain loop hold the same numbers
  // and differ only in the sign.
  std::mt19937 gen(7);
  std::string s;
  for (int k = 0; k < 100000; ++k) {
    if (k) s += ' ';
    if (gen() & 1) s += minus;
    // Adding 100 keeps the fraction at three digits without a leading zero; the exponent runs from
    // 0 to 8.
    s += std::to_string(gen() % 100) + "." + std::to_string(100 + gen() % 900) + "E" + std::to_string(gen() % 9);
  }
  return s;
}

void BM_VfiFields(benchmark::State& state) {
  init();
  const std::string text = fields_text("\xC2\xAF");
  // The text as 16-bit characters (¯ is not an 8-bit APL character here).
  std::u16string wide;
  for (size_t i = 0; i < text.size(); ++i) {
    // The sign ¯ is the two UTF-8 bytes C2 AF: both become one character, and the extra increment
    // skips AF. All other bytes are ASCII and widen unchanged.
    if (text[i] == '\xC2') {
      wide += u'\u00AF';
      ++i;
    } else {
      wide += char16_t(text[i]);
    }
  }
  const Ref v = pocket_alloc(ET_WCHAR16, 1, uint32_t(wide.size()));
  std::copy(wide.begin(), wide.end(), pocket_data_as<char16_t>(v));
  slot_set(sys_slot(SLOT_RIGHT), v);
  for (auto _ : state) {
    quadvfi();
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(sys_slot(SLOT_RIGHT));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_VfiFields)->Unit(benchmark::kMillisecond);

// The plain loop ⎕VFI is held to: std::from_chars on each blank-separated field.
void BM_FromCharsFields(benchmark::State& state) {
  // std::from_chars takes only the ASCII minus, hence this sign here.
  const std::string text = fields_text("-");
  std::vector<double> out(100000);
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    size_t k = 0;
    while (p < end) {
      while (p < end && *p == ' ') ++p;
      const char* f = p;
      while (p < end && *p != ' ') ++p;
      double x = 0;
      std::from_chars(f, p, x);
      // The index needs no bounds check: the text has exactly 100000 fields, the size of out, and
      // k restarts at 0 each pass.
      out[k++] = x;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_FromCharsFields)->Unit(benchmark::kMillisecond);

}  // namespace
