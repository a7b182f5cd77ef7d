// ⎕VFI: result types, fields the scanner must refuse, and agreement with ⍕
// and with ⍎; dyadic ⍕ against ⎕FMT's I pattern.
#include "sysfn/vfi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "format/display.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

// Fixture for tests that read ⎕VFI's two-item result: item 0 holds the flags, one byte a field,
// and item 1 the values. A test reads both through the result slot or through a variable assigned
// from the result.
class VfiTest : public EngineLinesTest {
 protected:
  // ⎕VFI of the text; the result stays in the result slot.
  Ref vfi(const std::u32string& text) {
    const Ref t = pocket_alloc(ET_WCHAR32, 1, uint32_t(text.size()));
    std::copy(text.begin(), text.end(), pocket_data_as<char32_t>(t));
    slot_set(sys_slot(SLOT_RIGHT), t);
    quadvfi();
    slot_release(sys_slot(SLOT_RIGHT));
    // This is the slot's own Ref, so a test finishes reading before it releases SLOT_RESULT.
    return slot_pocket(sys_slot(SLOT_RESULT));
  }
  static Ref item(Ref r, int k) { return pocket_data_as<uint32_t>(r)[k]; }
  // Lets integer and double storage compare as equal numbers; complex items are pairs, so callers
  // handle ET_CMPX before coming here.
  static double int_or_double(Ref v, uint32_t k) {
    return pocket_etype(v) == ET_FLOAT64 ? pocket_data_as<double>(v)[k] : double(int_item(v, k));
  }
  // Word 5 of the symbol is its value; a name that is not found gives 0, which is_pocket_ref lets
  // callers test.
  Ref value_of(const char16_t* name) {
    const Ref s = symtab_find_text(name, uint32_t(std::char_traits<char16_t>::length(name)));
    return is_pocket_ref(s) ? W(s, 5) : 0;
  }
};

TEST_F(VfiTest, ResultTypes) {
  struct Case {
    const char32_t* text;
    uint32_t type;
  } cases[] = {{U"1 2.5", ET_FLOAT64}, {U"2J0", ET_FLOAT64}, {U"1 2J3", ET_CMPX}, {U"", ET_FLOAT64}};
  // One complex field makes the whole vector complex, but 2J0 has no imaginary part and stays
  // real; empty text still gives a double vector.
  for (const Case& c : cases) {
    const Ref r = vfi(c.text);
    EXPECT_EQ(ET_INT8, pocket_etype(item(r, 0))) << "flags stay bytes";
    EXPECT_TRUE(W(item(r, 0), 2) & POCKET_SQUEEZED);
    EXPECT_EQ(c.type, pocket_etype(item(r, 1)));
    slot_release(sys_slot(SLOT_RESULT));
  }
  run({U"⎕FR←1287", U"V←⎕VFI '0.1 2'", U"W←⎕VFI '0.1 2J1'"});
  EXPECT_EQ(ET_DECF_DPD, pocket_etype(item(value_of(u"V"), 1)));
  EXPECT_EQ(ET_CMPX, pocket_etype(item(value_of(u"W"), 1)));
}

TEST_F(VfiTest, CharactersOutsideSixteenBitsAreNotDigits) {
  // U+10031 has the low 16 bits of "1".
  Ref r = vfi(U"\U00010031 2");
  // Cut to 16 bits, U+10031 would be 0x31 and read as 1. The field must instead have flag 0 and
  // value 0, without spoiling the 2 beside it.
  EXPECT_EQ(0, pocket_data_as<int8_t>(item(r, 0))[0]);
  EXPECT_EQ(1, pocket_data_as<int8_t>(item(r, 0))[1]);
  EXPECT_EQ(0.0, pocket_data_as<double>(item(r, 1))[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // A field longer than 255 characters is read through a heap buffer.
  std::u32string longer(300, U'0');
  // The deciding character comes last in both fields: stopping at 255 characters would read 0
  // instead of 7, and would miss the x that makes the second field invalid.
  longer += U"7 ";
  longer += std::u32string(299, U'1');
  longer += U'x';
  r = vfi(longer);
  EXPECT_EQ(1, pocket_data_as<int8_t>(item(r, 0))[0]);
  EXPECT_EQ(7.0, pocket_data_as<double>(item(r, 1))[0]);
  EXPECT_EQ(0, pocket_data_as<int8_t>(item(r, 0))[1]);
  slot_release(sys_slot(SLOT_RESULT));
}

// ⎕VFI ⍕x gives x back at ⎕PP 17.
TEST_F(VfiTest, RoundTripOfFormattedDoubles) {
  constexpr uint32_t n = 100000;
  std::mt19937_64 gen(11);
  std::vector<double> xs(n);
  for (double& x : xs) {
    do {
      uint64_t bits = gen();
      std::memcpy(&x, &bits, sizeof x);
    } while (!std::isfinite(x));
  }
  const Ref v = pocket_alloc(ET_FLOAT64, 1, n);
  std::copy(xs.begin(), xs.end(), pocket_data_as<double>(v));
  slot_set(sys_slot(SLOT_RIGHT), v);
  DisplayOptions o;
  // 17 significant digits are enough to tell any two doubles apart.
  o.pp = 17;
  format_value(o);
  slot_set(sys_slot(SLOT_RIGHT), slot_pocket(sys_slot(SLOT_RESULT)));
  // The text now belongs to the right slot. Plain assignment empties this one without giving up
  // the reference that quadvfi is about to read through.
  slot_pocket(sys_slot(SLOT_RESULT)) = 0;
  quadvfi();
  slot_release(sys_slot(SLOT_RIGHT));
  const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  ASSERT_EQ(n, pocket_count(item(r, 1)));
  const double* back = pocket_data_as<double>(item(r, 1));
  uint32_t wrong = 0;
  // A refused field counts as wrong even if its value matches; one total avoids up to 100000
  // separate failures.
  for (uint32_t k = 0; k < n; ++k) wrong += back[k] != xs[k] || !pocket_data_as<int8_t>(item(r, 0))[k];
  EXPECT_EQ(0u, wrong);
  slot_release(sys_slot(SLOT_RESULT));
}

// The numbers of the tokeniser's corpus: ⎕VFI's values are ⍎'s.
TEST_F(VfiTest, AgreesWithExecuteOnTheNumberCorpus) {
  std::string path = TARVOK_TESTS_DIR "/fndef/scan_corpus.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    const std::string text = line.substr(0, line.find('\t'));
    // Lines of numbers only; E written with its digits.
    if (text.empty() || text.find_first_not_of("0123456789.EeJj \xC2\xAF") != std::string::npos) continue;
    if (text.find("E\t") != std::string::npos || text.back() == 'E') continue;
    std::u32string t;
    for (size_t i = 0; i < text.size(); ++i) {
      // The high minus is the two bytes C2 AF in UTF-8, so the second is skipped; everything else
      // the filter admits is ASCII.
      if (text[i] == '\xC2') {
        t += U'\u00AF';
        ++i;
      } else {
        t += char32_t(text[i]);
      }
    }
    // E is reset first, so an ⍎ that fails cannot leave the previous line's numbers to be
    // compared.
    run({U"V←⎕VFI '" + t + U"'", U"E←0", U"E←,⍎'" + t + U"'"});
    const Ref v = value_of(u"V"), e = value_of(u"E");
    ASSERT_TRUE(is_pocket_ref(v) && is_pocket_ref(e)) << text;
    const Ref flags = item(v, 0), values = item(v, 1);
    bool valid = true;
    for (uint32_t k = 0; k < pocket_count(flags); ++k) valid &= pocket_data_as<int8_t>(flags)[k] == 1;
    if (!valid) continue;  // overflow: ⎕VFI refuses what ⍎ saturates
    ASSERT_EQ(pocket_count(e), pocket_count(values)) << text;
    for (uint32_t k = 0; k < pocket_count(e); ++k) {
      // Complex item k occupies doubles 2k and 2k+1. A real item leaves its imaginary part 0, so
      // 2J0 matches 2 however either side is stored.
      double want[2] = {0, 0}, got[2] = {0, 0};
      if (pocket_etype(e) == ET_CMPX) std::memcpy(want, pocket_data_as<double>(e) + 2 * k, sizeof want);
      else want[0] = double(int_or_double(e, k));
      if (pocket_etype(values) == ET_CMPX) std::memcpy(got, pocket_data_as<double>(values) + 2 * k, sizeof got);
      else got[0] = int_or_double(values, k);  // (an assigned result may be stored as integers)
      EXPECT_EQ(want[0], got[0]) << text;
      EXPECT_EQ(want[1], got[1]) << text;
    }
    ++checked;
  }
  // Without this, a corpus whose lines were all skipped would pass.
  EXPECT_GT(checked, 20);
}

// w 0⍕v is ,('I',⍕w) ⎕FMT v for integers that fit.
TEST_F(VfiTest, DyadicFormatIsTheIPattern) {
  run({U"V←¯500+7×⍳200", U"A←6 0⍕V", U"B←,'I6' ⎕FMT V", U"C←4 0⍕3 4⍴⍳12", U"D←,'I4'⎕FMT 3 4⍴⍳12"});
  for (auto [x, y] : {std::pair{u"A", u"B"}, std::pair{u"C", u"D"}}) {
    const Ref a = value_of(x), b = value_of(y);
    ASSERT_TRUE(is_pocket_ref(a) && is_pocket_ref(b));
    ASSERT_EQ(pocket_count(a), pocket_count(b));
    // Only the characters are compared, so the matrix C can match the ravelled D: both hold 3 rows
    // of 4 fields of 4, 48 characters. The count check above keeps the comparison in bounds.
    EXPECT_EQ(0, std::memcmp(pocket_data_as<char32_t>(a), pocket_data_as<char32_t>(b), 4ull * pocket_count(a)));
  }
}

}  // namespace
}  // namespace tv::test
