#include "fndef/fntext.h"

#include <cstring>

#include "fndef/deffn.h"
#include "fndef/dscan.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {

namespace {

constexpr uint32_t DFN_TYPE_WORD = 0x5145;
constexpr uint32_t DF_BODY = 5, DF_SYMBOLS = 7, DF_OPEN = 21, DF_CLOSE = 24;

// The symbol of a primitive function or operator code.
char32_t glyph_of(uint32_t code) {
  if (code == 68) return U'.';  // the dot is a number's or a name's elsewhere
  static const char32_t kGlyphs[] = U"+-×÷⌈⌊*⍟|!○~∨∧⍱⍲<≤=≥>≠≡≢⍴,⍪⍳↑↓?⍒⍋⍉⌽⊖∊⊥⊤⍎⍕⌹⊂⊃∪∩⍷⌷∘→←/⌿\\⍀.¨⍣&⍨⌶⊣⊢⍠⍤⌸";
  for (const char32_t* g = kGlyphs; *g; ++g)
    if (char_class(*g) == code) return *g;
  return 0;
}

bool dfn_text(Ref d, std::u32string& out) {
  Ref body = W(d, DF_BODY);
  uint32_t open = W(d, DF_OPEN), close = W(d, DF_CLOSE);
  if (!is_pocket_ref(body) || close <= open || open < 4) return false;
  // The dfn's tokens, from the left brace's first byte to the right brace,
  // as a line of their own (the detokeniser reads lines).
  uint32_t first = open - 4;
  uint32_t count = close - first + 1;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_WCHAR8, 1, TL_HEADER_BYTES + 1 + count));
  uint8_t* d8 = pocket_data_as<uint8_t>(r.get(0));
  std::memset(d8, 0, TL_HEADER_BYTES);
  TokenLineHeader h{};
  h.label = -1;
  tl_header_write(d8, h);
  d8[TL_HEADER_BYTES] = 103;
  std::memcpy(d8 + TL_HEADER_BYTES + 1, at<uint8_t>(W(d, DF_BODY) + first), count);
  dscan(r.get(0), W(d, DF_SYMBOLS),
        [](void* u, const char32_t* t, uint32_t n, bool blank) {
          auto* o = static_cast<std::u32string*>(u);
          if (blank) o->push_back(U' ');
          o->append(t, n);
        },
        &out);
  return true;
}

}  // namespace

bool function_text(uint32_t fn, std::u32string& out) {
  if (!fn) return false;
  if (!is_pocket_ref(fn)) {
    char32_t g = fn < 112 ? glyph_of(fn) : 0;
    if (!g) return false;
    out.push_back(g);
    return true;
  }
  uint32_t t = type_word(fn);
  if (t == DFN_TYPE_WORD) return dfn_text(fn, out);
  if (tw_kind(t) != KIND_FUNCTION) return false;
  uint32_t code = W(fn, 4);
  if (t & 0x40) {  // a train
    out.push_back(U'(');
    if (!function_text(W(fn, 3), out)) return false;
    out.push_back(U' ');
    if (!function_text(W(fn, 4), out)) return false;
    if (W(fn, 5)) {
      out.push_back(U' ');
      if (!function_text(W(fn, 5), out)) return false;
    }
    out.push_back(U')');
    return true;
  }
  if (code == 0) return function_text(W(fn, 3), out);
  if (is_pocket_ref(code) && type_word(code) == DFN_TYPE_WORD) {
    // A dfn operator with whatever operands it has.
    if (W(fn, 3) && !function_text(W(fn, 3), out)) return false;
    if (!dfn_text(code, out)) return false;
    return !W(fn, 5) || function_text(W(fn, 5), out);
  }
  if (is_defined_operator(code)) {
    // A defined operator, by name, with whatever operands it has.
    if (W(fn, 3) && !function_text(W(fn, 3), out)) return false;
    if (W(fn, 3)) out.push_back(U' ');
    out += deffn_name(code);
    if (!W(fn, 5)) return true;
    out.push_back(U' ');
    return function_text(W(fn, 5), out);
  }
  char32_t g = code < 112 ? glyph_of(code) : 0;
  if (!g) return false;
  if (code == 68 && W(fn, 3) == 56) {  // outer product
    out += U"∘.";
    return function_text(W(fn, 5), out);
  }
  if (!function_text(W(fn, 3), out)) return false;
  out.push_back(g);
  if (W(fn, 5)) return function_text(W(fn, 5), out);
  return true;
}

}  // namespace tv
