// .NET calls through the bridge: Math.Sqrt applied to each of 1e5 numbers
// against a C++ loop calling System.Math.Sqrt through Mono's embedding API
// (boxing included) in the same process; a double[1e6] from .NET to an APL
// vector and back, and each way alone, against an 8 MB memcpy (into warm
// memory, and into memory just mapped, as a new large .NET array is, with
// and without its pages asked for first); C#
// calling an exported APL class against a C++ loop calling the function
// through apl_run_fn;
// 2010⌶ filling a DataTable against a C# loop filling one.
#include <benchmark/benchmark.h>
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "platform/vmem.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {
namespace {

// The bridge module lies beside the program in the build tree.
void module_dir() { setenv("TARVOK_MODULE_DIR", TARVOK_BRIDGE_DIR, 0); }

void run_once(benchmark::State& state, const std::u32string& text, double per) {
  module_dir();
  bench::PreparedLine line(text);
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);  // the runtime up, the names made
  if (bench::z_value() < 0) {
    state.SkipWithError("the line failed");
    return;
  }
  for (auto _ : state) line.run(1);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * per,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NetSqrtEach(benchmark::State& state) {
  run_once(state, U"⎕USING←'System'⋄Z←≢Math.Sqrt¨⍳100000", 1e5);
}
BENCHMARK(BM_NetSqrtEach)->Unit(benchmark::kMillisecond);

// A double[1e6] of APL handed to .NET and the same array taken back
// (Convert.ChangeType gives an array of the asked type as it is): one copy
// each way. The vector is made at the first run only.
void BM_NetDoublesRoundTrip(benchmark::State& state) {
  run_once(state,
           U"⎕USING←'System'⋄v←{0=⎕NC'v':0.5+⍳1000000⋄v}0⋄"
           U"Z←≢Convert.ChangeType v (Type.GetType⊂'System.Double[]')",
           1);
}
BENCHMARK(BM_NetDoublesRoundTrip)->Unit(benchmark::kMillisecond);

// One way only: the APL vector to .NET (Buffer.ByteLength reads its size).
void BM_NetDoublesToNet(benchmark::State& state) {
  run_once(state, U"⎕USING←'System'⋄v←{0=⎕NC'v':0.5+⍳1000000⋄v}0⋄Z←Buffer.ByteLength v", 1);
}
BENCHMARK(BM_NetDoublesToNet)->Unit(benchmark::kMillisecond);

// A C# library compiled here by mcs from source (refs: extra -r: options)
// into *dll once; false without mcs.
bool csharp_library(std::string* dll, const char* name, const char* source, const char* refs = "") {
  if (!dll->empty()) return true;
  char dir[] = "/tmp/tarvok-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  std::string cs = std::string(dir) + "/" + name + ".cs", out = std::string(dir) + "/" + name + ".dll";
  FILE* f = std::fopen(cs.c_str(), "w");
  if (!f) return false;
  std::fputs(source, f);
  std::fclose(f);
  std::string cmd = std::string("mcs -nologo -target:library ") + refs + "-out:" + out + " " + cs + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  *dll = out;
  return true;
}

// The other way only: a double[1e6] .NET keeps (made once by a C# class
// compiled here by mcs) to an APL vector.
std::string g_keep_dll;

bool keep_dll() {
  return csharp_library(&g_keep_dll, "Keep",
      "public static class Keep {\n"
      "  static double[] a;\n"
      "  public static double[] Get(int n) {\n"
      "    if (a == null || a.Length != n) { a = new double[n]; for (int i = 0; i < n; ++i) a[i] = i + 0.5; }\n"
      "    return a;\n"
      "  }\n"
      "}\n");
}

void BM_NetDoublesFromNet(benchmark::State& state) {
  module_dir();
  if (!keep_dll()) {
    state.SkipWithError("no mcs");
    return;
  }
  std::u32string path(g_keep_dll.begin(), g_keep_dll.end());
  run_once(state, U"⎕USING←'System' '," + path + U"'⋄Z←≢Keep.Get 1000000", 1);
}
BENCHMARK(BM_NetDoublesFromNet)->Unit(benchmark::kMillisecond);

// The baseline: System.Math.Sqrt through the embedding API, the argument
// boxed and the result unboxed, in the bridge's domain.
void BM_EmbeddedSqrtLoop(benchmark::State& state) {
  module_dir();
  bench::PreparedLine up(U"⎕USING←'System'⋄Z←Math.Sqrt 2");  // the runtime up
  if (up.ok()) up.run(1);
  if (bench::z_value() < 0) {
    state.SkipWithError("no bridge");
    return;
  }
  MonoClass* math = mono_class_from_name(mono_get_corlib(), "System", "Math");
  MonoMethod* sqrt = math ? mono_class_get_method_from_name(math, "Sqrt", 1) : nullptr;
  if (!sqrt) {
    state.SkipWithError("no Math.Sqrt");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 100000; ++i) {
      double x = i;
      MonoObject* boxed = mono_value_box(mono_domain_get(), mono_get_double_class(), &x);
      void* args[1] = {mono_object_unbox(boxed)};
      MonoObject* exc = nullptr;
      MonoObject* r = mono_runtime_invoke(sqrt, nullptr, args, &exc);
      sum += *static_cast<double*>(mono_object_unbox(r));
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e5,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmbeddedSqrtLoop)->Unit(benchmark::kMillisecond);

// C# calling APL: a C# loop (compiled here by mcs) calls Next (r←x+1) of an
// APL class exported by 2100⌶ 1e4 times through a delegate, against C++
// loops applying {⍵+1} of the root, and the method itself in its instance,
// through apl_run_fn. The call hands over between threads: the time is
// the elapsed time.
std::string g_loop_dll;

bool loop_dll() {
  return csharp_library(&g_loop_dll, "ExportLoop",
      "using System;\n"
      "public static class ExportLoop {\n"
      "  public static long Run(int n) {\n"
      "    Type t = null;\n"
      "    foreach (var a in AppDomain.CurrentDomain.GetAssemblies())\n"
      "      if (a.GetName().Name == \"TarvokActiveWorkspace\") t = a.GetType(\"Inc\") ?? t;\n"
      "    object o = Activator.CreateInstance(t);\n"
      "    var next = (Func<object, object>)Delegate.CreateDelegate(typeof(Func<object, object>), o, t.GetMethod(\"Next\"));\n"
      "    long s = 0;\n"
      "    for (int i = 0; i < n; ++i) s += Convert.ToInt64(next(i));\n"
      "    return s;\n"
      "  }\n"
      "}\n");
}

void BM_ExportedCallLoop(benchmark::State& state) {
  module_dir();
  if (!loop_dll()) {
    state.SkipWithError("no mcs");
    return;
  }
  std::u32string path(g_loop_dll.begin(), g_loop_dll.end());
  run_once(state,
           U"⎕USING←'System' '," + path + U"'⋄x←{0≠⎕NC'Inc':0⋄⎕FIX':Class Inc' '∇r←Next x' ':Access Public' 'r←x+1' '∇' "
           U"':EndClass'}0⋄y←{0=⎕NC'y':2100⌶0⋄y}0⋄Z←ExportLoop.Run 10000",
           1e4);
}
BENCHMARK(BM_ExportedCallLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// The function in slot 0 of r applied to 0 … 9999 through apl_run_fn in
// each round (slot 1 the argument, 2 the result).
void apply_rounds(benchmark::State& state, LocalRoots& r) {
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < 10000; ++i) {
      r.set(1, scalar_int(i));
      if (apl_run_fn(r.slot(0), 0, r.slot(1), r.slot(2))) {
        state.SkipWithError("the function failed");
        return;
      }
      sum += pocket_data_as<int32_t>(r.get(2))[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e4,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunFnLoop(benchmark::State& state) {
  bench::PreparedLine line(U"f←{⍵+1}⋄Z←0");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);
  LocalRoots r(3);  // 0 the function, 1 the argument, 2 the result
  r.set(0, symbol_function(symtab_find_text(u"f", 1)));
  apply_rounds(state, r);
}
BENCHMARK(BM_RunFnLoop)->Unit(benchmark::kMillisecond);

// The exported method itself (r←Next x, a defined function of an instance)
// applied 1e4 times through apl_run_fn inside its instance, as a call from
// .NET finds and runs it.
void BM_RunFnMethodLoop(benchmark::State& state) {
  bench::PreparedLine line(U"⎕FIX':Class Inc' '∇r←Next x' ':Access Public' 'r←x+1' '∇' ':EndClass'⋄i←⎕NEW Inc⋄Z←0");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);
  LocalRoots r(4);  // 0 the function, 1 the argument, 2 the result, 3 the instance
  r.set(3, W(symtab_find_text(u"i", 1), 5));
  Ref space = ns_of_ref(r.get(3));
  Ref sym = space ? ns_symbol(space, u"Next", false) : 0;
  r.set(0, sym ? symbol_function(sym) : 0);
  if (!r.get(0)) {
    state.SkipWithError("no method");
    return;
  }
  si_push_space_frame();
  ns_switch(ns_of_ref(r.get(3)));
  apply_rounds(state, r);
  si_pop_space_frame();
}
BENCHMARK(BM_RunFnMethodLoop)->Unit(benchmark::kMillisecond);

// 2010⌶ of a 1e5×5 mixed matrix (int, text, double, int, text) into a new
// DataTable, against a C# loop (compiled here by mcs) filling a DataTable of
// those column types from five arrays.
std::string g_table_dll;

bool table_dll() {
  return csharp_library(&g_table_dll, "TableLoop",
      "using System;\n"
      "using System.Data;\n"
      "public static class TableLoop {\n"
      "  static int[] a, d; static string[] b, e; static double[] c;\n"
      "  public static int Fill(int n) {\n"
      "    if (a == null) {\n"
      "      a = new int[n]; b = new string[n]; c = new double[n]; d = new int[n]; e = new string[n];\n"
      "      for (int i = 0; i < n; ++i) { a[i] = i + 1; b[i] = \"ab\"; c[i] = i + 1.5; d[i] = 2 * i + 2; e[i] = \"xyz\"; }\n"
      "    }\n"
      "    var t = new DataTable();\n"
      "    t.Columns.Add(\"Column1\", typeof(int)); t.Columns.Add(\"Column2\", typeof(string));\n"
      "    t.Columns.Add(\"Column3\", typeof(double)); t.Columns.Add(\"Column4\", typeof(int));\n"
      "    t.Columns.Add(\"Column5\", typeof(string));\n"
      "    t.BeginLoadData();\n"
      "    var row = new object[5];\n"
      "    for (int i = 0; i < n; ++i) {\n"
      "      row[0] = a[i]; row[1] = b[i]; row[2] = c[i]; row[3] = d[i]; row[4] = e[i];\n"
      "      t.Rows.Add(row);\n"
      "    }\n"
      "    t.EndLoadData();\n"
      "    return t.Rows.Count;\n"
      "  }\n"
      "}\n", "-r:System.Data.dll ");
}

void BM_NetTableWrite(benchmark::State& state) {
  run_once(state,
           U"⎕EX'v'⋄⎕USING←'System' 'System.Data,System.Data.dll'⋄"
           U"m←{0=⎕NC'm':(⍪⍳1e5),(⍪1e5⍴⊂'ab'),(⍪0.5+⍳1e5),(⍪2×⍳1e5),⍪1e5⍴⊂'xyz'⋄m}0⋄"
           U"t←⎕NEW DataTable⋄2010⌶t m⋄Z←t.Rows.Count",
           1e5);
}
BENCHMARK(BM_NetTableWrite)->Unit(benchmark::kMillisecond);

void BM_CSharpTableFill(benchmark::State& state) {
  module_dir();
  if (!table_dll()) {
    state.SkipWithError("no mcs or no System.Data");
    return;
  }
  std::u32string path(g_table_dll.begin(), g_table_dll.end());
  run_once(state, U"⎕USING←'System' '," + path + U"'⋄Z←TableLoop.Fill 100000", 1e5);
}
BENCHMARK(BM_CSharpTableFill)->Unit(benchmark::kMillisecond);

void BM_Memcpy8MB(benchmark::State& state) {
  std::vector<double> a(1000000, 1.5), b(1000000);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), 8000000);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond);

// The same copy into memory the system has just mapped, as the runtime maps
// each new array this large: the page faults of the target are counted.
// With prepare, the pages are asked for first, as the bridge asks for those
// of a new large array (platform::vm_prepare_write).
void memcpy_8mb_fresh_rounds(benchmark::State& state, bool prepare) {
  std::vector<double> a(1000000, 1.5);
  for (auto _ : state) {
    void* b = mmap(nullptr, 8000000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED) {
      state.SkipWithError("no memory");
      return;
    }
    if (prepare) platform::vm_prepare_write(b, 8000000);
    std::memcpy(b, a.data(), 8000000);
    benchmark::DoNotOptimize(b);
    munmap(b, 8000000);
  }
}

void BM_Memcpy8MBFresh(benchmark::State& state) { memcpy_8mb_fresh_rounds(state, false); }
BENCHMARK(BM_Memcpy8MBFresh)->Unit(benchmark::kMillisecond);

// The floor the system sets for a copy into a new .NET array.
void BM_Memcpy8MBFreshPrepared(benchmark::State& state) { memcpy_8mb_fresh_rounds(state, true); }
BENCHMARK(BM_Memcpy8MBFreshPrepared)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tv
