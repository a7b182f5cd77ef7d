// ⎕STOP ⎕TRACE ⎕MONITOR ⎕LOCK: the stop, trace and monitor bits of the
// lines of a function (bits 0 to 2 of each line's word in its token block,
// line 0 the header), and the lock of a defined function.
//
// A monitored defined function holds a table of counters (int32, a row of
// four per monitored line in line order: runs, CPU and elapsed milliseconds,
// and a spare column) in its word 5. A monitored line is opened when it
// starts and closed when its function starts another line or returns; the
// open lines wait on a stack with the depth of their function's frame, so a
// level that an error or a branch cut away is dropped uncounted.
#include "sysfn/lineattrs.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "platform/process.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

// Milliseconds, each reading rounded to the nearest before differences are
// taken.
int64_t cpu_ms() { return (platform::thread_cpu_ns_quick() + 500000) / 1000000; }
int64_t wall_ms() { return (platform::monotonic_ns() + 500000) / 1000000; }

struct OpenLine {
  size_t depth;
  uint32_t line;
  int64_t cpu, wall;
};
std::vector<OpenLine> g_open;

void open_count_set() { g_eng.monitor_open = static_cast<uint32_t>(g_open.size()); }

// Adds a finished line's run to its row, when the function still monitors
// the line and its table has that row (a shorter table reads as zeros and
// takes nothing).
void close_line(Ref fn, const OpenLine& o) {
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) return;
  Ref table = W(fn, DF_MONITOR);
  if (!is_pocket_ref(table) || o.line >= deffn_line_count(fn) || !(deffn_line_word(fn, o.line) & 4)) return;
  uint32_t k = 0;
  for (uint32_t i = 0; i < o.line; ++i) k += (deffn_line_word(fn, i) >> 2) & 1;
  if (pocket_rank(table) != 2 || pocket_etype(table) != ET_INT32 || k >= pocket_shape(table)[0]) return;
  int32_t* row = pocket_data_as<int32_t>(table) + 4 * k;
  auto add = [](int32_t& cell, int64_t v) {
    int64_t s = static_cast<int64_t>(cell) + v;
    cell = static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : s < 0 ? 0 : s);
  };
  add(row[0], 1);
  add(row[1], cpu_ms() - o.cpu);
  add(row[2], wall_ms() - o.wall);
}

// Engine events (0 entry, 1 exit, 2 line start) of the frame f on top.
void monitor_event(int event, Ref f) {
  size_t depth = si_deffn_depth(f);
  size_t keep = event == 0 ? depth - 1 : depth;
  while (!g_open.empty() && g_open.back().depth > keep) g_open.pop_back();
  if (event != 0 && !g_open.empty() && g_open.back().depth == depth) {
    close_line(W(f, FF_FUNCTION), g_open.back());
    g_open.pop_back();
  }
  if (event == 2) {
    Ref fn = W(f, FF_FUNCTION);
    uint32_t line = W(f, FF_LINE);
    if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN && W(fn, DF_MONITOR) &&
        line < deffn_line_count(fn) && (deffn_line_word(fn, line) & 4))
      g_open.push_back({depth, line, cpu_ms(), wall_ms()});
  }
  open_count_set();
}

// A zero table of n rows in the function's word 5, or none when n is 0.
// Returns the function, which the allocation may have moved.
Ref monitor_table_alloc(Ref fn, uint32_t n) {
  Ref table = 0;
  if (n) {
    LocalRoots r(1);
    r.hold(0, fn);
    table = pocket_alloc_fixed(ET_INT32, 2, n * 4);
    uint32_t shape[2] = {n, 4};
    std::memcpy(pocket_shape(table), shape, sizeof shape);
    std::memset(pocket_data_as<int32_t>(table), 0, 16ull * n);
    fn = r.get(0);
  }
  Ref old = W(fn, DF_MONITOR);
  W(fn, DF_MONITOR) = table;
  if (is_pocket_ref(old)) pocket_release(old);
  return fn;
}

// The function named by the right argument (its value, looked through a
// plain wrapper).
Ref named_function() {
  Ref v = slotp(SLOT_RIGHT);
  if (!is_simple_char(v)) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 1);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "lineattr", 2);
  std::u16string s;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    uint32_t c = char_at(v, i);
    s.push_back(c > 0xFFFF ? u'\uFFFF' : static_cast<char16_t>(c));
  }
  Ref sym = symtab_find_text(s.data(), static_cast<uint32_t>(s.size()));
  if (!sym || (name_class(sym) != NC_FUNCTION && name_class(sym) != NC_OPERATOR))
    TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 3);
  Ref fn = W(sym, 5);
  while (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 && is_pocket_ref(W(fn, 3)))
    fn = W(fn, 3);
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && is_dfn_record(W(fn, 4))) fn = W(fn, 4);
  return fn;
}

bool is_deffn(Ref fn) { return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN; }

// The token block whose line words carry the bits (0: the function has none
// that may be changed or listed).
Ref attr_block(Ref fn, uint32_t attr) {
  if (is_deffn(fn)) {
    uint32_t t = type_word(fn);
    if ((t & FN_LOCKED) && !(t & FN_MAY_SHOW)) return 0;
    return deffn_block(fn);
  }
  // A dfn written on lines of its own keeps stops only.
  if (is_dfn_record(fn) && attr == 0 && is_token_block(W(fn, DFR_BODY))) return W(fn, DFR_BODY);
  return 0;
}

// The block lines that are the function's lines: a dfn's line 0 is the one
// holding its left brace, which need not be the block's first.
struct LineRange {
  uint32_t first, count;
};
LineRange line_range(Ref fn, Ref block) {
  if (is_dfn_record(fn)) return {dfn_body_line(block, W(fn, DFR_OPEN)), dfn_line_count(fn)};
  return {0, block_line_count(block)};
}

// The line numbers whose bit is set, ascending (int32 vector, new reference).
Ref lines_with(Ref block, uint32_t bit, LineRange range) {
  std::vector<int32_t> lines;
  for (uint32_t i = 0; i < range.count; ++i)
    if (W(block, 3 + range.first + i) & bit) lines.push_back(static_cast<int32_t>(i));
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) pocket_data_as<int32_t>(z)[i] = lines[i];
  return z;
}

// Sets the bit on exactly the lines the left argument lists (other numbers
// are ignored, whatever their size).
void set_lines(Ref block, uint32_t bit, Ref left, LineRange range) {
  if (!is_array_value(left) || pocket_kind(left) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 4);
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "lineattr", 5);
  uint32_t count = pocket_count(left);
  std::vector<double> want(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!number_at(left, i, want[i])) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 6);
  for (uint32_t i = 0; i < range.count; ++i) W(block, 3 + range.first + i) &= ~bit;
  for (double x : want)
    if (x >= 0 && x < range.count && x == std::floor(x)) W(block, 3 + range.first + static_cast<uint32_t>(x)) |= bit;
}

// Every dfn record of the body (the named value, its copies, calls running
// or suspended, kept call records) gets the stop mark when a line of the body
// has a stop, and loses it when none has. Nothing allocates meanwhile.
void dfn_stop_marks(Ref body) {
  struct Walk {
    Ref body;
    bool any;
  } walk{body, false};
  for (uint32_t i = 0, n = block_line_count(body); i < n; ++i) walk.any |= (W(body, 3 + i) & 1) != 0;
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        const auto& w = *static_cast<Walk*>(arg);
        if (type_word(b) == DFN_TYPE_WORD && block_words(b) > DFR_FLAGS && W(b, DFR_BODY) == w.body)
          W(b, DFR_FLAGS) = w.any ? W(b, DFR_FLAGS) | DFF_STOP_MARK : W(b, DFR_FLAGS) & ~DFF_STOP_MARK;
        return 0;
      },
      &walk);
}

int apply_lines(uint32_t attr);

// Setting lines gives the lines set back only to an expression that uses
// them; asking for them shows them.
int apply_attrs(uint32_t attr) {
  bool setting = slotp(SLOT_LEFT) != 0;
  int r = apply_lines(attr);
  if (setting) pflag_set(FLAG_SHY, true);
  return r;
}

int apply_lines(uint32_t attr) {
  Ref fn = named_function();
  Ref block = attr_block(fn, attr);
  Ref left = slotp(SLOT_LEFT);
  uint32_t bit = 1u << attr;
  if (!block) {
    if (attr == 2 && !left && !is_deffn(fn)) {
      uint32_t shape[2] = {0, 5};
      slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_BOOLEAN, 2, shape));
      return 0;
    }
    Ref e = shared_empty_num();
    pocket_ref(e);
    slot_set(sys_slot(SLOT_RESULT), e);
    return 0;
  }
  const LineRange range = line_range(fn, block);
  if (left) {
    set_lines(block, bit, left, range);
    if (is_dfn_record(fn)) dfn_stop_marks(block);
  }
  if (attr == 2 && is_deffn(fn)) {
    if (left) {
      // The left argument's length sets the rows.
      fn = monitor_table_alloc(fn, pocket_count(slotp(SLOT_LEFT)));
      block = deffn_block(fn);
    } else {
      // One row per monitored line: its number, then its counters.
      LocalRoots r(2);
      r.hold(1, fn);
      r.set(0, lines_with(block, bit, range));
      uint32_t rows = pocket_count(r.get(0));
      uint32_t shape[2] = {rows, 5};
      Ref z = array_alloc(ET_INT32, 2, shape);
      Ref table = W(r.get(1), DF_MONITOR);
      uint32_t have = is_pocket_ref(table) ? pocket_shape(table)[0] : 0;
      int32_t* d = pocket_data_as<int32_t>(z);
      for (uint32_t i = 0; i < rows; ++i) {
        d[5 * i] = pocket_data_as<int32_t>(r.get(0))[i];
        for (uint32_t j = 0; j < 4; ++j) d[5 * i + 1 + j] = i < have ? pocket_data_as<int32_t>(table)[4 * i + j] : 0;
      }
      slot_set(sys_slot(SLOT_RESULT), z);
      return 0;
    }
  }
  slot_set(sys_slot(SLOT_RESULT), lines_with(block, bit, range));
  return 0;
}

}  // namespace

AttrCounts attrs_clear_all() {
  struct Walk {
    AttrCounts n;
    std::vector<Ref> tables;  // the words that hold monitor tables
  } walk;
  // Nothing is released during the walk: the blocks stay as they are.
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        auto& w = *static_cast<Walk*>(arg);
        Ref block = 0;
        if (tw_kind(type_word(b)) == KIND_DEFFN) {
          block = deffn_block(b);
          if (is_pocket_ref(W(b, DF_MONITOR))) w.tables.push_back(b + 4 * DF_MONITOR);
        } else if (type_word(b) == DFN_TYPE_WORD && block_words(b) > DFR_BODY && is_token_block(W(b, DFR_BODY))) {
          block = W(b, DFR_BODY);
        }
        if (type_word(b) == DFN_TYPE_WORD && block_words(b) > DFR_FLAGS) W(b, DFR_FLAGS) &= ~DFF_STOP_MARK;
        if (!is_token_block(block)) return 0;
        uint32_t lines = block_line_count(block);
        for (uint32_t i = 0; i < lines; ++i) {
          uint32_t& word = W(block, 3 + i);
          w.n.stops += word & 1;
          w.n.traces += (word >> 1) & 1;
          w.n.monitors += (word >> 2) & 1;
          word &= ~7u;
        }
        return 0;
      },
      &walk);
  // Tables hold numbers only: letting them go frees nothing else.
  for (Ref word : walk.tables) release_word(word);
  walk.n.tables = static_cast<uint32_t>(walk.tables.size());
  return walk.n;
}

int quadstop() { return apply_attrs(0); }
int quadtrace() { return apply_attrs(1); }
int quadmonitor() { return apply_attrs(2); }

[[gnu::cold]] void lineattrs_install() {
  sysfn_install(u"STOP", quadstop, quadstop);
  sysfn_install(u"TRACE", quadtrace, quadtrace);
  sysfn_install(u"MONITOR", quadmonitor, quadmonitor);
  sysfn_install(u"LOCK", quadlock, quadlock);
  g_services.monitor_event = monitor_event;
  g_open.clear();
  open_count_set();
}

int quadlock() {
  Ref left = slotp(SLOT_LEFT);
  int32_t how = 3;
  if (left) {
    if (!is_array_value(left) || pocket_kind(left) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 10);
    if (pocket_count(left) != 1) TV_SIGNAL(EN_LENGTH, 0, "lineattr", 11);
    double x = 0;
    if (!number_at(left, 0, x) || x != std::floor(x) || x < 0 || x > 3) TV_SIGNAL(EN_DOMAIN, 0, "lineattr", 12);
    how = static_cast<int32_t>(x);
  }
  if (how == 0) return 0;
  Ref fn = named_function();
  if (!is_deffn(fn)) return 0;
  Ref block = deffn_block(fn);
  uint32_t n = block_line_count(block);
  for (uint32_t i = 0; i < n; ++i) W(block, 3 + i) &= ~7u;
  monitor_table_alloc(fn, 0);
  uint32_t t = type_word(fn);
  uint32_t may = (t & FN_LOCKED) ? t & (FN_MAY_SHOW | FN_MAY_SUSPEND) : FN_MAY_SHOW | FN_MAY_SUSPEND;
  if (how & 1) may &= ~FN_MAY_SHOW;
  if (how & 2) may &= ~FN_MAY_SUSPEND;
  W(fn, 2) = (t & ~(FN_MAY_SHOW | FN_MAY_SUSPEND)) | FN_LOCKED | may;
  return 0;
}

}  // namespace tv
