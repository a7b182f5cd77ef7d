// The experimental I-beams against the primitive expressions they stand
// for: each row runs one expression on arrays of every element type that a
// session makes (Boolean, int8, int16, int32, float64, complex, decimal, the
// three character widths, nested, empty, a one-item Boolean vector, a scalar;
// int64 arrays go through the fuzz target) and shows, for each, 1 when the
// I-beam gives the primitive's value (≡ with ⎕CT 0, but the float sums and
// products within ⎕CT 1E¯13), or the error number its kernel gives for an
// argument outside its data model. Run plainly and with every block moved at
// every allocation; the workspace's counts are checked after each run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

struct Row {
  const char32_t* expression;  // of ⍵ (and the integer scalars i0 and i1)
  const char* outcomes;        // one per array of T
};

// Outcomes: 1 the same value; 0 another value (the equal-word counts compare
// the data's 32-bit words, which are the items only for int32, wchar32 and
// nested vectors); otherwise the error number (2 a kernel that gives no
// result for the type, 3 INDEX, 4 RANK, 5 LENGTH, 11 DOMAIN, 16 NONCE).
const Row kRows[] = {
    {U"a←(2,≢⍵)⍴⍵ ⋄ w←⍉a ⋄ (a(9001⌶)w)≡a∧.=w", "6 1 1 1 6 6 16 1 1 1 5 6 6 1"},
    {U"a←(41,≢⍵)⍴⍵ ⋄ w←⍉(41,≢⍵)⍴⌽⍵ ⋄ (a(9002⌶)w)≡a∧.=w", "1 1 1 1 1 6 16 1 1 1 5 1 1 1"},
    {U"m←9 2⍴⍵ ⋄ (9003⌶m)≡2⊥m", "1 11 11 11 11 11 11 11 11 11 11 1 1 11"},
    {U"t←1↓0,⍵ ⋄ s←⌽t ⋄ u←t ⋄ u[2+⍳5]←s[3+⍳5] ⋄ (9004⌶t s(2 3 5))≡u", "1 11 11 11 11 11 11 11 11 11 11 3 3 3"},
    {U"a←?5⍴≢⍵ ⋄ (a(9005⌶)⍵)≡⍵[a]", "1 1 1 1 1 1 1 1 1 1 16 11 1 4"},
    {U"((⍵(9006⌶)0)≡⍵⍳0)∧(⍵(9006⌶)1)≡⍵⍳1", "1 11 11 11 11 11 11 11 11 11 11 11 1 4"},
    {U"((⍵(9007⌶)0)≡⍵⍳0)∧(⍵(9007⌶)1)≡⍵⍳1", "1 11 11 11 11 11 11 11 11 11 11 11 1 4"},
    {U"(9008⌶⍵)≡+/⍵", "1 11 11 11 11 11 16 11 11 11 5 11 1 4"},
    {U"(⍵≡9011⌶9010⌶⍵)∧⍵≡9011⌶1(9010⌶)⍵", "1 1 1 1 1 16 11 1 1 1 1 1 1 1"},
    {U"(9013⌶⍵)≡~⍵", "1 11 11 11 11 11 11 11 11 11 11 11 1 11"},
    {U"(9014⌶⍵)≡+\\⍵", "1 11 11 11 11 11 16 11 11 11 5 11 1 11"},
    {U"a←⌽⍵ ⋄ (a(9015⌶)3↑⍵)≡a∊3↑⍵", "1 1 1 11 11 11 11 11 11 11 11 1 1 1"},
    {U"w←16↑⍵ ⋄ (9016⌶w)≡⌽w", "11 1 11 11 11 11 11 1 11 11 11 1 11 1"},
    {U"(0(9017⌶)⍵)≡+/⍵≥⊃⍵", "1 1 1 1 11 11 11 11 11 11 5 5 1 4"},
    {U"s←⍵[⍋⍵] ⋄ (s(9018⌶)s)≡s⍳s", "11 1 1 1 11 11 11 11 11 11 11 1 11 4"},
    {U"a←?5⍴≢⍵ ⋄ (a(9019⌶)⍵)≡⍵[a]", "1 1 1 1 1 1 1 1 1 1 1 11 1 4"},
    {U"a←⌽⍵ ⋄ (a(9020⌶)⍵)≡+/⍵<a", "1 1 1 1 11 11 11 11 11 11 5 1 1 4"},
    {U"w←⍵(⌽⍵) ⋄ (9022⌶w)≡⍉↑w", "1 1 1 1 11 11 11 11 11 11 11 1 1 11"},
    {U"m←(3,≢⍵)⍴⍵ ⋄ ((9023⌶m)≡⍉m)∧(1(9023⌶)m)≡⍉m", "11 1 1 1 1 11 11 1 1 1 1 11 11 1"},
    {U"⎕CT←1E¯13 ⋄ ((9024⌶⍵)≡+/⍵)∧(1(9024⌶)⍵)≡+/⌽⍵", "11 11 11 11 1 11 16 11 11 11 5 11 11 4"},
    {U"⎕CT←1E¯13 ⋄ ((9025⌶⍵)≡+\\⍵)∧(1(9025⌶)⍵)≡⌽+\\⌽⍵", "11 11 11 11 1 11 16 11 11 11 5 11 11 4"},
    {U"⎕CT←1E¯13 ⋄ a←(3,≢⍵)⍴⍵ ⋄ (a(9026⌶)⍉a)≡a+.×⍉a", "11 11 11 11 1 11 16 11 11 11 5 11 11 11"},
    {U"((i0(9027⌶)⍵)≡0∊⍵)∧(i1(9027⌶)⍵)≡1∊⍵", "1 11 11 11 11 11 11 11 11 11 11 1 1 4"},
    {U"t←(1+⌈/0,⍵)⍴1=0 ⋄ u←t ⋄ u[⍵]←1 ⋄ _←t(9028⌶)⍵ ⋄ t≡u", "1 1 3 11 11 11 11 11 11 11 5 1 1 1"},
    {U"n←1+⌈/0,⍵ ⋄ (n(9032⌶)⍵)≡+/(⍳n)∘.=⍵", "1 1 3 1 11 11 11 11 11 11 5 1 1 0"},
    {U"(1(9033⌶)⍵)≡⍵", "1 1 11 11 11 11 11 11 11 11 11 1 1 1"},
    {U"(9034⌶⍵)≡∪⍵", "1 1 1 16 16 16 16 1 1 16 16 1 1 4"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ w←16↑⍵ ⋄ (b(9035⌶)w)≡b[w]", "1 1 3 1 11 11 11 11 11 11 5 1 1 1"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ w←16↑⍵ ⋄ (b(9036⌶)w)≡b[w]", "1 1 3 1 11 11 11 11 11 11 5 1 1 1"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ w←16↑⍵ ⋄ (b(9037⌶)w)≡b[w]", "1 1 3 1 11 11 11 11 11 11 5 1 1 1"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ w←16↑⍵ ⋄ (b(9038⌶)w)≡b[w]", "1 1 3 1 11 11 11 11 11 11 5 1 1 1"},
    {U"b←1=?(≢⍵)⍴2 ⋄ (b(9039⌶)⍵)≡b⊂⍵", "1 1 1 1 1 1 1 1 1 1 1 1 1 16"},
    {U"b←1=?(≢⍵)⍴2 ⋄ (b(9042⌶)⍵)≡≢¨b⊂⍵", "1 1 1 1 1 1 1 1 1 1 1 1 1 16"},
    {U"(0(9048⌶)⍵)≡2×⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"(3(9049⌶)⍵)≡⍵[(⍳1+(≢⍵)-3)∘.+⍳3]", "1 1 1 1 1 1 1 1 1 1 1 11 11 11"},
    {U"k←?(≢⍵)⍴9 ⋄ (k(9053⌶)⍵)≡k{⍺,≢∪⍵}⌸⍵", "16 1 1 16 16 16 16 1 1 16 16 1 16 4"},
    {U"k←?(≢⍵)⍴9 ⋄ (k(9054⌶)⍵)≡k{⍺,≢∪⍵}⌸⍵", "16 1 1 16 16 16 16 1 1 16 16 1 16 4"},
    {U"m←1=?16⍴2 ⋄ w←16↑⍵ ⋄ (m(9056⌶)w)≡m×w", "16 1 1 1 1 16 16 11 11 11 16 1 16 1"},
    {U"∧/{(⍵(9057⌶)w)≡(⌊/w),⌈/w}¨0 1 2⊣w←⍵", "11 1 1 1 1 11 11 11 11 11 5 5 11 4"},
    {U"(0(9058⌶)⍵)≡⌈/⍵", "1 1 1 1 11 11 11 11 11 11 5 5 1 4"},
    {U"(9059⌶⍵)≡⌊/⍵", "11 1 1 11 11 11 11 11 11 11 5 5 11 4"},
    {U"(9060⌶⍵)≡⌊/⍵", "11 1 11 11 11 11 11 11 11 11 5 11 11 4"},
    {U"((0(9062⌶)⍵)≡⍵⍳⍵)∧((1(9062⌶)⍵)≡(⍳≢⍵)=⍵⍳⍵)∧((2(9062⌶)⍵)≡≢∪⍵)∧(3(9062⌶)⍵)≡∪⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"w←⍵(¯3↓⍵) ⋄ (9063⌶w)≡↑w", "1 1 1 1 1 16 16 1 1 1 16 1 1 16"},
    {U"a←(3,≢⍵)⍴⍵ ⋄ w←(≢⍵)8⍴⍵ ⋄ ((a(9065⌶)w)≡a+.=w)∧((a(9066⌶)w)≡a+.≤w)∧((a(9067⌶)w)≡a∨.=w)∧(a(9068⌶)w)≡a∨.≤w", "1 1 1 1 16 11 16 11 11 11 5 1 1 1"},
    {U"t←(1+⌈/0,⍵)⍴1=0 ⋄ u←t ⋄ u[⍵]←1 ⋄ _←t(9071⌶)⍵ ⋄ t≡u", "16 1 3 1 11 11 11 11 11 11 5 1 16 1"},
    {U"t←(1+⌈/0,⍵)⍴1=0 ⋄ u←t ⋄ u[⍵]←1 ⋄ _←t(9073⌶)⍵ ⋄ t≡u", "16 1 3 1 11 11 11 11 11 11 5 1 16 1"},
    {U"t←(1+⌈/0,⍵)⍴1=1 ⋄ u←t ⋄ u[⍵]←0 ⋄ _←t(9072⌶)⍵ ⋄ t≡u", "16 1 3 1 11 11 11 11 11 11 5 1 16 1"},
    {U"(2 3(9074⌶)⊃⍵)≡2 3⍴⊃⍵", "1 1 1 1 1 11 11 1 1 1 4 1 1 1"},
    {U"(2 3(9075⌶)⊃⍵)≡2 3⍴⊃⍵", "1 1 11 11 11 11 11 1 11 11 4 1 1 1"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ (b(9076⌶)⍵)≡+/b[⍵]", "1 1 3 1 11 11 11 11 11 11 5 1 1 4"},
    {U"t←(1+⌈/0,⍵)⍴1=0 ⋄ u←t ⋄ u[⍵]←1 ⋄ _←t(9081⌶)⍵ ⋄ t≡u", "1 1 3 1 11 11 11 11 11 11 5 1 1 4"},
    {U"(9086⌶⍵)≡⍵[⍋⍵]", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"(9087⌶⍵)≡⍋⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"(9090⌶⍵)≡(⌊/⍵),⌈/⍵", "11 1 1 1 1 11 11 11 11 11 5 5 11 1"},
    {U"a←?5⍴≢⍵ ⋄ ((a(9100⌶)⍵)≡⍵[a])∧((a(9101⌶)⍵)≡⍵[a])∧(a(9102⌶)⍵)≡⍵[a]", "16 1 1 1 1 1 1 1 1 1 11 11 16 4"},
    {U"a←⌽⍵ ⋄ (a(9104⌶)3↑⍵)≡a∊3↑⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"a←⌽⍵ ⋄ (a(9108⌶)⍵)≡a⍳⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"∧/{(⍵(9110⌶)w)≡w⍳w}¨0 1 2⊣w←⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"(9113⌶9112⌶⍵)≡⍵[⍋⍵]", "1 1 11 11 11 11 11 11 11 11 11 1 1 4"},
    {U"(⍵(9114⌶)⊃⍵)≡⍵~⊃⍵", "1 1 1 1 11 11 11 11 11 11 4 1 1 4"},
    {U"a←⌽⍵ ⋄ (a(9115⌶)3↑⍵)≡a∊3↑⍵", "1 1 1 1 11 11 11 11 11 11 11 1 1 4"},
    {U"(9116⌶⍵)≡(⍳≢⍵)=⍵⍳⍵", "1 1 1 16 16 16 16 16 16 16 16 1 1 4"},
    {U"a←⍵ ⋄ a[2]←⊃⌽⍵ ⋄ (a(9120⌶)⍵)≡+/a=⍵", "0 0 0 1 0 1 1 0 0 1 5 3 3 4"},
    {U"a←⍵ ⋄ a[2]←⊃⌽⍵ ⋄ (a(9135⌶)⍵)≡+/a=⍵", "0 0 0 1 0 1 1 0 0 1 5 3 3 4"},
    {U"a←⌽⍵ ⋄ ∧/{(a(⍵⌶)w)≡a⍳w}¨9029 9030 9031⊣w←⍵", "1 1 1 11 11 11 11 1 1 11 11 1 1 4"},
    {U"b←1=?(≢⍵)⍴2 ⋄ (b(9044⌶)⍵)≡≢¨b⊂⍵", "1 1 1 1 1 1 1 1 1 1 1 1 1 16"},
    {U"(9088⌶⍵)≡⍬", "1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
    {U"(9112⌶⍵)≡+/(¯128+⍳256)∘.=⍵", "1 1 11 11 11 11 16 11 11 11 5 1 1 4"},
    {U"t←(1+⌈/0,⍵)⍴1=1 ⋄ u←t ⋄ u[⍵]←0 ⋄ _←t(9070⌶)⍵ ⋄ t≡u", "16 1 3 1 11 11 11 11 11 11 5 1 16 1"},
    {U"t←(1+⌈/0,⍵)⍴1=1 ⋄ u←t ⋄ u[⍵]←0 ⋄ _←t(9084⌶)⍵ ⋄ t≡u", "1 1 3 1 11 11 11 11 11 11 5 1 1 4"},
    {U"a←⌽⍵ ⋄ (a(9021⌶)⍵)≡+/⍵<a", "1 1 1 1 11 11 11 11 11 11 5 1 1 4"},
    {U"b←1=?(1+⌈/0,⍵)⍴2 ⋄ (b(9077⌶)⍵)≡+/b[⍵]", "1 1 3 1 11 11 11 11 11 11 5 1 1 4"},
};

const char32_t* kSetup[] = {
    U"⎕IO←0 ⋄ ⎕RL←7 ⋄ ⎕CT←0 ⋄ ⎕FR←1287 ⋄ D←0.5+?17⍴9 ⋄ ⎕FR←645",
    U"T←(1=?17⍴2)(?17⍴100)(-?17⍴30000)(?17⍴1E6)(?17⍴0)(0J1×?17⍴5)D('abcdefghijklmnopq')(⎕UCS 300+?17⍴9)(⎕UCS 70000+?17⍴9)((⍳17)⍴¨⊂1 2)(0⍴0)(1=,1)(7)",
    U"⎕DR¨T",
    U"i0←⊃0 2 ⋄ i1←⊃1 2",
};

class IbeamxTableTest : public EngineLinesTest, public ::testing::WithParamInterface<bool> {};
class IbeamxFloatTest : public EngineLinesTest {};

TEST_P(IbeamxTableTest, EveryNumberGivesItsPrimitivesValueOrItsError) {
  std::vector<std::u32string> lines(std::begin(kSetup), std::end(kSetup));
  for (const Row& r : kRows) lines.push_back(U"{0::⎕EN ⋄ " + std::u32string(r.expression) + U"}¨T");
  std::vector<std::string> shown = shown_with({}, lines, true, GetParam());
  ASSERT_EQ(1 + std::size(kRows), shown.size());
  EXPECT_EQ("11 83 163 323 645 1289 1287 80 160 320 326 83 11 83", shown[0]) << "the element types of T";
  for (size_t i = 0; i < std::size(kRows); ++i) {
    std::string e;
    for (char32_t c : std::u32string(kRows[i].expression)) utf8_append(e, c);
    EXPECT_EQ(kRows[i].outcomes, shown[1 + i]) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Moving, IbeamxTableTest, ::testing::Bool());

// A number as APL text that reads back to the same double.
std::u32string apl_number(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  std::u32string t;
  for (const char* c = b; *c; ++c) {
    if (*c == '-') t += U'¯';
    else if (*c == 'e') t += U'E';
    else if (*c != '+') t += static_cast<char32_t>(*c);
  }
  return t;
}

std::u32string apl_vector(const std::vector<double>& v) {
  std::u32string t;
  for (double x : v) t += (t.empty() ? U"" : U" ") + apl_number(x);
  return t;
}

// 9024 to 9026 add in the order the loop of their description adds: the
// same doubles as a C++ loop, bit for bit (no reassociation, no fused
// multiply-add).
TEST_F(IbeamxFloatTest, FloatKernelsAddInTheirOwnOrder) {
  std::vector<double> v;
  for (int i = 0; i < 40; ++i) v.push_back(((i % 7) - 3) * 0.1 + std::pow(10.0, i % 5 - 2) / (i + 3));
  const int m = 3, n = 5, c = 4;
  std::vector<double> a(v.begin(), v.begin() + m * n), b(v.begin() + 15, v.begin() + 15 + n * c);
  double sum = 0;
  for (double x : v) sum += x;
  const double forwards = sum;
  sum = 0;
  for (size_t i = v.size(); i-- > 0;) sum += v[i];
  const double backwards = sum;
  std::vector<double> fw(v.size()), bw(v.size());
  sum = 0;
  for (size_t i = 0; i < v.size(); ++i) fw[i] = sum += v[i];
  sum = 0;
  for (size_t i = v.size(); i-- > 0;) bw[i] = sum += v[i];
  std::vector<double> p;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < c; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) {
        volatile double t = a[i * n + k] * b[k * c + j];  // rounded before the add
        s += t;
      }
      p.push_back(s);
    }
  run({U"⎕CT←0", U"v←" + apl_vector(v), U"a←3 5⍴" + apl_vector(a), U"b←5 4⍴" + apl_vector(b),
       U"(9024⌶v)≡" + apl_number(forwards), U"(1(9024⌶)v)≡" + apl_number(backwards),
       U"(9025⌶v)≡" + apl_vector(fw), U"(1(9025⌶)v)≡" + apl_vector(bw), U"(,a(9026⌶)b)≡" + apl_vector(p),
       U"(9024⌶v)≡" + apl_number(backwards)});
  EXPECT_EQ((std::vector<std::string>{"1", "1", "1", "1", "1", forwards == backwards ? "1" : "0"}),
            engine_lines_shown());
  EXPECT_NE(forwards, backwards) << "the two orders differ in the last bit for these numbers";
}

}  // namespace
}  // namespace tv::test
