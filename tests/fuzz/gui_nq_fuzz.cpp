// Random event messages through ⎕NQ modes 0 to 2 on a small tree of
// objects whose events run callbacks (some of which give back malformed
// messages, close objects or raise events themselves), then one ⎕DQ that
// dispatches what was queued. Refused messages end in an APL error;
// crashes, sanitizer reports and an inconsistent workspace (checked after
// every line) are faults.
//
// Input: bytes that pick each call's mode, target, event and arguments from
// tables, some of them wrong on purpose.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

const char32_t* const kTargets[] = {U"'F'", U"'F.B'", U"'F.L'", U"'T'", U"F", U"F.B", U"'#'", U"'Z'",
                                    U"''", U"(2 2⍴'FF')", U"5", U"'F.B.X'"};
const char32_t* const kEvents[] = {
    U"'Select'", U"'Close'", U"'MouseDown'", U"'mousedown'", U"'KeyPress'", U"'Timer'", U"'GetTextSize'",
    U"'Configure'", U"1001", U"30", U"33", U"¯1", U"'onSelect'", U"'Nonsense'", U"''", U"(1 2)",
    U"'GetEnvironment'", U"'IndexChanged'", U"'Detach'", U"210", U"0",
};
const char32_t* const kArgs[] = {U"10", U"'x'", U"''", U"(1 2)", U"(2 2⍴1)", U"(⊂'ab')", U"¯1", U"1E10",
                                 U"#", U"('HOME' 'PATH')", U"(⍳0)", U"F"};
const char32_t* const kModes[] = {U"", U"0 ", U"1 ", U"2 ", U"1 ", U"3 ", U"(0 1) ", U"'a' "};

template <size_t N>
const char32_t* pick(const char32_t* const (&t)[N], uint8_t b) {
  return t[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size < 3) return 0;
  std::u32string line =
      U"ok←{1} ⋄ no←{0} ⋄ same←{⍵} ⋄ swap←{'F.B' 'Select'} ⋄ junk←{1 2⍴⊂⍵} ⋄ shut←{⎕EX'F.L' ⋄ 1} ⋄ "
      U"again←{⎕NQ'F' 1001 ⋄ 1} ⋄ v←3 ⋄ "
      U"'F'⎕WC'Form' ('Event' ('Close' 'same')(1001 'again')(1002 1)('MouseDown' 'ok')) ⋄ "
      U"'F.B'⎕WC'Button' ('Event' ('Select' 'swap')('KeyPress' 'no')('Configure' 'junk')) ⋄ "
      U"'F.L'⎕WC'List' ('Event' ('Select' 'shut')('IndexChanged' '⍎v←v+1')) ⋄ "
      U"'T'⎕WC'Timer' 0 ('Event' 'Timer' 'v') ⋄ ";
  size_t i = 0;
  int calls = 0;
  // Each call's result is dropped: a value shown tells the checker the line
  // was accepted, and a later call may rightly be refused.
  while (i + 2 < size && calls < 12) {
    line += U"{}";
    line += pick(kModes, data[i++]);
    line += U"⎕NQ ";
    line += pick(kTargets, data[i++]);
    line += U" ";
    line += pick(kEvents, data[i++]);
    while (i < size && (data[i] & 0x80)) {
      line += U" ";
      line += pick(kArgs, data[i++] & 0x7F);
    }
    line += U" ⋄ ";
    ++calls;
  }
  fuzz::run_checked_line(line);
  // What mode 0 queued, dispatched; the last record ends the wait.
  fuzz::run_checked_line(U"⎕NQ'F' 1002 ⋄ ⎕DQ'F' ⋄ ⎕EX'F' 'T'");
  return 0;
}
