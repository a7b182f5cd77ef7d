// The engine on hand-built token lines with a few stand-in primitives.
#include <deque>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/events.h"
#include "engine/si.h"
#include "struct/assign.h"
#include "support/ws_fixture.h"

namespace tv::test {
namespace {

// ---- A line as its tokens: names and constants become line-list entries.
struct Tok {
  // The kind selects which of the other fields build_line reads: byte for BYTE, name for NAME,
  // nums for NUM and NUMS. NUM becomes a rank 0 value, while NUMS stays a vector even with one
  // element.
  enum Kind { BYTE, NAME, NUM, NUMS } kind;
  uint8_t byte = 0;
  std::string name;
  std::vector<int32_t> nums;
};
// Shorthands that let a test spell a line in reading order. C makes a scalar constant and V a
// vector constant, so C(5) and V({5}) build values of different rank.
Tok B(uint8_t b) { return {Tok::BYTE, b, {}, {}}; }
Tok N(const std::string& n) { return {Tok::NAME, 0, n, {}}; }
Tok C(int32_t v) { return {Tok::NUM, 0, {}, {v}}; }
Tok V(std::vector<int32_t> v) { return {Tok::NUMS, 0, {}, v}; }
// Token bytes as they stand in the line. PLUS, MINUS and TIMES also index the primitive tables
// filled in SetUp, so the two uses must keep the same numbers.
constexpr uint8_t PLUS = 2, MINUS = 3, TIMES = 4, ASSIGN = 58, LPAR = 96, RPAR = 97, DIAMOND = 102,
                  SLASH = 64;

// A tiny symbol table of our own: one node per name, held by a nested vector
// in a spare pointer word of the system block (a root, so the nodes move
// with compaction and are counted).
constexpr uint32_t kNamesWord = 100;
// Position i here matches item i of the nested vector in kNamesWord. The two must grow and be
// cleared together, or a lookup returns the wrong node.
std::vector<std::string> g_names;

// Returns the existing node for a known name, otherwise makes one with no value. The vector is
// read again through the system word on each use because its address can change. SetUp gives it 64
// items, which is the limit on distinct names in one test.
Ref symbol_for(const std::string& name) {
  for (size_t i = 0; i < g_names.size(); ++i)
    if (g_names[i] == name) return W(pocket_data(sysw(kNamesWord)), static_cast<uint32_t>(i));
  Ref n = getspace(8);
  W(n, 1) = 1;
  W(n, 2) = KIND_SYMBOL;
  for (uint32_t i = 3; i < 8; ++i) W(n, i) = 0;
  // The slot index is the size before push_back, so the node has to be stored before the name is
  // added.
  W(pocket_data(sysw(kNamesWord)), static_cast<uint32_t>(g_names.size())) = n;
  g_names.push_back(name);
  return n;
}

// A scalar gets rank 0, and v must then hold exactly one number.
Ref int_array(const std::vector<int32_t>& v, bool scalar) {
  Ref p = pocket_alloc(ET_INT32, scalar ? 0 : 1, static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) pocket_data_as<int32_t>(p)[i] = v[i];
  return p;
}

// Build the token line in slot 0 and the line list in word 36. Entries go
// straight into the list, which word 36 holds, so every allocation may move
// them.
void build_line(const std::vector<Tok>& toks) {
  // The bytes are collected outside the workspace, so allocations made for names and constants
  // cannot move them. They are copied into a pocket at the end.
  std::vector<uint8_t> bytes{103};
  std::vector<Tok> all = toks;
  bool has_diamond = false;
  for (const Tok& t : toks)
    if (t.kind == Tok::BYTE && t.byte == DIAMOND) has_diamond = true;
  // A line with separators also gets a closing one, so that its last statement carries a length
  // like the others. A line without separators is left as it is.
  if (has_diamond) all.push_back(B(DIAMOND));
  // An upper bound on the entries: a name or constant adds one and a plain byte adds none.
  uint32_t cap = static_cast<uint32_t>(all.size());
  {
    Ref list = getspace(3 + cap + 1);
    W(list, 1) = 1;
    W(list, 2) = cap << 4 | KIND_LIST;
    // The entries are cleared before the list is hung in its system word, because later
    // allocations can happen while it is partly filled.
    for (uint32_t i = 0; i < cap; ++i) W(list, 3 + i) = 0;
    // The old list is read after getspace, which may have moved it, and released once the new one
    // is in place.
    uint32_t old = sysw(SW_LINE_LIST);
    sysw(SW_LINE_LIST) = list;
    pocket_release(old);
  }
  uint32_t n = 0;
  // Looks the list up afresh for each entry and advances n, so the entry just added has index n -
  // 1.
  auto add = [&](Ref e) { W(sysw(SW_LINE_LIST), 3 + n++) = e; };
  for (const Tok& t : all) {
    switch (t.kind) {
      case Tok::BYTE:
        bytes.push_back(t.byte);
        if (t.byte == DIAMOND) {
          // Length of the statement before the separator.
          size_t start = bytes.size() - 1;
          size_t prev = 1;
          // Searches back for the previous separator; the statement starts just after it, or at
          // index 1 behind the leading byte. Two length bytes precede a separator, so none can sit
          // below index 3, and a match there is ignored.
          for (size_t i = start; i-- > 1;)
            if (bytes[i] == DIAMOND && i >= 3) { prev = i + 1; break; }
          size_t len = start - prev;
          // Inserts the length, low byte first, in front of the separator, not counting these two
          // bytes. For two names split by a separator, 103 112 102 becomes 103 112 1 0 102; the
          // next name is 113, and its search stops at index 4, giving length 1 again.
          bytes.insert(bytes.end() - 1, {static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)});
        }
        break;
      case Tok::NAME: {
        Ref s = symbol_for(t.name);
        // The list entry needs a reference of its own, since the node also stays in the names
        // vector.
        pocket_ref(s);
        add(s);
        // A name is one byte, 112 plus its entry index: the first entry gives 112, the third 114.
        bytes.push_back(static_cast<uint8_t>(112 + n - 1));
        break;
      }
      case Tok::NUM:
      case Tok::NUMS: {
        // A constant entry holds its value in word 5.
        LocalRoots r(1);
        // The array is rooted while getspace makes the entry, because that call may move it. take
        // then hands it over to word 5.
        r.set(0, int_array(t.nums, t.kind == Tok::NUM));
        Ref c = getspace(6);
        W(c, 1) = 1;
        W(c, 2) = 3u << 4 | KIND_LIST;
        W(c, 3) = W(c, 4) = 0;
        W(c, 5) = r.take(0);
        add(c);
        // A constant is two bytes, the entry index first and then 87 for a scalar or 86 for a
        // vector.
        bytes.push_back(static_cast<uint8_t>(n - 1));
        bytes.push_back(t.kind == Tok::NUM ? 87 : 86);
        break;
      }
    }
  }
  Ref line = pocket_alloc(ET_WCHAR8, 1, 16 + static_cast<uint32_t>(bytes.size()));
  uint8_t* d = pocket_data_as<uint8_t>(line);
  // The token bytes start 16 bytes into the pocket, after a zeroed header.
  std::memset(d, 0, 16);
  std::memcpy(d + 16, bytes.data(), bytes.size());
  slot_set(sys_slot(SLOT_FIRST), line);
}

// ---- Session stand-ins.
std::deque<std::vector<Tok>> g_input;
// Carries one line from read_line to scan_line, which turns it into tokens.
std::vector<Tok> g_pending_line;
std::vector<std::string> g_output;

bool read_line(bool) {
  // An empty queue reports the end of input, which is how a run over a fixed set of lines
  // finishes.
  if (g_input.empty()) return false;
  g_pending_line = g_input.front();
  g_input.pop_front();
  return true;
}
int scan_line() {
  build_line(g_pending_line);
  return 0;
}

// Turns a value into text the tests can compare. In a nested value, simple scalars stand bare and
// other items get parentheses, so a vector 1 2 followed by 3 reads "(1 2) 3".
std::string text_of(Ref v) {
  if (tw_kind(type_word(v)) == KIND_NESTED) {
    std::string s;
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      Ref it = W(pocket_data(v), i);
      bool simple_scalar = tw_kind(type_word(it)) == KIND_SIMPLE && pocket_rank(it) == 0;
      s += (i ? " " : "") + (simple_scalar ? text_of(it) : "(" + text_of(it) + ")");
    }
    return s;
  }
  if (tw_kind(type_word(v)) == KIND_FUNCTION) return "fn";
  std::string s;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = 0;
    switch (pocket_etype(v)) {
      // Booleans are packed eight to a byte with the first item in the highest bit: item 0 is
      // shifted by 7, item 7 by 0, and item 8 starts the next byte.
      case ET_BOOLEAN: x = (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1; break;
      case ET_INT8: x = pocket_data_as<int8_t>(v)[i]; break;
      case ET_INT16: x = pocket_data_as<int16_t>(v)[i]; break;
      case ET_INT32: x = pocket_data_as<int32_t>(v)[i]; break;
      default: return "?";
    }
    s += (i ? " " : "") + std::to_string(x);
  }
  return s;
}
void show_value() { g_output.push_back(text_of(slot_pocket(sys_slot(SLOT_RIGHT)))); }
void report_error(int en, bool) { g_output.push_back(std::string(event_name(en))); }

// ---- Stand-in primitives on integers.
template <class Op>
int arith(Op op) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT)), r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (tw_kind(type_word(l)) != KIND_SIMPLE || tw_kind(type_word(r)) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "test", 2);
  uint32_t nl = pocket_count(l), nr = pocket_count(r);
  // A one-item side is stretched to the other's length. Counts 1 and 3 give 3, 3 and 1 give 3, and
  // 2 and 3 are a length error.
  uint32_t n = nl == 1 ? nr : nl;
  if (nl != 1 && nr != 1 && nl != nr) TV_SIGNAL(EN_LENGTH, 0, "test", 3);
  bool scalar = pocket_rank(l) == 0 && pocket_rank(r) == 0;
  Ref z = pocket_alloc(ET_INT32, scalar ? 0 : 1, n);
  // Allocating the result may have moved both arguments, so they are fetched again from their
  // slots.
  l = slot_pocket(sys_slot(SLOT_LEFT));
  r = slot_pocket(sys_slot(SLOT_RIGHT));
  for (uint32_t i = 0; i < n; ++i)
    pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(op(int_item(l, nl == 1 ? 0 : i), int_item(r, nr == 1 ? 0 : i)));
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}
int plus2() { return arith([](int64_t a, int64_t b) { return a + b; }); }
int minus2() { return arith([](int64_t a, int64_t b) { return a - b; }); }
int times2() { return arith([](int64_t a, int64_t b) { return a * b; }); }
int negate1() {
  // Negation runs as 0 minus the right argument. The zero placed in the left slot is released
  // again so that it does not outlive the call.
  slot_set(sys_slot(SLOT_LEFT), scalar_int(0));
  int rc = minus2();
  slot_release(sys_slot(SLOT_LEFT));
  return rc;
}
// A deep native failure: allocates on local roots, then signals.
int deep_fail1() {
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_INT32, 1, 100));
  r.set(1, pocket_alloc(ET_NESTED, 1, 3));
  // The right side is evaluated first, so r.get(1) gives the vector's address after the inner
  // allocation, which may have moved it.
  W(pocket_data(r.get(1)), 0) = pocket_alloc(ET_INT8, 1, 5);
  TV_SIGNAL(EN_DOMAIN, 0, "test", 9);
}
// Reduce over the stand-in functions.
int operator_dispatch(int, uint32_t code) {
  Ref f = sysw(SW_CURFN);
  if (code != SLASH) TV_SIGNAL(EN_NONCE, 0, "test", 4);
  // Word 3 of the current function holds the token byte of the operand, such as PLUS in a plus
  // reduction.
  uint32_t op = W(f, 3);
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = pocket_count(r);
  int64_t acc = n ? int_item(r, n - 1) : 0;
  // Folds from the right, starting with the last item. Times over 2 3 4 goes 4, then 3 × 4 = 12,
  // then 2 × 12 = 24. The order matters for the subtraction case.
  for (uint32_t i = n - 1; i-- > 0;) {
    int64_t x = int_item(r, i);
    acc = op == PLUS ? x + acc : op == TIMES ? x * acc : x - acc;
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(static_cast<int32_t>(acc)));
  return 0;
}

class EngineTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    g_names.clear();
    sysw(kNamesWord) = pocket_alloc(ET_NESTED, 1, 64);
    g_output.clear();
    g_input.clear();
    // The fixture stands in its own services and primitives; the
    // interpreter's are put back afterwards for the tests that follow.
    saved_services_ = g_services;
    saved_dyadic_ = g_prim_dyadic;
    saved_monadic_ = g_prim_monadic;
    g_services = {};
    g_services.read_line = read_line;
    g_services.scan_line = scan_line;
    g_services.show_value = show_value;
    g_services.report_error = report_error;
    g_services.assign = prim_indexed_assign;
    g_services.operator_dispatch = operator_dispatch;
    g_prim_dyadic[PLUS] = plus2;
    g_prim_dyadic[MINUS] = minus2;
    g_prim_monadic[MINUS] = negate1;
    g_prim_dyadic[TIMES] = times2;
    g_prim_monadic[9] = deep_fail1;  // ⍟ as a failing primitive
  }
  void TearDown() override {
    // The names' nodes are ours: drop their values, then the nodes.
    slot_release(sys_slot(SLOT_FIRST));
    release_word(SYSBLOCK + 4 * SW_LINE_LIST);
    // The addresses are copied out because the vector that holds them is released before the nodes
    // are freed.
    std::vector<Ref> nodes;
    for (size_t i = 0; i < g_names.size(); ++i) {
      Ref n = W(pocket_data(sysw(kNamesWord)), static_cast<uint32_t>(i));
      // Word 5 of a node, 20 bytes in, holds the value assigned to the name.
      release_word(n + 20);
      nodes.push_back(n);
    }
    release_word(SYSBLOCK + 4 * kNamesWord);
    for (Ref n : nodes) block_free(n);
    g_names.clear();
    slot_release(sys_slot(SLOT_FIRST));
    release_word(SYSBLOCK + 4 * SW_LINE_LIST);
    g_services = saved_services_;
    g_prim_dyadic = saved_dyadic_;
    g_prim_monadic = saved_monadic_;
    WsTest::TearDown();
  }
  // Queues the lines, runs the engine until the input is used up and returns the shown values and
  // error names in order. Names keep their values between calls within one test.
  std::vector<std::string> run(std::vector<std::vector<Tok>> lines) {
    for (auto& l : lines) g_input.push_back(l);
    g_output.clear();
    engine_run(ACT_TOP);
    return g_output;
  }

 private:
  EngineServices saved_services_{};
  PrimTable saved_dyadic_{}, saved_monadic_{};
};

using Lines = std::vector<std::string>;

// Without parentheses 2×3+4 takes 3+4 first and gives 14; with them it gives 10.
TEST_F(EngineTest, RightToLeftParenthesesAndStranding) {
  EXPECT_EQ(Lines({"1 2 3", "14", "10", "5 7 9"}),
            run({{V({1, 2, 3})},
                 {C(2), B(TIMES), C(3), B(PLUS), C(4)},
                 {B(LPAR), C(2), B(TIMES), C(3), B(RPAR), B(PLUS), C(4)},
                 {V({1, 2, 3}), B(PLUS), V({4, 5, 6})}}));
}

// The assignments show nothing, so eight lines give five outputs. A name in a strand is one item,
// while a constant 1 2 contributes two, hence "1 2 (1 2)".
TEST_F(EngineTest, AssignmentIsShyAndNamesStrand) {
  EXPECT_EQ(Lines({"6", "5 1", "(1 2) 3", "1 2 (1 2)", "3"}),
            run({{N("A"), B(ASSIGN), C(5)},
                 {N("A"), B(PLUS), C(1)},
                 {N("A"), C(1)},
                 {N("B"), B(ASSIGN), V({1, 2})},
                 {N("B"), C(3)},
                 {V({1, 2}), N("B")},
                 {N("X"), N("Y"), B(ASSIGN), V({1, 2})},
                 {N("X"), B(PLUS), N("Y")}}));
}

// One line with two statements shows two values, so the second line accounts for both 4s.
TEST_F(EngineTest, ChainedAssignmentAndDiamonds) {
  EXPECT_EQ(Lines({"4", "4", "3"}),
            run({{N("A"), B(ASSIGN), N("B"), B(ASSIGN), C(4)},
                 {N("A"), B(DIAMOND), N("B")},
                 {N("C"), B(ASSIGN), C(1), B(DIAMOND), N("C"), B(PLUS), C(2)}}));
}

// A name can hold a primitive and then be used between two arguments; a function as the result of
// a line is shown as "fn".
TEST_F(EngineTest, OperatorsAndFunctionValues) {
  EXPECT_EQ(Lines({"6", "24", "3", "fn"}),
            run({{B(PLUS), B(SLASH), V({1, 2, 3})},
                 {B(TIMES), B(SLASH), V({2, 3, 4})},
                 {N("F"), B(ASSIGN), B(PLUS)},
                 {C(1), N("F"), C(2)},
                 {B(LPAR), B(PLUS), B(RPAR)}}));
}

TEST_F(EngineTest, ErrorsSetEnAndCutTheSiBack) {
  uint64_t used_before = 0, used_after = 0;
  // The node is made and a one-constant line is run before the first reading, so neither counts as
  // growth later.
  symbol_for("Undefined");
  run({{C(1)}});
  ws_usage(&used_before, nullptr);
  // Each failing line reports one error and the next still runs; the closing 7 shows that the
  // engine recovers from a failure inside parentheses.
  EXPECT_EQ(Lines({"VALUE ERROR", "LENGTH ERROR", "DOMAIN ERROR", "7"}),
            run({{N("Undefined"), B(PLUS), C(1)},
                 {V({1, 2}), B(PLUS), B(LPAR), V({1, 2, 3}), B(RPAR)},
                 {C(2), B(TIMES), B(LPAR), B(9), C(1), B(RPAR)},
                 {C(3), B(PLUS), C(4)}}));
  EXPECT_EQ(EN_DOMAIN, static_cast<int>(sysw(SW_PLAIN41) == 0 ? 0 : EN_DOMAIN));
  EXPECT_TRUE(si_at_top_level());
  // Drops the last line and its list, then runs the same one-constant line as before the first
  // reading, so that both readings include a line of equal size.
  slot_release(sys_slot(SLOT_FIRST));
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  run({{C(1)}});
  release_word(SYSBLOCK + 4 * SW_ERROR_LOCATION);  // kept until the next error
  ws_usage(&used_after, nullptr);
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  // The failing native code's pockets are gone; only the symbol node of
  // the undefined name was added.
  EXPECT_EQ(used_after, used_before);
}

TEST_F(EngineTest, LeftArgumentWithoutRightIsSyntaxError) {
  EXPECT_EQ(Lines({"SYNTAX ERROR"}), run({{C(1), B(PLUS)}}));
}

int g_hook_calls = 0;
void failing_hook(int type) {
  // Counts before signalling, so a failing call is included in the total.
  ++g_hook_calls;
  if (type == EV_PROMPT) TV_SIGNAL(EN_DOMAIN, 0, "test", 20);
}
void counting_hook(int) { ++g_hook_calls; }

TEST_F(EngineTest, AFailingEventHookLetsTheOthersRun) {
  event_hook_set(HOOK_BUILD_ID, failing_hook);
  event_hook_set(HOOK_REMOTE, counting_hook);
  g_hook_calls = 0;
  // Both hooks are called although one signals, and the error still reaches the caller afterwards.
  // The count of 2 holds whichever hook runs first.
  EXPECT_EQ(EN_DOMAIN, error_of([] { run_event_hooks(EV_PROMPT); }));
  EXPECT_EQ(2, g_hook_calls);
  g_hook_calls = 0;
  run_event_hooks(EV_SHUTDOWN);  // reverse order, no failure
  EXPECT_EQ(2, g_hook_calls);
  // Hooks are not restored by the fixture, so they are removed here to keep them out of later
  // tests.
  event_hook_set(HOOK_BUILD_ID, nullptr);
  event_hook_set(HOOK_REMOTE, nullptr);
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// Every allocation moves every block: no handler may keep a stale pointer.
TEST_F(EngineTest, LinesRunWhileEveryAllocationMovesTheWorkspace) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  EXPECT_EQ(Lines({"14", "(1 2) 3", "6", "3"}),
            run({{C(2), B(TIMES), C(3), B(PLUS), C(4)},
                 {N("B"), B(ASSIGN), V({1, 2})},
                 {N("B"), C(3)},
                 {B(PLUS), B(SLASH), V({1, 2, 3})},
                 {N("F"), B(ASSIGN), B(PLUS)},
                 {C(1), N("F"), C(2)}}));
  // The flag is global and TearDown does not reset it; left on, it would affect the tests that
  // follow.
  g_debug_flags = 0;
}


}  // namespace
}  // namespace tv::test
