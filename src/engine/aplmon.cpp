// The internal performance monitor. A tree below each token code (operand
// codes, then argument types, then ranks, then size classes) ends in leaves
// of a count and a time; sixteen internal items have the same. Times are
// exclusive: an operation timed inside another (an operator's operand, an
// item inside a primitive) pauses the outer one, and the open timings wait
// on a stack, so that a stop that is not the innermost ends those opened
// inside it, and an unknown stop is ignored: nothing here ends the process.
// The gaps between reported operations are unmeasured time; the monitor's
// own time and one timer reading per report are measurement time.
#include "engine/aplmon.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/dfn.h"
#include "engine/events.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "base/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "ws/pocket.h"
#include "ws/timing.h"

namespace tv {

namespace {

struct TokenName {
  uint32_t code;
  const char* name;
};
#include "engine/aplmon_names.inc"

const char* const kTypeNames[16] = {"char8",   "boolean", "int8", "int16",    "int32", "float64", "nested",   "wchar8",
                                    "wchar16", "wchar32", "cmpx", "rats", "decf_dpd", "int64", "reference", "quad-OR"};
const char* const kItemNames[16] = {
    "name lookup",         "memory1:getspace()",     "memory2:compact()",      "memory3:_relpref()",
    "selassi pre-scan",    "tradfn init",            "qwind1:SetSingleProp()", "qwind1:GetSingleProp()",
    "qwind1:quadwc()",     "qwind1:_quadwc()",       "scan:scan()",            "dscan:dscan()",
    "fix:fixfn()",         "iofun:Quadfx()",         "iofun:sub_nr()",         "control structures"};

constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t CODE_LIMIT = 512;

struct Leaf {
  uint32_t lclass, rclass;
  uint32_t count = 0;
  double time = 0;
};
struct RankNode {
  uint32_t lrank, rrank;
  std::vector<Leaf*> leaves;
};
struct TypeNode {
  uint32_t ltype, rtype;
  std::vector<RankNode> ranks;
};
struct FnNode {
  uint32_t lop, rop;
  std::vector<TypeNode> types;
};
struct Item {
  uint32_t count = 0;
  double time = 0;
};
struct Open {
  uint32_t seq;
  double* time;
};

struct Monitor {
  bool on = false;
  bool paused = false;
  std::u32string file;
  std::vector<FnNode> tree[CODE_LIMIT + 1];
  std::vector<std::unique_ptr<Leaf>> leaves;  // owned here, pointed to from the tree
  Item items[16];
  double measurement = 0, unmeasured = 0, start = 0, last = 0;
  double overhead = -1;
  bool reported = false;  // anything reported since the last switch
  uint32_t seq = 0;
  std::vector<Open> open;
};
// Set at compile time where the compiler can (its constructor is a constant
// expression under GCC; clang with this library's strings makes it at start):
// start-up then neither builds it nor touches its pages.
Monitor g_mon;

double now() { return static_cast<double>(platform::monotonic_ns()) * 1e-9; }

// The cost of one timer reading.
void calibrate() {
  if (g_mon.overhead >= 0) return;
  constexpr int n = 10000;
  double t0 = now(), t = t0;
  for (int i = 0; i < n; ++i) t = now();
  g_mon.overhead = (t - t0) / n;
}

struct Desc {
  uint32_t type = NONE, rank = NONE, cls = NONE;
};

Desc describe(Ref v) {
  Desc d;
  if (!is_pocket_ref(v)) return d;
  uint32_t kind = tw_kind(type_word(v));
  if (kind == KIND_SIMPLE || kind == KIND_NESTED) {
    d.type = kind == KIND_NESTED ? ET_NESTED : pocket_etype(v);
    d.rank = pocket_rank(v);
    d.cls = aplmon_size_class(pocket_count(v));
  } else if (is_ns_ref(v)) {
    d.type = 14;
    d.rank = 0;
  } else if (is_ns_record(v) || is_dfn_record(v) || kind == KIND_DEFFN || kind == KIND_EXTFN ||
             kind == KIND_FUNCTION) {
    d.type = 15;
    d.rank = 0;
  }
  return d;
}

uint32_t capped(uint32_t code) { return code > CODE_LIMIT ? CODE_LIMIT : code; }

template <class T, class Match, class Make>
T& find_or_add(std::vector<T>& list, Match match, Make make) {
  for (T& n : list)
    if (match(n)) return n;
  list.push_back(make());
  return list.back();
}

// The bookkeeping of a report made at reading t: the gap since the last
// report goes to the innermost open timing, or (nothing open) up to one
// timer reading to measurement and the rest to unmeasured time.
void account_gap(double t) {
  double gap = t - g_mon.last;
  if (gap < 0) gap = 0;
  if (!g_mon.open.empty()) {
    *g_mon.open.back().time += gap;
    return;
  }
  double m = gap < g_mon.overhead ? gap : g_mon.overhead;
  g_mon.measurement += m;
  g_mon.unmeasured += gap - m;
}

uint32_t start_timing(double* time, double t) {
  if (++g_mon.seq == 0xFFFFFFFFu || g_mon.seq == 0) g_mon.seq = 1;
  g_mon.open.push_back({g_mon.seq, time});
  g_mon.reported = true;
  double end = now();
  g_mon.measurement += end - t;
  g_mon.last = end;
  return g_mon.seq;
}

uint32_t note(Ref left, uint32_t lop, uint32_t code, uint32_t rop, Ref right) {
  if (!g_mon.on || g_mon.paused) return 0;
  double t = now();
  account_gap(t);
  Desc l = describe(left), r = describe(right);
  lop = capped(lop);
  rop = capped(rop);
  FnNode& fn = find_or_add(
      g_mon.tree[capped(code)], [&](const FnNode& n) { return n.lop == lop && n.rop == rop; },
      [&] { return FnNode{lop, rop, {}}; });
  TypeNode& ty = find_or_add(
      fn.types, [&](const TypeNode& n) { return n.ltype == l.type && n.rtype == r.type; },
      [&] { return TypeNode{l.type, r.type, {}}; });
  RankNode& rk = find_or_add(
      ty.ranks, [&](const RankNode& n) { return n.lrank == l.rank && n.rrank == r.rank; },
      [&] { return RankNode{l.rank, r.rank, {}}; });
  Leaf* leaf = nullptr;
  for (Leaf* x : rk.leaves)
    if (x->lclass == l.cls && x->rclass == r.cls) leaf = x;
  if (!leaf) {
    g_mon.leaves.push_back(std::make_unique<Leaf>(Leaf{l.cls, r.cls}));
    leaf = g_mon.leaves.back().get();
    rk.leaves.push_back(leaf);
  }
  ++leaf->count;
  return start_timing(&leaf->time, t);
}

std::string token_name(uint32_t code) {
  for (const TokenName& n : kTokenNames)
    if (n.code == code) return n.name;
  if (code == 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, code < 256 ? "0x%02x" : "0x%04x", code);
  return b;
}

// Lower bound and the bound below which a class ends.
const uint64_t kClassBounds[13] = {0, 1, 2, 5, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

void put_class(std::string& out, uint32_t c) {
  char b[48];
  if (c == NONE) {
    out += ",";
    return;
  }
  if (c >= 12)
    std::snprintf(b, sizeof b, "%llu+,", static_cast<unsigned long long>(kClassBounds[12]));
  else
    std::snprintf(b, sizeof b, "%llu<%llu,", static_cast<unsigned long long>(kClassBounds[c]),
                  static_cast<unsigned long long>(kClassBounds[c + 1]));
  out += b;
}

std::string report(double total) {
  std::string out = "token,lfn,rfn,ltype,rtype,lrank,rrank,lbound,rbound,hitcount,time\n";
  char b[64];
  for (uint32_t code = 0; code <= CODE_LIMIT; ++code)
    for (const FnNode& fn : g_mon.tree[code])
      for (const TypeNode& ty : fn.types)
        for (const RankNode& rk : ty.ranks)
          for (const Leaf* leaf : rk.leaves) {
            out += token_name(code) + "," + token_name(fn.lop) + "," + token_name(fn.rop) + ",";
            for (uint32_t t : {ty.ltype, ty.rtype}) out += (t == NONE ? std::string() : kTypeNames[t & 15]) + ",";
            for (uint32_t rnk : {rk.lrank, rk.rrank}) {
              if (rnk != NONE) out += std::to_string(rnk);
              out += ",";
            }
            put_class(out, leaf->lclass);
            put_class(out, leaf->rclass);
            std::snprintf(b, sizeof b, "%u,%f\n", leaf->count, leaf->time);
            out += b;
          }
  for (int i = 0; i < 16; ++i)
    if (g_mon.items[i].count) {
      std::snprintf(b, sizeof b, ",,,,,,,,,%u,%f\n", g_mon.items[i].count, g_mon.items[i].time);
      out += kItemNames[i];
      out += b;
    }
  const std::pair<const char*, double> sums[3] = {
      {"aplmon measurement time", g_mon.measurement}, {"aplmon unmeasured time", g_mon.unmeasured}, {"aplmon total", total}};
  for (const auto& s : sums) {
    std::snprintf(b, sizeof b, ",,,,,,,,,,%f\n", s.second);
    out += s.first;
    out += b;
  }
  return out;
}

void clear_counts() {
  for (auto& list : g_mon.tree) list.clear();
  g_mon.leaves.clear();
  for (Item& i : g_mon.items) i = Item{};
  g_mon.open.clear();
  g_mon.measurement = g_mon.unmeasured = 0;
  g_mon.reported = false;
}

std::u16string path16(const std::u32string& s) {
  std::string u8;
  for (char32_t c : s) utf8_append(u8, c);
  std::u16string p(u8.size() + 1, u'\0');
  p.resize(platform::utf8_to_utf16(p.data(), p.size(), u8.c_str()));
  return p;
}

bool write_file(const std::u32string& name, const std::string& text) {
  FILE* f = platform::os_fopen(path16(name).c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The workspace's own routines are timed through its hooks while counting.
void set_counting() {
  g_eng.aplmon = g_mon.on && !g_mon.paused;
  g_ws_timer_start = g_eng.aplmon ? aplmon_note_item : nullptr;
  g_ws_timer_stop = g_eng.aplmon ? aplmon_stop_timer : nullptr;
}

[[gnu::cold]] void on_event(int type) {
  if (type == EV_SHUTDOWN) aplmon_switch(std::nullopt);
}

}  // namespace

uint32_t aplmon_size_class(uint64_t count) {
  uint32_t c = 0;
  while (c < 12 && count >= kClassBounds[c + 1]) ++c;
  return c;
}

bool aplmon_active() { return g_mon.on; }

bool aplmon_switch(const std::optional<std::u32string>& name, std::u32string* prev) {
  bool turning_on = name && !name->empty();
  if (prev) *prev = g_mon.file;
  if (!turning_on && !g_mon.on) {
    g_mon.file.clear();
    return true;
  }
  calibrate();
  double t = now();
  if (turning_on && !write_file(*name, "")) return false;
  if (g_mon.on) {
    if (g_mon.reported) account_gap(t);
    // The report is written whatever became of the file in between; a
    // failure to write it loses only the report.
    write_file(g_mon.file, report(t - g_mon.start));
  }
  clear_counts();
  g_mon.on = turning_on;
  g_mon.file = turning_on ? *name : std::u32string();
  set_counting();
  g_mon.start = g_mon.last = now();
  return true;
}

uint32_t aplmon_note_call(Ref left, uint32_t code, Ref right) { return note(left, 0, code, 0, right); }

uint32_t aplmon_note_derived(Ref left, uint32_t left_operand, uint32_t code, uint32_t right_operand, Ref right) {
  return note(left, left_operand, code, right_operand, right);
}

uint32_t aplmon_note_item(int item) {
  if (!g_mon.on || g_mon.paused || item < 0 || item > 15) return 0;
  double t = now();
  account_gap(t);
  ++g_mon.items[item].count;
  return start_timing(&g_mon.items[item].time, t);
}

void aplmon_stop_timer(uint32_t seq) {
  if (!seq || !g_mon.on || g_mon.paused) return;
  size_t at = g_mon.open.size();
  while (at > 0 && g_mon.open[at - 1].seq != seq) --at;
  if (at == 0) return;
  double t = now();
  // The innermost open timing takes the time since the last report; those
  // opened inside the one that ends never ended and are dropped with it.
  double gap = t - g_mon.last;
  if (gap > g_mon.overhead) {
    *g_mon.open.back().time += gap - g_mon.overhead;
    g_mon.measurement += g_mon.overhead;
  } else if (gap > 0) {
    g_mon.measurement += gap;
  }
  g_mon.open.resize(at - 1);
  double end = now();
  g_mon.measurement += end - t;
  g_mon.last = end;
}

void aplmon_set_paused(int flag) {
  g_mon.paused = flag == 0;
  set_counting();
}

std::string aplmon_report_text() { return report(now() - g_mon.start); }

[[gnu::cold]] void aplmon_install() {
  event_hook_set(HOOK_HOST, on_event);
  const char* name = config_lookup("APLMON");
  if (!name || !*name || config_names_no_file(name)) return;
  std::u32string n = utf8_decode(name);
  if (!aplmon_switch(n)) std::fprintf(stderr, "APLMON: cannot create %s\n", name);
}

}  // namespace tv
