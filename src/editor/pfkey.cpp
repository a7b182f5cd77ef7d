// ⎕PFKEY and the running of programmable function keys.
#include "editor/pfkey.h"

#include <string>

#include "base/error.h"
#include "base/keys.h"
#include "sysfn/dispatch.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::editor {

namespace {

// Holds a table of key definitions, lets ⎕PFKEY read and set them, and plays them back one code at
// a time. A definition is stored as plain input codes, converted from characters and key names on
// the way in and back on the way out. pfkey_start puts a key on top of the running ones, and
// pfkey_next hands out codes until that key is used up and then resumes the key that pressed it.
// The table and g_running are shared by all of these functions.
constexpr int kKeys = 256;
// Errors of key names.
constexpr int EN_KEY_UNRECOGNISED = 61, EN_KEY_RANK = 62, EN_KEY_TYPE = 63;

// Running keys form a chain from g_running through presser down to -1, and each keeps its own pos
// so it can go on where it was interrupted.
struct PfKeyDef {
  bool defined = false;
  std::vector<int32_t> codes;
  size_t pos = 0;      // the next code while it runs
  int presser = -1;    // the key that pressed this one while it runs
};

PfKeyDef* defs() {
  static PfKeyDef d[kKeys];
  return d;
}
int g_running = -1;

// An empty simple array passes whatever its element type, so an empty numeric vector works like
// ''.
bool pfkey_char_simple(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE &&
         (pocket_count(v) == 0 || (kElementTypes[pocket_etype(v)].flags & ETF_CHAR));
}

// The key number of the right argument.
int key_of_right() {
  // The shape does not matter as long as there is exactly one element, and its value must be 0 to
  // 255.
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "pfkey", 1);
  if (pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "pfkey", 2);
  int32_t k = ibeam_int_of(v);
  if (k < 0 || k >= kKeys) TV_SIGNAL(EN_DOMAIN, 0, "pfkey", 3);
  return k;
}

// One item of a definition: a character, '' (no key) or a key name.
int32_t code_of_item(Ref it) {
  if (!pfkey_char_simple(it)) TV_SIGNAL(EN_KEY_TYPE, 0, "pfkey", 4);
  if (pocket_rank(it) > 1) TV_SIGNAL(EN_KEY_RANK, 0, "pfkey", 5);
  uint32_t n = pocket_count(it);
  if (n == 0) return IC_NONE;
  std::u32string s = pocket_chars(it);
  if (n == 1) return static_cast<int32_t>(s[0]);
  if (n > 7) TV_SIGNAL(EN_KEY_UNRECOGNISED, 0, "pfkey", 6);
  std::string ascii;
  for (char32_t c : s) {
    if (c > 127) TV_SIGNAL(EN_KEY_UNRECOGNISED, 0, "pfkey", 7);
    ascii += static_cast<char>(c);
  }
  int used = 0, reason = 0;
  int32_t code = keyname_parse(ascii.c_str(), &used, &reason);
  // The parser has to use up the whole text; a valid key name with something behind it is refused.
  if (!code || used != static_cast<int>(ascii.size())) TV_SIGNAL(EN_KEY_UNRECOGNISED, 0, "pfkey", 8);
  return code;
}

void set_result(Ref v) { slot_set(sys_slot(SLOT_RESULT), v); }

int quadpfkey_get() {
  int k = key_of_right();
  const PfKeyDef& d = defs()[k];
  if (!d.defined) {
    Ref e = chars_pocket(U"");
    pocket_squeeze(e);
    set_result(e);
    return 0;
  }
  uint32_t n = static_cast<uint32_t>(d.codes.size());
  LocalRoots keep(1);
  keep.set(0, pocket_alloc(ET_NESTED, 1, n));
  W(pocket_data(keep.get(0)), 0) = 0;
  // The cells are cleared before the items are allocated, so that none holds a stray reference
  // meanwhile.
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(keep.get(0)), i) = 0;
  if (n == 0) W(pocket_data(keep.get(0)), 0) = pocket_alloc(ET_BOOLEAN, 1, 0);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t c = defs()[k].codes[i];
    Ref item;
    if (c >= 0 && c != IC_NONE) {
      item = pocket_alloc(ET_WCHAR32, 0, 1);  // a character is a scalar
      pocket_data_as<char32_t>(item)[0] = static_cast<char32_t>(c);
    } else {
      item = chars_pocket(c == IC_NONE ? U"" : keycode_text(c));
    }
    pocket_squeeze(item);
    W(pocket_data(keep.get(0)), i) = item;
  }
  set_result(keep.take(0));
  return 0;
}

// Codes are collected and checked before the table is touched, so a refused item leaves the old
// definition in place. An empty left argument removes the definition.
int quadpfkey_set() {
  int k = key_of_right();
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(l)) TV_SIGNAL(EN_DOMAIN, 0, "pfkey", 9);
  if (pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "pfkey", 10);
  std::vector<int32_t> codes;
  uint32_t n = pocket_count(l);
  if (pocket_kind(l) == KIND_NESTED) {
    for (uint32_t i = 0; i < n; ++i) codes.push_back(code_of_item(W(pocket_data(l), i)));
  } else if (pfkey_char_simple(l)) {
    std::u32string s = n ? pocket_chars(l) : U"";
    for (char32_t c : s) codes.push_back(static_cast<int32_t>(c));
  } else {
    TV_SIGNAL(EN_KEY_TYPE, 0, "pfkey", 11);
  }
  // pfkey_next returns 0 when nothing is running, so a stored 0 would look like the end of the
  // keys.
  for (int32_t c : codes)
    if (c == 0) TV_SIGNAL(EN_KEY_UNRECOGNISED, 0, "pfkey", 12);  // 0 ends a definition
  PfKeyDef& d = defs()[k];
  // If this key is playing now, it and the keys waiting below it stop before its codes are
  // replaced.
  if (g_running == k) pfkey_stop();
  d.defined = n != 0;
  d.codes = std::move(codes);
  d.pos = 0;
  d.presser = -1;
  // The left argument itself becomes the result, so the result slot needs a reference of its own.
  pocket_ref(l);
  set_result(l);
  return 0;
}

}  // namespace

// codes may be null to ask only whether the key is defined; on false it is left as it was.
bool pfkey_definition(int key, std::vector<int32_t>* codes) {
  if (key < 0 || key >= kKeys || !defs()[key].defined) return false;
  if (codes) *codes = defs()[key].codes;
  return true;
}

bool pfkey_start(int key) {
  if (key < 0 || key >= kKeys || !defs()[key].defined) return false;
  // A key already in the chain cannot start again. If key 1 presses key 2 and key 2 presses key 1,
  // the second start of 1 returns false, which prevents endless recursion.
  for (int r = g_running; r >= 0; r = defs()[r].presser)
    if (r == key) return false;
  defs()[key].presser = g_running;
  defs()[key].pos = 0;
  g_running = key;
  return true;
}

// Loops because the presser may be used up too: if key 2 was the last code of key 1, the end of 2
// drops through 1 as well and gives 0.
int32_t pfkey_next() {
  while (g_running >= 0) {
    PfKeyDef& d = defs()[g_running];
    if (d.pos < d.codes.size()) return d.codes[d.pos++];
    int presser = d.presser;
    d.presser = -1;
    g_running = presser;
  }
  return 0;
}

// Definitions stay, and pos needs no reset since pfkey_start sets it to 0.
void pfkey_stop() {
  for (int k = 0; k < kKeys; ++k) defs()[k].presser = -1;
  g_running = -1;
}

int pfkey_running() { return g_running; }

void pfkey_reset() {
  for (int k = 0; k < kKeys; ++k) defs()[k] = PfKeyDef{};
  g_running = -1;
}

[[gnu::cold]] void pfkey_install() { sysfn_install(u"PFKEY", quadpfkey_get, quadpfkey_set); }

}  // namespace tv::editor
