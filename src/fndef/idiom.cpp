// The idiom table, the recognition tree built from it and the listing.
#include "fndef/idiom.h"

#include <string>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/roots.h"
#include "ws/pocket.h"

namespace tv {

bool g_idioms = true;
bool (*g_idiom_check)(uint32_t row, uint32_t marker_pos) = nullptr;

namespace {

// Á (U+00C1) stands for the numeric constant 0.5; the caret of the scan
// operator is the backslash.
constexpr IdiomEntry kIdioms[IDIOM_ROWS] = {
    {IDIOM_SEQUENCE, u"⍴⍴"},                  // 0
    {IDIOM_SEQUENCE, u"/⍳"},                  // 1
    {IDIOM_SEQUENCE, u"/⍳⍴"},                 // 2
    {IDIOM_SEQUENCE, u"⊃¨⊂"},                 // 3
    {IDIOM_DFN, u"{}"},                       // 4
    {IDIOM_DFN, u"{⍺}"},                      // 5
    {IDIOM_DFN, u"{⍵}"},                      // 6
    {IDIOM_DFN, u"{⍺⍵}"},                     // 7
    {IDIOM_DFN, u"{0}"},                      // 8
    {IDIOM_DERIVED, u"{0}¨"},                 // 9
    {IDIOM_DERIVED, u",/"},                   // 10
    {IDIOM_SEQUENCE, u"⊃⌽"},                  // 11
    {IDIOM_SEQUENCE, u"↑⌽"},                  // 12
    {IDIOM_SEQUENCE, u"⊃⌽,"},                 // 13
    {IDIOM_SEQUENCE, u"↑⌽,"},                 // 14
    {IDIOM_SEQUENCE, u"0=⍴"},                 // 15
    {IDIOM_SEQUENCE, u"0=⍴⍴"},                // 16
    {IDIOM_SEQUENCE, u"0=≡"},                 // 17
    {IDIOM_SEQUENCE, u""},                    // 18
    {IDIOM_SEQUENCE, u"↓⍉↑"},                 // 19
    {IDIOM_SEQUENCE, u"↓⍉⊃"},                 // 20
    {IDIOM_SEQUENCE, u"+/∧\\"},               // 21
    {IDIOM_SEQUENCE, u""},                    // 22
    {IDIOM_SEQUENCE, u"+/∧\\' '="},           // 23
    {IDIOM_SEQUENCE, u""},                    // 24
    {IDIOM_DFN, u"{(↓⍺)⍳↓⍵}"},                // 25
    {IDIOM_SEQUENCE, u"~∘' '¨↓"},             // 26
    {IDIOM_DFN, u"{(+/∨\\' '≠⌽⍵)↑¨↓⍵}"},      // 27
    {IDIOM_SEQUENCE, u"∧\\' '="},             // 28
    {IDIOM_DFN, u"{(∨\\' '≠⍵)/⍵}"},           // 29
    {IDIOM_DFN, u"{(+/∧\\' '=⍵)↓⍵}"},         // 30
    {IDIOM_SEQUENCE, u""},                    // 31
    {IDIOM_SEQUENCE, u""},                    // 32
    {IDIOM_SEQUENCE, u""},                    // 33
    {IDIOM_SEQUENCE, u""},                    // 34
    {IDIOM_SEQUENCE, u""},                    // 35
    {IDIOM_SEQUENCE, u"1=≡"},                 // 36
    {IDIOM_SEQUENCE, u"1=≡,"},                // 37
    {IDIOM_SEQUENCE, u"0∊⍴"},                 // 38
    {IDIOM_SEQUENCE, u"~0∊⍴"},                // 39
    {IDIOM_DERIVED, u"⊃∘⍴¨"},                 // 40
    {IDIOM_DERIVED, u"↑∘⍴¨"},                 // 41
    {IDIOM_DERIVED, u",←"},                   // 42
    {IDIOM_DFN, u"{⍵[⍋⍵]}"},                  // 43
    {IDIOM_DFN, u"{⍵[⍒⍵]}"},                  // 44
    {IDIOM_DFN, u"{⍵[⍋⍵;]}"},                 // 45
    {IDIOM_DFN, u"{⍵[⍒⍵;]}"},                 // 46
    {IDIOM_DERIVED, u"⍪←"},                   // 47
    {IDIOM_DERIVED, u"⍪/"},                   // 48
    {IDIOM_SEQUENCE, u""},                    // 49
    {IDIOM_SEQUENCE, u""},                    // 50
    {IDIOM_SEQUENCE, u"*○"},                  // 51
    {IDIOM_DERIVED, u"⊣/"},                   // 52
    {IDIOM_DERIVED, u"⊢/"},                   // 53
    {IDIOM_DERIVED, u"⊣⌿"},                   // 54
    {IDIOM_DERIVED, u"⊢⌿"},                   // 55
    {IDIOM_SEQUENCE, u"0=⊃⍴"},                // 56
    {IDIOM_SEQUENCE, u"0≠⊃⍴"},                // 57
    {IDIOM_SEQUENCE, u"⌊\u00C1+"},            // 58
    {IDIOM_SEQUENCE, u"≢⍴"},                  // 59
};

// One node of the tree: the next character of longer patterns hangs on
// child, the other characters at the same place on sibling (indexes into
// the pool, kNil for none). Node 0 is the root; the first characters of the
// patterns follow it on its sibling chain.
constexpr uint16_t kNil = 0xFFFF;
struct Node {
  uint16_t child;
  uint16_t sibling;
  int32_t value;  // row; -1 inside a pattern; -3 on the first level; -2 the root
  char16_t c;
};
constexpr uint32_t kPoolSize = 256;

struct Tree {
  Node pool[kPoolSize];
  uint32_t next = kPoolSize - 1;  // nodes are handed out from the top down

  // Inserts text (non-empty) at node k (kNil: a new node); returns the node
  // that stands where k stood. New nodes go to the end of a sibling chain.
  uint16_t insert(uint16_t k, const char16_t* text, int32_t row) {
    if (k == kNil) {
      if (next == 0) syserror(460);
      k = static_cast<uint16_t>(next--);
      pool[k] = {kNil, kNil, IDIOM_INNER, text[0]};
    }
    if (pool[k].c != text[0]) {
      const uint16_t s = insert(pool[k].sibling, text, row);
      pool[k].sibling = s;
    } else if (text[1]) {
      const uint16_t c = insert(pool[k].child, text + 1, row);
      pool[k].child = c;
    } else {
      pool[k].value = row;
    }
    return k;
  }

  Tree() {
    pool[0] = {kNil, kNil, IDIOM_NONE, u'\uFFFF'};
    for (uint32_t r = 0; r < IDIOM_ROWS; ++r)
      if (kIdioms[r].pattern[0]) insert(0, kIdioms[r].pattern, static_cast<int32_t>(r));
    for (uint16_t k = pool[0].sibling; k != kNil; k = pool[k].sibling) pool[k].value = IDIOM_FIRST;
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

}  // namespace

const IdiomEntry& idiom_entry(int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(IDIOM_ROWS)) TV_SIGNAL(EN_NONCE, 0, "idiom", 1);
  return kIdioms[row];
}

std::u16string idiom_pattern_text(uint32_t row) {
  std::u16string s;
  for (const char16_t* p = idiom_entry(row).pattern; *p; ++p) {
    if (*p == u'\u00C1')
      s += u"0.5";
    else
      s += *p;
  }
  return s;
}

int32_t idiom_tree_step(uint32_t& state, char32_t c) {
  if (c == U'^') c = U'∧';
  if (c == U'∣') c = U'|';
  const Tree& t = tree();
  // From the root the first level is searched from the root itself.
  for (uint16_t k = state == 0 ? 0 : t.pool[state].child; k != kNil; k = t.pool[k].sibling) {
    if (k != 0 && t.pool[k].c == c) {
      state = k;
      return t.pool[k].value;
    }
  }
  state = 0;
  return IDIOM_NONE;
}

int32_t idiom_tree_value(uint32_t state) { return tree().pool[state].value; }

uint32_t idiom_tree_nodes() { return kPoolSize - tree().next; }

Ref idiom_list() {
  uint32_t n = 0;
  for (uint32_t r = 0; r < IDIOM_ROWS; ++r)
    if (kIdioms[r].pattern[0]) ++n;
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t r = 0, i = 0; r < IDIOM_ROWS; ++r) {
    if (!kIdioms[r].pattern[0]) continue;
    const std::u16string s = idiom_pattern_text(r);
    Ref v = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(s.size()));
    std::copy(s.begin(), s.end(), pocket_data_as<char16_t>(v));
    W(pocket_data(z.get(0)), i++) = v;
  }
  return z.take(0);
}

}  // namespace tv
