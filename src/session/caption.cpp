// Caption templates.
#include "session/caption.h"

#include <cwctype>

#include "base/error.h"
#include "engine/ns.h"
#include "base/config.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "sysfn/ibeam.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Expands caption templates by replacing each name in braces with text computed at the time of the
// call. The session caption, window captions and 2021⌶ all go through expand_caption, which gets
// its field texts from field_value. Templates come from the settings, with the caller's text as
// the fallback. No state is kept between calls, so a changed workspace name or current space shows
// only when a caption is built again.
std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// Folds only a to z, which is enough because the field names are plain ASCII; other characters
// pass through unchanged.
std::u32string upper(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'a' && c <= U'z') c -= 32;
  return s;
}

// The current space's path, "#" for the root (or none without a workspace).
std::u32string space_path() {
  Ref ns = ns_current();
  return ns ? ns_path(ns) : U"#";
}

// The value of a field; false for an unknown name.
bool field_value(const std::u32string& name, const std::u32string& title, size_t room, std::u32string* out) {
  std::u32string n = upper(name);
  if (n == U"TITLE") *out = title;
  else if (n == U"WSID") *out = wsid_text();
  else if (n == U"SNSID") {
    std::u32string p = space_path();
    // "#.a.b" becomes "a.b", while the root's bare "#" does not match and is dropped by the next
    // test. With room for fewer than three characters not even "(x)" fits, so the field is left
    // out whole; a longer value may still be cut by expand_caption.
    if (p.rfind(U"#.", 0) == 0) p.erase(0, 2);
    *out = p.empty() || p == U"#" || room < 3 ? U"" : U"(" + p + U")";
  } else if (n == U"NSID") *out = U"(" + space_path() + U")";
  else if (n == U"PRODUCT") *out = U"Tarvok APL/V";
  else if (n == U"VER_A") *out = U"14";
  else if (n == U"VER_B") *out = U"1";
  else if (n == U"VER_C") *out = U"25329";
  else if (n == U"PID") *out = ascii(std::to_string(platform::process_id()));
  else if (n == U"CHARS") *out = U"Unicode";
  else if (n == U"BITS") *out = U"32";
  else return false;
  return true;
}

// The configuration call works in bytes, so the default goes in as UTF-8 and the answer is decoded
// back.
std::u32string setting(const std::string& key, const std::u32string& def) {
  char buf[4096];
  std::string d;
  for (char32_t c : def) utf8_append(d, c);
  size_t n = config_str(key.c_str(), d.c_str(), buf, sizeof buf);
  return utf8_decode(std::string(buf, n).c_str());
}

// The second argument, 1 to 6, tells apart the argument checks of ibeam_caption in the order they
// run.
[[noreturn]] void fail(int en, int line) { signal_error_at(en, 0, 0, "caption", line); }

// 2021⌶ (template capacity): (text length).
void ibeam_caption(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_rank(v) != 1) fail(EN_RANK, 1);
  if (pocket_count(v) != 2) fail(EN_LENGTH, 2);
  if (pocket_kind(v) != KIND_NESTED) fail(EN_DOMAIN, 3);
  Ref t = W(pocket_data(v), 0), c = W(pocket_data(v), 1);
  // An empty array passes whatever its element type, since the count is tested before the
  // character flag.
  bool text = is_pocket_ref(t) && pocket_kind(t) == KIND_SIMPLE && pocket_rank(t) <= 1 &&
              (pocket_count(t) == 0 || (kElementTypes[pocket_etype(t)].flags & ETF_CHAR));
  if (!text) fail(EN_DOMAIN, 4);
  double cap = -1;
  bool number = is_pocket_ref(c) && pocket_kind(c) == KIND_SIMPLE && pocket_count(c) == 1 && pocket_rank(c) <= 1 &&
                number_at(c, 0, cap);
  if (!number) fail(EN_DOMAIN, 5);
  // The negated comparison also rejects NaN, for which cap >= 0 is false. A fraction fails the
  // second test: 2.5 truncates to 2, which differs.
  if (!(cap >= 0) || cap != static_cast<double>(static_cast<int64_t>(cap)) || cap > 2147483647.0) fail(EN_DOMAIN, 6);
  std::u32string given = pocket_chars(t);
  if (given.size() > 2048) given.resize(2048);
  std::u32string templ = setting("Captions\\IBEAM", given);
  std::u32string out = expand_caption(templ, U"IBEAM", static_cast<size_t>(cap));
  LocalRoots keep(2);
  // The outer pocket stays in root 0 and is fetched through keep.get(0) after each later
  // allocation. Both items are zeroed first, so neither holds stray bits while the text and the
  // length are allocated.
  keep.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(keep.get(0)), 0) = 0;
  W(pocket_data(keep.get(0)), 1) = 0;
  Ref s = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(out.size()));
  char16_t* d = pocket_data_as<char16_t>(s);
  // A character beyond 16 bits becomes a single U+FFFD, not a surrogate pair, so the element count
  // stays equal to out.size(), the length reported.
  for (size_t i = 0; i < out.size(); ++i) d[i] = out[i] > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(out[i]);
  W(pocket_data(keep.get(0)), 0) = s;
  Ref len = scalar_int(static_cast<int32_t>(out.size()));
  W(pocket_data(keep.get(0)), 1) = len;
  slot_set(sys_slot(SLOT_RESULT), keep.take(0));
}

}  // namespace

std::u32string expand_caption(const std::u32string& templ, const std::u32string& title, size_t capacity) {
  std::u32string out;
  for (size_t i = 0; i < templ.size() && out.size() < capacity;) {
    char32_t ch = templ[i];
    // The search for "}" starts right after the brace, so "{}" is a field with an empty name and
    // expands to nothing.
    size_t close = ch == U'{' && i + 1 < templ.size() && templ[i + 1] != U'{' ? templ.find(U'}', i + 1)
                                                                              : std::u32string::npos;
    if (close == std::u32string::npos) {
      out += ch;
      ++i;
      continue;
    }
    std::u32string value;
    // The returned flag is not needed: an unknown name leaves value empty.
    field_value(templ.substr(i + 1, close - i - 1), title, capacity - out.size(), &value);
    // Cutting here keeps the limit inside a field too: with capacity 3, "{WSID}" for "DEMO" gives
    // "DEM" and the loop ends.
    out += value.substr(0, capacity - out.size());
    i = close + 1;
  }
  return out;
}

std::u32string make_caption(const std::u32string& title, const char* window, const std::u32string& builtin) {
  std::u32string templ = setting(std::string("Captions\\") + window, U"");
  if (templ.empty()) templ = setting("Captions\\default", builtin);
  return expand_caption(templ, title, 1024);
}

std::u32string wsid_text() {
  Ref v = sysvar_get(SYSVAR_WSID);
  if (!v) return U"";
  std::u32string s = pocket_kind(v) == KIND_SIMPLE ? pocket_chars(v) : U"";
  // Released only after the characters have been copied into s.
  pocket_release(v);
  return s;
}

// For workspace DEMO in #.util this starts "DEMO (util)- "; in the root it starts "DEMO - ".
std::u32string session_caption() { return make_caption(U"Session", "SESSION", U"{WSID} {SNSID}- {PRODUCT}"); }

[[gnu::cold]] void caption_install() { ibeam_register(2021, ibeam_caption, IBEAM_MONADIC); }

}  // namespace tv
