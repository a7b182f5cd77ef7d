// The client site a hosted control is given, and its ambient properties.
#include "com/hostsite.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <string>

#include "gui/canvas.h"
#include "gui/codes.h"
#include "gui/store.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::com {

// Compared in fd_qi, so that a caller asking for this interface gets the same dispatch object.
const Guid IID_IFontDisp_ = {0xBEF6E003, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace hostsite_detail {

using namespace tv::gui;

constexpr int16_t kTrue = -1;

// One block, three faces: the client site, the control site, the ambients.
struct Site {
  // The three table pointers come first, in the order of Face. The address of each field is the
  // interface pointer handed out, so a caller reading its first word finds that face's method
  // table.
  const IOleClientSiteVtbl* client;
  const IOleControlSiteVtbl* control;
  const IDispatchVtbl* ambient;
  uint32_t refs = 1;
  uint32_t object = 0;  // 0 once the object went
};
enum Face { F_CLIENT, F_CONTROL, F_AMBIENT };

// Steps back from a face's pointer to its block: with 8-byte pointers the ambient face (F = 2)
// lies 16 bytes in, so 16 are taken off.
template <int F>
Site* site_of(void* self) {
  return reinterpret_cast<Site*>(static_cast<char*>(self) - F * sizeof(void*));
}
// All three faces query through here, so IUnknown yields the same client pointer whichever face is
// asked, as COM identity needs. One count covers the block: a reference taken through one face may
// be released through another.
HResult site_qi(Site* s, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (*iid == IID_IUnknown_ || *iid == IID_IOleClientSite_) *out = &s->client;
  else if (*iid == IID_IOleControlSite_) *out = &s->control;
  else if (*iid == IID_IDispatch_) *out = &s->ambient;
  else return E_NOINTERFACE_;
  ++s->refs;
  return S_OK_;
}
template <int F>
HResult qi(void* self, const Guid* iid, void** out) {
  return site_qi(site_of<F>(self), iid, out);
}
template <int F>
uint32_t add_ref(void* self) {
  return ++site_of<F>(self)->refs;
}
template <int F>
uint32_t release(void* self) {
  Site* s = site_of<F>(self);
  uint32_t n = --s->refs;
  if (!n) delete s;
  return n;
}
template <int F>
constexpr IUnknownVtbl kUnk = {qi<F>, add_ref<F>, release<F>};

HResult not_impl() { return E_NOTIMPL_; }
// The argument pack lets one template fill table slots of different signatures.
template <typename... A>
HResult none(void*, A...) {
  return E_NOTIMPL_;
}
template <typename... A>
HResult fine(void*, A...) {
  return S_OK_;
}

// ---- IOleClientSite: nothing to save, no moniker, no container of its own
HResult cs_container(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE_;
}
const IOleClientSiteVtbl kClient = {kUnk<F_CLIENT>, none<>, none<uint32_t, uint32_t, void**>, cs_container,
                                    fine<>, fine<int32_t>, none<>};

// ---- IOleControlSite
HResult ct_key(void* self, void* msg, uint32_t modifiers) {
  Site* s = site_of<F_CONTROL>(self);
  if (!msg) return E_INVALIDARG_;
  // A control may keep its site after its object has closed; the key is then reported as not
  // handled.
  if (!s->object || !entry_of(s->object)) return S_FALSE_;
  return hosted_control_key(s->object, static_cast<const HostMsg*>(msg), modifiers) ? S_OK_ : S_FALSE_;
}
HResult ct_focus(void* self, int32_t got) {
  Site* s = site_of<F_CONTROL>(self);
  if (s->object && entry_of(s->object)) hosted_focus(s->object, got != 0);
  return S_OK_;
}
const IOleControlSiteVtbl kControl = {kUnk<F_CONTROL>, fine<>, fine<int32_t>, none<void**>,
                                      none<void*, void*, uint32_t>, ct_key, ct_focus, none<>};

// ---- the font an ambient FONT hands out: read-only Name, Size, Bold, Italic
struct FontDisp {
  const IDispatchVtbl* vtbl;
  uint32_t refs = 1;
  std::u16string name;
  int64_t cy = 0;  // points × 10000
  bool bold = false, italic = false;
};
HResult fd_qi(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!(*iid == IID_IUnknown_ || *iid == IID_IDispatch_ || *iid == IID_IFontDisp_)) return E_NOINTERFACE_;
  ++static_cast<FontDisp*>(self)->refs;
  *out = self;
  return S_OK_;
}
uint32_t fd_add_ref(void* self) { return ++static_cast<FontDisp*>(self)->refs; }
uint32_t fd_release(void* self) {
  auto* f = static_cast<FontDisp*>(self);
  uint32_t n = --f->refs;
  if (!n) delete f;
  return n;
}
HResult no_types(void*, uint32_t* n) {
  if (n) *n = 0;
  return S_OK_;
}
HResult no_type(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return DISP_E_MEMBERNOTFOUND_;
}
bool named(const char16_t* n, const char* want) {
  if (!n) return false;
  // A character of 128 or above is read as 0 and matches no letter. A shorter n fails at its
  // terminator, so the loop never reads past it; a longer one fails the final test.
  for (; *want; ++n, ++want)
    if (std::toupper(static_cast<unsigned char>(*n < 128 ? *n : 0)) != std::toupper(static_cast<unsigned char>(*want)))
      return false;
  return *n == 0;
}
constexpr int32_t kFontName = 0, kFontSize = 2, kFontBold = 3, kFontItalic = 4;
HResult fd_ids(void*, const Guid*, char16_t** names, uint32_t count, uint32_t, int32_t* ids) {
  static const struct {
    const char* name;
    int32_t id;
  } kMembers[] = {{"Name", kFontName}, {"Size", kFontSize}, {"Bold", kFontBold}, {"Italic", kFontItalic}};
  HResult r = S_OK_;
  // Only the first name can be a member. Names after it stay unknown and make the call fail even
  // when the first was found; "Size" alone gives ids[0] = 2 and success.
  for (uint32_t i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (i == 0)
      for (const auto& m : kMembers)
        if (named(names[0], m.name)) ids[0] = m.id;
    if (ids[i] == DISPID_UNKNOWN) r = DISP_E_UNKNOWNNAME_;
  }
  return r;
}
HResult fd_invoke(void* self, int32_t id, const Guid*, uint32_t, uint16_t flags, DispParams*, Variant* result,
                  ExcepInfo*, uint32_t*) {
  auto* f = static_cast<FontDisp*>(self);
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND_;
  if (!result) return E_INVALIDARG_;
  *result = Variant{};
  switch (id) {
    case kFontName:
      result->vt = VT_BSTR;
      // The caller owns this new string, which therefore outlives the font object.
      result->bstrVal = sys_alloc_string_len(f->name.data(), static_cast<uint32_t>(f->name.size()));
      return result->bstrVal ? S_OK_ : E_OUTOFMEMORY_;
    case kFontSize: result->vt = VT_CY, result->cyVal = f->cy; return S_OK_;
    case kFontBold: result->vt = VT_BOOL, result->boolVal = f->bold ? kTrue : 0; return S_OK_;
    case kFontItalic: result->vt = VT_BOOL, result->boolVal = f->italic ? kTrue : 0; return S_OK_;
    default: return DISP_E_MEMBERNOTFOUND_;
  }
}
const IDispatchVtbl kFont = {{fd_qi, fd_add_ref, fd_release}, no_types, no_type, fd_ids, fd_invoke};

// The font of the nearest object up from h that has one (the window
// system's when none has).
void* font_dispatch(uint32_t h) {
  draw::Font font;
  // The walk starts at h itself and ends after the root. On one object FontObj wins over Font, and
  // the first value held ends the search; with none, font keeps its default construction.
  for (uint32_t o = h; o && entry_of(o); o = parent_of(o)) {
    Ref v = held_value(o, gui::props::kFontObj);
    if (!v) v = held_value(o, gui::props::kFont);
    if (v) {
      font = font_of_value(v);
      break;
    }
    if (o == ROOT_HANDLE) break;
  }
  auto* f = new FontDisp;
  f->vtbl = &kFont;
  f->name = utf16_of(utf8_decode(font.family.c_str()));
  // Pixels at the window system's resolution as points.
  const double dpi = ax_pixels_of_himetric(2540);
  // 2540 HIMETRIC units are one inch, so dpi is pixels per inch. At 96, a 16-pixel font is 16 × 72
  // / 96 = 12 points, stored as 120000. A resolution of zero or less counts as 96.
  f->cy = std::llround(font.px * 72.0 / (dpi > 0 ? dpi : 96) * 10000);
  f->bold = font.weight >= 600;
  f->italic = font.italic;
  return f;
}

// A colour of h's parent as an OLE colour (0x00BBGGRR); false when unset.
bool parent_colour(uint32_t h, int code, int32_t* out) {
  // Red and blue change places: 0x112233 becomes 0x332211. The output is written only on success.
  uint32_t rgb = 0;
  const uint32_t p = parent_of(h);
  if (!p || !entry_of(p) || !colour_of_value(held_value(p, code), &rgb)) return false;
  *out = static_cast<int32_t>((rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF));
  return true;
}

HResult am_invoke(void* self, int32_t id, const Guid*, uint32_t, uint16_t flags, DispParams*, Variant* result,
                  ExcepInfo*, uint32_t*) {
  Site* s = site_of<F_AMBIENT>(self);
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND_;
  if (!result) return E_INVALIDARG_;
  *result = Variant{};
  const uint32_t h = s->object;
  // Once host_site_closed has zeroed the handle, ambient reads are refused here, before any lookup
  // on the object.
  if (!h || !entry_of(h)) return DISP_E_MEMBERNOTFOUND_;
  auto flag = [&](bool b) {
    result->vt = VT_BOOL;
    result->boolVal = b ? kTrue : 0;
    return S_OK_;
  };
  switch (id) {
    case AMBIENT_BACKCOLOR:
    case AMBIENT_FORECOLOR: {
      int32_t ole = 0;
      // An unset colour is refused rather than answered as 0, which would read as black.
      if (!parent_colour(h, id == AMBIENT_BACKCOLOR ? gui::props::kBCol164 : gui::props::kFCol163, &ole))
        return DISP_E_MEMBERNOTFOUND_;
      result->vt = VT_I4;
      result->lVal = ole;
      return S_OK_;
    }
    case AMBIENT_FONT:
      result->vt = VT_DISPATCH;
      // The font starts with one reference, which passes to the caller with the result; an AddRef
      // here would leak it.
      result->punkVal = font_dispatch(h);
      return S_OK_;
    case AMBIENT_DISPLAYASDEFAULT: return flag(hosted_shows_default(h));
    case AMBIENT_USERMODE: return flag(true);
    case AMBIENT_UIDEAD: return flag(false);
    default: return DISP_E_MEMBERNOTFOUND_;
  }
}
HResult am_ids(void*, const Guid*, char16_t**, uint32_t count, uint32_t, int32_t* ids) {
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME_;
}
const IDispatchVtbl kAmbient = {kUnk<F_AMBIENT>, no_types, no_type, am_ids, am_invoke};

// site_of relies on this layout: a field moved ahead of these pointers, or a reordered Face, stops
// the build.
static_assert(offsetof(Site, control) == F_CONTROL * sizeof(void*) && offsetof(Site, ambient) == F_AMBIENT * sizeof(void*));

}  // namespace hostsite_detail

void* host_site_new(uint32_t h) {
  using namespace hostsite_detail;
  // The count starts at 1, and that reference is the caller's. The pointer returned is the client
  // face, the one host_site_closed expects back.
  auto* s = new Site{&kClient, &kControl, &kAmbient};
  s->object = h;
  return &s->client;
}

void host_site_closed(void* site) {
  // Frees nothing and drops no reference: it only cuts the link to the object, so it must run
  // while a reference still keeps the block alive.
  if (site) hostsite_detail::site_of<hostsite_detail::F_CLIENT>(site)->object = 0;
}

}  // namespace tv::com
