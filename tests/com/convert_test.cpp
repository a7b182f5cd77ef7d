// APL arrays to VARIANTs and safe arrays and back.
#include <cmath>
#include <cstring>
#include <limits>

#include "com/abi.h"
#include "com/convert.h"
#include "com/hresult.h"
#include "com/vtnames.h"
#include "com_probe.h"

namespace tv::test {
namespace {

using namespace tv::com;

// Compared with the whole list a probe shows, so a match also proves that nothing was shown
// besides the one error line.
std::vector<std::string> errs(int en) { return {"ERROR " + std::to_string(en)}; }

// ---- to VARIANT -------------------------------------------------------------------

struct ToCase {
  const char32_t* expr;
  // The type asked for, put into the VARIANT before the call; the conversion overwrites it with
  // the type it made.
  uint16_t vt;
  int error;          // expected event, 0 for success
  uint16_t out_vt;    // the result's type
  int64_t value;      // the value part read as the type's integer (or the raw bits)
};

// Each row runs on a fresh VARIANT. The lambda gives back Ref{0}, which shows nothing, so a
// successful conversion leaves the list of shown lines empty and a failed one ends it with its
// error.
TEST_F(ComTest, ArrayToVariantTable) {
  // Currency counts ten-thousandths, so 1.5 becomes 15000, while the pair 0 10000 is taken as the
  // raw 64-bit value 10000. A colour is packed with the first item lowest: 255 128 0 gives 255 +
  // 256 * 128 = 33023. As a scalar, 2.9 is cut to 2 for VT_I4, and true is -1 for VT_BOOL.
  const ToCase cases[] = {
      {U"32767", VT_I2, 0, VT_I2, 32767},
      {U"32768", VT_I2, 11, 0, 0},
      {U"¯32768", VT_I2, 0, VT_I2, -32768},
      {U"255", VT_UI1, 0, VT_UI1, 255},
      {U"255", VT_BYTE, 0, VT_UI1, 255},
      {U"256", VT_UI1, 11, 0, 0},
      {U"¯1", VT_UI1, 11, 0, 0},
      {U"¯1", VT_BYTE, 11, 0, 0},
      {U"1", VT_BOOL, 0, VT_BOOL, -1},
      {U"0", VT_BOOL, 0, VT_BOOL, 0},
      {U"2", VT_BOOL, 11, 0, 0},
      {U"1 2", VT_BOOL, 5, 0, 0},
      {U"0 10000", VT_CY, 0, VT_CY, 10000},
      {U"0 ¯1", VT_CY, 11, 0, 0},
      {U"1.5", VT_CY, 0, VT_CY, 15000},
      {U"⍬", VT_NULL, 0, VT_NULL, 0},
      {U"1", VT_NULL, 11, 0, 0},
      {U"3", VT_VARIANT, 0, VT_I4, 3},
      {U"'A'", VT_I4, 0, VT_I4, 65},
      {U"2.9", VT_I4, 0, VT_I4, 2},
      {U"1E300", VT_R4, 11, 0, 0},
      {U"1E20", VT_I8, 11, 0, 0},
      {U"¯5", VT_I8, 0, VT_I8, -5},
      {U"1 2", VT_I4, 5, 0, 0},
      {U"0", VT_DISPATCH, 0, VT_DISPATCH, 0},
      {U"7", VT_DISPATCH, 11, 0, 0},
      {U"255 128 0", VT_COLOR, 0, VT_I4, 255 + 256 * 128},
      {U"⍬", VT_ERROR, 11, 0, 0},
      {U"1", 15, 11, 0, 0},
      {U"1", 300, 11, 0, 0},
      {U"1", VT_UI8, 11, 0, 0},
  };
  // Status texts go into the same list as the session's lines, which lets the checks below rely on
  // their order: status first, error last.
  g_com_status = [](const std::string& s) { engine_lines_shown().push_back("STATUS " + s); };
  for (const ToCase& c : cases) {
    // Each char32_t is cut to a char, so ⍬ (U+236C) appears as its low byte, the letter l. This
    // touches the trace label alone, not the expression that is run.
    SCOPED_TRACE(std::string(c.expr, c.expr + std::char_traits<char32_t>::length(c.expr)) + " vt " + std::to_string(c.vt));
    Variant v{};
    auto shown = probe(c.expr, [&](Ref a) {
      v.vt = c.vt;
      array_to_variant(a, v);
      return Ref{0};
    });
    if (c.error) {
      // An assertion that leaves the test, because back() on an empty list is undefined.
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ("ERROR " + std::to_string(c.error), shown.back());
      // Only a type without converter is reported.
      bool reported = shown.size() > 1 && shown[0].rfind("STATUS ", 0) == 0;
      // Types 15 and VT_UI8 end in the same ERROR 11 as 300 but must stay silent, so the error
      // number alone would not tell them apart.
      EXPECT_EQ(c.vt == 300, reported);
      if (c.vt == 300) {
        EXPECT_EQ("STATUS Cannot convert argument to type: VT_UNSUPPORTED", shown[0]);
      }
      continue;
    }
    EXPECT_TRUE(shown.empty()) << shown[0];
    // The type may differ from the one asked for: VT_BYTE comes back as VT_UI1, VT_COLOR and the
    // scalar under VT_VARIANT as VT_I4.
    EXPECT_EQ(c.out_vt, v.vt);
    int64_t got = 0;
    // The union member is picked by the resulting type. VT_BOOL is read as a signed 16-bit number,
    // which makes true -1; VT_DISPATCH is reduced to whether the pointer is set; VT_NULL has no
    // value and leaves got at 0, as its row expects.
    switch (v.vt) {
      case VT_I2: case VT_BOOL: got = v.iVal; break;
      case VT_UI1: got = v.bVal; break;
      case VT_I4: got = v.lVal; break;
      case VT_CY: case VT_I8: got = v.llVal; break;
      case VT_DISPATCH: got = v.punkVal != nullptr; break;
      default: break;
    }
    EXPECT_EQ(c.value, got);
    variant_clear_converted(v);
  }
  // The hook is global and outlives the test, so it is put back to one that does nothing.
  g_com_status = [](const std::string&) {};
}

TEST_F(ComTest, DatesTextAndChoices) {
  Variant v{};
  // Builds the function that probe runs. v is captured by reference, so the result can be examined
  // after the probe; vt is captured by value, because the parameter is gone by the time the inner
  // lambda runs.
  auto convert = [&](uint16_t vt) {
    return [&v, vt](Ref a) {
      // Frees what the previous conversion left, and must come before vt is overwritten, since the
      // old type tells what there is to free. Each result therefore stays readable until the next
      // conversion starts.
      variant_clear_converted(v);
      v.vt = vt;
      array_to_variant(a, v);
      return Ref{0};
    };
  };
  EXPECT_TRUE(probe(U"2021 12 31 23 59 59 0", convert(VT_DATE)).empty());
  EXPECT_EQ(VT_DATE, v.vt);
  int32_t parts[7];
  ASSERT_TRUE(ole_date_to_parts(v.date, parts));
  EXPECT_EQ(2021, parts[0]);
  EXPECT_EQ(59, parts[5]);
  // Three ways to be no date, each with its own error: month 13 is a bad value (11), six items
  // instead of seven a bad length (5), a matrix a bad rank (4).
  EXPECT_EQ(errs(11), probe(U"2021 13 1 0 0 0 0", convert(VT_DATE)));
  EXPECT_EQ(errs(5), probe(U"2021 12 31 23 59 59", convert(VT_DATE)));
  EXPECT_EQ(errs(4), probe(U"2 7⍴0", convert(VT_DATE)));

  // VT_VARIANT chooses by the array.
  EXPECT_TRUE(probe(U"'text'", convert(VT_VARIANT)).empty());
  // Stops the test on another type, as the next lines read bstrVal as a string.
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(4u, sys_string_len(v.bstrVal));
  EXPECT_EQ(u'x', v.bstrVal[2]);
  EXPECT_TRUE(probe(U"3.5", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_R8, v.vt);
  EXPECT_EQ(3.5, v.dblVal);
  // Small whole numbers in a vector become 16-bit elements, although the scalar 3 in the table
  // above becomes a VT_I4.
  EXPECT_TRUE(probe(U"1 2 3", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_ARRAY | VT_I2, v.vt);
  // A character matrix becomes an array of bytes, not a string. That is why codes 300 and 301,
  // which do not fit a byte, fail with 10 below.
  EXPECT_TRUE(probe(U"2 2⍴'abcd'", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_ARRAY | VT_UI1, v.vt);
  EXPECT_EQ(errs(10), probe(U"2 2⍴'ab',⎕UCS 300 301", convert(VT_VARIANT)));
  // Items that are all text give an array of strings; a single number among them turns the element
  // type into VARIANT.
  EXPECT_TRUE(probe(U"'ab' 'cde'", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_ARRAY | VT_BSTR, v.vt);
  EXPECT_TRUE(probe(U"'ab' 3", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_ARRAY | VT_VARIANT, v.vt);
  EXPECT_TRUE(probe(U"⎕NULL", convert(VT_VARIANT)).empty());
  EXPECT_EQ(VT_NULL, v.vt);

  // A reference points into the staging VARIANT.
  EXPECT_TRUE(probe(U"42", convert(VT_I4 | VT_BYREF)).empty());
  EXPECT_EQ(VT_I4 | VT_BYREF, v.vt);
  // Read after the probe has returned, so the value referred to has to outlive the conversion
  // call.
  EXPECT_EQ(42, *static_cast<int32_t*>(v.byref));

  // Text: character codes must be characters.
  EXPECT_TRUE(probe(U"2 2⍴'abcd'", convert(VT_BSTR)).empty());
  // Asked for as a string, the 2×2 matrix is strung out into its four characters; with three
  // dimensions the request fails with 4.
  EXPECT_EQ(4u, sys_string_len(v.bstrVal));
  EXPECT_EQ(errs(11), probe(U"128 ¯1", convert(VT_BSTR)));
  EXPECT_EQ(errs(4), probe(U"2 2 2⍴'a'", convert(VT_BSTR)));
  variant_clear_converted(v);
}

// ---- from VARIANT ------------------------------------------------------------------

TEST_F(ComTest, VariantToArrayTable) {
  struct Case {
    Variant v;
    std::vector<std::string> shown;
  };
  // Starts from a zeroed VARIANT, sets the type, then lets the callback fill the one union member
  // the case needs.
  auto var = [](uint16_t vt, auto set) {
    Variant v{};
    v.vt = vt;
    set(v);
    return v;
  };
  const double nan = std::nan("");
  // VT_UI2 is read as signed, so the bits 0xFFFF show as ¯1, and a VT_BOOL of 5 becomes 1. Dates
  // count days from 30 December 1899: 2.5 is day 2, 1 January 1900, plus half a day, so 12 hours;
  // the .75 of 36526.75 gives 18 hours. A null reference is an error, but a null VT_DISPATCH is
  // the number 0.
  Case cases[] = {
      {var(VT_I1, [](Variant& v) { v.bVal = 0xFF; }), {"¯1"}},
      {var(VT_UI1, [](Variant& v) { v.bVal = 255; }), {"255"}},
      {var(VT_UI2, [](Variant& v) { v.iVal = -1; }), {"¯1"}},
      {var(VT_BOOL, [](Variant& v) { v.iVal = 5; }), {"1"}},
      {var(VT_CY, [](Variant& v) { v.cyVal = 12345; }), {"1.2345"}},
      {var(VT_DATE, [](Variant& v) { v.date = 2.5; }), {"1900 1 1 12 0 0 0"}},
      {var(VT_DATE, [](Variant& v) { v.date = 36526.75; }), {"2000 1 1 18 0 0 0"}},
      {var(VT_R8, [&](Variant& v) { v.dblVal = nan; }), {"ERROR 11"}},
      {var(VT_COLOR, [](Variant& v) { v.lVal = 255 + 256 * 128; }), {"255 128 0"}},
      {var(VT_ERROR, [](Variant& v) { v.scode = 5; }), {"ERROR 11"}},
      {var(VT_VARIANT | VT_BYREF, [](Variant& v) { v.byref = nullptr; }), {"ERROR 11"}},
      {var(VT_I4 | VT_BYREF, [](Variant& v) { v.byref = nullptr; }), {"ERROR 11"}},
      {var(VT_DISPATCH, [](Variant& v) { v.punkVal = nullptr; }), {"0"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE("vt " + std::to_string(c.v.vt));
    // The expression 0 merely gets the lambda run inside the session; its argument is ignored, and
    // the array returned is what probe shows.
    EXPECT_EQ(c.shown, probe(U"0", [&](Ref) { return variant_to_array(c.v); }));
  }
  // 64-bit integers and DECIMALs become 128-bit decimals, exactly.
  auto decimal_text = [&](const Variant& v) {
    std::string t;
    probe(U"0", [&](Ref) {
      Ref r = variant_to_array(v);
      EXPECT_EQ(ET_DECF_DPD, pocket_etype(r));
      Dec128 x;
      std::memcpy(&x, pocket_data_as<char>(r), 16);
      t = dec_to_string(x);
      // Released here because the lambda returns Ref{0}, so probe never receives this array.
      pocket_release(r);
      return Ref{0};
    });
    return t;
  };
  EXPECT_EQ("-9223372036854775808", decimal_text(var(VT_I8, [](Variant& v) { v.llVal = INT64_MIN; })));
  Variant dec{};
  decimal_of(dec) = Decimal{0, 29, 0, 0, 1};
  // The type is set after the decimal is assigned: a DECIMAL overlays the whole VARIANT, and its
  // first field, 0 here, lands on vt. The second value below follows the same order. Scale 29 is
  // one past the largest allowed, 28.
  dec.vt = VT_DECIMAL;
  EXPECT_EQ(errs(11), probe(U"0", [&](Ref) { return variant_to_array(dec); }));
  // The largest magnitude, 96 one bits or 79228162514264337593543950335; scale 28 puts the point
  // after the first digit and 0x80 makes it negative.
  decimal_of(dec) = Decimal{0, 28, 0x80, 0xFFFFFFFFu, ~0ull};
  dec.vt = VT_DECIMAL;
  EXPECT_EQ("-7.9228162514264337593543950335", decimal_text(dec));
}

TEST_F(ComTest, SubstitutesOfIbeam2041) {
  Variant empty{};
  Variant error{};
  error.vt = VT_ERROR;
  // Keeps a reference to the VARIANT, so changes to the substitutes between probes are seen on the
  // very same value.
  auto of = [](Variant& v) { return [&v](Ref) { return variant_to_array(v); }; };
  // ⎕NULL is no array: the fixture shows it so.
  const std::vector<std::string> null_shown{"(not an array)"};
  EXPECT_EQ(null_shown, probe(U"0", of(empty)));
  EXPECT_EQ(errs(11), probe(U"0", of(error)));
  // The result is the item before; the left argument takes its place.
  EXPECT_EQ(std::vector<std::string>{}, lines({U"0(2041⌶)1"}));
  // Item 1 stands in for VT_EMPTY, and item 2, set next, for VT_ERROR.
  EXPECT_EQ(std::vector<std::string>{"0"}, probe(U"0", of(empty)));
  EXPECT_EQ(std::vector<std::string>{}, lines({U"¯1(2041⌶)2"}));
  EXPECT_EQ(std::vector<std::string>{"¯1"}, probe(U"0", of(error)));
  // Without a left argument the item goes back to its default: the 0 set before is returned, and
  // VT_EMPTY reads as ⎕NULL again. Item 3 does not exist and fails with 11.
  EXPECT_EQ(std::vector<std::string>{"0"}, lines({U"(2041⌶)1"}));
  EXPECT_EQ(null_shown, probe(U"0", of(empty)));
  EXPECT_EQ(errs(11), lines({U"0(2041⌶)3"}));
  // An unknown type is named in the Status window.
  std::vector<std::string> status;
  // Being static, the pointer can be used by the lambda without a capture. It is assigned
  // separately because a static initialiser would run once, while status is a new local on every
  // run.
  static std::vector<std::string>* sink;
  sink = &status;
  g_com_status = [](const std::string& s) { sink->push_back(s); };
  Variant odd{};
  odd.vt = 15;
  EXPECT_EQ(errs(11), probe(U"0", of(odd)));
  EXPECT_EQ(std::vector<std::string>{"Cannot convert argument of type: VT_UNSUPPORTED"}, status);
  // Replaced before status goes out of scope, or sink would be left pointing at a dead vector.
  g_com_status = [](const std::string&) {};
  EXPECT_EQ(errs(16), lines({U"8659⌶0"}));
}

// ---- safe arrays ----------------------------------------------------------------------

TEST_F(ComTest, SafeArraysBothWays) {
  Variant v{};
  // Converts there and back in a single probe. The VARIANT in the middle stays in v, so the safe
  // array can be inspected afterwards.
  auto to = [&](uint16_t vt) {
    return [&v, vt](Ref a) {
      variant_clear_converted(v);
      v.vt = vt;
      array_to_variant(a, v);
      return variant_to_array(v);
    };
  };
  // Element (1,2) of a 2×3 matrix, zero-based, both ways.
  EXPECT_EQ((std::vector<std::string>{"0 1 2", "3 4 5"}), probe(U"2 3⍴⍳6", to(VT_ARRAY | VT_I4), {U"⎕IO←0"}));
  ASSERT_EQ(2, v.parray->dims);
  // Dimensions are numbered from 1 here, leftmost first: 2 rows, then 3 columns.
  EXPECT_EQ(2u, safearray_bound(v.parray, 1).elements);
  EXPECT_EQ(3u, safearray_bound(v.parray, 2).elements);
  // Safe arrays store the first index fastest, APL the last. Row 1, column 2 is at 1 + 2 * 2 = 5
  // here and at 1 * 3 + 2 = 5 in APL, where ⍳6 holds 5.
  EXPECT_EQ(5, static_cast<int32_t*>(v.parray->data)[1 + 2 * 2]);
  // ¯1 of an int8 array stays ¯1.
  for (uint16_t vt : {VT_I4, VT_R8, VT_I2})
    EXPECT_EQ(std::vector<std::string>{"¯1 100"}, probe(U"¯1 100", to(VT_ARRAY | vt)));
  // Array elements must be whole: 1.5 is refused, unlike the scalar 2.9, which is cut to 2. The
  // 2.0 of the next line is whole and passes.
  EXPECT_EQ(errs(11), probe(U"1.5 2", to(VT_ARRAY | VT_I4)));
  EXPECT_EQ(std::vector<std::string>{"2 3"}, probe(U"2.0 3", to(VT_ARRAY | VT_I4)));
  // A scalar is a one-element vector.
  EXPECT_EQ(std::vector<std::string>{"7"}, probe(U"7", to(VT_ARRAY | VT_I4)));
  EXPECT_EQ(1, v.parray->dims);
  // Text items as strings, an item of another kind as VARIANTs.
  EXPECT_EQ(std::vector<std::string>{" ab  cde "}, probe(U"'ab' 'cde'", to(VT_VARIANT)));
  EXPECT_EQ(VT_ARRAY | VT_BSTR, v.vt);

  // Lower bounds do not carry: the array is indexed from ⎕IO.
  SafeArrayBound b[2] = {{2, 5}, {2, 10}};
  Variant m{};
  m.vt = VT_ARRAY | VT_I4;
  m.parray = safearray_create(VT_I4, 2, b);
  // Filled in storage order, first index fastest, so 1 lands below 0 and the rows read 0 2 and 1
  // 3.
  for (int i = 0; i < 4; ++i) static_cast<int32_t*>(m.parray->data)[i] = i;
  EXPECT_EQ((std::vector<std::string>{"0 2", "1 3"}), probe(U"0", [&](Ref) { return variant_to_array(m); }));
  variant_clear(m);

  // A large vector is copied past the caches: a non-finite value anywhere,
  // first, in the unaligned head, in each of eight neighbouring places of
  // the middle or in the tail, is still caught, and finite extremes come
  // through bit for bit.
  constexpr uint32_t kBig = 200003;
  m.vt = VT_ARRAY | VT_R8;
  SafeArrayBound bb{kBig, 0};
  m.parray = safearray_create(VT_R8, 1, &bb);
  double* big = static_cast<double*>(m.parray->data);
  const double inf = std::numeric_limits<double>::infinity();
  // Every third element is a negative zero, which equals 0.0 in a comparison and differs just in
  // its bits.
  for (uint32_t i = 0; i < kBig; ++i) big[i] = i % 3 ? 0.25 * i : -0.0;
  // The smallest denormal would vanish if the copy flushed it to zero; the largest finite
  // magnitude beside it must not be taken for an infinity.
  big[7] = std::numeric_limits<double>::denorm_min();
  big[8] = -std::numeric_limits<double>::max();
  auto same_bits_back = [&](Ref) {
    Ref r = variant_to_array(m);
    // Type and count are tested first, so memcmp runs only when the result holds as many doubles
    // as big.
    bool same = pocket_etype(r) == ET_FLOAT64 && pocket_count(r) == kBig &&
                !std::memcmp(pocket_data_as<double>(r), big, sizeof(double) * kBig);
    pocket_release(r);
    return scalar_int(same);
  };
  EXPECT_EQ(std::vector<std::string>{"1"}, probe(U"0", same_bits_back));
  std::vector<uint32_t> places{0, 1, kBig - 1};
  // Starts at 200003 / 2 = 100001 and takes eight in a row, so each position within a group of
  // eight is hit once.
  for (uint32_t k = 0; k < 8; ++k) places.push_back(kBig / 2 + k);
  for (uint32_t at : places)
    for (double bad : {std::nan(""), inf, -inf}) {
      // The old value is put back after each try, so exactly one element is bad at a time and an
      // error cannot come from an earlier place.
      double keep = big[at];
      big[at] = bad;
      EXPECT_EQ(errs(11), probe(U"0", [&](Ref) { return variant_to_array(m); })) << at << ' ' << bad;
      big[at] = keep;
    }
  variant_clear(m);

  // Non-finite floats: refused, then replaced by a number, then by text.
  m.vt = VT_ARRAY | VT_R8;
  SafeArrayBound b1{2, 0};
  m.parray = safearray_create(VT_R8, 1, &b1);
  static_cast<double*>(m.parray->data)[0] = 1.5;
  static_cast<double*>(m.parray->data)[1] = std::nan("");
  auto read = [&](Ref) { return variant_to_array(m); };
  EXPECT_EQ(errs(11), probe(U"0", read));
  // The lines in the third argument run before the conversion. Item 2, the substitute for
  // VT_ERROR, also replaces non-finite numbers in an array.
  EXPECT_EQ(std::vector<std::string>{"1.5 0"}, probe(U"0", read, {U"0(2041⌶)2"}));
  // The leading 0 is the substitute left by the probe before, returned as the old item. With a
  // text in its place the result becomes nested.
  EXPECT_EQ((std::vector<std::string>{"0", "1.5  NaN "}), probe(U"0", read, {U"'NaN'(2041⌶)2"}));
  variant_clear(m);

  // An empty VT_VARIANT array: its prototype is the empty numeric vector.
  m.vt = VT_ARRAY | VT_VARIANT;
  SafeArrayBound b0{0, 0};
  m.parray = safearray_create(VT_VARIANT, 1, &b0);
  EXPECT_EQ((std::vector<std::string>{"0 0"}), probe(U"0", [&](Ref) {
              Ref r = variant_to_array(m);
              // An empty nested array still holds one item in its data, the prototype, so item 0
              // can be read although the count is 0.
              Ref proto = W(pocket_data(r), 0);
              Ref z = pocket_alloc(ET_INT32, 1, 2);
              pocket_data_as<int32_t>(z)[0] = static_cast<int32_t>(pocket_count(r));
              pocket_data_as<int32_t>(z)[1] = static_cast<int32_t>(pocket_count(proto) + pocket_rank(proto) - 1);
              // Released last, because proto was read out of r and is still used for the line
              // above.
              pocket_release(r);
              return z;
            }));
  variant_clear(m);
  variant_clear_converted(v);
}

TEST_F(ComTest, ForeignSafeArraysAreChecked) {
  // Extents whose product overflows 32 bits, and more than 15 dimensions.
  SafeArrayBound big[2] = {{65536, 0}, {65536, 0}};
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and pass for an empty array.
  EXPECT_EQ(nullptr, safearray_create(VT_UI1, 2, big));
  // A hand-made descriptor: 16 bytes in front, then zeroed room for the header and 16 bounds of 8
  // bytes. The alignment and the offset of 16 keep its pointer member aligned.
  alignas(8) unsigned char raw[16 + 24 + 8 * 16] = {};
  auto* sa = reinterpret_cast<SafeArray*>(raw + 16);
  sa->element_bytes = 1;
  // Points at this small buffer, so the extents must be refused before any element is read.
  sa->data = raw;
  sa->dims = 2;
  sa->bounds[0] = {65536, 0};
  sa->bounds[1] = {65536, 0};
  EXPECT_EQ(errs(10), probe(U"0", [&](Ref) { return safearray_to_array(sa, VT_UI1); }));
  sa->dims = 16;
  // With every extent 1 the array has a single element, so the error can come from the number of
  // dimensions alone.
  for (int i = 0; i < 16; ++i) sa->bounds[i] = {1, 0};
  EXPECT_EQ(errs(4), probe(U"0", [&](Ref) { return safearray_to_array(sa, VT_UI1); }));
  // A BSTR whose byte count is odd.
  char16_t text[4] = {0, 0, u'a', 0};
  uint32_t odd = 3;
  // A BSTR keeps its byte count in the four bytes before its characters: text[0] and text[1] hold
  // 3, and the string starts at text + 2. It lives on the stack, so s must not be given to
  // variant_clear.
  std::memcpy(text, &odd, 4);
  Variant s{};
  s.vt = VT_BSTR;
  s.bstrVal = text + 2;
  EXPECT_EQ(errs(11), probe(U"0", [&](Ref) { return variant_to_array(s); }));
}

// ---- names ------------------------------------------------------------------------------

TEST(ComNames, TypeNamesAndHresults) {
  // 8195 is 0x2000 + 3, the array flag on VT_I4; 16393 is 0x4000 + 9, the reference flag on
  // VT_DISPATCH, spelled as VT_PTR.
  EXPECT_EQ("VT_ARRAY of VT_I4", vt_describe(8195));
  EXPECT_EQ("VT_PTR to VT_DISPATCH", vt_describe(16393));
  EXPECT_EQ("VT_UNSUPPORTED", vt_describe(15));
  EXPECT_EQ("VT_EMPTY", vt_describe(0));
  EXPECT_STREQ("VT_EMPTY", vt_name(0));
  EXPECT_EQ(8, vt_lookup(U"vt_bstr"));
  // The filler word is known and adds nothing, hence 0; an unknown name gives -1.
  EXPECT_EQ(0, vt_lookup(U"of"));
  EXPECT_EQ(-1, vt_lookup(U"VT_NOTHING"));
  EXPECT_EQ(8200, vt_parse(U"VT_ARRAY of VT_BSTR"));
  EXPECT_EQ(3, vt_parse(U"VT_I4"));
  // The callback is asked about words that are no type names. Its refusal of IMissing does not
  // spoil VT_DISPATCH, whereas Colours after VT_PTR needs a callback that knows it.
  EXPECT_EQ(9, vt_parse(U"VT_DISPATCH IMissing", [](const std::u32string&, bool) { return false; }));
  EXPECT_EQ(-1, vt_parse(U"VT_PTR to Colours"));
  EXPECT_EQ(VT_USERDEFINED | VT_BYREF,
            vt_parse(U"VT_PTR to Colours", [](const std::u32string& w, bool) { return w == U"Colours"; }));
  EXPECT_EQ(u"CLASSFACTORY_E_FIRST", hresult_name(0x80040110u));
  EXPECT_EQ(u"E_ACCESSDENIED", hresult_name(0x80070005u));
  // A code without a name is written as upper-case hexadecimal, with no leading zeros.
  EXPECT_EQ(u"2", hresult_name(2));
  EXPECT_EQ(u"1234ABCD", hresult_name(0x1234ABCDu));
  uint32_t v = 0;
  EXPECT_TRUE(hresult_of_name(U"e_fail", v));
  EXPECT_EQ(0x80004005u, v);
  EXPECT_FALSE(hresult_of_name(U"E_NOTHING", v));
  // Pins the size of the table, so adding or removing a name means changing this number too.
  EXPECT_EQ(277u, kHresultNameCount);
  std::vector<std::string> params = vt_name_list(2);
  ASSERT_FALSE(params.empty());
  EXPECT_EQ("", params[0]);
  EXPECT_EQ("VT_ARRAY", params[1]);
}

// Every code the runtime answers shows by its name in ⎕DMX and LastError,
// and each name reads back as its code (the first row of a value names it).
TEST(ComNames, EveryCodeTheRuntimeAnswersHasAName) {
  struct Case {
    HResult code;
    const char16_t* name;
  } cases[] = {
      {S_FALSE_, u"S_FALSE"},
      {E_NOTIMPL_, u"E_NOTIMPL"},
      {E_NOINTERFACE_, u"E_NOINTERFACE"},
      {E_POINTER_, u"E_POINTER"},
      {E_FAIL_, u"E_FAIL"},
      {E_UNEXPECTED_, u"E_UNEXPECTED"},
      {E_INVALIDARG_, u"E_INVALIDARG"},
      {E_OUTOFMEMORY_, u"E_OUTOFMEMORY"},
      {CLASS_E_NOAGGREGATION_, u"CLASSFACTORY_E_FIRST"},
      {CLASS_E_CLASSNOTAVAILABLE_, u"CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG_, u"REGDB_E_CLASSNOTREG"},
      {DISP_E_UNKNOWNNAME_, u"DISP_E_UNKNOWNNAME"},
      {DISP_E_MEMBERNOTFOUND_, u"DISP_E_MEMBERNOTFOUND"},
      {DISP_E_BADPARAMCOUNT_, u"DISP_E_BADPARAMCOUNT"},
      {DISP_E_TYPEMISMATCH_, u"DISP_E_TYPEMISMATCH"},
      {DISP_E_EXCEPTION_, u"DISP_E_EXCEPTION"},
      {DISP_E_PARAMNOTFOUND_, u"DISP_E_PARAMNOTFOUND"},
      {DISP_E_NONAMEDARGS_, u"DISP_E_NONAMEDARGS"},
      {DISP_E_BADVARTYPE_, u"DISP_E_BADVARTYPE"},
      {hr(0x8002000Bu), u"DISP_E_BADINDEX"},
      {CONNECT_E_NOCONNECTION_, u"CONNECT_E_NOCONNECTION"},
      {CONNECT_E_CANNOTCONNECT_, u"CONNECT_E_CANNOTCONNECT"},
  };
  for (const Case& c : cases) {
    std::u16string name(c.name);
    // The names are plain ASCII, so copying them unit by unit to char or char32_t keeps them
    // intact.
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    // Where several names share a value, the earlier row wins: CLASS_E_NOAGGREGATION_ therefore
    // expects CLASSFACTORY_E_FIRST, the name 0x80040110 has above.
    EXPECT_EQ(name, hresult_name(static_cast<uint32_t>(c.code)));
    uint32_t back = 0;
    EXPECT_TRUE(hresult_of_name(std::u32string(name.begin(), name.end()), back));
    EXPECT_EQ(static_cast<uint32_t>(c.code), back);
  }
}

TEST(ComNames, DecimalAndCurrencyInIntegers) {
  Decimal d{};
  ASSERT_TRUE(dec128_to_decimal(dec_from_string("-12.5"), d));
  // -12.5 is held as the integer 125 with one decimal place, and its sign apart in 0x80.
  EXPECT_EQ(1, d.scale);
  EXPECT_EQ(0x80, d.sign);
  EXPECT_EQ(125u, d.lo64);
  Dec128 back;
  ASSERT_TRUE(decimal_to_dec128(d, back));
  EXPECT_EQ("-12.5", dec_to_string(back));
  // This is 2^96 - 1, the largest integer 96 bits hold, so the high part is all ones; one more no
  // longer fits and is refused.
  ASSERT_TRUE(dec128_to_decimal(dec_from_string("79228162514264337593543950335"), d));
  EXPECT_EQ(0xFFFFFFFFu, d.hi32);
  EXPECT_FALSE(dec128_to_decimal(dec_from_string("79228162514264337593543950336"), d));
  int64_t cy = 0;
  ASSERT_TRUE(dec128_to_currency(dec_from_string("1.23456"), cy));
  // Four decimals are kept: 1.23456 is 12345.6 ten-thousandths and rounds to 12346.
  EXPECT_EQ(12346, cy);
  EXPECT_EQ("1.2345", dec_to_string(currency_to_dec128(12345)));
  Guid g = guid_new();
  std::string t = guid_text(g);
  ASSERT_EQ(38u, t.size());
  // The text has 36 characters and two braces. After the brace, eight digits, a dash, four digits
  // and a dash, index 15 is the first digit of the third group, the version: 4 for a random GUID.
  EXPECT_EQ('4', t[15]);
  Guid h;
  ASSERT_TRUE(guid_parse(std::u32string(t.begin(), t.end()), h));
  EXPECT_TRUE(g == h);
}

}  // namespace
}  // namespace tv::test
