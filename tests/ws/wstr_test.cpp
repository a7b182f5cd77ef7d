// Wide-string operations: ordering, bounded copies, conversions, formatting.
#include "ws/wstr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

namespace tv {
namespace {

// Copies up to the terminator, so EXPECT_EQ compares contents instead of pointers. The argument
// must be terminated.
std::u16string S(const char16_t* s) { return s; }

TEST(WideCompare, CaseInsensitiveOrdering) {
  struct Case {
    const char16_t *a, *b;
    // Expected results are exactly -1, 0 or 1, not just a sign. The pair "[" and "A" fixes the
    // folding direction: 0x5B is above 'A' (0x41) but below 'a' (0x61), so -1 requires folding to
    // lower case.
    int exact, folded;
  };
  const Case cases[] = {
      {u"ABC", u"abd", -1, -1}, {u"abc", u"ABC", 1, 0},  {u"abc", u"ab", 1, 1},
      {u"ab", u"abc", -1, -1},  {u"a", u"B", 1, -1},     {u"[", u"A", 1, -1},
      {u"", u"", 0, 0},         {u"\u00e9", u"\u00e9", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exact, wide_cmp(c.a, c.b)) << std::string(c.a, c.a + wide_len(c.a));
    EXPECT_EQ(c.folded, wide_icmp(c.a, c.b)) << std::string(c.a, c.a + wide_len(c.a));
    // Swapping the operands must negate the result.
    EXPECT_EQ(-c.folded, wide_icmp(c.b, c.a));
  }
  EXPECT_EQ(0, wide_ncmp(u"abcX", u"abcY", 3));
  EXPECT_EQ(-1, wide_ncmp(u"abcX", u"abcY", 4));
  EXPECT_EQ(0, wide_nicmp(u"ABcX", u"abCY", 3));
  EXPECT_EQ(0, wide_nicmp(u"ab", u"AB", 10));  // stops at the terminators
}

TEST(WideCopy, BoundedCopiesTerminateOnlyWhereAsked) {
  char16_t buf[8];
  // The '#' filler shows which units a copy touched, so a write past the bound is visible.
  shorts_fill(buf, u'#', 8);
  wide_ncopy(buf, u"abcdef", 4);
  EXPECT_EQ(u'd', buf[3]);
  EXPECT_EQ(u'#', buf[4]);  // not terminated, nothing written past n
  shorts_fill(buf, u'#', 8);
  // Here the bound includes the terminator: 4 leaves room for three characters and the zero.
  wide_ncopy_term(buf, u"abcdef", 4);
  EXPECT_EQ(S(u"abc"), S(buf));
  EXPECT_EQ(u'#', buf[4]);
  shorts_fill(buf, u'#', 8);
  wide_ncopy(buf, u"ab", 5);  // zero-padded to n
  EXPECT_EQ(0, buf[2]);
  EXPECT_EQ(0, buf[4]);
  EXPECT_EQ(u'#', buf[5]);

  uint32_t w[7];
  words_fill(w, 7, 7);
  const uint32_t abc[] = {'a', 'b', 'c', 0};
  // The result counts the words written, padding included: three letters and two zeros. The sixth
  // word keeps its filler 7.
  EXPECT_EQ(5u, ucs4_ncopy(w, abc, 5));
  EXPECT_EQ((std::vector<uint32_t>{'a', 'b', 'c', 0, 0, 7}), std::vector<uint32_t>(w, w + 6));
  // The count includes the terminator, so three letters give 4. Appending them again gives 3 + 3 +
  // 1 = 7, which exactly fills w.
  EXPECT_EQ(4u, ucs4_copy(w, abc));
  EXPECT_EQ(7u, ucs4_cat(w, abc));

  char16_t cat[12] = u"ab";
  // The bound limits the units taken from the source; the terminator is added on top of it.
  wide_ncat(cat, u"cdef", 2);
  EXPECT_EQ(S(u"abcd"), S(cat));
  wide_cat(cat, u"xy");
  EXPECT_EQ(S(u"abcdxy"), S(cat));
  wide_copy(cat, cat + 2);  // overlapping move
  EXPECT_EQ(S(u"cdxy"), S(cat));
  char16_t* d = wide_dup(cat);
  EXPECT_EQ(S(u"cdxy"), S(d));
  // The copy is released with free, so wide_dup has to allocate from the malloc heap.
  std::free(d);
}

TEST(WideSearch, UnitsSpansAndTokens) {
  const char16_t* s = u"a,b;;c";
  EXPECT_EQ(s + 1, wide_chr(s, u','));
  EXPECT_EQ(s + 6, wide_chr(s, 0));
  EXPECT_EQ(s + 4, wide_rchr(s, u';'));
  EXPECT_EQ(nullptr, wide_chr(s, u'z'));
  EXPECT_EQ(s + 6, wide_find_unit(s, 0, 7));  // terminators are units too
  // The 'c' is at index 5, just outside the first five units.
  EXPECT_EQ(nullptr, wide_find_unit(s, u'c', 5));
  EXPECT_EQ(1u, wide_cspn(s, u",;"));
  EXPECT_EQ(2u, wide_spn(u";;x", u",;"));
  EXPECT_EQ(s + 3, wide_str(s, u";;"));
  EXPECT_EQ(s, wide_str(s, u""));
  EXPECT_EQ(nullptr, wide_pbrk(u"abc", u"xyz"));

  // A writable array, because the tokenizer has to end each token in place. Runs of separators and
  // those at either end yield no empty tokens.
  char16_t t[] = u",a,,bc,";
  char16_t* state;
  std::vector<std::u16string> toks;
  for (char16_t* k = wide_tok(t, u",", &state); k; k = wide_tok(nullptr, u",", &state))
    toks.push_back(k);
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"bc"}), toks);
}

TEST(WideConvert, PairsAreNeverSplit) {
  const uint32_t text[] = {'a', 0x1F600, 'b', 0};
  char16_t w[6];
  // The code point above 0xFFFF takes two units, so the result is 1 + 2 + 1 = 4, without the
  // terminator.
  EXPECT_EQ(4u, ucs4_to_wide(w, 6, text));
  EXPECT_EQ(S(u"a\U0001F600b"), S(w));
  // 'a', the pair and a terminator need 4 units. With room for 3 the conversion stops after 'a'
  // and still terminates.
  EXPECT_EQ(1u, ucs4_to_wide(w, 3, text));  // the pair does not fit beside the terminator
  EXPECT_EQ(S(u"a"), S(w));
  uint32_t back[4];
  EXPECT_EQ(3u, wide_to_ucs4(back, 4, u"a\U0001F600b"));
  EXPECT_EQ(0x1F600u, back[1]);
}

TEST(WideNumbers, ExtremesAndRadices) {
  // Room for 64 binary digits, a sign and the terminator.
  char16_t buf[66];
  // The minimum has no positive counterpart in 64 bits, so a plain negation before extracting
  // digits would overflow.
  EXPECT_EQ(S(u"-9223372036854775808"), S(wide_from_int(INT64_MIN, buf, 10)));
  EXPECT_EQ(S(u"-2147483648"), S(wide_from_int(INT32_MIN, buf, 10)));
  // In radix 16 a negative value appears as its 64-bit two's complement pattern, without a minus
  // sign.
  EXPECT_EQ(S(u"ffffffffffffffff"), S(wide_from_int(-1, buf, 16)));
  EXPECT_EQ(S(u"18446744073709551615"), S(wide_from_uint(UINT64_MAX, buf, 10)));
  EXPECT_EQ(S(u"0"), S(wide_from_int(0, buf, 2)));

  const char16_t* end;
  EXPECT_EQ(-255, wide_to_long(u"-ff\u2207", &end, 16));
  EXPECT_EQ(u'\u2207', *end);
  EXPECT_EQ(42, wide_to_int(u" 42x"));
  // Nine hex digits exceed 32 bits, so a result cut to a 32-bit long would fail here.
  EXPECT_EQ(0x123456789ull, wide_to_ulong64(u"123456789", nullptr, 16));
  errno = ERANGE;
  EXPECT_EQ(2.5, wide_to_double(u"2.5", &end));
  EXPECT_EQ(0, errno);  // cleared before the conversion
  wide_to_double(u"1e999", nullptr);
  EXPECT_EQ(ERANGE, errno);
}

TEST(WideFormat, TranslationAndBoundedPrint) {
  const char16_t* f = u"%jd,%s,%jjx";
  EXPECT_EQ(11u, wide_len(f));
  // This is a buffer capacity, 22 for 11 units, and out has exactly that size.
  EXPECT_EQ(22u, format_translated_size(f));
  char16_t out[22];
  format_translate(out, f);
  // Only a single j becomes the platform's 64-bit modifier; the doubled j is copied through
  // unchanged.
  EXPECT_EQ(S(u"%") + kInt64Modifier + u"d,%s,%jjx", S(out));
  // An escaped percent starts no conversion, and flags, width and precision may stand between the
  // percent and the j.
  format_translate(out, u"100%% %-5.2jx");
  EXPECT_EQ(S(u"100%% %-5.2") + kInt64Modifier + u"x", S(out));
  EXPECT_EQ(2, format_conv_class(u'g'));
  EXPECT_EQ(1, format_conv_class(u'z'));
  EXPECT_EQ(0, format_conv_class(u'5'));

  char16_t buf[64];
  // The length is 20 for the number, 4 and 3 for the padded fields, 2 for the narrow string, and 5
  // for brackets and bars, 34 in all.
  EXPECT_EQ(34, wide_format(buf, 64, u"[%jd|%-4s|%3c|%hs]", int64_t{INT64_MIN}, u"\u2374", u'x',
                            "ab"));
  EXPECT_EQ(S(u"[-9223372036854775808|\u2374   |  x|ab]"), S(buf));
  EXPECT_EQ(-1, wide_format(buf, 4, u"%d", 12345));
  EXPECT_EQ(S(u"123"), S(buf));  // cut, still terminated
}

TEST(ErrorText, OverLongTextIsEmpty) {
  std::string t300(300, 'x'), t255(255, 'y');
  EXPECT_EQ(0, errno_text_of(t300.c_str())[0]);
  EXPECT_EQ(255u, wide_len(errno_text_of(t255.c_str())));
  // The longest text kept is 255 units. At 256 the result is already empty rather than cut short.
  EXPECT_EQ(0, errno_text_of(std::string(256, 'z').c_str())[0]);
  // The wording depends on the platform, so only a non-empty text is required.
  EXPECT_NE(0u, wide_len(errno_text(2)));
  const char16_t* m = os_error_text(14001);
  EXPECT_NE(nullptr, wide_str(m, u" This normally indicates"));
}

}  // namespace
}  // namespace tv
