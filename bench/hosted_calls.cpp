// A host program's calls into an APL OLEServer through libtarvok.so: 1e4
// calls of Next (r←x+1) through the class object's dispatch, each argument
// and result a VARIANT. The baseline is dotnet_bench's BM_RunFnLoop, the same
// {⍵+1} applied 1e4 times through apl_run_fn inside the interpreter (this
// program holds the interpreter only as the library, so the two cannot share
// one process). Then a .NET program's loop calling the same method of an
// APL class it runs inside itself (below).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarvok_host.h"

namespace {

struct Variant {
  uint16_t vt, r1, r2, r3;
  union {
    int64_t ll;
    int32_t l;
    double d;
    void* p;
  } u;
  void* extra;
};
struct DispParams {
  Variant* args;
  int32_t* named;
  uint32_t count, named_count;
};
struct DispatchTable {
  int32_t (*QueryInterface)(void*, const TarvokGuid*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  int32_t (*GetTypeInfoCount)(void*, uint32_t*);
  int32_t (*GetTypeInfo)(void*, uint32_t, uint32_t, void**);
  int32_t (*GetIDsOfNames)(void*, const TarvokGuid*, uint16_t**, uint32_t, uint32_t, int32_t*);
  int32_t (*Invoke)(void*, int32_t, const TarvokGuid*, uint32_t, uint16_t, DispParams*, Variant*, void*, uint32_t*);
};
struct FactoryTable {
  int32_t (*QueryInterface)(void*, const TarvokGuid*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  int32_t (*CreateInstance)(void*, void*, const TarvokGuid*, void**);
  int32_t (*LockServer)(void*, int32_t);
};

const TarvokGuid kNull = {0, 0, 0, {0}};
const TarvokGuid kDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const TarvokGuid kFactory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} */
const TarvokGuid kServer = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// The server's dispatch, made once: the interpreter saves the workspace,
// the library loads it.
void* server_dispatch() {
  static void* d = [] () -> void* {
    char dir[] = "/tmp/hosted_benchXXXXXX";
    if (!mkdtemp(dir)) return nullptr;
    std::string ws = std::string(dir) + "/server";
    std::string script = std::string(dir) + "/make.apl";
    std::ofstream(script) << ")CLEAR\n'S'⎕WC'OLEServer' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}')\n"
                             "S.⎕FX 'r←Next x' 'r←x+1'\n)SAVE "
                          << ws << "\n)OFF\n";
    std::string cmd = std::string(TARVOK_PROGRAM) + " < " + script + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    std::ifstream in(ws + ".tws", std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((ws + ".tws").c_str());
    std::remove(script.c_str());
    std::remove(dir);
    static const uint16_t empty[] = {0};
    if (!Tarvok_Initialize(nullptr, empty, 0, nullptr) || !Tarvok_LoadWorkspace(image.data(), image.size()))
      return nullptr;
    void* factory = nullptr;
    if (Tarvok_DllGetClassObject(&kServer, &kFactory, &factory)) return nullptr;
    void* out = nullptr;
    (*static_cast<const FactoryTable**>(factory))->CreateInstance(factory, nullptr, &kDispatch, &out);
    (*static_cast<const FactoryTable**>(factory))->Release(factory);
    return out;
  }();
  return d;
}

void BM_HostCallsNext(benchmark::State& state) {
  void* d = server_dispatch();
  if (!d) {
    state.SkipWithError("no server");
    return;
  }
  const DispatchTable* t = *static_cast<const DispatchTable**>(d);
  uint16_t name[] = {'N', 'e', 'x', 't', 0};
  uint16_t* names[1] = {name};
  int32_t id = -1;
  if (t->GetIDsOfNames(d, &kNull, names, 1, 0, &id)) {
    state.SkipWithError("no Next");
    return;
  }
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < 10000; ++i) {
      Variant arg{};
      arg.vt = 3;  // VT_I4
      arg.u.l = i;
      DispParams p{&arg, nullptr, 1, 0};
      Variant out{};
      if (t->Invoke(d, id, &kNull, 0, 1, &p, &out, nullptr, nullptr)) {
        state.SkipWithError("the call failed");
        return;
      }
      sum += out.vt == 3 ? out.u.l : out.vt == 2 ? static_cast<int16_t>(out.u.l) : static_cast<int64_t>(out.u.d);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e4,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostCallsNext)->Unit(benchmark::kMillisecond);

#ifdef TARVOK_BRIDGE_DIR
// A .NET program (mono, C# compiled here by mcs) running an APL class
// inside itself through libtarvok.so: its loop calls Next (r←x+1) of an
// instance 1e4 times; the time is the program's own, taken around the loop
// after 1e3 calls made first. Its baseline is dotnet_bench's
// BM_RunFnMethodLoop, the same method applied through apl_run_fn.
std::string hosted_program() {
  static std::string program = [] () -> std::string {
    char dir[] = "/tmp/hosted_netXXXXXX";
    if (!mkdtemp(dir)) return "";
    std::string d = dir;
    std::ofstream(d + "/make.apl") << "⎕FIX ':Class Calc' '∇r←Next x' ':Access Public' 'r←x+1' '∇' ':EndClass'\n"
                                   << "2 ⎕NQ'.' 'Bind' '" << d << "/CalcLib.dll' 'Library'\n)OFF\n";
    std::ofstream(d + "/Loop.cs")
        << "using System;\n"
           "public static class P {\n"
           "  public static void Main() {\n"
           "    var c = new Calc();\n"
           "    long s = 0;\n"
           "    for (int i = 0; i < 1000; ++i) s += Convert.ToInt64(c.Next(i));\n"
           "    var w = System.Diagnostics.Stopwatch.StartNew();\n"
           "    for (int i = 0; i < 10000; ++i) s += Convert.ToInt64(c.Next(i));\n"
           "    Console.WriteLine(w.Elapsed.TotalSeconds.ToString(\"R\", System.Globalization.CultureInfo.InvariantCulture));\n"
           "    Environment.Exit(s == 50505500 ? 0 : 1);\n"
           "  }\n"
           "}\n";
    std::string make = std::string(TARVOK_PROGRAM) + " < " + d + "/make.apl > /dev/null 2>&1";
    std::string mcs = "mcs -nologo -out:" + d + "/loop.exe -r:" + d + "/CalcLib.dll -r:" TARVOK_BRIDGE_DIR
                      "/Tarvok.Bridge.dll " + d + "/Loop.cs > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(mcs.c_str()) != 0) return "";
    return "cd " + d + " && TARVOK_HOST_LIBRARY=" TARVOK_SHARED_LIBRARY " MONO_PATH=" TARVOK_BRIDGE_DIR
           " mono loop.exe < /dev/null";
  }();
  return program;
}

void BM_HostedNetCallsNext(benchmark::State& state) {
  std::string program = hosted_program();
  if (program.empty()) {
    state.SkipWithError("no mcs or no bridge");
    return;
  }
  for (auto _ : state) {
    FILE* p = popen(program.c_str(), "r");
    double seconds = -1;
    if (p && std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (!p || pclose(p) != 0 || seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["ns/item"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e4,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostedNetCallsNext)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
