// Random right arguments of ⎕WC and ⎕WS on a small tree of objects (a Form
// holding a Button and a List, a Timer beside it). Refused arguments end in
// an APL error; crashes, sanitizer reports and an inconsistent workspace
// (checked after every line) are faults.
//
// Input: bytes that pick the call, its target and the items of its right
// argument from tables of property names, types and values, some of them
// wrong on purpose (bad keywords, out-of-range numbers, wrong ranks).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

const char32_t* const kNames[] = {
    U"'Caption'", U"'Posn'", U"'Size'", U"'Coord'", U"'Style'", U"'Items'", U"'SelItems'", U"'Visible'",
    U"'Active'", U"'State'", U"'Interval'", U"'FileMode'", U"'Justify'", U"'Align'", U"'Border'",
    U"'XRange'", U"'YRange'", U"'SortItems'", U"'Data'", U"'KeepOnClose'", U"'Type'", U"'Handle'",
    U"'Text'", U"'EdgeStyle'", U"'caption'", U"'Nothing'", U"''",
};
const char32_t* const kValues[] = {
    U"'x'", U"''", U"(10 10)", U"(0 0)", U"5", U"¯1", U"0", U"1", U"2", U"99999", U"4294967296",
    U"(1 2 3)", U"(2 2⍴1)", U"'Pixel'", U"'Prop'", U"'User'", U"'RealPixel'", U"'Inherit'",
    U"'Check'", U"'Push'", U"'Multi'", U"'Read'", U"'READ'", U"'Centre'", U"'bogus'",
    U"('a' 'bb')", U"(2 3⍴'abcdef')", U"(0 1 0)", U"(0 100)", U"(5 5)", U"⍬", U"(⊂'x')",
    U"10.5", U"(1 2)(3 4)", U"#", U"(⍳0)",
};
const char32_t* const kTypes[] = {U"'Form'", U"'Button'", U"'List'", U"'Timer'", U"'Edit'", U"'FileBox'",
                                  U"'Frm'", U"'Label'", U"'Group'", U"'Combo'"};
const char32_t* const kTargets[] = {U"'F'", U"'F.B'", U"'F.L'", U"'T'", U"'F.N'", U"'F.'", U"'T.X'", U"'Z'"};

template <size_t N>
const char32_t* pick(const char32_t* const (&t)[N], uint8_t b) {
  return t[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size < 2) return 0;
  std::u32string line =
      U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button' 'ok' ⋄ 'F.L'⎕WC'List' ('Items' 'b' 'a') ⋄ 'T'⎕WC'Timer' ⋄ ";
  bool wc = data[0] & 1;
  line += pick(kTargets, data[1]);
  line += wc ? U"⎕WC" : U"⎕WS";
  line += U"(";
  size_t i = 2;
  if (wc && i < size) line += pick(kTypes, data[i++]);
  while (i + 1 < size) {
    uint8_t how = data[i++];
    line += U" ";
    if (how & 1) {
      line += pick(kValues, data[i++]);
    } else {
      line += U"(";
      line += pick(kNames, data[i++]);
      line += U" ";
      line += i < size ? pick(kValues, data[i++]) : U"1";
      line += U")";
    }
  }
  line += U")";
  // Read back what is left (assigned, not shown: nothing here is a round
  // trip, and a line that replaced or deleted an object may make a later
  // name refer to nothing, an error like any other).
  line += U" ⋄ z←F.(Caption Posn Size) ⋄ z←F.L.Items ⋄ z←T.Interval ⋄ z←⎕WN'F'";
  fuzz::run_checked_line(line);
  return 0;
}
