// Set-up shared by the benchmarks: one workspace of the given size, made
// once per process, with every subsystem installed.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "engine/state.h"
#include "host/install.h"
#include "struct/assign.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv::bench {

inline void workspace_once(uint64_t maxws) {
  static bool done = false;
  if (done) return;
  g_maxws = maxws;
  install_subsystems();
  ws_clear_init();
  done = true;
}

// A line tokenised once (in a fresh workspace of the given size) and run
// many times through the engine. Its names exist once it is prepared.
class PreparedLine {
 public:
  explicit PreparedLine(const std::u32string& text, uint64_t maxws = 256ull << 20) {
    g_debug_flags = 0;
    g_maxws = maxws;
    install_subsystems();
    ws_clear_init();
    Ref t = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) pocket_data_as<char32_t>(t)[i] = text[i];
    slot_set(sys_slot(SLOT_RIGHT), t);
    if (!g_services.scan_line || g_services.scan_line() != 0) return;
    slot_release(sys_slot(SLOT_RIGHT));
    sysw(kHoldLine) = slot_pocket(sys_slot(SLOT_FIRST));
    slot_pocket(sys_slot(SLOT_FIRST)) = 0;
    sysw(kHoldList) = sysw(SW_LINE_LIST);
    sysw(SW_LINE_LIST) = 0;
  }
  bool ok() const { return sysw(kHoldLine) != 0; }
  // Run the line `runs` times.
  void run(int64_t runs) {
    EngineServices saved = g_services;
    g_services.read_line = [](bool) { return runs_left()-- > 0; };
    plain_scan() = saved.scan_line;
    g_services.scan_line = reuse_line;
    g_services.show_value = [] {};
    g_services.session_input = nullptr;
    runs_left() = runs;
    engine_run(ACT_TOP);
    g_services = saved;
  }

 private:
  static constexpr uint32_t kHoldLine = 103, kHoldList = 104;  // system words nothing else uses
  static int64_t& runs_left() {
    static int64_t n = 0;
    return n;
  }
  // The engine releases what the slots hold, so each run takes new references.
  static int (*&plain_scan())() {
    static int (*f)() = nullptr;
    return f;
  }
  static int reuse_line() {
    // A nested run (⍎, a class field's initialiser) scans its own text.
    if (g_eng.run && plain_scan()) return plain_scan()();
    pocket_ref(sysw(kHoldLine));
    slot_set(sys_slot(SLOT_FIRST), sysw(kHoldLine));
    pocket_ref(sysw(kHoldList));
    uint32_t old = sysw(SW_LINE_LIST);
    sysw(SW_LINE_LIST) = sysw(kHoldList);
    pocket_release(old);
    return 0;
  }
};

// The integer n as APL text, to put a benchmark's size into its line.
inline std::u32string number_text(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u32string(s.begin(), s.end());
}

// Gives the named variable (a name of the prepared line) the value v.
inline void set_var(const char16_t* name, Ref v) {
  const auto length = static_cast<uint32_t>(std::char_traits<char16_t>::length(name));
  Ref node = symtab_find_text(name, length);
  if (node == 0) {  // a name the prepared line does not hold: a fault of the benchmark itself
    std::fprintf(stderr, "set_var: the prepared line names no variable ");
    for (uint32_t i = 0; i < length; ++i) std::fputc(name[i] < 128 ? static_cast<int>(name[i]) : '?', stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  pocket_release(W(node, 5));
  W(node, 5) = v;
  set_name_class(node, NC_VARIABLE);
}

// A peer system's recorded time for the same work, in ms: the counter
// "x_peer" is the run's time over it (below 1: faster than the peer).
inline void peer_ms(benchmark::State& state, double ms) {
  state.counters["x_peer"] = benchmark::Counter(static_cast<double>(state.iterations()) * ms / 1000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Z's first item as a number; -1 when Z is not a simple numeric array (the
// benchmarks check their results through it).
inline double z_value() {
  Ref node = symtab_find_text(u"Z", 1);
  if (!node || !is_pocket_ref(W(node, 5))) return -1;
  Ref v = W(node, 5);
  if (tw_kind(type_word(v)) != KIND_SIMPLE || pocket_count(v) == 0) return -1;
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return pocket_data_as<uint8_t>(v)[0] >> 7;
    case ET_INT8: return pocket_data_as<int8_t>(v)[0];
    case ET_INT16: return pocket_data_as<int16_t>(v)[0];
    case ET_INT32: return pocket_data_as<int32_t>(v)[0];
    case ET_FLOAT64: return pocket_data_as<double>(v)[0];
    default: return -1;
  }
}

}  // namespace tv::bench
