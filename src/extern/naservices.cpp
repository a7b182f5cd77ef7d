// The services a library loaded by ⎕NA may call while a call into it is in
// progress. Each entry checks that it runs on the interpreter thread inside
// a call with no error pending (usable): otherwise it does nothing and
// answers 0. What fails signals; the table's entries (entry<>) catch it at
// the library's edge, keep it as the call's pending error and give the
// service's error answer: nothing is thrown through the library's frames.
#include "extern/naservices.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/state.h"
#include "ws/decimal.h"
#include "ops/fnvalue.h"
#include "scalar/scalar.h"
#include "struct/structutil.h"
#include "sysfn/avu.h"
#include "ws/compact.h"
#include "extern/nacallback.h"
#include "extern/svc/tarvok_services.h"
#include "base/config.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr int MSG_NONE = 0;

// Roots handed out, newest last.
std::vector<std::unique_ptr<LocalRoots>>& held() {
  static std::vector<std::unique_ptr<LocalRoots>> v;
  return v;
}

bool usable() { return na_call_in_progress() && !na_call_pending(); }

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, MSG_NONE, "svc", line); }

// The held root named r, or null.
LocalRoots* root_of(tv_root r) {
  for (auto& h : held())
    if (h->slot(0) == r) return h.get();
  return nullptr;
}

// A root the library may name: one handed out, or a PP argument's.
Ref need_root(tv_root r) {
  if (!na_root_known(r)) fail(EN_DOMAIN, 1);
  return r;
}

// The array a root holds.
Ref need_array(tv_root r) {
  Ref v = W(need_root(r), 0);
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) fail(EN_DOMAIN, 2);
  return v;
}

bool known_type(uint32_t type) {
  return type == ET_BOOLEAN || type == ET_INT8 || type == ET_INT16 || type == ET_INT32 || type == ET_FLOAT64 ||
         type == ET_WCHAR8 || type == ET_WCHAR16 || type == ET_WCHAR32 || type == ET_NESTED;
}

// A new array of the type and shape into the root, its elements zero (the
// shared scalar 0 in a nested one).
Ref make_array(uint32_t type, uint32_t rank, const uint64_t* shape, Ref root) {
  if (!known_type(type)) fail(EN_DOMAIN, 10);
  if (rank > 15 || (rank && !shape)) fail(EN_RANK, 11);
  uint64_t n = 1;
  for (uint32_t k = 0; k < rank; ++k) {
    if (shape[k] > 0x7FFFFFFFu) fail(EN_LIMIT, 12);
    n *= shape[k];
    if (n > 0x7FFFFFFFu) fail(EN_LIMIT, 13);
  }
  uint32_t dims[15];
  for (uint32_t k = 0; k < rank; ++k) dims[k] = static_cast<uint32_t>(shape[k]);
  Ref v = pocket_alloc(type, rank, static_cast<uint32_t>(n));
  for (uint32_t k = 0; k < rank; ++k) W(v, 3 + k) = dims[k];
  if (type == ET_NESTED) {
    Ref zero = sysw(SW_ZERO);
    for (uint64_t k = 0; k < n; ++k) W(pocket_data(v), static_cast<uint32_t>(k)) = zero;
    W(zero, 1) += static_cast<uint32_t>(n);
  } else {
    // Zeros until the library writes: never a stray bit pattern (a NaN).
    const uint64_t bytes = type == ET_BOOLEAN ? (n + 7) / 8 : n * et_bytes(type);
    std::memset(at<char>(pocket_data(v)), 0, bytes);
  }
  slot_set(root, v);
  return v;
}

// ---- group 1

tv_ref svc_array_new(uint32_t type, uint32_t rank, const uint64_t* shape, tv_root into) {
  if (!usable()) return 0;
  return make_array(type, rank, shape, need_root(into));
}

tv_root svc_root_push() {
  if (!usable()) return 0;
  held().push_back(std::make_unique<LocalRoots>(1));
  return held().back()->slot(0);
}

// Roots go back in the reverse order, and only those the call in progress
// took (an outer call's lie below the roots of the calls made since).
void svc_root_pop(tv_root root) {
  if (!usable()) return;
  if (held().size() <= na_call_services_mark() || held().back()->slot(0) != root) fail(EN_DOMAIN, 20);
  held().pop_back();
}

void svc_release(tv_root root) {
  if (!usable()) return;
  slot_set(need_root(root), 0);
}

void svc_release_locals_to(tv_root mark) {
  if (!usable()) return;
  size_t k = held().size();
  while (k > na_call_services_mark() && held()[k - 1]->slot(0) != mark) --k;
  if (k <= na_call_services_mark()) fail(EN_DOMAIN, 21);
  while (held().size() > k) held().pop_back();
}

uint64_t svc_ws_available(int compact) {
  if (!usable()) return 0;
  if (compact) gc();
  return ws_words_left() * 4;
}

void svc_signal(int en) {
  if (!usable()) return;
  if (en < 1 || en > 999) fail(EN_DOMAIN, 30);
  TV_SIGNAL(en, MSG_NONE, "svc", 31);
}

void* svc_error_hook_cell() { return usable() ? reinterpret_cast<void*>(&g_eng.error_hook) : nullptr; }

// The error with the ⎕DMX details the record gives; raised at the call.
void svc_signal_dmx(const tv_error_record* r) {
  if (!usable()) return;
  if (!r || r->en < 1 || r->en > 999) fail(EN_DOMAIN, 32);
  auto text = [](const uint16_t* t) {
    std::u16string s;
    for (size_t k = 0; t && t[k] && k < 4096; ++k) s.push_back(static_cast<char16_t>(t[k]));
    return s;
  };
  const uint32_t flags = r->flags;
  const std::u16string vendor = flags & TV_DMX_VENDOR ? text(r->vendor) : u"";
  const std::u16string message = flags & TV_DMX_MESSAGE ? text(r->message) : u"";
  const std::u16string category = flags & TV_DMX_CATEGORY ? text(r->category) : u"";
  const int en = r->en, enx = r->enx;
  LocalRoots hold(1);
  Ref p = pocket_alloc(ET_NESTED, 1, DMX_PROPERTY_COUNT);
  for (uint32_t k = 0; k < DMX_PROPERTY_COUNT; ++k) W(pocket_data(p), k) = 0;
  hold.set(0, p);
  for (uint32_t index : kDmxCreationOrder) {
    Ref v;
    if (index == DMXP_EM) {
      v = text_vector(apl_event_text(en));
    } else if (index == DMXP_EN || index == DMXP_ENX) {
      v = scalar_int(index == DMXP_EN ? en : enx);
    } else if (index == DMXP_VENDOR && !vendor.empty()) {
      v = text_vector(vendor);
    } else if (index == DMXP_MESSAGE && !message.empty()) {
      v = text_vector(message);
    } else if (index == DMXP_CATEGORY && !category.empty()) {
      v = text_vector(category);
    } else {
      v = shared_empty_char();
      pocket_ref(v);
    }
    W(pocket_data(hold.get(0)), index) = v;
  }
  Ref old = sysw(SW_PENDING_SIGNAL);
  sysw(SW_PENDING_SIGNAL) = hold.take(0);
  pocket_release(old);
  TV_SIGNAL(en, MSG_NONE, "svc", 33);
}

tv_ref svc_int_scalar(int64_t value) {
  if (!usable()) return 0;
  if (value < INT32_MIN || value > INT32_MAX) fail(EN_DOMAIN, 40);
  return scalar_int(static_cast<int32_t>(value));
}

// A bare reference from the library: a live pocket, else DOMAIN ERROR.
Ref need_pocket(tv_ref v, int line) {
  if (!pocket_live(v)) fail(EN_DOMAIN, line);
  return v;
}

void svc_squeeze(tv_ref array) {
  if (!usable() || !is_pocket_ref(array)) return;
  pocket_squeeze(need_pocket(array, 50));
}

tv_ref svc_shared_constant(int number) {
  if (!usable() || number < 1 || number > 14) return 0;
  Ref v = shared_constant(static_cast<uint32_t>(number));
  pocket_ref(v);
  return v;
}

void svc_accessor_open(tv_accessor* acc, tv_root root, uint32_t type) {
  if (!usable()) return;
  Ref v = need_array(root);
  if (!acc) return;
  if (!known_type(type)) fail(EN_DOMAIN, 60);
  if (pocket_etype(v) != type) {
    const uint32_t from = pocket_etype(v);
    const bool chars = kElementTypes[from].flags & ETF_CHAR, want_chars = kElementTypes[type].flags & ETF_CHAR;
    // Numbers become numbers and characters wider characters; nothing
    // becomes nested.
    if (type == ET_NESTED || from == ET_NESTED || chars != want_chars || pocket_kind(v) != KIND_SIMPLE ||
        (chars && et_bytes(type) < et_bytes(from)))
      fail(EN_DOMAIN, 61);
    const uint32_t rank = pocket_rank(v), n = pocket_count(v);
    Ref c = pocket_alloc(type, rank, n);
    v = W(root, 0);
    for (uint32_t k = 0; k < rank; ++k) W(c, 3 + k) = W(v, 3 + k);
    LocalRoots hold(1);
    hold.set(0, c);
    scalar_convert(from, at<char>(pocket_data(v)), type, at<char>(pocket_data(c)), n);
    slot_set(root, hold.take(0));
    v = W(root, 0);
  }
  acc->type = pocket_etype(v);
  acc->rank = pocket_rank(v);
  acc->count = pocket_count(v);
  for (uint32_t k = 0; k < 15; ++k) acc->shape[k] = k < acc->rank ? W(v, 3 + k) : 0;
  acc->array = v;
}

void svc_accessor_result(tv_accessor* acc, tv_root root) {
  if (!usable()) return;
  need_root(root);
  if (!acc) return;
  const uint32_t rank = acc->rank;
  uint64_t shape[15];
  if (rank > 15) fail(EN_RANK, 62);
  std::memcpy(shape, acc->shape, 8 * rank);
  Ref v = make_array(acc->type, rank, shape, root);
  acc->count = pocket_count(v);
  acc->array = v;
}

int svc_ws_check(int flag) {
  if (!usable()) return 0;
  if (flag) {
    ws_check(0);
    return 0;
  }
  return ws_check_trapped(0);
}

tv_ref svc_unshare(tv_root root) {
  if (!usable()) return 0;
  need_array(root);
  pocket_unshare(root);
  return W(root, 0);
}

uint32_t svc_debug_flags(uint32_t value) {
  if (!usable()) return 0;
  const uint32_t old = g_debug_flags;
  g_debug_flags = value;
  return old;
}

void svc_simplify(tv_root root) {
  if (!usable()) return;
  need_array(root);
  nested_to_simple(root);
}

// Shortening an array only the library holds (the item references of a
// nested array's tail are let go first).
void shrink(tv_ref array, uint64_t n, uint32_t rank) {
  if (!usable()) return;
  need_pocket(array, 73);
  if (!kind_is_array(pocket_kind(array)) || pocket_rank(array) != rank) fail(EN_RANK, 70);
  if (W(array, 1) != 1 || (type_word(array) & POCKET_MAPPED) || arena_of(array) != ARENA_MAIN) fail(EN_DOMAIN, 71);
  if (n > W(array, 3)) fail(EN_LENGTH, 72);
  const uint32_t keep = static_cast<uint32_t>(n);
  const uint32_t cells = rank == 1 ? 1 : W(array, 4);
  if (pocket_etype(array) == ET_NESTED) {
    // Releasing an item never allocates: the array stays where it is.
    for (uint32_t k = keep * cells; k < pocket_count(array); ++k) {
      Ref d = pocket_data(array) + 4 * k;
      Ref old = W(d, 0);
      W(d, 0) = 0;
      pocket_release(old);
    }
  }
  if (rank == 1) vector_shrink(array, keep);
  else matrix_shrink(array, keep);
}
void svc_vector_shrink(tv_ref array, uint64_t n) { shrink(array, n, 1); }
void svc_matrix_shrink(tv_ref array, uint64_t n) { shrink(array, n, 2); }

// ---- group 2: 16-byte decimals (read and written with memcpy: the
// library's alignment is its own)

Dec128 dec_at(const void* p) {
  Dec128 d;
  std::memcpy(&d, p, 16);
  return d;
}

// The sign, the first digit, a point, the other 33 digits, E and the
// exponent; within size bytes, the last of which is 0.
char* svc_dec_format(const void* dec, char* buffer, uint64_t size) {
  if (!usable() || !dec || !buffer || !size) return buffer;
  const Dec128 d = dec_at(dec);
  const char sign = dec_sign_bit(d) ? '-' : '+';
  std::string text = dec_to_string(d), out;
  if (!dec_is_finite(d)) {
    out = std::string(1, sign) + (text.find("NaN") != std::string::npos || text.find("nan") != std::string::npos
                                      ? "NaN"
                                      : "Inf");
  } else {
    // The digits and the exponent of the first one, from the scientific form.
    std::string digits;
    int64_t exp = 0, point = -1;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && text[i] != 'E' && text[i] != 'e'; ++i) {
      if (text[i] == '.') point = static_cast<int64_t>(digits.size());
      else digits.push_back(text[i]);
    }
    if (i < text.size()) exp = std::strtoll(text.c_str() + i + 1, nullptr, 10);
    if (point < 0) point = static_cast<int64_t>(digits.size());
    size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    int64_t e = zero ? 0 : exp + point - 1 - static_cast<int64_t>(lead);
    digits = digits.substr(zero ? digits.size() - 1 : lead);
    digits.resize(34, '0');
    out = std::string(1, sign) + digits[0] + "." + digits.substr(1) + "E" + std::to_string(e);
  }
  const size_t n = std::min<uint64_t>(out.size(), size - 1);
  std::memcpy(buffer, out.data(), n);
  buffer[n] = 0;
  buffer[size - 1] = 0;
  return buffer;
}

void* svc_dec_parse(void* result, const char* text) {
  if (!usable() || !result) return result;
  const Dec128 d = dec_from_string(text ? text : "");
  std::memcpy(result, &d, 16);
  return result;
}

int32_t svc_dec_to_int(const void* dec) { return usable() && dec ? dec_to_int32(dec_at(dec)) : 0; }

void* svc_dec_from_int(void* result, int32_t value) {
  if (!usable() || !result) return result;
  const Dec128 d = dec_from_int32(value);
  std::memcpy(result, &d, 16);
  return result;
}

// A NaN's combination field is 11111 and the bit after it 0 or 1 (quiet or
// signalling): the six bits below the sign are 11111x.
int svc_dec_is_nan(const void* dec) {
  if (!usable() || !dec) return 0;
  return ((dec_at(dec).hi >> 58) & 0x1F) == 0x1F ? 1 : 0;
}

int svc_fp_status() {
  if (!usable()) return 0;
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  return (raised ? 1 : 0) | (dec_status_take() ? 0x100 : 0);
}

// ---- group 3

int svc_io_pp(int32_t* io, int32_t* pp) {
  if (!usable()) return 0;
  if (io) *io = quad_io();
  if (pp) *pp = quad_pp();
  return 0;
}

int svc_event_text(int en, uint16_t* buffer, uint64_t size) {
  if (!usable()) return 0;
  const std::u16string t = apl_event_text(en);
  if (buffer && size) {
    const uint64_t n = std::min<uint64_t>(t.size(), size);
    std::memcpy(buffer, t.data(), 2 * n);
  }
  return static_cast<int>(t.size());
}

// Held off (interrupts disabled), a pending interrupt is not reported.
int svc_interrupt_pending() { return usable() && g_interrupt_pending && g_interrupts_enabled ? 1 : 0; }

void svc_empty() {}

// A number as APL writes it, exactly.
std::u32string number_text(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", std::fabs(x));
  std::u32string t = x < 0 ? U"¯" : U"";
  for (const char* p = b; *p; ++p) t += *p == '-' ? U'¯' : *p == '+' ? U'\0' : static_cast<char32_t>(*p);
  t.erase(std::remove(t.begin(), t.end(), U'\0'), t.end());
  return t;
}

// A primitive applied in a nested run, as a callback's APL runs.
int svc_primitive(int token, int level, const tv_ref* left, const tv_ref* right, const tv_ref* axis,
                  tv_ref* result, int guard) {
  if (result) *result = 0;
  if (!usable()) return na_call_pending();
  const bool ml = token == 36 || token == 44 || token == 51 || (token == 50 && left);
  const bool plain = token == 33 || token == 35 || token == 37 || token == 39 || token == 40 || token == 41 ||
                     token == 42 || token == 43 || token == 48 || (token == 50 && !left);
  // 145, a system function, names none here.
  if (!ml && !plain) fail(EN_NONCE, 80);
  if (!right || !result) fail(EN_DOMAIN, 81);
  auto value = [](const tv_ref* w) -> Ref {
    if (!w) return 0;
    Ref v = need_pocket(*w, 88);
    if (!kind_is_array(pocket_kind(v))) fail(EN_DOMAIN, 82);
    return v;
  };
  LocalRoots r(4);  // 0 the function, 1 the left, 2 the right, 3 the result
  Ref lv = value(left), rv = value(right), xv = value(axis);
  // The function is a dfn: it holds the migration level as its own ⎕ML
  // and the axis as numbers in its text.
  std::u32string text = U"{";
  if (ml) text += U"⎕ML←" + number_text(level < 0 ? quad_ml() : level) + U" ⋄ ";
  if (lv) text += U"⍺ ";
  static const char32_t kGlyphs[] = U",?⍳↑↓?⍒⍋⍉⌽⊖∊???⍕?⊂⊃";
  text += kGlyphs[token - 33];
  if (xv) {
    if (pocket_kind(xv) != KIND_SIMPLE || !(kElementTypes[pocket_etype(xv)].flags & ETF_NUMERIC) ||
        pocket_count(xv) > 15)
      fail(EN_DOMAIN, 85);
    text += U"[";
    for (uint32_t k = 0; k < pocket_count(xv); ++k) {
      double x = 0;
      number_at(xv, k, x);
      text += (k ? U" " : U"") + number_text(x);
    }
    text += U"]";
  }
  text += U" ⍵}";
  if (lv) pocket_ref(lv), r.set(1, lv);
  r.hold(2, rv);
  if (int en = na_run_apl_text(text, r.slot(0))) fail(en, 86);
  if (!is_pocket_ref(r.get(0)) || pocket_kind(r.get(0)) != KIND_FUNCTION) fail(EN_NONCE, 87);
  const int en = na_run_apl(r.slot(0), lv ? r.slot(1) : 0, r.slot(2), r.slot(3));
  if (en) {
    if (guard) return en;
    fail(en, 83);
  }
  if (!r.get(3)) fail(EN_VALUE, 84);
  *result = r.take(3);
  return 0;
}

uint64_t svc_av_to_unicode(uint16_t* to, const uint8_t* from, uint64_t count) {
  if (!usable() || !to || !from) return 0;
  for (uint64_t k = 0; k < count; ++k) to[k] = static_cast<uint16_t>(avu_code_at(from[k]));
  return count;
}

// Up to the first character that has no position.
uint64_t svc_unicode_to_av(uint8_t* to, const uint16_t* from, uint64_t count) {
  if (!usable() || !to || !from) return 0;
  uint32_t codes[256];
  for (uint32_t k = 0; k < 256; ++k) codes[k] = avu_code_at(k);
  uint64_t n = 0;
  for (; n < count; ++n) {
    uint32_t k = 0;
    while (k < 256 && codes[k] != from[n]) ++k;
    if (k == 256) break;
    to[n] = static_cast<uint8_t>(k);
  }
  return n;
}

// ---- group 4: the clipboard link is not there yet.

int svc_clipboard_none(const tv_ref*) { return EN_NONCE; }
int svc_clipboard_get(tv_ref* array) {
  if (array) *array = 0;
  return EN_NONCE;
}
int svc_clipboard_has_format() { return 0; }

// ---- group 5

uint64_t svc_config_string(const uint16_t* name, const uint16_t* def, uint16_t* buffer, uint64_t size) {
  if (!usable() || !name) return 0;
  auto narrow = [](const uint16_t* s) {
    std::string out;
    for (; s && *s; ++s) {
      if (*s > 0x7F) return std::string();  // names and defaults are plain text
      out.push_back(static_cast<char>(*s));
    }
    return out;
  };
  const std::string n = narrow(name), d = narrow(def);
  char value[4096];
  size_t len = config_str(n.c_str(), d.c_str(), value, sizeof value);
  uint64_t copied = 0;
  // UTF-8 into UTF-16, at most size units.
  for (size_t i = 0; i < len && copied < size;) {
    uint32_t c = static_cast<uint8_t>(value[i]);
    size_t k = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + k > len) break;
    if (k > 1) {
      c &= 0xFF >> (k + 1);
      for (size_t j = 1; j < k; ++j) c = c << 6 | (static_cast<uint8_t>(value[i + j]) & 0x3F);
    }
    i += k;
    if (c >= 0x10000) {
      if (copied + 2 > size) break;
      c -= 0x10000;
      buffer[copied++] = static_cast<uint16_t>(0xD800 + (c >> 10));
      buffer[copied++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
    } else {
      buffer[copied++] = static_cast<uint16_t>(c);
    }
  }
  return copied;
}

int32_t svc_version(tv_version* record) {
  if (!usable() || !record) return 0;
  static constexpr int32_t kWords[6] = {14, 1, 25329, 0, 64, 1};
  const int32_t size = record->size;
  for (int k = 0; k < 6; ++k)
    if (size >= 8 + 4 * k) record->words[k] = kWords[k];
  return size;
}

// The entry a library calls: the service inside the guard of the library's
// edge. What fails answers 0 (a null pointer), svc_primitive and
// svc_ws_check the event number.
template <auto F>
struct Entry;
template <class R, class... A, R (*F)(A...)>
struct Entry<F> {
  static R call(A... a) noexcept {
    if constexpr (std::is_void_v<R>) {
      na_entry_run([&] { F(a...); });
    } else {
      R out{};
      if (!na_entry_run([&] { out = F(a...); })) out = R{};
      return out;
    }
  }
};
template <auto F>
constexpr auto entry = &Entry<F>::call;

// The accessor services describe nothing when they fail or may not run: the
// record is zero (no elements, no array).
void accessor_open_entry(tv_accessor* acc, tv_root root, uint32_t type) {
  if (acc) *acc = tv_accessor{};
  if (!usable() || !na_entry_run([&] { svc_accessor_open(acc, root, type); }))
    if (acc) *acc = tv_accessor{};
}
void accessor_result_entry(tv_accessor* acc, tv_root root) {
  if (!usable() || !na_entry_run([&] { svc_accessor_result(acc, root); }))
    if (acc) *acc = tv_accessor{};
}

// These answer the event number of the pending error when they fail.
template <auto F>
struct EnEntry;
template <class... A, int (*F)(A...)>
struct EnEntry<F> {
  static int call(A... a) noexcept {
    int out = 0;
    if (!na_entry_run([&] { out = F(a...); })) out = na_call_pending() ? na_call_pending() : EN_WS_FULL;
    return out;
  }
};

const tv_array_services kArrays = {
    8 + 8 * 22,
    entry<svc_array_new>,
    entry<svc_root_push>,
    entry<svc_root_pop>,
    entry<svc_release>,
    entry<svc_release_locals_to>,
    entry<svc_ws_available>,
    entry<svc_signal>,
    entry<svc_error_hook_cell>,
    accessor_open_entry,
    accessor_result_entry,
    &EnEntry<svc_ws_check>::call,
    entry<svc_unshare>,
    entry<svc_int_scalar>,
    entry<svc_release>,
    entry<svc_squeeze>,
    entry<svc_debug_flags>,
    entry<svc_simplify>,
    entry<svc_signal_dmx>,
    entry<svc_vector_shrink>,
    entry<svc_matrix_shrink>,
    entry<svc_shared_constant>,
    nullptr,
};
const tv_decimal_services kDecimals = {
    8 + 8 * 6,
    entry<svc_dec_format>,
    entry<svc_dec_parse>,
    entry<svc_dec_to_int>,
    entry<svc_dec_from_int>,
    entry<svc_dec_is_nan>,
    entry<svc_fp_status>,
};
const tv_environment_services kEnvironment = {
    8 + 8 * 8,
    &EnEntry<svc_primitive>::call,
    entry<svc_io_pp>,
    entry<svc_event_text>,
    entry<svc_interrupt_pending>,
    entry<svc_empty>,
    entry<svc_empty>,
    entry<svc_av_to_unicode>,
    entry<svc_unicode_to_av>,
};
const tv_clipboard_services kClipboard = {
    8 + 8 * 3,
    entry<svc_clipboard_none>,
    entry<svc_clipboard_get>,
    entry<svc_clipboard_has_format>,
};
const tv_config_services kConfig = {
    8 + 8 * 2,
    entry<svc_config_string>,
    entry<svc_version>,
};

}  // namespace

const void* na_services_table() {
  static tv_services root;
  root.size = sizeof root;
  root.arrays = &kArrays;
  root.decimals = &kDecimals;
  root.environment = &kEnvironment;
  root.clipboard = &kClipboard;
  root.config = &kConfig;
  root.base = reinterpret_cast<uintptr_t>(g_ws_base);
  return &root;
}

size_t na_services_mark() { return held().size(); }

bool na_root_known(Ref s) { return root_of(s) || na_call_pp_root(s); }

void na_services_release_to(size_t mark) {
  while (held().size() > mark) held().pop_back();
}

}  // namespace tv
