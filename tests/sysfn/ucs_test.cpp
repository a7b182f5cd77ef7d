// ⎕UCS both ways in UTF-8, UTF-16 and UTF-32, with their errors; ⎕AVU.
#include "sysfn/avu.h"
#include "sysfn/errfns.h"
#include "sysfn_fixture.h"

namespace tv::test {
namespace {

// Drives ⎕UCS through the argument slots, with and without an encoding name, and checks the rank
// and content of the result or the event number of the refusal. The ucs helper places the
// arguments and clears the left slot afterwards, while the result stays in its slot for the checks
// that follow. The later tests turn to ⎕AVU: its assignment rules, the lookup between code points
// and positions, and the stack of translation blocks, which must be empty again after errors.
class UcsTest : public SysTest {};

// Runs ⎕UCS; the event number.
int ucs(Ref right, const char32_t* left = nullptr) {
  set_right(right);
  if (left) set_left(chars(left));
  int en = error_of([] { quaducs(); });
  // error_of returns after a failure as well, so this also runs then. A left value that stayed
  // behind would make the next call without an encoding two-argument.
  slot_release(sys_slot(SLOT_LEFT));
  return en;
}

TEST_F(UcsTest, MonadicKeepsTheShape) {
  ASSERT_EQ(0, ucs(reshape(ints({65, 66, 67, 68}), {2, 2})));
  EXPECT_EQ(2u, pocket_rank(result()));
  EXPECT_EQ(U"ABCD", text(result()));
  // 1114111 is 0x10FFFF, the last Unicode code point; one more is refused below.
  ASSERT_EQ(0, ucs(ints({1114111}, true)));
  EXPECT_EQ(0u, pocket_rank(result()));
  EXPECT_EQ(U"\U0010FFFF", text(result()));
  ASSERT_EQ(0, ucs(chars(U"a\U0001F600")));
  EXPECT_EQ((std::vector<int64_t>{97, 0x1F600}), numbers(result()));
  ASSERT_EQ(0, ucs(chars(U"z", true)));
  EXPECT_EQ(0u, pocket_rank(result()));
  EXPECT_EQ(122, numbers(result())[0]);
  EXPECT_EQ(EN_DOMAIN, ucs(ints({1114112}, true)));
  EXPECT_EQ(EN_DOMAIN, ucs(ints({-1}, true)));
  EXPECT_EQ(EN_DOMAIN, ucs(num(65.5)));
  EXPECT_EQ(EN_DOMAIN, ucs(nest({ints({65}), ints({66})})));
}

TEST_F(UcsTest, EncodingsBothWays) {
  struct {
    const char32_t* enc;
    std::u32string text;
    // The units of U+1F600 in UTF-16 follow from 128512 - 65536 = 62976, which is 61 × 1024 + 512:
    // 55296 + 61 = 55357 and 56320 + 512 = 56832.
    std::vector<int32_t> units;
  } cases[] = {
      {U"UTF-8", U"a", {97}},
      {U"UTF-8", U"é", {195, 169}},
      {U"UTF-8", U"⎕\U0001F600", {226, 142, 149, 240, 159, 152, 128}},
      {U"UTF-16", U"\U0001F600", {55357, 56832}},
      {U"UTF-16", U"a⍴", {97, 9076}},
      {U"UTF-32", U"a\U0001F600", {97, 128512}},
      {U"UTF-8", U"", {}},
  };
  for (auto& c : cases) {
    ASSERT_EQ(0, ucs(chars(c.text), c.enc));
    EXPECT_EQ(1u, pocket_rank(result()));
    EXPECT_EQ(std::vector<int64_t>(c.units.begin(), c.units.end()), numbers(result()));
    ASSERT_EQ(0, ucs(ints(c.units), c.enc));
    EXPECT_EQ(1u, pocket_rank(result()));
    EXPECT_EQ(c.text, text(result()));
  }
  // A scalar gives a one-element vector when an encoding is named.
  ASSERT_EQ(0, ucs(chars(U"a", true), U"UTF-8"));
  EXPECT_EQ(1u, pocket_rank(result()));
  // Surrogates are not treated alike: a low one by itself passes, while a high one without its
  // partner is a DOMAIN ERROR in the next test.
  ASSERT_EQ(0, ucs(ints({56832}, true), U"UTF-16"));
  EXPECT_EQ(U"\xDE00", text(result())) << "a lone low surrogate is kept";
}

TEST_F(UcsTest, EncodingErrors) {
  struct {
    const char* what;
    Ref (*value)();
    const char32_t* enc;
    // Two of the UTF-8 rows by number: 192 128 would spell code point 0 in two bytes where one is
    // enough, and 226 142 is ⎕ without its last byte, 149.
    int en;
  } cases[] = {
      {"lower-case name", [] { return chars(U"a"); }, U"utf-8", EN_DOMAIN},
      {"unknown name", [] { return chars(U"a"); }, U"UTF-7", EN_DOMAIN},
      {"matrix", [] { return reshape(ints({65, 65, 65, 65}), {2, 2}); }, U"UTF-32", EN_RANK},
      {"overlong", [] { return ints({192, 128}); }, U"UTF-8", EN_DOMAIN},
      {"byte 256", [] { return ints({97, 256}); }, U"UTF-8", EN_DOMAIN},
      {"truncated", [] { return ints({226, 142}); }, U"UTF-8", EN_DOMAIN},
      {"stray continuation", [] { return ints({128}); }, U"UTF-8", EN_DOMAIN},
      {"high surrogate at the end", [] { return ints({97, 55357}); }, U"UTF-16", EN_DOMAIN},
      {"high surrogate then text", [] { return ints({55357, 97}); }, U"UTF-16", EN_DOMAIN},
      {"negative unit", [] { return ints({-5}); }, U"UTF-16", EN_DOMAIN},
      {"too large", [] { return ints({1114112}); }, U"UTF-32", EN_DOMAIN},
  };
  for (auto& c : cases) EXPECT_EQ(c.en, ucs(c.value(), c.enc)) << c.what;
  // The slots are filled by hand because ucs accepts only text as the encoding name.
  set_right(chars(U"a"));
  set_left(ints({8}));
  EXPECT_EQ(EN_DOMAIN, error_of([] { quaducs(); })) << "a numeric encoding name";
  EXPECT_EQ(nullptr, avu_top()) << "every translation block pushed was popped";
}

TEST_F(UcsTest, NoStalePointersWhenEveryAllocationMovesBlocks) {
  g_debug_flags = 0x20;
  ASSERT_EQ(0, ucs(ints({226, 142, 149}), U"UTF-8"));
  g_debug_flags = 0;
  EXPECT_EQ(U"⎕", text(result()));
}

// ---- ⎕AVU --------------------------------------------------------------------

TEST_F(UcsTest, AvuReadsAndAssigns) {
  Ref v = get(SYSVAR_AVU);
  ASSERT_EQ(256u, pocket_count(v));
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(kDefaultAvu[i], numbers(v)[i]) << i;
  // assign takes over the reference in v, so v must be neither released nor used after this.
  EXPECT_EQ(0, assign(SYSVAR_AVU, v)) << "the default assigned back";
  std::vector<int32_t> codes(kDefaultAvu, kDefaultAvu + 256);
  // Codes must fit in 16 bits: 65536 is refused and 65535 accepted.
  codes[0] = 65536;
  EXPECT_EQ(EN_DOMAIN, assign(SYSVAR_AVU, ints(codes)));
  codes[0] = 65535;
  EXPECT_EQ(0, assign(SYSVAR_AVU, ints(codes)));
  EXPECT_EQ(0u, avu_lookup(65535));
  // Makes the first and last codes equal, and a repeated code is refused. The pop_back below
  // removes the duplicate again, so the next refusal is due to the length of 255 alone.
  codes[0] = codes[255];
  EXPECT_EQ(EN_DOMAIN, assign(SYSVAR_AVU, ints(codes)));
  codes.pop_back();
  EXPECT_EQ(EN_LENGTH, assign(SYSVAR_AVU, ints(codes)));
  EXPECT_EQ(EN_RANK, assign(SYSVAR_AVU, ints({1}, true)));
  EXPECT_EQ(0u, avu_lookup(65535)) << "refused values leave the translation alone";
}

TEST_F(UcsTest, TranslationToClassic) {
  EXPECT_EQ(253u, avu_lookup(9109));
  EXPECT_EQ(9109u, avu_code_at(253));
  EXPECT_EQ(92, record([] { avu_lookup(9731); }));
  EXPECT_EQ(36, dmx_number(DMXP_ENX));
  EXPECT_EQ(U"Unicode character ⎕UCS 9731 has no equivalent in Classic (not in ⎕AVU)",
            dmx_text(DMXP_MESSAGE));
  EXPECT_EQ(nullptr, avu_top());
  // Nested pushes, and popping everything on the error path.
  avu_push();
  // Two blocks are now stacked, and a single AVU_POP_ALL must remove both.
  avu_push();
  EXPECT_NE(nullptr, avu_stack_op(AVU_BOTTOM));
  avu_stack_op(AVU_POP_ALL);
  EXPECT_EQ(nullptr, avu_top());
}

TEST_F(UcsTest, APlainCodeVectorIsUpgradedOnFirstUse) {
  Ref cell = sysvar_cell(SYSVAR_AVU);
  Ref plain = ints(std::vector<int32_t>(kDefaultAvu, kDefaultAvu + 256));
  // Allocating plain may have moved the cell, so its address is fetched again before it is written
  // through.
  cell = sysvar_cell(SYSVAR_AVU);
  Ref old = W(cell, 0);
  W(cell, 0) = plain;
  pocket_release(old);
  EXPECT_EQ(253u, avu_lookup(9109));
  // The lookup has replaced the plain vector in the cell with a nested value, yet get still yields
  // 256 codes.
  EXPECT_EQ(ET_NESTED, pocket_etype(W(sysvar_cell(SYSVAR_AVU), 0)));
  Ref v = get(SYSVAR_AVU);
  EXPECT_EQ(256u, pocket_count(v));
  pocket_release(v);
}

}  // namespace
}  // namespace tv::test
