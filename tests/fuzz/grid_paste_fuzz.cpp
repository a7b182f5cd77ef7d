// Random clipboard texts pasted into a Grid at random selections, and
// random blocks moved or copied: a text of any rows and columns is a block
// or a GridPasteError, never a crash, and Values stays a matrix (checked
// after every paste). A workspace left inconsistent is a fault.
//
// Input: bytes that pick the Grid's shape, the selections, the kind of each
// step, and the characters of each text (digits, signs, separators, tabs,
// line ends, letters, characters beyond the Basic Plane).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

const char32_t kChars[] = U"0123456789.¯-E\t\n\r ab⍝\U0001F600";

std::u32string num(int v) {
  std::string s = std::to_string(v);
  return std::u32string(s.begin(), s.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  if (size < 4) return 0;
  int rows = data[0] % 6, cols = data[1] % 6;
  std::u32string line = U"'F'⎕WC'Form' ⋄ 'C'⎕WC'Clipboard' ⋄ 'F.G'⎕WC'Grid' ('Values' (" + num(rows) + U" " +
                        num(cols) + U"⍴⍳30)) ('CellSelect' 'MultiPartial') ⋄ ";
  size_t i = 2;
  int steps = 0;
  while (i + 4 < size && steps < 6) {
    uint8_t kind = data[i++];
    int r1 = data[i++] % 7, c1 = data[i++] % 7, r2 = data[i++] % 7, c2 = data[i++ % size] % 7;
    // The selection (an invalid one is an error before the checks).
    line += U"z←'F.G'⎕WS'SelItems' (1 2⍴" + num(r1) + U" " + num(c1) + U") (1 2⍴" + num(r2) + U" " + num(c2) +
            U") ⋄ ";
    switch (kind % 3) {
      case 0: {
        std::u32string text;
        while (i < size && text.size() < 64 && data[i] != 0xFF) text += kChars[data[i++] % (sizeof kChars / sizeof kChars[0] - 1)];
        if (i < size) ++i;
        line += U"'C'⎕WS'Text' (⎕UCS";
        if (text.empty()) line += U" ⍬";
        for (char32_t c : text) line += U" " + num(static_cast<int>(c));
        line += U") ⋄ z←2 ⎕NQ'F.G' 'GridPaste' ⋄ ";
        break;
      }
      case 1:
        line += U"z←2 ⎕NQ'F.G' 'GridDropSel' (" + num(r1) + U" " + num(c1) + U") (" + num(r2 % 3 + 1) + U" " +
                num(c2 % 3 + 1) + U") (" + num(c2) + U" " + num(r2) + U") " + num((kind / 3) % 3) + U" ⋄ ";
        break;
      default:
        line += U"z←2 ⎕NQ'F.G' 'Undo' ⋄ z←2 ⎕NQ'F.G' 'GridCopy' ⋄ ";
        break;
    }
    ++steps;
  }
  // Accepted; then the invariant.
  line += U"1 ⋄ 2=⍴⍴'F.G'⎕WG'Values'";
  fuzz::run_checked_line(line);
  return 0;
}
