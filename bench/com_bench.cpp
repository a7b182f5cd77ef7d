// COM data: arrays to safe arrays and back against memcpy and the ⍉ kernel,
// and a large type library read into records against parsing it alone.
// Calls of a component's method from APL against the same calls of a C
// function through ⎕NA.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "com/convert.h"
#include "com/registry.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "struct/structural.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace {

using namespace tv;
using namespace tv::com;

Ref floats(uint32_t n) {
  Ref p = pocket_alloc(ET_FLOAT64, 1, n);
  double* d = pocket_data_as<double>(p);
  // Halves are exact in a float64, so the items are 0, 0.5, 1 and so on without rounding.
  for (uint32_t i = 0; i < n; ++i) d[i] = i * 0.5;
  return p;
}

Ref int_matrix(uint32_t r, uint32_t c) {
  Ref p = matrix_alloc(ET_INT32, r, c);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < r * c; ++i) d[i] = static_cast<int32_t>(i);
  return p;
}

// An array made in the benchmark's workspace to a safe array of the given
// type, once a round; the safe array is let go outside the timing.
template <class Make>
void to_safearray_rounds(benchmark::State& st, Make make, VarType type) {
  bench::workspace_once(256ull << 20);
  LocalRoots r(1);
  // The array comes as a callable because it can only be allocated once the workspace above
  // exists. The root then holds it for all the rounds.
  r.set(0, make());
  for (auto _ : st) {
    // Type and error start afresh each round, so nothing the conversion may leave in them carries
    // over to the next.
    VarType vt = type;
    int err = 0;
    SafeArray* sa = array_to_safearray(r.get(0), vt, err);
    benchmark::DoNotOptimize(sa);
    st.PauseTiming();
    safearray_destroy(sa);
    st.ResumeTiming();
  }
}

// The same array's safe array back to an array, once a round; the array is
// let go outside the timing.
template <class Make>
void from_safearray_rounds(benchmark::State& st, Make make, VarType type) {
  bench::workspace_once(256ull << 20);
  LocalRoots r(1);
  r.set(0, make());
  VarType vt = type;
  int err = 0;
  // Made once before the loop, so that only the way back is timed; it is destroyed after the last
  // round.
  SafeArray* sa = array_to_safearray(r.get(0), vt, err);
  for (auto _ : st) {
    Ref a = safearray_to_array(sa, type);
    st.PauseTiming();
    // Without this release each round would leave another result behind: at 8 MB for a million
    // floats, the 256 MB workspace would be full after about 30 rounds.
    pocket_release(a);
    st.ResumeTiming();
  }
  safearray_destroy(sa);
}

void BM_MemcpyFloats(benchmark::State& st) {
  std::vector<double> a(1000000, 1.5), b(1000000);
  for (auto _ : st) {
    // The yardstick for the two float conversions: the same million items of 8 bytes.
    std::memcpy(b.data(), a.data(), a.size() * 8);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_MemcpyFloats)->Unit(benchmark::kMicrosecond);

void BM_FloatsToSafeArray(benchmark::State& st) {
  to_safearray_rounds(st, [] { return floats(1000000); }, VT_R8);
}
BENCHMARK(BM_FloatsToSafeArray)->Unit(benchmark::kMicrosecond);

void BM_FloatsFromSafeArray(benchmark::State& st) {
  from_safearray_rounds(st, [] { return floats(1000000); }, VT_R8);
}
BENCHMARK(BM_FloatsFromSafeArray)->Unit(benchmark::kMicrosecond);

void BM_TransposeKernel(benchmark::State& st) {
  bench::workspace_once(256ull << 20);
  // The matrix stays in this work slot for the whole loop, apart from the slots the primitive
  // takes its argument from and leaves its result in.
  slot_set(sys_slot(SLOT_WORK0 + 1), int_matrix(1000, 1000));
  for (auto _ : st) {
    Ref p = slot_pocket(sys_slot(SLOT_WORK0 + 1));
    // The right slot gets a reference of its own, because releasing it below gives one up. Without
    // this the first round would let go of the only reference and leave the work slot naming a
    // freed matrix.
    pocket_ref(p);
    slot_set(sys_slot(SLOT_RIGHT), p);
    prim_transpose();
    slot_release(sys_slot(SLOT_RIGHT));
    slot_release(sys_slot(SLOT_RESULT));
  }
  slot_release(sys_slot(SLOT_WORK0 + 1));
}
BENCHMARK(BM_TransposeKernel)->Unit(benchmark::kMicrosecond);

void BM_MatrixToSafeArray(benchmark::State& st) {
  // A safe array holds a matrix with its first subscript varying fastest, so this conversion
  // reorders the items as ⍉ does; BM_TransposeKernel times that on a matrix of the same size and
  // type.
  to_safearray_rounds(st, [] { return int_matrix(1000, 1000); }, VT_I4);
}
BENCHMARK(BM_MatrixToSafeArray)->Unit(benchmark::kMicrosecond);

void BM_MatrixFromSafeArray(benchmark::State& st) {
  from_safearray_rounds(st, [] { return int_matrix(1000, 1000); }, VT_I4);
}
BENCHMARK(BM_MatrixFromSafeArray)->Unit(benchmark::kMicrosecond);

// 200 dispatch interfaces of 50 methods of two parameters each.
std::string big_library() {
  static std::string path;
  // Both library benchmarks share one file, written on the first call. It describes 200 × 50 =
  // 10,000 methods with 20,000 parameters.
  if (!path.empty()) return path;
  TypeLib lib;
  lib.guid = guid_new();
  lib.name = u"Big";
  lib.doc = u"Big library";
  for (int i = 0; i < 200; ++i) {
    TypeInfo t;
    t.kind = TKIND_DISPATCH;
    t.guid = guid_new();
    std::string n = "I" + std::to_string(i);
    t.name.assign(n.begin(), n.end());
    for (int k = 0; k < 50; ++k) {
      FuncInfo f;
      // Member ids run from 0 to 49 and need to differ only within one interface; each of the 200
      // uses the same range.
      f.memid = k;
      std::string fn = "M" + std::to_string(k);
      f.name.assign(fn.begin(), fn.end());
      f.result.vt = VT_VARIANT;
      for (int p = 0; p < 2; ++p) {
        ParamInfo pi;
        pi.name = p ? u"b" : u"a";
        pi.type.vt = p ? VT_BSTR : VT_I4;
        f.params.push_back(pi);
      }
      t.funcs.push_back(f);
    }
    lib.types.push_back(t);
  }
  std::string dir = std::filesystem::temp_directory_path().string() + "/com_bench";
  std::filesystem::create_directories(dir);
  // Points the registry at a file in the temporary folder; register_calc names the same file, so
  // the order in which the two run does not matter.
  reg_use_file(dir + "/registry");
  path = dir + "/big.tlb";
  std::vector<uint8_t> bytes = tlb_write(lib);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void BM_ParseLibrary(benchmark::State& st) {
  std::string path = big_library();
  std::ifstream in(path, std::ios::binary);
  // The whole file is read before the loop, which leaves parsing, and the freeing of each round's
  // TypeLib, as the timed work.
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  for (auto _ : st) {
    TypeLib lib;
    benchmark::DoNotOptimize(tlb_read(d.data(), d.size(), lib));
  }
}
BENCHMARK(BM_ParseLibrary)->Unit(benchmark::kMillisecond);

void BM_LibraryIntoRecords(benchmark::State& st) {
  bench::workspace_once(256ull << 20);
  std::string path = big_library();
  // Loaded ahead of the loop so that its cost does not fall into the first timed round.
  tlib_load_stdole();
  for (auto _ : st) {
    Ref l = tlib_load_file(path);
    st.PauseTiming();
    // Unloading lets the next round load the library anew and keeps the records from piling up; a
    // load that gave 0 has nothing to unload.
    if (l) tlib_unload(l);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_LibraryIntoRecords)->Unit(benchmark::kMillisecond);

// The test component's Calc, registered with a library describing its Add
// (DISPID 1, two VT_I4 parameters), in a registry of the benchmark's own.
void register_calc() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string dir = std::filesystem::temp_directory_path().string() + "/com_bench";
  std::filesystem::create_directories(dir);
  reg_use_file(dir + "/registry");
  // Must be the same text as the coclass's GUID below, since the registry keys and the library
  // have to name one class. The library's own GUID differs in its last digit.
  const char* clsid = "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}";
  TypeLib lib;
  guid_parse(U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A10}", lib.guid);
  lib.name = u"CalcLib";
  TypeInfo disp;
  disp.kind = TKIND_DISPATCH;
  disp.guid = guid_new();
  disp.name = u"ICalc";
  disp.flags = TYPEFLAG_FDISPATCHABLE;
  FuncInfo add;
  add.memid = 1;
  add.name = u"Add";
  add.result.vt = VT_I4;
  for (const char16_t* n : {u"a", u"b"}) {
    ParamInfo pi;
    pi.name = n;
    pi.type.vt = VT_I4;
    pi.flags = PARAMFLAG_FIN;
    add.params.push_back(pi);
  }
  disp.funcs.push_back(add);
  TypeInfo co;
  co.kind = TKIND_COCLASS;
  guid_parse(U"{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}", co.guid);
  co.name = u"Calc";
  co.flags = TYPEFLAG_FCANCREATE;
  ImplType it;
  // An index into lib.types: 0 is disp, so the order { disp, co } below must stay as it is, or the
  // class would name the wrong type as its default interface.
  it.ref.local = 0;
  it.flags = IMPLTYPEFLAG_FDEFAULT;
  co.impls.push_back(it);
  lib.types = {disp, co};
  std::vector<uint8_t> bytes = tlb_write(lib);
  std::string file = dir + "/calc.tlb";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  tlib_register_file(lib, file);
  // The entries form a chain: the class name given to ⎕WC leads to the CLSID, and the keys under
  // that lead to the component's library file and its type library.
  reg_set("Tarvok.Test.Calc\\CLSID", clsid);
  reg_set(std::string("CLSID\\") + clsid + "\\InProcServer32", COMTEST_LIBRARY);
  reg_set(std::string("CLSID\\") + clsid + "\\TypeLib", guid_text(lib.guid));
  reg_set(std::string("CLSID\\") + clsid + "\\Version", "1.0");
}

std::u32string calc_library_path() {
  std::string s = COMTEST_LIBRARY;
  // Widens byte by byte, which is right for an ASCII path only.
  return std::u32string(s.begin(), s.end());
}

// A hundred thousand calls of Add, each with its own pair (Z the last sum).
void run_adds(benchmark::State& st, const std::u32string& make, const std::u32string& add) {
  register_calc();
  // P holds the pairs (1 1) (2 1) … (100000 1). The ⌽ puts the last sum first, where z_value reads
  // it: 100000 + 1 = 100001. As make is part of the line, the object or function is set up again
  // in every run.
  bench::PreparedLine line(U"P←(⍳100000),¨1⋄" + make + U"⋄Z←⌽" + add + U"¨P");
  if (!line.ok()) {
    st.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : st) line.run(1);
  if (bench::z_value() != 100001) st.SkipWithError("the line failed");
  // The time per call includes an even share of building P, the set-up and the reversal, spread
  // over 1e5 calls.
  st.counters["ns/call"] = benchmark::Counter(static_cast<double>(st.iterations()) * 1e5,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_ComAddEach(benchmark::State& st) {
  run_adds(st, U"'c'⎕WC'OLEClient' ('ClassName' 'Tarvok.Test.Calc')", U"c.Add");
}
BENCHMARK(BM_ComAddEach)->Unit(benchmark::kMillisecond);
void BM_NaAddEach(benchmark::State& st) {
  // Calls comtest_add in the same library file that serves the component, so the two benchmarks
  // differ mainly in the route by which a call gets there.
  run_adds(st, U"'add'⎕NA'I4 " + calc_library_path() + U"|comtest_add I4 I4'", U"add");
}
BENCHMARK(BM_NaAddEach)->Unit(benchmark::kMillisecond);

}  // namespace
