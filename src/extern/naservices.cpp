// The services a library loaded by ⎕NA may call while a call into it is in
// progress. Each entry checks that it runs on the interpreter thread inside
// a call (na_call_in_progress): otherwise it does nothing and answers 0.
// What fails signals, and the error leaves the library by ForeignUnwind.
#include "extern/naservices.h"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/state.h"
#include "extern/nacallback.h"
#include "extern/svc/tarvok_services.h"
#include "host/config.h"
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

bool usable() { return na_call_in_progress(); }

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, MSG_NONE, "svc", line); }

// The held root named r, or null.
LocalRoots* root_of(tv_root r) {
  for (auto& h : held())
    if (h->slot(0) == r) return h.get();
  return nullptr;
}

LocalRoots& need_root(tv_root r) {
  LocalRoots* h = root_of(r);
  if (!h) fail(EN_DOMAIN, 1);
  return *h;
}

// Entries of this build's table that do nothing yet.
void svc_nonce() {
  if (usable()) fail(EN_NONCE, 2);
}

// ---- group 1

tv_ref svc_array_new(uint32_t type, uint32_t rank, const uint64_t* shape, tv_root into) {
  if (!usable()) return 0;
  LocalRoots& h = need_root(into);
  if (type != ET_BOOLEAN && type != ET_INT8 && type != ET_INT16 && type != ET_INT32 && type != ET_FLOAT64 &&
      type != ET_CHAR8 && type != ET_WCHAR16 && type != ET_WCHAR32 && type != ET_NESTED)
    fail(EN_DOMAIN, 10);
  if (rank > 15 || (rank && !shape)) fail(EN_RANK, 11);
  uint64_t n = 1;
  for (uint32_t k = 0; k < rank; ++k) {
    if (shape[k] > 0x7FFFFFFFu) fail(EN_LIMIT, 12);
    n *= shape[k];
    if (n > 0x7FFFFFFFu) fail(EN_LIMIT, 13);
  }
  Ref v = pocket_alloc(type, rank, static_cast<uint32_t>(n));
  for (uint32_t k = 0; k < rank; ++k) W(v, 3 + k) = static_cast<uint32_t>(shape[k]);
  if (type == ET_NESTED) {
    Ref zero = sysw(SW_ZERO);
    for (uint64_t k = 0; k < n; ++k) W(pocket_data(v), static_cast<uint32_t>(k)) = zero;
    W(zero, 1) += static_cast<uint32_t>(n);
  }
  h.set(0, v);
  return v;
}

tv_root svc_root_push() {
  if (!usable()) return 0;
  held().push_back(std::make_unique<LocalRoots>(1));
  return held().back()->slot(0);
}

void svc_root_pop(tv_root root) {
  if (!usable()) return;
  if (held().empty() || held().back()->slot(0) != root) fail(EN_DOMAIN, 20);
  held().pop_back();
}

void svc_release(tv_root root) {
  if (!usable()) return;
  need_root(root).set(0, 0);
}

void svc_release_locals_to(tv_root mark) {
  if (!usable()) return;
  if (!root_of(mark)) fail(EN_DOMAIN, 21);
  while (held().back()->slot(0) != mark) held().pop_back();
}

uint64_t svc_ws_available(int) {
  if (!usable()) return 0;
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

void svc_squeeze(tv_ref array) {
  if (!usable() || !is_pocket_ref(array)) return;
  pocket_squeeze(array);
}

tv_ref svc_shared_constant(int number) {
  if (!usable() || number < 1 || number > 14) return 0;
  fail(EN_NONCE, 50);
}

// ---- group 2

int svc_fp_status() {
  if (!usable()) return 0;
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  std::feclearexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  return raised ? 1 : 0;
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

int svc_interrupt_pending() { return usable() && g_interrupt_pending ? 1 : 0; }

void svc_empty() {}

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

template <class T>
T nonce_entry() {
  return reinterpret_cast<T>(&svc_nonce);
}

const tv_array_services kArrays = {
    8 + 8 * 22,
    svc_array_new,
    svc_root_push,
    svc_root_pop,
    svc_release,
    svc_release_locals_to,
    svc_ws_available,
    svc_signal,
    svc_error_hook_cell,
    reinterpret_cast<void*>(&svc_nonce),
    reinterpret_cast<void*>(&svc_nonce),
    nonce_entry<int (*)(int)>(),
    nonce_entry<tv_ref (*)(tv_root)>(),
    svc_int_scalar,
    svc_release,
    svc_squeeze,
    nonce_entry<uint32_t (*)(uint32_t)>(),
    nonce_entry<void (*)(tv_root)>(),
    svc_signal_dmx,
    nonce_entry<void (*)(tv_ref, uint64_t)>(),
    nonce_entry<void (*)(tv_ref, uint64_t)>(),
    svc_shared_constant,
    nullptr,
};
const tv_decimal_services kDecimals = {
    8 + 8 * 6,
    nonce_entry<char* (*)(const void*, char*, uint64_t)>(),
    nonce_entry<void* (*)(void*, const char*)>(),
    nonce_entry<int32_t (*)(const void*)>(),
    nonce_entry<void* (*)(void*, int32_t)>(),
    nonce_entry<int (*)(const void*)>(),
    svc_fp_status,
};
const tv_environment_services kEnvironment = {
    8 + 8 * 8,
    nonce_entry<int (*)(int, int, const tv_ref*, const tv_ref*, const tv_ref*, tv_ref*, int)>(),
    svc_io_pp,
    svc_event_text,
    svc_interrupt_pending,
    svc_empty,
    svc_empty,
    nonce_entry<uint64_t (*)(uint16_t*, const uint8_t*, uint64_t)>(),
    nonce_entry<uint64_t (*)(uint8_t*, const uint16_t*, uint64_t)>(),
};
const tv_clipboard_services kClipboard = {
    8 + 8 * 3,
    svc_clipboard_none,
    svc_clipboard_get,
    svc_clipboard_has_format,
};
const tv_config_services kConfig = {
    8 + 8 * 2,
    svc_config_string,
    svc_version,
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

void na_services_release_to(size_t mark) {
  while (held().size() > mark) held().pop_back();
}

}  // namespace tv
