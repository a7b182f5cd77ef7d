// The text core: width-coded string helpers, the UTF coder, case mapping
// and Base64.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "kernels/utf8.h"
#include "text/base64.h"
#include "text/casemap.h"
#include "text/overstrike.h"
#include "text/strings.h"
#include "text/utf.h"

namespace tv {
namespace {

// Pins down return values and edge cases of the text helpers with small literal inputs, plus one
// randomised comparison of the two UTF-8 decoding paths. The string helpers take a text pointer
// followed by a width code, here 0 for char and 7, 8 and 9 for units of one, two and four bytes,
// whereas the UTF-8 buffer converters take the width in bytes. The decoder switch is state shared
// by the whole process, so the test that turns it off has to turn it on again. The overstrike
// tests run through one helper that adds the terminator and clips the result.
TEST(TextStrings, Comparisons) {
  const uint8_t abc8[] = {'a', 'b', 'c', 0}, ab8[] = {'a', 'b', 0};
  const uint32_t abd32[] = {'a', 'b', 'd', 0}, abc32[] = {'a', 'b', 'c', 0};
  const uint8_t empty[] = {0};
  EXPECT_EQ(cstr_cmp(abc8, 7, abd32, 9), -1);
  EXPECT_EQ(cstr_cmp(ab8, 7, abc32, 9), -1);
  EXPECT_EQ(cstr_cmp(abc8, 7, ab8, 0), 1);
  EXPECT_EQ(cstr_cmp(empty, 0, empty, 9 - 9), 0);
  const uint16_t name16[] = {'N', 'a', 'm', 'e', 0};
  const char NAME[] = "NAME";
  EXPECT_EQ(cstr_icmp(name16, 8, NAME, 0), 0);
  const uint8_t e_acute[] = {0xE9, 0}, E_acute[] = {0xC9, 0}, a[] = {'a', 0}, low[] = {'_', 0};
  // Case folding stops at ASCII here: 0xE9 and 0xC9 stay different, and the larger value gives 1.
  EXPECT_EQ(cstr_icmp(e_acute, 7, E_acute, 7), 1);
  // The direction of folding shows in the order: 'a' (0x61) sorts after '_' (0x5F), but folded to
  // 'A' (0x41) it sorts before, hence −1.
  EXPECT_EQ(cstr_icmp(a, 7, low, 7), -1);
  const uint32_t grin[] = {0x1F600, 0};
  const uint16_t f600[] = {0xF600, 0};
  // Both texts share the low 16 bits 0xF600, so a comparison that cut the wide character down
  // would call them equal.
  EXPECT_NE(cstr_icmp(grin, 9, f600, 8), 0);
  // Counted against terminated.
  const char* ab = "ab";
  // The last argument counts the first text, while the second runs to its terminator. Equal
  // prefixes are not enough: "abc" is longer than the two counted characters and "a" is shorter.
  EXPECT_EQ(chars_cstr_cmp(ab, 0, "ab", 0, 2), 0);
  EXPECT_EQ(chars_cstr_cmp(ab, 0, "abc", 0, 2), -1);
  EXPECT_EQ(chars_cstr_cmp(ab, 0, "a", 0, 2), 1);
  const uint16_t w8000[] = {0x8000, 0};
  // Units with the top bit set must compare as unsigned; sign extension on one side would make
  // 0x8000 differ from itself.
  EXPECT_EQ(chars_wcstr_cmp(w8000, 8, u"\u8000", 1), 0);
  EXPECT_EQ(chars_cmp(ab, 0, "zz", 0, 0), 0);
}

TEST(TextStrings, CopiesAndNarrowing) {
  const uint16_t a_iota[] = {'a', 0x2373};
  uint8_t narrow[4] = {0, 0, 0, 0};
  // The copy fails when it reaches 0x2373, which doesn't fit in a byte. It works from the front,
  // so 'a' is already in the target when the error is thrown.
  EXPECT_THROW(chars_copy(narrow, 7, a_iota, 8, 2), AplError);
  EXPECT_EQ(narrow[0], 'a');
  uint32_t wide[2];
  EXPECT_EQ(chars_copy(wide, 9, a_iota, 8, 2), 2u);
  EXPECT_EQ(wide[1], 0x2373u);
  uint8_t d[4] = {0, 0, 0, 0};
  const uint16_t lstroke[] = {0x141, 0};
  // Unlike chars_copy, concatenation narrows silently: 0x141 keeps its low byte 0x41. The return
  // value is the length after joining, here 0 + 1.
  EXPECT_EQ(cstr_cat(d, 7, lstroke, 8), 1u);
  EXPECT_EQ(d[0], 0x41);
  uint8_t out[4] = {9, 9, 9, 9};
  // With exactly as many characters as the limit, no terminator is written, so the 9 behind them
  // survives. The shorter "ab" below leaves room and gets its zero at out[2].
  EXPECT_EQ(cstr_ncopy(out, 0, "abc", 0, 3), 3u);
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(cstr_ncopy(out, 0, "ab", 0, 3), 2u);
  EXPECT_EQ(out[2], 0);
}

TEST(TextStrings, SearchesAndTrim) {
  const char* s = "abcb";
  // Searching for the terminator finds nothing, unlike strchr, which would return the end of the
  // text.
  EXPECT_EQ(cstr_chr(s, 0, 0), nullptr);
  EXPECT_EQ(chars_chr(s, 0, 'a', 0), nullptr);
  EXPECT_EQ(cstr_chr(s, 0, 'b'), s + 1);
  EXPECT_EQ(cstr_rchr(s, 0, 'b'), s + 3);
  // The count of 3 hides the final 'b' at index 3, so the last one seen is at index 1.
  EXPECT_EQ(chars_rchr(s, 0, 'b', 3), s + 1);
  // An empty pattern matches at the start of a text that has characters, but an empty text gives
  // null even for an empty pattern.
  EXPECT_EQ(cstr_str("", 0, "", 0), nullptr);
  EXPECT_EQ(cstr_str(s, 0, "", 0), s);
  EXPECT_EQ(cstr_str(s, 0, "cb", 0), s + 2);
  const char* t = "  ab c  ";
  const void* start = t;
  size_t len = 8;
  // Start and length are both updated in place: two leading and two trailing blanks go, leaving 8
  // − 4 = 4 characters.
  chars_trim(&start, 0, &len);
  EXPECT_EQ(start, t + 2);
  EXPECT_EQ(len, 4u);
  const char* blanks = "    ";
  start = blanks;
  len = 4;
  chars_trim(&start, 0, &len);
  EXPECT_EQ(len, 0u);
}

TEST(TextUtf, Utf8Decode) {
  struct Case {
    std::vector<uint8_t> bytes;
    int len;
    uint32_t cp;
  };
  // Overlong forms, stray continuation bytes, FE and FF, and cut-off sequences give −1. Surrogates
  // and values beyond 0x10FFFF are accepted, up to six bytes and 0x7FFFFFFF, so callers that need
  // strict Unicode must check the range themselves.
  const Case cases[] = {
      {{0xC0, 0x80}, -1, 0},
      {{0xE0, 0x80, 0x80}, -1, 0},
      {{0xED, 0xA0, 0x80}, 3, 0xD800},
      {{0xF4, 0x90, 0x80, 0x80}, 4, 0x110000},
      {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 6, 0x7FFFFFFF},
      {{0xFE}, -1, 0},
      {{0xFF}, -1, 0},
      {{0x80}, -1, 0},
      {{0xE2, 0x8D}, -1, 0},  // cut off by the end
      {{0xE2, 0x8D, 0xB3}, 3, 0x2373},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(utf8_decode_char(&cp, c.bytes.data(), c.bytes.size()), c.len) << std::hex << c.cp;
    if (c.len > 0) { EXPECT_EQ(cp, c.cp); }
  }
}

TEST(TextUtf, Utf8EncodeAndBuffers) {
  uint8_t b[6];
  EXPECT_EQ(utf8_encode_char(0x80000000u, b), -1);
  ASSERT_EQ(utf8_encode_char(0x20AC, b), 3);
  EXPECT_EQ(b[0], 0xE2);
  EXPECT_EQ(b[1], 0x82);
  EXPECT_EQ(b[2], 0xAC);
  const uint32_t two[] = {0x41, 0x20AC};
  uint8_t out[8];
  // The two characters need 1 + 3 = 4 bytes, so a capacity of 3 fails instead of giving a partial
  // count. A null target asks for the size alone, and a width of 3 bytes is refused.
  EXPECT_EQ(utf8_from_chars(two, 4, 2, out, 3), -1);
  EXPECT_EQ(utf8_from_chars(two, 4, 2, out, 4), 4);
  EXPECT_EQ(utf8_from_chars(two, 4, 2, nullptr, 0), 4);
  EXPECT_EQ(utf8_from_chars(two, 3, 2, out, 8), -1);
  // Every code point up to 0x7FFFFFFF survives a round trip (a sample).
  for (uint32_t c : {0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u,
                     0x3FFFFFFu, 0x4000000u, 0x7FFFFFFFu}) {
    // The sample sits on both sides of the points where the encoded length grows, such as 0x7FF
    // (two bytes) and 0x800 (three).
    int k = utf8_encode_char(c, b);
    uint32_t back;
    EXPECT_EQ(utf8_decode_char(&back, b, static_cast<size_t>(k)), k);
    EXPECT_EQ(back, c);
  }
  // A long mixed text through the counted converters.
  std::vector<uint32_t> text;
  // Every third character takes three bytes and the others one, so 334 × 3 + 666 = 1668 bytes fit
  // in the 4000 below.
  for (uint32_t i = 0; i < 1000; ++i) text.push_back(i % 3 ? 'a' + i % 26 : 0x2300 + i);
  std::vector<uint8_t> bytes(4000);
  int64_t n = utf8_from_chars(text.data(), 4, text.size(), bytes.data(), bytes.size());
  ASSERT_GT(n, 0);
  std::vector<uint32_t> back(1000);
  EXPECT_EQ(utf8_to_chars(bytes.data(), static_cast<size_t>(n), back.data(), 4, 1000), 1000);
  EXPECT_EQ(back, text);
  // One slot too few makes the whole conversion fail; it doesn't return the 999 characters that
  // would fit.
  EXPECT_EQ(utf8_to_chars(bytes.data(), static_cast<size_t>(n), back.data(), 4, 999), -1);
  const uint8_t nul_text[] = {'a', 0xE2, 0x8D, 0xB3, 0x80, 0};
  // The stray 0x80 counts as one character of its own, after 'a' and the three-byte one.
  EXPECT_EQ(utf8_count_chars(nul_text), 3u);
}

// The register-at-a-time decoder must agree with the character loop on
// every text: counts, characters, and where it fails. Texts are drawn from
// characters of one to four bytes; most hold one stray, overlong or cut-off
// sequence somewhere, so that windows are declined at every place and a
// window wrongly taken shows in the result.
TEST(TextUtf, Utf8BlocksAgreeWithCharacterLoop) {
  // The fixed seed makes a failing round repeatable by its number.
  std::mt19937 rng(7);
  const std::vector<std::vector<uint8_t>> bad = {
      {0x80}, {0xBF}, {0xC1, 0xBF}, {0xC0, 0x80}, {0xE0, 0x9F, 0x80}, {0xE2, 0x8D}, {0xE2}, {0xC3},
      {0xE2, 0x8D, 0xB3, 0x8D}, {0xF0, 0x9F}, {0xFE}, {0xFF}, {0xC3, 0xA9, 0xA9},
  };
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> t;
    const size_t len = rng() % 400;
    const bool four = round % 3 == 0;  // a third also hold characters of four bytes
    while (t.size() < len) {
      uint8_t b[6];
      const uint32_t r = rng() % 16;
      // Half of the draws are ASCII letters, three in sixteen take two bytes, and the rest take
      // three, or four for r = 15 when allowed. The three-byte range includes surrogates, which
      // this coder accepts.
      const uint32_t c = r < 8    ? 'a' + rng() % 26
                         : r < 11 ? 0x80 + rng() % 0x780
                         : r < 15 || !four ? 0x800 + rng() % 0xF800
                                           : 0x10000 + rng() % 0x100000;
      // The encoder runs while the arguments are evaluated, so b is filled before insert reads it.
      t.insert(t.end(), b, b + utf8_encode_char(c, b));
    }
    if (round % 4) {  // one bad sequence, at a character boundary
      // The random offset may fall inside a character; the loop below moves it past continuation
      // bytes, to the next boundary or the end of the text.
      size_t at = t.empty() ? 0 : rng() % t.size();
      while (at < t.size() && (t[at] & 0xC0) == 0x80) ++at;
      const auto& x = bad[rng() % bad.size()];
      t.insert(t.begin() + static_cast<ptrdiff_t>(at), x.begin(), x.end());
    }
    for (int width : {1, 2, 4}) {
      // Each seventh round draws a capacity that may be too small, to compare failures on a full
      // target. Otherwise len + 8 suffices: the text overshoots len by at most 3 bytes, and the
      // inserted sequence adds at most 4.
      const size_t cap = round % 7 == 0 ? rng() % (len + 1) : len + 8;
      std::vector<uint8_t> fast(width * cap + 8, 0), slow(width * cap + 8, 0);
      utf8_kernel_enable(true);
      const int64_t nf = utf8_to_chars(t.data(), t.size(), fast.data(), width, cap);
      utf8_kernel_enable(false);
      const int64_t ns = utf8_to_chars(t.data(), t.size(), slow.data(), width, cap);
      // Switched on before the assertions, because a failed ASSERT returns at once and would leave
      // later tests on the slow loop.
      utf8_kernel_enable(true);
      ASSERT_EQ(nf, ns) << "round " << round << " width " << width;
      if (ns >= 0) {
        ASSERT_EQ(std::memcmp(fast.data(), slow.data(), static_cast<size_t>(ns) * width), 0)
            << "round " << round << " width " << width;
      }
    }
  }
}

TEST(TextUtf, Utf16) {
  uint16_t u[2];
  // 0x1F600 − 0x10000 = 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, giving D800 +
  // 3D and DC00 + 200.
  ASSERT_EQ(utf16_encode_char(0x1F600, u), 2);
  EXPECT_EQ(u[0], 0xD83D);
  EXPECT_EQ(u[1], 0xDE00);
  EXPECT_EQ(utf16_encode_char(0xD800, u), 1);
  uint32_t cp;
  const uint16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(utf16_decode_char(&cp, pair, 2), 2);
  EXPECT_EQ(cp, 0x1F600u);
  const uint16_t lone[] = {0xDE00};
  EXPECT_EQ(utf16_decode_char(&cp, lone, 1), 1);
  EXPECT_EQ(cp, 0xDE00u);
  // A high surrogate with no low one after it stands alone.
  const uint16_t hi_a[] = {0xD800, 0x41, 0};
  EXPECT_EQ(utf16_decode_char(&cp, hi_a, 2), 1);
  EXPECT_EQ(cp, 0xD800u);
  uint32_t out[4];
  EXPECT_EQ(utf16_to_char32(out, 4, hi_a), 2u);
  EXPECT_EQ(out[0], 0xD800u);
  EXPECT_EQ(out[1], 0x41u);
  EXPECT_EQ(out[2], 0u);
  const uint16_t hi_end[] = {0xD800, 0};
  // The unit after the high surrogate is the terminator, which must end the text and not be taken
  // as half of a pair.
  EXPECT_EQ(utf16_to_char32(out, 4, hi_end), 1u);
  EXPECT_EQ(out[0], 0xD800u);
  const uint16_t three[] = {'a', 'b', 'c', 0};
  // A sentinel behind the capacity: when the target is exactly full, no terminator is written and
  // 77 stays.
  out[2] = 77;
  EXPECT_EQ(utf16_to_char32(out, 2, three), 2u);
  EXPECT_EQ(out[2], 77u);
  struct Units {
    const uint16_t* s;
    size_t n, i;
  } src{hi_a, 2, 0};
  // Hands out one unit per call and −1 at the end. The source can't step back, so 0x41, read to
  // learn that 0xD800 has no partner, must be kept for the next call.
  Utf16Reader r{[](void* c) -> int {
                  auto* s = static_cast<Units*>(c);
                  return s->i < s->n ? s->s[s->i++] : -1;
                },
                &src};
  EXPECT_EQ(utf16_read_char(&cp, r), 1);
  EXPECT_EQ(cp, 0xD800u);
  EXPECT_EQ(utf16_read_char(&cp, r), 1);
  EXPECT_EQ(cp, 0x41u);
  EXPECT_EQ(utf16_read_char(&cp, r), -1);
  // To UTF-16 from 4-byte characters.
  const uint32_t grin[] = {0x1F600};
  uint16_t w[4];
  // The last argument decides whether characters above U+FFFF may become pairs; without it they
  // are an error. A pair that doesn't fit in the capacity is left out, giving 0.
  EXPECT_THROW(chars_to_utf16(w, 4, grin, 1, 9, false), AplError);
  EXPECT_EQ(chars_to_utf16(w, 4, grin, 1, 9, true), 2u);
  EXPECT_EQ(chars_to_utf16(w, 1, grin, 1, 9, true), 0u);
  // The bound assumes the worst case of a pair for each four-byte character, 2 × 5. The argument
  // is a width code, so the byte width 4 gives 0.
  EXPECT_EQ(utf16_bound(9, 5), 10u);
  EXPECT_EQ(utf16_bound(4, 5), 0u);
}

TEST(TextCase, Mappings) {
  struct Case {
    uint32_t c, up, low;
  };
  // Mappings are one character to one and needn't reverse: 0x1E9E lowers to 0xDF, which has no
  // single-character capital and stays. The title-case 0x1C5 changes in both directions.
  const Case cases[] = {
      {0x61, 0x41, 0x61},      {0x41, 0x41, 0x61},       {0xB5, 0x39C, 0xB5},
      {0x131, 0x49, 0x131},    {0x1C5, 0x1C4, 0x1C6},    {0x10428, 0x10400, 0x10428},
      {0x130, 0x130, 0x69},    {0x2126, 0x2126, 0x3C9},  {0x1E9E, 0x1E9E, 0xDF},
      {0xDF, 0xDF, 0xDF},      {0x1F80, 0x1F88, 0x1F80}, {0x10D0, 0x10D0, 0x10D0},
      {0x13A0, 0x13A0, 0x13A0}, {0xA792, 0xA792, 0xA792}, {0x5F, 0x5F, 0x5F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_upper(c.c), c.up) << std::hex << c.c;
    EXPECT_EQ(char_lower(c.c), c.low) << std::hex << c.c;
  }
}

TEST(TextBase64, EncodeDecode) {
  char out[8];
  auto enc = [&](const char* s) {
    // The encoder returns a length, which is used to build the string, so nothing here relies on a
    // terminator in out.
    size_t n = base64_encode(out, reinterpret_cast<const uint8_t*>(s), std::strlen(s));
    return std::string(out, n);
  };
  EXPECT_EQ(enc("Man"), "TWFu");
  EXPECT_EQ(enc("Ma"), "TWE=");
  EXPECT_EQ(enc("M"), "TQ==");
  EXPECT_EQ(enc(""), "");
  struct Case {
    const char* text;
    size_t bytes;
  };
  // Padding is optional, and decoding stops at the first foreign character: "TW Fu" yields the 12
  // bits of "TW", one whole byte. A single digit has 6 bits and yields none. A null target returns
  // the same count.
  for (Case c : {Case{"TWE=", 2}, {"TWE", 2}, {"TQ", 1}, {"T", 0}, {"TW Fu", 1}, {"TWFu", 3}}) {
    uint8_t b[8];
    EXPECT_EQ(base64_decode(b, c.text, std::strlen(c.text)), c.bytes) << c.text;
    EXPECT_EQ(base64_decode(nullptr, c.text, std::strlen(c.text)), c.bytes) << c.text;
  }
  uint8_t b[3];
  base64_decode(b, "TWE=", 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 2), "Ma");
  const uint8_t iota[] = {0xE2, 0x8D, 0xB3};
  size_t n = base64_encode(out, iota, 3);
  uint32_t chars[2];
  EXPECT_EQ(base64_to_chars(out, n, chars, 2), 1);
  EXPECT_EQ(chars[0], 0x2373u);
  EXPECT_EQ(base64_to_chars("/w==", 4, chars, 2), -1);  // FF is no UTF-8
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// Composes a terminated copy of t and returns the cells that were stored. compose_line reports the
// full length even when cap is smaller, so k clips it before out is read; cap must not exceed the
// 64 cells of out.
std::u32string compose(const std::u32string& t, size_t cap = 64, size_t* len = nullptr, size_t* read = nullptr) {
  std::u32string z = t + U'\0';
  uint32_t out[64];
  size_t n = compose_line(out, z.data(), 9, cap, read);
  if (len) *len = n;
  size_t k = n < cap ? n : cap;
  return std::u32string(out, out + k);
}

TEST(TextOverstrike, Compositions) {
  const std::u32string bs(1, U'\b');
  EXPECT_EQ(compose(U"⎕" + bs + U"'"), U"⍞");
  EXPECT_EQ(compose(U"'" + bs + U"⎕"), U"⍞");
  EXPECT_EQ(compose(U"a" + bs + U"a"), U"a");
  EXPECT_EQ(compose(U"a" + bs + U" "), U"a");
  EXPECT_EQ(compose(U" " + bs + U"b"), U"b");
  // A pair with no composition keeps the character typed last.
  EXPECT_EQ(compose(U"A" + bs + U"B"), U"B");
  EXPECT_EQ(compose(U"_" + bs + U"A"), U"Ⓐ");
  EXPECT_EQ(compose(U"Z" + bs + U"_"), U"Ⓩ");
  // Every pair of the table, in both orders.
  const char32_t* pairs[] = {U"'.!", U"'⎕⍞", U":⎕⍠", U"⎕=⌸", U"∘¨⍤", U"_∆⍙", U"_=≡", U"_≠≢", U"_∊⍷", U"0~⍬",
                             U"L-£", U"S|$", U"∆|⍋", U"¨~⍨", U"¨*⍣", U"[∘{", U"[]⌷", U"/-⌿", U"\\-⍀", U"\\○⍉",
                             U"<>⋄", U"∨∧⋄", U"∨~⍱", U"∧~⍲", U"-○⊖", U"-|ɫ", U"-,⍪", U"-(⊢", U"-)⊣", U"-E€",
                             U"÷⎕⌹", U"~∇⍫", U"○*⍟", U"○|⌽", U"∇|⍒", U"∘∩⍝", U"∘⊥⍎", U"∘⊤⍕", U"∘]}", U"⊂|¢",
                             U"⊥⊤⌶", U"⌸⊤⌶"};
  // Each entry holds the two parts followed by their result.
  for (const char32_t* p : pairs) {
    EXPECT_EQ(overstrike_pair(p[0], p[1]), static_cast<uint32_t>(p[2]));
    EXPECT_EQ(overstrike_pair(p[1], p[0]), static_cast<uint32_t>(p[2]));
  }
  // A character above U+FFFF composes with nothing (not as its low 16 bits).
  EXPECT_EQ(overstrike_pair(0x1005F, 'A'), 0u);
  // The low 16 bits are 0x2395, the quad, which with a quote would wrongly give ⍞.
  EXPECT_EQ(overstrike_pair(0x12395, '\''), 0u);
}

TEST(TextOverstrike, TabsBackspacesAndCapacity) {
  const std::u32string bs(1, U'\b'), tab(1, U'\t');
  EXPECT_EQ(compose(U"ab" + tab), U"ab      ");
  // Tab stops are 8 columns apart, and a tab at a stop moves on to the next: 8 letters, 8 blanks,
  // then x.
  EXPECT_EQ(compose(U"abcdefgh" + tab + U"x").size(), 17u);
  EXPECT_EQ(compose(U"abc" + bs + bs + bs + tab), U"abc     ");
  std::u32string ten = U"abcdefghij";
  for (int i = 0; i < 10; ++i) ten += bs;
  // Ten backspaces return to column 0 and the tab moves to column 8 without erasing. There x
  // replaces 'i', and 'j' stays.
  EXPECT_EQ(compose(ten + tab + U"x"), U"abcdefghxj");
  EXPECT_EQ(compose(bs + U"a"), U"a");
  size_t len = 9, read = 9;
  compose(U"", 64, &len, &read);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(read, 0u);
  compose(U"a" + bs + U"b", 64, &len, &read);
  // The length counts finished cells, while read counts the characters consumed, the backspace
  // included.
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(compose(U"a\nb"), U"a\rb");
  EXPECT_EQ(compose(U"a\x07"), U"a⌷");
  EXPECT_EQ(compose(U"abcdef", 3, &len), U"abc");
  // The reported length is that of the whole line, so a caller can see that 3 cells were too few.
  EXPECT_EQ(len, 6u);
  const char narrow[] = "ab";
  EXPECT_EQ(compose_line_length(narrow, 0), 2u);
}

}  // namespace
}  // namespace tv
