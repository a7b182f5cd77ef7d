// ⎕PROFILE. The call tree lives on the process heap: function nodes (under
// the line that called them, or in the root list) and their line nodes,
// each with call counts, hits and a time. An interval is opened on a node
// by subtracting the timer's reading from its time and counting it open;
// closing adds the reading back and counts a hit. The position follows the
// engine's events; it is checked against the depth of the frame each event
// names, so levels that an error or a branch cut away are closed then.
#include "host/profile.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/fnlines.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "host/timers.h"
#include "platform/process.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Both go out with EN_DOMAIN: 361 when start names a timer other than the one the tree already
// uses, 362 when calibrate comes before a timer has been chosen.
constexpr int MSG_TIMER_IN_USE = 361, MSG_NO_TIMER = 362;
// Bits of a node's flags that let count() raise calls and top_calls. A node newly made by
// position_from_si has neither, so a function already running when profiling starts adds no call
// when it ends.
constexpr uint32_t COUNT_CALL = 1, COUNT_TOP = 2;

struct LineNode;
// One function as called from one line: the same function called from two lines has two nodes,
// each with its own totals. The pointers here do not own; the nodes belong to g_prof.fns and
// g_prof.lines.
struct FnNode {
  std::u32string name;
  uint32_t calls = 0, top_calls = 0, hits = 0, open = 0, flags = 0;
  double time = 0;
  std::vector<LineNode*> lines;    // in the order first met
  std::vector<LineNode*> by_line;  // indexed by line number (null when not met)
  LineNode* caller = nullptr;
};
struct LineNode {
  FnNode* fn;
  uint32_t line;
  uint32_t calls = 0, top_calls = 0, hits = 0, open = 0, flags = 0;
  double time = 0;
  std::vector<FnNode*> called;
};

// All profiling state. The unique_ptr vectors own the nodes, so the plain pointers in roots, stack
// and the nodes themselves stay valid while those vectors grow, and die together in profile_clear.
struct Profiler {
  bool active = false;
  int requested = -1;  // TIMER_REQUEST_CPU, TIMER_REQUEST_ELAPSED, TIMER_NONE; -1 none
  int kind = TIMER_UNCHOSEN;
  // Two figures in seconds for each timer kind, -1 until measured. They are indexed by kind, so
  // code must first see that the kind is not above TIMER_NONE.
  double calibration[TIMER_NONE + 1][2];
  std::vector<std::unique_ptr<FnNode>> fns;
  std::vector<std::unique_ptr<LineNode>> lines;
  std::vector<FnNode*> roots;
  // The open levels, outermost first: each function and its current line.
  struct Level {
    FnNode* fn;
    LineNode* line;
  };
  std::vector<Level> stack;
  Profiler() {
    for (auto& c : calibration) c[0] = c[1] = -1;
  }
};
Profiler g_prof;

// Gives 0 until a timer is chosen, so an action that needs no time can still ask for a reading.
double now() { return g_prof.kind <= TIMER_NONE ? timer_read(g_prof.kind) : 0; }

template <class N>
void open_on(N* n, double t) {
  ++n->open;
  n->time -= t;
}
// A node that is not open is left alone. drop_level and line_start depend on this: a line that
// called out was closed by enter, and closing it again would add a whole timer reading and a false
// hit.
template <class N>
void close_on(N* n, double t) {
  if (!n->open) return;
  --n->open;
  n->time += t;
  ++n->hits;
}
template <class N>
void count(N* n) {
  if (n->flags & COUNT_CALL) ++n->calls;
  if (n->flags & COUNT_TOP) ++n->top_calls;
}

// Finds the function among those already met under the same caller, so repeated calls add to one
// node. A new node goes into both the owning vector and the list given.
FnNode* fn_node(std::vector<FnNode*>& list, const std::u32string& name, LineNode* caller) {
  for (FnNode* f : list)
    if (f->name == name) return f;
  g_prof.fns.push_back(std::make_unique<FnNode>());
  FnNode* f = g_prof.fns.back().get();
  f->name = name;
  f->caller = caller;
  list.push_back(f);
  return f;
}

LineNode* line_node(FnNode* f, uint32_t line) {
  if (line < f->by_line.size() && f->by_line[line]) return f->by_line[line];
  g_prof.lines.push_back(std::make_unique<LineNode>());
  LineNode* l = g_prof.lines.back().get();
  l->fn = f;
  l->line = line;
  f->lines.push_back(l);
  if (line >= f->by_line.size()) f->by_line.resize(static_cast<size_t>(line) + 1);
  f->by_line[line] = l;
  return l;
}

// Leaves the innermost level without counting its call (it was cut away).
void drop_level(double t) {
  // The level beneath is not reopened here, so the time between the cut and the next event is
  // charged to no node.
  Profiler::Level& lv = g_prof.stack.back();
  if (lv.line) close_on(lv.line, t);
  close_on(lv.fn, t);
  g_prof.stack.pop_back();
}

// Closing the caller before opening the callee keeps the callee's time out of the caller's own. A
// line that calls one function thus gets two hits for one call: one interval before the function
// and one after it.
void enter(Ref f, double t) {
  LineNode* at = g_prof.stack.empty() ? nullptr : g_prof.stack.back().line;
  if (at) close_on(at, t);
  else if (!g_prof.stack.empty()) close_on(g_prof.stack.back().fn, t);
  // A level that has not yet reached a line offers nothing to hang the function under, so the
  // function goes among the roots.
  FnNode* fn = fn_node(at ? at->called : g_prof.roots, deffn_name(W(f, FF_FUNCTION)), at);
  fn->flags = COUNT_CALL | COUNT_TOP;
  g_prof.stack.push_back({fn, nullptr});
  open_on(fn, t);
}

// Needs a tracked level on the stack, which on_event checks. Time before a function's first line
// goes to the function node itself; from then on it goes to the lines. A line's call is counted
// when the line ends, not when it starts.
void line_start(uint32_t line, double t) {
  Profiler::Level& lv = g_prof.stack.back();
  if (lv.line) {
    close_on(lv.line, t);
    count(lv.line);
  } else {
    close_on(lv.fn, t);
  }
  lv.line = line_node(lv.fn, line);
  lv.line->flags = COUNT_CALL | COUNT_TOP;
  open_on(lv.line, t);
}

// Ends a function normally: its call is counted, unlike in drop_level, and the caller's line is
// opened again from the same reading, so no time falls between the two.
void leave(double t) {
  Profiler::Level& lv = g_prof.stack.back();
  if (lv.line) {
    close_on(lv.line, t);
    count(lv.line);
  } else {
    close_on(lv.fn, t);
  }
  // Must come before the pop, because lv refers to the stack element that the pop destroys.
  count(lv.fn);
  g_prof.stack.pop_back();
  if (!g_prof.stack.empty()) {
    Profiler::Level& up = g_prof.stack.back();
    if (up.line) open_on(up.line, t);
    else open_on(up.fn, t);
  }
}

void on_event(int event, Ref f) {
  // A single reading serves everything the event closes and opens, so neighbouring intervals meet
  // exactly.
  double t = now();
  size_t depth = si_deffn_depth(f);
  // What the frames no longer hold was cut away.
  size_t keep = event == PROFILE_ENTER ? depth - 1 : depth;
  while (g_prof.stack.size() > keep) drop_level(t);
  if (event == PROFILE_ENTER) {
    // Levels entered before profiling started, or cut and entered again,
    // are not tracked: they have no node to hang under.
    if (g_prof.stack.size() == keep) enter(f, t);
    return;
  }
  // After the loop above the stack can only be too short, which means that the frame's function is
  // not tracked. With four levels held and a line event at depth 3, one level is dropped and
  // line_start works on the third.
  if (g_prof.stack.size() != depth) return;
  if (event == PROFILE_LINE) line_start(W(f, FF_LINE), t);
  else leave(t);
}

// Position rebuilt from the SI when profiling starts: each running defined
// function from the outermost in, at its current line.
void position_from_si(double t) {
  // Gathered from the innermost frame outwards and then walked backwards, since a node can be made
  // only once its caller's line is known. For A calling B calling C, frames holds C, B, A and the
  // nodes are made for A, B, C.
  std::vector<Ref> frames;
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3))
    if (frame_class(f) == SI_FUNCTION && W(f, FF_FUNCTION) && tw_kind(type_word(W(f, FF_FUNCTION))) == KIND_DEFFN)
      frames.push_back(f);
  LineNode* at = nullptr;
  for (size_t i = frames.size(); i-- > 0;) {
    Ref f = frames[i];
    FnNode* fn = fn_node(at ? at->called : g_prof.roots, deffn_name(W(f, FF_FUNCTION)), at);
    at = line_node(fn, W(f, FF_LINE));
    g_prof.stack.push_back({fn, at});
  }
  // Only the innermost line is opened. The outer ones wait closed, just as enter leaves them, and
  // leave opens each when control returns to it.
  if (at) open_on(at, t);
}

// Ends the open interval and forgets the position, but keeps the tree and its timer: reports still
// work, and a later start adds to the same nodes. The closed line gains a hit but no call.
void stop(double t) {
  if (!g_prof.active) return;
  if (!g_prof.stack.empty()) {
    Profiler::Level& lv = g_prof.stack.back();
    if (lv.line) close_on(lv.line, t);
    else close_on(lv.fn, t);
  }
  // Outer levels waited for the innermost: only the innermost was open.
  g_prof.stack.clear();
  g_prof.active = false;
  g_services.profile_event = nullptr;
}

// Calibration: the smallest step of the timer (the mean step when it is
// coarse), watched for one second of the process clock.
void calibrate(int kind, bool keep_smaller) {
  if (kind > TIMER_NONE) return;
  double sum = 0, smallest = 0;
  bool coarse = false;
  uint64_t pairs = 0, backward = 0;
  uint64_t start = platform::clock_ms();
  while (platform::clock_ms() - start < 1000) {
    // The process clock is looked at only after a hundred pairs that did not run backwards, so
    // that reading it takes little of the second.
    for (int i = 0; i < 100;) {
      double a = timer_read(kind), b = timer_read(kind);
      double d = b - a;
      ++pairs;
      if (d < 0) {
        // A timer that steps back 1024 times in all is given up, and the calibration stays as it
        // was.
        if (++backward >= 1024) return;
        continue;
      }
      ++i;
      if (d == 0) {
        coarse = true;
      } else {
        sum += d;
        if (smallest == 0 || d < smallest) smallest = d;
      }
    }
  }
  // No step was seen at all, so there is nothing to store; a kind still at -1 is measured again at
  // the next start.
  if (smallest == 0) return;
  // Take 1000 pairs, of which 990 show no change and 10 show 0.001 s. The mean is 0.01 / 1000 =
  // 0.00001 s; ten times that is still below 0.001, so the step of 0.001 is kept as the second
  // figure. A timer without zero differences gives its smallest step and 0.
  double first = coarse ? sum / static_cast<double>(pairs) : smallest;
  double second = coarse && 10 * first < smallest ? smallest : 0;
  double* c = g_prof.calibration[kind];
  // A repeated calibration can lower the stored figures but not raise them.
  if (keep_smaller && c[0] >= 0) {
    c[0] = std::min(c[0], first);
    c[1] = std::min(c[1], second);
  } else {
    c[0] = first;
    c[1] = second;
  }
}

// ---------------------------------------------------------------- reports

struct Row {
  // Functions stand at even depths and lines at odd ones: 0 for a root, 1 for its lines, 2 for
  // what those lines call. data() relies on this to find a row's callers.
  uint32_t depth;
  std::u32string name;
  int32_t line;  // -1 for a function
  uint32_t calls, top_calls;
  double excl, incl;  // seconds
  uint32_t excl_hits, incl_hits;
};

// Lets a report read a node that is still running: opened at 10 its time has gone down by 10, and
// at t = 14 the sum gives the 4 seconds so far. The node is not changed.
template <class N>
double time_at(const N* n, double t) {
  return n->time + n->open * t;
}

// Rows of the tree below the function node, depth first; returns the
// node's row index.
size_t tree_rows(const FnNode* f, uint32_t depth, double t, std::vector<Row>& rows) {
  // Rows are reached by index, not by reference, because the recursive calls push more rows and
  // may move the vector. The inclusive fields are filled in once everything below is summed: 1 s
  // in the function itself, 2 s on its line and 3 s in a callee make 5 for the line and 6 for the
  // function.
  size_t me = rows.size();
  rows.push_back({depth, f->name, -1, f->calls, f->top_calls, time_at(f, t), 0, f->hits, 0});
  double incl = time_at(f, t);
  uint32_t hits = f->hits;
  for (const LineNode* l : f->lines) {
    size_t li = rows.size();
    rows.push_back({depth + 1, f->name, static_cast<int32_t>(l->line), l->calls, l->top_calls, time_at(l, t), 0,
                    l->hits, 0});
    double lincl = time_at(l, t);
    uint32_t lhits = l->hits;
    for (const FnNode* c : l->called) {
      size_t ci = tree_rows(c, depth + 2, t, rows);
      lincl += rows[ci].incl;
      lhits += rows[ci].incl_hits;
    }
    rows[li].incl = lincl;
    rows[li].incl_hits = lhits;
    incl += lincl;
    hits += lhits;
  }
  rows[me].incl = incl;
  rows[me].incl_hits = hits;
  return me;
}

std::vector<Row> tree(double t) {
  std::vector<Row> rows;
  for (const FnNode* f : g_prof.roots) tree_rows(f, 0, t, rows);
  return rows;
}

// DATA: the tree's rows merged by function (and line); inclusive values
// only from rows without a caller of the same function, so recursion
// counts once.
std::vector<Row> data(double t) {
  std::vector<Row> rows = tree(t);
  std::vector<Row> out;
  std::vector<std::u32string> path;  // the functions of the levels down to the row's
  for (const Row& r : rows) {
    bool outermost;
    if (r.line < 0) {
      // Cuts the path back to the row's callers: a function at depth 4 keeps two names, and then
      // adds its own.
      path.resize(r.depth / 2);
      outermost = std::find(path.begin(), path.end(), r.name) == path.end();
      path.push_back(r.name);
    } else {
      auto callers_end = path.begin() + std::min<size_t>((r.depth - 1) / 2, path.size());
      outermost = std::find(path.begin(), callers_end, r.name) == callers_end;
    }
    auto same = [&](const Row& o) { return o.name == r.name && o.line == r.line; };
    auto it = std::find_if(out.begin(), out.end(), same);
    if (it == out.end()) {
      if (r.line < 0) {
        out.push_back({0, r.name, -1, 0, 0, 0, 0, 0, 0});
        it = out.end() - 1;
      } else {
        // After the function's row and its lines met so far.
        auto fn = std::find_if(out.begin(), out.end(), [&](const Row& o) { return o.name == r.name && o.line < 0; });
        // fn needs no test against the end, because tree_rows puts a function's row before its
        // lines, so the merged row is already there.
        auto end = fn + 1;
        while (end != out.end() && end->name == r.name) ++end;
        it = out.insert(end, {0, r.name, r.line, 0, 0, 0, 0, 0, 0});
      }
    }
    // Exclusive times, hits and calls are added from every row: no two rows share an interval, so
    // recursion cannot count them twice.
    it->calls += r.calls;
    it->top_calls += r.top_calls;
    it->excl += r.excl;
    it->excl_hits += r.excl_hits;
    if (outermost) {
      it->incl += r.incl;
      it->incl_hits += r.incl_hits;
    }
  }
  return out;
}

Ref int_column(const std::vector<int32_t>& v) {
  Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  std::copy(v.begin(), v.end(), pocket_data_as<int32_t>(p));
  pocket_squeeze(p);
  return p;
}
Ref float_column(const std::vector<double>& v) {
  Ref p = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(v.size()));
  std::copy(v.begin(), v.end(), pocket_data_as<double>(p));
  return p;
}
Ref name_column(const std::vector<Row>& rows) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(rows.size())));
  if (rows.empty()) {
    W(pocket_data(r.get(0)), 0) = chars_pocket(U"");
    return r.take(0);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Allocated before the vector's data address is taken, so that the address is not held across
    // an allocation. The vector itself is held by the LocalRoots meanwhile.
    Ref name = chars_pocket(rows[i].name);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = name;
  }
  return r.take(0);
}

// Column k (from 1) of a report.
Ref column(const std::vector<Row>& rows, bool is_tree, int k) {
  // Moves DATA's numbers onto TREE's: column 4 of DATA becomes 5, the exclusive time. Times leave
  // here in milliseconds, so 0.25 s is given as 250. A function row shows -1 as its line, where
  // report_matrix puts an empty vector.
  if (!is_tree) ++k;  // DATA has no depth column
  std::vector<int32_t> ints;
  std::vector<double> reals;
  for (const Row& r : rows) {
    switch (k) {
      case 1: ints.push_back(static_cast<int32_t>(r.depth)); break;
      case 3: ints.push_back(r.line); break;
      case 4: ints.push_back(static_cast<int32_t>(is_tree ? r.calls : r.top_calls)); break;
      case 5: reals.push_back(1000 * r.excl); break;
      case 6: reals.push_back(1000 * r.incl); break;
      case 7: ints.push_back(static_cast<int32_t>(r.excl_hits)); break;
      case 8: ints.push_back(static_cast<int32_t>(r.incl_hits)); break;
      default: break;
    }
  }
  if (k == 2) return name_column(rows);
  return k == 5 || k == 6 ? float_column(reals) : int_column(ints);
}

// Every column as a matrix, the line number of each function row empty.
Ref report_matrix(const std::vector<Row>& rows, bool is_tree) {
  uint32_t cols = is_tree ? 8 : 7, n = static_cast<uint32_t>(rows.size());
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, n, cols));
  for (uint32_t i = 0; i < n; ++i) {
    const Row& row = rows[i];
    for (uint32_t j = 0; j < cols; ++j) {
      uint32_t k = is_tree ? j + 1 : j + 2;
      Ref item;
      switch (k) {
        case 1: item = scalar_int(static_cast<int32_t>(row.depth)); break;
        case 2: item = chars_pocket(row.name); break;
        case 3: item = row.line < 0 ? pocket_alloc(ET_INT8, 1, 0) : scalar_int(row.line); break;
        case 4: item = scalar_int(static_cast<int32_t>(is_tree ? row.calls : row.top_calls)); break;
        case 5: item = scalar_float(1000 * row.excl); break;
        case 6: item = scalar_float(1000 * row.incl); break;
        case 7: item = scalar_int(static_cast<int32_t>(row.excl_hits)); break;
        default: item = scalar_int(static_cast<int32_t>(row.incl_hits)); break;
      }
      // Items lie row by row: in TREE, with 8 columns, row 2 and column 3 (from 0) is item 19.
      W(pocket_data(r.get(0)), i * cols + j) = item;
    }
  }
  if (n == 0) W(pocket_data(r.get(0)), 0) = scalar_int(0);
  return r.take(0);
}

// ---------------------------------------------------------------- ⎕PROFILE

std::u32string lower_text(Ref v) {
  std::u32string s;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = char_at(v, i);
    // Only ASCII letters are folded; std::tolower is not defined for arbitrary larger values, so
    // other characters pass unchanged.
    s.push_back(c < 128 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : static_cast<char32_t>(c));
  }
  return s;
}

Ref text(const char* s) { return text_vector_ascii(s); }

// Four items: whether profiling is active, the name of the timer asked for, and the two
// calibration figures in milliseconds. The name comes from the request, the figures from the timer
// that timer_choose picked for it.
Ref state_result() {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 4));
  Ref v = text(g_prof.active ? "active" : "inactive");
  W(pocket_data(r.get(0)), 0) = v;
  const char* name = g_prof.requested < 0 ? "" : timer_name(g_prof.requested);
  v = text(name);
  W(pocket_data(r.get(0)), 1) = v;
  for (uint32_t i = 0; i < 2; ++i) {
    double c = g_prof.kind <= TIMER_NONE ? 1000 * g_prof.calibration[g_prof.kind][i] : 0;
    v = c == 0 ? scalar_int(0) : scalar_float(c);
    W(pocket_data(r.get(0)), 2 + i) = v;
  }
  return r.take(0);
}

// The line argument tells the failing checks of quadprofile_run apart, 1 to 17.
[[noreturn]] void profile_fail(int en, int msg, int line) { TV_SIGNAL(en, msg, "profile", line); }

int quadprofile_run(bool dyadic) {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(r)) profile_fail(EN_DOMAIN, 0, 1);
  Ref action = r, timer = 0;
  if (pocket_kind(r) == KIND_NESTED) {
    if (pocket_rank(r) > 1) profile_fail(EN_RANK, 0, 2);
    uint32_t n = pocket_count(r);
    if (n == 0 || n > 2) profile_fail(EN_DOMAIN, 0, 3);
    action = W(pocket_data(r), 0);
    if (n == 2) timer = W(pocket_data(r), 1);
  }
  if (!is_simple_char(action)) profile_fail(EN_DOMAIN, 0, 4);
  if (pocket_rank(action) > 1) profile_fail(EN_RANK, 0, 5);
  std::u32string a = lower_text(action);
  bool report = a == U"data" || a == U"tree";
  if (timer && a != U"start") profile_fail(EN_DOMAIN, 0, 6);
  if (dyadic && !report) profile_fail(EN_SYNTAX, 0, 7);
  // Read before the action is carried out, so the work of stopping or of building a report is not
  // in the times shown.
  double t = now();
  Ref result;
  if (a == U"start") {
    int req = TIMER_REQUEST_CPU;
    if (timer) {
      if (!is_simple_char(timer)) profile_fail(EN_DOMAIN, 0, 8);
      if (pocket_rank(timer) > 1) profile_fail(EN_RANK, 0, 9);
      std::u32string tn = lower_text(timer);
      if (tn == U"none") req = TIMER_NONE;
      else if (tn == U"cpu") req = TIMER_REQUEST_CPU;
      else if (tn == U"elapsed") req = TIMER_REQUEST_ELAPSED;
      else profile_fail(EN_DOMAIN, 0, 10);
    }
    int kind = timer_choose(req);
    if (kind == TIMER_UNCHOSEN) profile_fail(EN_DOMAIN, 0, 11);
    // Readings of two timers cannot be mixed in one tree, so another timer is accepted only after
    // clear. Nothing has been changed yet when this fails.
    if (g_prof.kind != TIMER_UNCHOSEN && g_prof.kind != kind) profile_fail(EN_DOMAIN, MSG_TIMER_IN_USE, 12);
    g_prof.requested = req;
    g_prof.kind = kind;
    // Measured before profiling becomes active, so the second it takes is charged to no line. The
    // position is then built from a fresh reading, not from t.
    if (g_prof.calibration[kind][0] < 0) calibrate(kind, false);
    if (!g_prof.active) {
      g_prof.active = true;
      position_from_si(now());
      // Hooked up last, so the first event finds the position already built. A start while active
      // skips all this and only returns the state.
      g_services.profile_event = on_event;
    }
    result = state_result();
  } else if (a == U"stop") {
    stop(t);
    result = state_result();
  } else if (a == U"clear") {
    profile_clear();
    result = state_result();
  } else if (a == U"state") {
    result = state_result();
  } else if (a == U"calibrate") {
    if (g_prof.kind == TIMER_UNCHOSEN) profile_fail(EN_DOMAIN, MSG_NO_TIMER, 13);
    calibrate(g_prof.kind, true);
    result = state_result();
  } else if (report) {
    bool is_tree = a == U"tree";
    std::vector<Row> rows = is_tree ? tree(t) : data(t);
    if (!dyadic) {
      result = report_matrix(rows, is_tree);
    } else {
      Ref l = slot_pocket(sys_slot(SLOT_LEFT));
      if (!is_array_value(l)) profile_fail(EN_DOMAIN, 0, 14);
      if (pocket_rank(l) > 1) profile_fail(EN_RANK, 0, 15);
      uint32_t n = pocket_count(l);
      std::vector<int> cols;
      for (uint32_t i = 0; i < n; ++i) {
        double c;
        bool nested = pocket_kind(l) == KIND_NESTED;
        // A simple left argument holds the numbers itself, read at i; a nested one holds one
        // number in each item, read at 0. Numbers may repeat, and the result has its columns in
        // the order asked for.
        Ref item = nested ? W(pocket_data(l), i) : l;
        uint32_t at = nested ? 0 : i;
        if (!is_array_value(item) || pocket_kind(item) != KIND_SIMPLE || (nested && pocket_count(item) != 1) ||
            !number_at(item, at, c) || c != static_cast<int>(c) || c < 1 || c > (is_tree ? 8 : 7))
          profile_fail(EN_DOMAIN, 0, 16);
        cols.push_back(static_cast<int>(c));
      }
      if (cols.empty()) {
        result = pocket_alloc(ET_INT8, 1, 0);
      } else {
        LocalRoots keep(1);
        keep.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(cols.size())));
        for (size_t i = 0; i < cols.size(); ++i) {
          Ref c = column(rows, is_tree, cols[i]);
          W(pocket_data(keep.get(0)), static_cast<uint32_t>(i)) = c;
        }
        result = keep.take(0);
      }
    }
  } else {
    profile_fail(EN_DOMAIN, 0, 17);
  }
  slot_set(sys_slot(SLOT_RESULT), result);
  return 0;
}

int quadprofile() { return quadprofile_run(false); }
int quadprofile_dyadic() { return quadprofile_run(true); }

}  // namespace

// Forgets the chosen timer too, which lets the next start pick another. The calibration figures
// stay, so a timer already measured is not measured again.
void profile_clear() {
  g_prof.active = false;
  g_services.profile_event = nullptr;
  g_prof.stack.clear();
  g_prof.roots.clear();
  g_prof.fns.clear();
  g_prof.lines.clear();
  g_prof.kind = TIMER_UNCHOSEN;
  g_prof.requested = -1;
}

[[gnu::cold]] void profile_install() { sysfn_install(u"PROFILE", quadprofile, quadprofile_dyadic); }

}  // namespace tv
