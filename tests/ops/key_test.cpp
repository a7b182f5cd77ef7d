// The key operator through the engine: which path each operand takes and
// the element types of the native results. Their values are compared with
// the definition's by the session script key_native.apltest.
#include <string>
#include <vector>

#include "ops/key.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using KeyTest = EngineLinesTest;

// The word is returned as it stands, with no reference counted, so the result is good only while
// the name keeps that value. It may also be an immediate, so callers test is_pocket_ref before
// reading a pocket field.
Ref value_of(const char16_t* name) {
  const uint32_t n = static_cast<uint32_t>(std::char_traits<char16_t>::length(name));
  return W(symtab_find_text(name, n), 5);
}

std::string line_utf8(const char32_t* s) {
  std::string out;
  for (; *s; ++s) utf8_append(out, *s);
  return out;
}

struct PathCase {
  const char32_t* line;
  int path;
  int etype;  // of Z, -1 when not checked
};

TEST_F(KeyTest, OperandsTakeTheirPathsWithTheirResultTypes) {
  // The type expected is not always the narrowest that fits. With keys 'aba', ⌊⌿ over the rows
  // 1000 2, 3 4 and 5 6 leaves 5 2 and 3 4, yet the type stays int16 as the 1000 requires of the
  // argument. Sums of Booleans are int32, while ∨ and ≠ stay Boolean.
  const PathCase cases[] = {
      {U"Z←{≢⍵}⌸'abcab'", KP_COUNT, ET_INT32},
      {U"Z←'abcab'(⊢∘≢)⌸⍳5", KP_COUNT, ET_INT32},
      {U"Z←(1E6×1 2 1){≢⍵}⌸⍳3", KP_COUNT, ET_INT32},
      {U"Z←1 2 1{⍺,≢⍵}⌸'xyz'", KP_COUNT_KEY, ET_INT32},
      {U"Z←1 2 1{ ⍺ , ≢ ⍵ }⌸'xyz'", KP_COUNT_KEY, ET_INT32},
      {U"Z←1 2 1{⍺(≢⍵)}⌸'xyz'", KP_COUNT_KEY, ET_INT32},
      {U"Z←{⊂⍵}⌸'abcab'", KP_INDEX_GROUPS, ET_NESTED},
      {U"Z←(⊢∘⊂)⌸'abcab'", KP_INDEX_GROUPS, ET_NESTED},
      {U"Z←1 2 1{+/⍵}⌸10 20 30", KP_REDUCE, ET_INT8},
      {U"Z←1 2 1{+/⍵}⌸0.5 1 0.25", KP_REDUCE, ET_FLOAT64},
      {U"Z←1 2 1(⊢∘(+/))⌸10 20 30", KP_REDUCE, ET_INT8},
      {U"Z←'aba'{⌈/⍵}⌸3 ¯5 7", KP_REDUCE, ET_INT8},
      {U"Z←'aba'{⌈/⍵}⌸3 ¯5 7.5", KP_REDUCE, ET_FLOAT64},
      {U"Z←'aba'{⌊⌿⍵}⌸3 2⍴1000 2 3 4 5 6", KP_REDUCE, ET_INT16},
      {U"Z←'aab'{+/⍵}⌸1 0 1", KP_REDUCE, ET_INT32},
      {U"Z←'aab'{∨/⍵}⌸1 0 1", KP_REDUCE, ET_BOOLEAN},
      {U"Z←'aab'{≠⌿⍵}⌸3 16⍴1 0 1", KP_REDUCE, ET_BOOLEAN},
      {U"Z←1 1 2{≢∪⍵}⌸'aab'", KP_DISTINCT, ET_INT32},
      {U"Z←1 1 2{⍺,≢∪⍵}⌸'abb'", KP_DISTINCT, ET_INT32},
      {U"Z←1 1 2(⊢∘(≢∪))⌸1000 2000 1000", KP_DISTINCT, ET_INT32},
      // Recognised shapes that a path declines, and shapes not recognised.
      {U"Z←1 2 1{⍺,+/⍵}⌸10 20 30", KP_DEFINITION, -1},
      {U"Z←1 2 1{+/⍵}⌸3 2⍴⍳6", KP_DEFINITION, -1},
      {U"Z←{+/⍵}⌸1 2 1", KP_DEFINITION, -1},
      {U"Z←'aab'{∨⌿⍵}⌸3 5⍴1", KP_DEFINITION, -1},
      {U"Z←'abc'{+⌿⍵}⌸3 0⍴0", KP_DEFINITION, -1},
      {U"Z←{(≢⍵)}⌸'abca'", KP_DEFINITION, -1},
      {U"Z←{≢⍵ ⋄ 1}⌸'abca'", KP_DEFINITION, -1},
      {U"Z←{n≢⍵}⌸'abca'", KP_DEFINITION, -1},
      {U"Z←{1:≢⍵}⌸'abca'", KP_DEFINITION, -1},
      {U"Z←1 1 2{≢∪⍵}⌸1.5 2.5 1.5", KP_DEFINITION, -1},
      {U"Z←⊢∘⊣⌸'abca'", KP_DEFINITION, -1},
      {U"Z←'aab'{+/⍵}⌸'cde'", KP_DEFINITION, -1},
      {U"Z←⊣⌸'abca'", KP_TEXT, -1},
      {U"Z←0 0 1{+/⍵}⌸1 2 3", KP_TEXT, -1},
  };
  for (const PathCase& c : cases) {
    // The case {n≢⍵} needs n to have a value, which makes its ≢ dyadic, so it must not be taken
    // for a count.
    run({U"n←0", c.line});
    // The path is that of the latest key run, so it is read before another line runs; each case
    // holds a single ⌸.
    EXPECT_EQ(c.path, key_last_path()) << line_utf8(c.line);
    Ref z = value_of(u"Z");
    ASSERT_TRUE(is_pocket_ref(z)) << line_utf8(c.line);
    if (c.etype >= 0) {
      EXPECT_EQ(static_cast<uint32_t>(c.etype), pocket_etype(z)) << line_utf8(c.line);
    }
  }
}

TEST_F(KeyTest, NativePathsUnderMovingBlocks) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  // 3|⍳100 takes three values, so Z holds three distinct letters and every key below has three
  // groups.
  run({U"Z←'abc'[1+3|⍳100]", U"A←{≢⍵}⌸Z", U"B←{⊂⍵}⌸Z", U"C←Z{+⌿⍵}⌸100 2⍴⍳200", U"D←Z{≢∪⍵}⌸100⍴⍳7",
       U"E←1100⌶Z", U"F←(≢∪)⍳100", U"G←5?100", U"H←Z{⍺,≢⍵}⌸⍳100"});
  g_debug_flags = 0;
  EXPECT_EQ(3u, pocket_count(value_of(u"A")));
  EXPECT_EQ(3u, pocket_count(value_of(u"B")));
  // Three keys by the two columns of the argument.
  EXPECT_EQ(6u, pocket_count(value_of(u"C")));
  EXPECT_EQ(3u, pocket_count(value_of(u"D")));
  EXPECT_EQ(100u, pocket_count(value_of(u"E")));
  EXPECT_EQ(5u, pocket_count(value_of(u"G")));
}

// The sizes expected are the least power of two not below twice the count, and at least 256 unless
// the count is 0: 128 doubles to exactly 256, 129 gives 258 and so 512, and 1000 gives 2000 and so
// 2048.
TEST(KeyHashTableSize, Rule) {
  EXPECT_EQ(2u, hash_table_size(0));
  EXPECT_EQ(256u, hash_table_size(1));
  EXPECT_EQ(256u, hash_table_size(128));
  EXPECT_EQ(512u, hash_table_size(129));
  EXPECT_EQ(2048u, hash_table_size(1000));
  EXPECT_EQ(262144u, hash_table_size(100000));
}

}  // namespace
}  // namespace tv::test
