// Indexing and the assignments through it: whole lines leave every count
// consistent (also when every allocation moves every block), a failing
// assignment leaves its target as it was, and random selections and
// assignments of every element type and index type agree with a plain model.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "struct/index.h"
#include "struct/struct_fixture.h"
#include "support/engine_lines.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

// The model comparison is a member because it runs engine lines through the fixture; the plain and
// the stress test both call it with their own seed and number of trials.
class IndexLines : public EngineLinesTest {
 protected:
  void differential(std::mt19937& g, int trials);
};

// Each entry is run as a line of its own, with statements parted by ⋄. No values are checked here:
// the entries serve to drive selection, assignment and error paths, and those in the last group
// stop with an APL error partway.
const std::vector<std::u32string> kLines = {
    U"A←1 2 3 ⋄ A[2] ⋄ A[] ⋄ A[⍬] ⋄ A[3 1 1]",
    U"M←3 4⍴⍳12 ⋄ M[2;] ⋄ M[,2;] ⋄ M[;1 3] ⋄ M[2 3;1 2] ⋄ M[2;3]",
    U"N←(1 2)(3 4 5) ⋄ N[⍬] ⋄ N[2 1] ⋄ N[⊂2 3] ⋄ N[(1 1)(2 3)]",
    U"M←2 2⍴⍳4 ⋄ M[⊂2 2] ⋄ M[(1 1)(2 1)] ⋄ 2 1⌷M ⋄ (⊂2 1)⌷[2]M ⋄ ⍬⌷M",
    U"2⊃'ab' 'cd' ⋄ (⊂1 2)⊃2 2⍴⍳4 ⋄ ⍬⊃5",
    U"A←1 2 3 ⋄ A[2]←2.5 ⋄ A[1]←'x' ⋄ A[⍬]←⍬ ⋄ A[1 1]←7 8",
    U"B←A←⍳5 ⋄ A[2]←9 ⋄ A[3 4]←0.5 ⋄ A B",
    U"M←3 3⍴0 ⋄ M[2;]←1 2 3 ⋄ M[;1]←⊂'ab' ⋄ M[1;1 2]←1 2⍴5 6",
    U"N←5⍴0 ⋄ N[1 1 3]+←1 ⋄ N[2]-←2147483647 ⋄ N[2]-←10 ⋄ N[⍬]+←1",
    U"N←(1 2)(3 4) ⋄ N[2]{⍺,⍵}←5 ⋄ N[1 1]+←1",
    U"A←⍳4 ⋄ A,←5 ⋄ A+←1 ⋄ (X Y)←1 2 ⋄ (X Y)×←3 4",
    U"A←⍳5 ⋄ (2↑A)←9 9 ⋄ (⌽A)←⍳5 ⋄ (2⊃A)←⊂'x' ⋄ (¯1↑A)+←10",
    U"M←3 3⍴⍳9 ⋄ ((1 1)⍉M)←0 ⋄ (,M)←9-⍳9 ⋄ (2 3⌷M)←0",
    U"A←(1 2)(3 4) ⋄ (2 1⊃A)←'q' ⋄ (⌽2⊃A)←5 6 ⋄ (1⊃A)+←1",
    // Errors.
    U"A←1 2 3 ⋄ A[4]",
    U"A←1 2 3 ⋄ A[2.5]←1",
    U"A←1 2 3 ⋄ A[1 2]←1 2 3",
    U"A←1 2 3 ⋄ A[1;2]←0",
    U"A←(1 2)3 ⋄ A[1 2]{⍺+⍵}←1 'x'",
    U"A←1 2 3 ⋄ (-A)←1",
    U"A←1 2 3 ⋄ (A,1)←1",
    U"A←1 2 3 ⋄ (2⊃A)←1 ⋄ (4⊃A)←1",
    U"M←2 2⍴0 ⋄ M[(⊂1 2);1]",
    U"A←1 2 3 ⋄ A['a']",
    U"Q[1]←1",
    U"Q+←1",
    U"(A B)←1 2 3",
};

TEST_F(IndexLines, LinesLeaveTheWorkspaceConsistent) {
  for (const auto& l : kLines) {
    // The trace shows the entry's position in kLines, found from its address.
    SCOPED_TRACE(static_cast<int>(&l - kLines.data()));
    run({l});
  }
}

TEST_F(IndexLines, LinesUnderTheMovingBlockStress) {
  // These settings are global and stay on for the whole loop, so they are cleared at the end;
  // otherwise later tests in the same process would run under the stress too.
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  for (const auto& l : kLines) {
    SCOPED_TRACE(static_cast<int>(&l - kLines.data()));
    try {
      run({l});
    } catch (const SysErrorTrap& t) {
      ADD_FAILURE() << "system error " << t.number;
      // After a system error the workspace can't be relied on, so it is built anew and the
      // remaining entries still get their run.
      ws_clear_init();
    }
  }
  g_debug_flags = 0;
}

// ---------------------------------------------------------------- model

// A value as the model sees it: a shape and numbers (characters as their
// codes; the items of a nested array as their first number).
struct MV {
  std::vector<uint32_t> shape;
  std::vector<double> v;
  bool operator==(const MV& o) const { return shape == o.shape && v == o.v; }
};

// Comparing the texts instead of the structs makes a failed assertion print both arrays.
// std::to_string gives six decimals, enough for the whole numbers and quarters used here.
std::string show(const MV& m) {
  std::string s = "shape";
  for (uint32_t d : m.shape) s += " " + std::to_string(d);
  s += " :";
  for (double x : m.v) s += " " + std::to_string(x);
  return s;
}

// Reads one element as a double. The types with their own case are read straight from the data,
// the rest go through elem. A nested item stands for its first number, found by recursion, and
// gives -1 if it is empty or not an array.
double elem_value(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_FLOAT64: return at<double>(d)[i];
    case ET_INT64: return static_cast<double>(at<int64_t>(d)[i]);
    case ET_CHAR8: case ET_WCHAR8: return at<uint8_t>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    case ET_WCHAR32: return at<uint32_t>(d)[i];
    case ET_NESTED: {
      Ref it = at<Ref>(d)[i];
      return is_pocket_ref(it) && kind_is_array(pocket_kind(it)) && pocket_count(it) ? elem_value(it, 0) : -1;
    }
    default: return static_cast<double>(elem(p, i));
  }
}

// The copy lives outside the workspace, so it stays valid when later allocations move or free the
// array.
MV read_mv(Ref p) {
  MV m;
  m.shape.assign(pocket_shape(p), pocket_shape(p) + pocket_rank(p));
  for (uint32_t i = 0; i < pocket_count(p); ++i) m.v.push_back(elem_value(p, i));
  return m;
}

Ref var_node(const char16_t* name) {
  return symtab_find_text(name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)));
}
// Word 5 of a name's node refers to its value. The reference is fetched anew at each use, because
// running a line can replace or move the value.
Ref var(const char16_t* name) { return W(var_node(name), 5); }

// The name (which exists) takes the pocket.
void set_var(const char16_t* name, Ref p) {
  // The name takes over the caller's count. The new value is stored before the old one is
  // released, so the node doesn't refer to a freed pocket in between.
  Ref node = var_node(name);
  Ref old = W(node, 5);
  W(node, 5) = p;
  pocket_release(old);
}

constexpr uint32_t kTypes[] = {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64, ET_WCHAR8,
                               ET_WCHAR32, ET_NESTED, ET_INT64};

// A random array of type t; its model values are what the engine will read.
Ref random_array(std::mt19937& gen, uint32_t t, const std::vector<uint32_t>& shape) {
  // The result type of std::mt19937 may be wider than 32 bits, hence the cast.
  auto g = [&gen]() { return static_cast<uint32_t>(gen()); };
  Ref p = array_alloc(t, static_cast<uint32_t>(shape.size()), shape.data());
  uint32_t n = pocket_count(p);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t x = static_cast<int32_t>(g() % 100);
    // The data address is taken inside the loop because the nested case allocates, which can move
    // p.
    Ref d = pocket_data(p);
    switch (t) {
      case ET_BOOLEAN: {
        // Bits run from the high end of each byte: element 10 is in byte 1 under mask 0x20. Both
        // values are written, so nothing depends on what the fresh data held.
        uint8_t m = static_cast<uint8_t>(0x80u >> (i & 7));
        if (x & 1) at<uint8_t>(d)[i >> 3] |= m;
        else at<uint8_t>(d)[i >> 3] &= static_cast<uint8_t>(~m);
        break;
      }
      // With x from 0 to 99 each formula stays within its type: -50 to 49 for int8, at most 29700
      // for int16. The int64 values lie above 2^40, beyond int32 yet exact as doubles.
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(x - 50); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(x * 300); break;
      case ET_INT32: at<int32_t>(d)[i] = x * 100000; break;
      case ET_FLOAT64: at<double>(d)[i] = x + 0.25; break;
      case ET_WCHAR8: at<uint8_t>(d)[i] = static_cast<uint8_t>('a' + x % 26); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = 0x10000u + static_cast<uint32_t>(x); break;
      case ET_INT64: at<int64_t>(d)[i] = (int64_t{1} << 40) + x; break;
      case ET_NESTED: {
        // The new item may move p, so p is held as a root meanwhile and its current reference is
        // taken back before the store.
        LocalRoots h(1);
        h.set(0, p);
        Ref it = ivec({x, x});
        p = h.take(0);
        pocket_data_as<Ref>(p)[i] = it;
        break;
      }
      default: break;
    }
  }
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// An index vector of k positions below n (origin io) in a random type.
Ref random_index(std::mt19937& gen, uint32_t n, uint32_t k, int io, std::vector<uint32_t>& out) {
  // The positions in out count from 0 and may repeat, while the engine's vector holds them plus
  // io. With k of 0 both are empty.
  auto g = [&gen]() { return static_cast<uint32_t>(gen()); };
  out.clear();
  for (uint32_t i = 0; i < k; ++i) out.push_back(g() % n);
  // Kind 5, Boolean, can be drawn just at origin 0 with at least two positions. If a position
  // above 1 turns up, it falls back to kind 3, float.
  int kind = static_cast<int>(g() % (io == 0 && n >= 2 ? 6 : 5));
  bool boolean_ok = io == 0;
  for (uint32_t x : out) boolean_ok = boolean_ok && x < 2;
  if (kind == 5 && !boolean_ok) kind = 3;
  static constexpr uint32_t kIndexTypes[] = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64, ET_INT64, ET_BOOLEAN};
  uint32_t t = kIndexTypes[kind];
  Ref p = pocket_alloc(t, 1, k);
  for (uint32_t i = 0; i < k; ++i) {
    int64_t v = out[i] + io;
    Ref d = pocket_data(p);
    switch (t) {
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(v); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(v); break;
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(v); break;
      case ET_FLOAT64: at<double>(d)[i] = static_cast<double>(v); break;
      case ET_INT64: at<int64_t>(d)[i] = v; break;
      default: {
        uint8_t m = static_cast<uint8_t>(0x80u >> (i & 7));
        if (v) at<uint8_t>(d)[i >> 3] |= m;
        else at<uint8_t>(d)[i >> 3] &= static_cast<uint8_t>(~m);
      }
    }
  }
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// Random selections A[I], A[I;J] and assignments A[I;J]←B, N[I] f←V against
// the model, at both index origins.
void IndexLines::differential(std::mt19937& gen, int trials) {
  auto g = [&gen]() { return static_cast<uint32_t>(gen()); };
  IndexLines& t = *this;
  // The names must exist before var and set_var look them up.
  t.run({U"A←0 ⋄ I←0 ⋄ J←0 ⋄ B←0 ⋄ Z←0"});
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    int io = static_cast<int>(g() % 2);
    t.run({io ? U"⎕IO←1" : U"⎕IO←0"});
    uint32_t ty = kTypes[g() % (sizeof kTypes / sizeof kTypes[0])];
    bool matrix = g() % 2;
    std::vector<uint32_t> shape = matrix ? std::vector<uint32_t>{1 + g() % 5, 1 + g() % 5}
                                         : std::vector<uint32_t>{1 + g() % 9};
    set_var(u"A", random_array(gen, ty, shape));
    MV a = read_mv(var(u"A"));
    std::vector<uint32_t> ix, jx;
    bool elide_i = g() % 5 == 0, elide_j = matrix && g() % 4 == 0;
    set_var(u"I", random_index(gen, shape[0], g() % 6, io, ix));
    if (elide_i) {
      ix.clear();
      for (uint32_t k = 0; k < shape[0]; ++k) ix.push_back(k);
    }
    if (matrix) {
      set_var(u"J", random_index(gen, shape[1], g() % 5, io, jx));
      if (elide_j) {
        jx.clear();
        for (uint32_t k = 0; k < shape[1]; ++k) jx.push_back(k);
      }
    }
    std::u32string sel = matrix ? std::u32string(U"A[") + (elide_i ? U"" : U"I") + U";" + (elide_j ? U"" : U"J") + U"]"
                                : std::u32string(elide_i ? U"A[]" : U"A[I]");
    // Reading.
    MV want;
    want.shape.push_back(static_cast<uint32_t>(ix.size()));
    if (matrix) want.shape.push_back(static_cast<uint32_t>(jx.size()));
    // Row-major positions of the selected elements: in a 3 by 4 matrix, i = 2 and j = 1 give 2×4+1
    // = 9. Reading and both kinds of assignment use this list.
    std::vector<uint32_t> flat;
    for (uint32_t i : ix) {
      if (!matrix) flat.push_back(i);
      else
        for (uint32_t j : jx) flat.push_back(i * shape[1] + j);
    }
    for (uint32_t p : flat) want.v.push_back(a.v[p]);
    t.run({U"Z←" + sel});
    ASSERT_EQ(pocket_etype(var(u"Z")), ty);
    ASSERT_EQ(show(read_mv(var(u"Z"))), show(want));
    // Assignment of values of the same type, or a scalar.
    bool scalar = g() % 3 == 0;
    std::vector<uint32_t> bshape = scalar ? std::vector<uint32_t>{} : want.shape;
    set_var(u"B", random_array(gen, ty, bshape));
    MV b = read_mv(var(u"B"));
    MV after = a;
    // Elements are stored in order, so for a repeated position the last value stays, as in A[1
    // 1]←7 8, which leaves 8.
    for (size_t k = 0; k < flat.size(); ++k) after.v[flat[k]] = b.v[scalar ? 0 : k];
    // Z←A makes the two names share one array, so the assignment has to give A a copy of its own
    // before it writes.
    t.run({U"Z←A ⋄ " + sel + U"←B"});
    ASSERT_EQ(show(read_mv(var(u"A"))), show(after));
    ASSERT_EQ(show(read_mv(var(u"Z"))), show(a));  // the copy taken first is unchanged
    // Modified assignment on numbers.
    if (ty == ET_WCHAR8 || ty == ET_WCHAR32 || ty == ET_NESTED || ty == ET_INT64) continue;
    // The order matches the switch below: 0 and 4 both add, once by the primitive and once by a
    // defined function.
    static const char32_t* kFns[] = {U"+", U"-", U"×", U"⌈", U"{⍺+⍵}"};
    int fi = static_cast<int>(g() % 5);
    std::vector<double> vals;
    uint32_t n = static_cast<uint32_t>(flat.size());
    bool one = g() % 2;
    std::u32string vtext = U"⍬";
    if (one) {
      vals.push_back(1 + g() % 7);
      vtext = std::u32string(1, U'0' + static_cast<char32_t>(vals[0]));
    } else if (n) {
      vtext.clear();
      for (uint32_t k = 0; k < n; ++k) {
        vals.push_back(g() % 5);
        vtext += (k ? U" " : U"") + std::u32string(1, U'0' + static_cast<char32_t>(vals[k]));
      }
      // One digit alone would be a scalar; the comma makes it a one-element vector. For a matrix
      // the list is then reshaped to the shape of the selection.
      if (n == 1) vtext = U"," + vtext;
      vtext = U"(" + std::u32string(matrix ? U"(⍴" + sel + U")⍴" : U"") + vtext + U")";
    }
    MV m = after;
    // A repeated position is updated once per occurrence, each time from the value just computed,
    // so A[1 1]+←1 adds 2.
    for (size_t k = 0; k < flat.size(); ++k) {
      double& x = m.v[flat[k]];
      double y = vals.empty() ? 0 : vals[one ? 0 : k];
      switch (fi) {
        case 0: case 4: x += y; break;
        case 1: x -= y; break;
        case 2: x *= y; break;
        default: x = std::max(x, y); break;
      }
    }
    if (!one && n == 0) continue;
    t.run({sel + kFns[fi] + U"←" + vtext});
    // Values are compared and not types, since A may have to widen: 49×7 is 343, past int8.
    ASSERT_EQ(show(read_mv(var(u"A"))), show(m)) << std::string(vtext.begin(), vtext.end()).size();
  }
  // Origin 1 is put back because the last trial may have left 0.
  t.run({U"⎕IO←1"});
}

TEST_F(IndexLines, RandomSelectionsAgreeWithTheModel) {
  std::mt19937 g(12345);
  differential(g, 300);
}

TEST_F(IndexLines, RandomSelectionsAgreeUnderTheMovingBlockStress) {
  std::mt19937 g(777);
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  differential(g, 40);
  g_debug_flags = 0;
}

// Every failing assignment leaves the target as it was.
TEST_F(IndexLines, FailuresLeaveTheTargetUnchanged) {
  // Some entries fail after part of the work is done: the function in A[1 2]{⍺+⍵}←1 'x' succeeds
  // on the first item, and A[1 1]×←1E200 overflows a double at the second product. What was
  // computed by then must not reach A.
  const char32_t* kFails[] = {
      U"A[4]←0",        U"A[0]←0",           U"A[2.5]←0",      U"A['a']←0",   U"A[1 2]←1 2 3",
      U"A[1;1]←0",      U"A[1E10]←0",        U"A[1 2]{⍺+⍵}←1 'x'", U"(-A)←0", U"A[1]+←'a'",
      U"(4⊃A)←0",       U"(A,1)←0",          U"A[⊂⊂1 2]←0",    U"(2↑A)←1 2 3", U"A[1 1]×←1E200",
  };
  for (const char32_t* f : kFails) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(f), 0) + std::to_string(&f - kFails));
    // C shares A's array, so if the failing line had already given A a copy, the two references
    // would differ.
    run({U"A←2147483647 (2 3) 4 ⋄ C←A", f});
    EXPECT_EQ(show(read_mv(var(u"A"))), show(read_mv(var(u"C"))));
    EXPECT_EQ(var(u"A"), var(u"C"));  // not even copied
  }
}

TEST_F(IndexLines, AppendsGrowTheVariableWhereItLies) {
  run({U"A←⍳1000 ⋄ A,←0"});
  uint64_t moves = g_append_moves;
  run({U"{}{A,←1 2 3 ⋄ 0}¨⍳300"});
  // Moving leaves a tenth of room (at least 100 words) behind the array:
  // 900 elements more take a few moves, not one a statement.
  EXPECT_LE(g_append_moves - moves, 10u);
  // The same appends as separate lines: 50 statements of three elements need fewer than 50 moves,
  // so the spare room also lasts from one line to the next.
  moves = g_append_moves;
  for (int i = 0; i < 50; ++i) run({U"A,←1 2 3"});
  EXPECT_LT(g_append_moves - moves, 50u);
  run({U"B←A ⋄ A,←7 ⋄ C←(≢A),≢B ⋄ M←2 3⍴0 ⋄ M⍪←1 ⋄ M⍪←2 3⍴2"});
  // 1000+1+900+150 is 2051 elements before B←A, and the 7 makes 2052.
  EXPECT_EQ(2052, int_item(var(u"C"), 0));
  EXPECT_EQ(2051, int_item(var(u"C"), 1));  // the shared array was not grown
  // Two rows, one from the stretched scalar and two more make five.
  EXPECT_EQ(5u, pocket_shape(var(u"M"))[0]);
}

}  // namespace
}  // namespace tv::test
