/* A windowless control for the hosting tests, written against the binary
 * interface alone: class Dial with the properties Colour (0xRRGGBB) and
 * Typed (the characters it was given), Presses (left-button presses on it),
 * Notices (each ambient change its container told it of, with the ambient's
 * value read from the site then: "id:value" and a blank), Mnemonics (its
 * mnemonic Alt+D was used), Accels (its own accelerator F5 was pressed) and
 * Apart (1 when it was made on another thread than the one reading it) and
 * the method Reset (answers the presses and clears them). It acts like a
 * button; keys it does not take as accelerators go to its site's
 * IOleControlSite::TranslateAccelerator. It draws
 * itself (IViewObject2::Draw) into the container's pixels: its Colour with
 * a one-pixel black frame, and a white square 4 pixels wide where it was
 * last pressed. Its window messages come through
 * IOleInPlaceObjectWindowless::OnWindowMessage; a press raises Pressed x y
 * (DISPID 1 of its events) on the sinks of its connection point. */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "com_c.h"
/* fill takes right and bottom as exclusive, so a width is right minus left. */
typedef struct { int32_t left, top, right, bottom; } RECT;
/* The container's pixels: 32-bit 0xAARRGGBB words, rows `stride` bytes apart. */
typedef struct { uint32_t* px; int32_t w, h, stride; } CANVAS;

#define WM_KEYDOWN 0x100
#define WM_CHAR 0x102
#define WM_LBUTTONDOWN 0x201
#define OLEMISC_ACTSLIKEBUTTON 0x1000
#define FVIRTKEY 1
#define FALT 0x10
#define VT_BOOL 11
#define VT_CY 6
typedef struct { uint8_t virt; uint16_t key, cmd; } ACCEL;
typedef struct { uint32_t cb; const ACCEL* accel; uint16_t count; uint32_t flags; } CONTROLINFO;
/* A window message as the container hands it over, the shift state last. */
typedef struct { uintptr_t window; uint32_t message; uintptr_t wparam; intptr_t lparam; uint32_t time; int32_t x, y; uint32_t shift; } MSG;

static const GUID kViewObject2 = {0x00000127, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
/* {6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A21} the class, …4A22 its events */
static const GUID kDial = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x21}};
static const GUID kDialEvents = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x22}};
static const GUID kOleObject = {0x00000112, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kActiveObject = {0x00000117, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const GUID kOleControlSite = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};


/* Counts the Dials alive: factory_create raises it and the last dial_release lowers it.
   TarvokDllCanUnloadNow refuses while it is not zero. */
static int g_live;

struct Dial;
/* One interface face of a Dial. A caller finds the method table through the first word of an
   interface pointer, so vtbl must stay first; owner leads back to the Dial, which holds the only
   reference count. */
typedef struct Part {
  const void* vtbl;
  struct Dial* owner;
} Part;

/* The Dial's own address serves as its IUnknown and IDispatch pointer, so vtbl comes first here
   too. The other faces are embedded Parts and live exactly as long as the Dial. sink and site are
   owned references, given up when replaced, unadvised or at the last release. */
typedef struct Dial {
  const void* vtbl;
  uint32_t refs;
  int32_t colour, presses, px, py;
  RECT rect;
  uint16_t typed[64];
  uint32_t typed_n;
  int32_t mnemonics, accels;
  pthread_t maker; /* the thread it was made on */
  char notices[512];
  Part view, windowless, container, point, ole, control, active;
  void* sink; /* the one sink advised, an IDispatch */
  void* site; /* the container's client site */
} Dial;

/* Slot 2 of every COM method table is Release, so this works on an interface pointer of whatever
   kind. The pointer must not be null. */
static void release_any(void* p) { (*(uint32_t(**)(void*))(*(void***)p + 2))(p); }

/* QueryInterface on a Part ends here as well, so asking any face for IUnknown gives the same
   pointer, as COM's identity rule demands. The connection point is handed out by container_find
   instead. */
static HRESULT dial_qi(void* self, const GUID* iid, void** out) {
  Dial* d = (Dial*)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (same(iid, &kUnknown) || same(iid, &kDispatch)) *out = d;
  else if (same(iid, &kViewObject2)) *out = &d->view;
  else if (same(iid, &kWindowless)) *out = &d->windowless;
  else if (same(iid, &kPointContainer)) *out = &d->container;
  else if (same(iid, &kOleObject)) *out = &d->ole;
  else if (same(iid, &kOleControl)) *out = &d->control;
  else if (same(iid, &kActiveObject)) *out = &d->active;
  else return E_NOINTERFACE;
  /* The caller's reference, counted only after a match; the refusal above returns before it. */
  d->refs++;
  return 0;
}
static uint32_t dial_add_ref(void* self) { return ++((Dial*)self)->refs; }
static uint32_t dial_release(void* self) {
  Dial* d = (Dial*)self;
  /* The new count is kept in a local because d may be freed before it is returned. */
  uint32_t n = --d->refs;
  if (!n) {
    if (d->sink) release_any(d->sink);
    if (d->site) release_any(d->site);
    free(d);
    g_live--;
  }
  return n;
}
/* Valid only for a Part. The IDispatch methods get the Dial itself as self and cast it directly;
   passing a Dial here would read its other fields as a pointer. */
static Dial* owner_of(void* part) { return ((Part*)part)->owner; }
static HRESULT part_qi(void* self, const GUID* iid, void** out) { return dial_qi(owner_of(self), iid, out); }
static uint32_t part_add_ref(void* self) { return dial_add_ref(owner_of(self)); }
static uint32_t part_release(void* self) { return dial_release(owner_of(self)); }
/* Fills the slots of methods that are not offered, so that the ones after them keep the positions
   the binary interface fixes. */
static HRESULT not_impl(void) { return E_NOTIMPL; }

/* ---- events */
typedef HRESULT (*InvokeFn)(void*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, void*, uint32_t*);
/* Calls the sink through slot 6, IDispatch::Invoke, and does nothing when no sink is advised.
   Arguments travel in reverse: a press at x 10, y 20 goes out as a[0] = 20, a[1] = 10. */
static void raise_pressed(Dial* d, int32_t x, int32_t y) {
  static const GUID none;
  if (!d->sink) return;
  VARIANT a[2], result;
  memset(a, 0, sizeof a);
  memset(&result, 0, sizeof result);
  a[0].vt = VT_I4; /* the last argument first */
  a[0].u.l = y;
  a[1].vt = VT_I4;
  a[1].u.l = x;
  /* Two positional arguments and no named ones. */
  DISPPARAMS p = {a, NULL, 2, 0};
  ((InvokeFn)(*(void***)d->sink)[6])(d->sink, 1, &none, 0, DISPATCH_METHOD, &p, &result, NULL, NULL);
}
static HRESULT container_find(void* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(iid, &kDialEvents)) return CONNECT_E_NOCONNECTION;
  Dial* d = owner_of(self);
  /* The point is part of the Dial, so the reference handed out is counted on the Dial. */
  d->refs++;
  *out = &d->point;
  return 0;
}
static HRESULT point_interface(void* self, GUID* iid) {
  (void)self;
  *iid = kDialEvents;
  return 0;
}
/* Holds one sink at a time: a second Advise is refused until Unadvise has cleared the first. That
   is why the cookie can be the constant 1, which point_unadvise checks. */
static HRESULT point_advise(void* self, void* sink, uint32_t* cookie) {
  Dial* d = owner_of(self);
  void* disp = NULL;
  if (!sink || !cookie) return E_POINTER;
  if (d->sink) return CONNECT_E_NOCONNECTION;
  /* Slot 0 is QueryInterface. The pointer it answers already carries a reference, which d->sink
     takes over, so no AddRef follows. */
  HRESULT r = (*(HRESULT(**)(void*, const GUID*, void**))(*(void***)sink))(sink, &kDialEvents, &disp);
  if (r < 0 || !disp) return CONNECT_E_NOCONNECTION;
  d->sink = disp;
  *cookie = 1;
  return 0;
}
static HRESULT point_unadvise(void* self, uint32_t cookie) {
  Dial* d = owner_of(self);
  if (cookie != 1 || !d->sink) return CONNECT_E_NOCONNECTION;
  void* s = d->sink;
  /* Cleared before the release, because Release may run the sink's own code; a call back into the
     Dial then finds no sink rather than one on its way out. */
  d->sink = NULL;
  release_any(s);
  return 0;
}
static const struct { void *qi, *add_ref, *release, *enum_points, *find; } kContainer = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)not_impl, (void*)container_find};
static const struct { void *qi, *add_ref, *release, *iface, *container, *advise, *unadvise, *enum_conns; } kPointT = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)point_interface, (void*)not_impl,
    (void*)point_advise, (void*)point_unadvise, (void*)not_impl};

/* ---- drawing */
static void fill(const CANVAS* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb) {
  /* Clips to the canvas, with x1 and y1 exclusive: x0 = -2 and x1 = 3 paint columns 0 to 2. A box
     wholly outside, or turned inside out by an inset, leaves an empty range and paints nothing. */
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > c->w) x1 = c->w;
  if (y1 > c->h) y1 = c->h;
  for (int32_t y = y0; y < y1; ++y) {
    /* stride counts bytes, so the row is reached through a char pointer; stepping a uint32_t
       pointer by it would go four times too far. */
    uint32_t* row = (uint32_t*)((char*)c->px + (size_t)y * (size_t)c->stride);
    for (int32_t x = x0; x < x1; ++x) row[x] = argb;
  }
}
static HRESULT view_draw(void* self, uint32_t aspect, int32_t index, void* aspect_info, void* target_device,
                         void* target_ic, void* hdc, const RECT* bounds, const RECT* wbounds, void* cont,
                         uintptr_t cont_arg) {
  (void)index, (void)aspect_info, (void)target_device, (void)target_ic, (void)wbounds, (void)cont, (void)cont_arg;
  Dial* d = owner_of(self);
  const CANVAS* c = (const CANVAS*)hdc;
  /* Aspect 1 is the content view, the only one drawn. The hdc argument carries a pointer to a
     CANVAS here, not a device context handle. */
  if (aspect != 1 || !c || !c->px || !bounds) return E_INVALIDARG;
  /* The whole box goes black first and the fill after it is inset by one pixel, which leaves the
     frame. The colour is cut to 24 bits and made opaque: 0x3366CC is written as 0xFF3366CC. */
  fill(c, bounds->left, bounds->top, bounds->right, bounds->bottom, 0xFF000000u);
  fill(c, bounds->left + 1, bounds->top + 1, bounds->right - 1, bounds->bottom - 1,
       0xFF000000u | (uint32_t)(d->colour & 0xFFFFFF));
  /* px and py count from the control's corner. With left at 100 and px at 10 the square covers
     columns 108 to 111. Reset sets presses to 0, so it also takes the square away. */
  if (d->presses)
    fill(c, bounds->left + d->px - 2, bounds->top + d->py - 2, bounds->left + d->px + 2, bounds->top + d->py + 2,
         0xFFFFFFFFu);
  return 0;
}
/* Measures the rectangle last given to wl_rects, so the size is 0 by 0 until then. Multiplying
   before dividing keeps the precision: 96 pixels give 2540, and 100 give 2645 with the fraction
   dropped. */
static HRESULT view_extent(void* self, uint32_t aspect, int32_t index, void* target_device, int32_t* size) {
  (void)aspect, (void)index, (void)target_device;
  Dial* d = owner_of(self);
  /* HIMETRIC at 96 pixels an inch. */
  size[0] = (d->rect.right - d->rect.left) * 2540 / 96;
  size[1] = (d->rect.bottom - d->rect.top) * 2540 / 96;
  return 0;
}
/* The order is the binary contract of IViewObject2: draw must stay in slot 3 and extent in slot 9. */
static const struct {
  void *qi, *add_ref, *release, *draw, *colour_set, *freeze, *unfreeze, *set_advise, *get_advise, *extent;
} kView = {(void*)part_qi,   (void*)part_add_ref, (void*)part_release, (void*)view_draw, (void*)not_impl,
           (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)not_impl,  (void*)view_extent};

/* ---- window messages */
static HRESULT wl_window(void* self, void** out) {
  (void)self;
  if (out) *out = NULL;
  return E_NOTIMPL; /* windowless */
}
static HRESULT wl_rects(void* self, const RECT* pos, const RECT* clip) {
  (void)clip;
  if (!pos) return E_POINTER;
  /* Copied, so pos need not outlive the call. Only view_extent reads it; view_draw goes by the
     bounds it is passed. */
  owner_of(self)->rect = *pos;
  return 0;
}
/* Answers 0 for a message the control has used up and S_FALSE for one left to the container;
   *result is 0 either way. */
static HRESULT wl_message(void* self, uint32_t msg, uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  Dial* d = owner_of(self);
  if (result) *result = 0;
  switch (msg) {
    case WM_LBUTTONDOWN:
      d->presses++;
      /* The position is packed as two signed 16-bit halves, x low and y high. The casts keep the
         sign: 0xFFFE0005 gives x = 5, y = -2. */
      d->px = (int16_t)(lparam & 0xFFFF);
      d->py = (int16_t)((lparam >> 16) & 0xFFFF);
      /* Raised after the count and place are stored, so a handler that reads Presses or redraws
         already sees this press. */
      raise_pressed(d, d->px, d->py);
      return 0;
    case WM_CHAR:
      /* Characters past the 63rd are dropped, yet the message still counts as handled. */
      if (d->typed_n < 63) d->typed[d->typed_n++] = (uint16_t)wparam;
      return 0;
    case WM_KEYDOWN:
      return wparam == 27 ? 0 : S_FALSE; /* Escape is the control's own; other keys go on */
    default:
      return S_FALSE;
  }
}
static const struct {
  void *qi, *add_ref, *release, *get_window, *help, *deactivate, *ui_deactivate, *set_rects, *reactivate, *message,
      *drop_target;
} kWindowlessT = {(void*)part_qi,  (void*)part_add_ref, (void*)part_release, (void*)wl_window,
                  (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)wl_rects,
                  (void*)not_impl, (void*)wl_message,   (void*)not_impl};

/* ---- the container's site: IOleObject, IOleControl, IOleInPlaceActiveObject */
typedef HRESULT (*QiFn)(void*, const GUID*, void**);
/* Asks the site for another of its interfaces. The answer is a new reference that the caller must
   release, or NULL when there is no site or it refuses. */
static void* site_face(Dial* d, const GUID* iid) {
  void* out = NULL;
  if (!d->site || ((QiFn)(*(void***)d->site)[0])(d->site, iid, &out) < 0) return NULL;
  return out;
}
static HRESULT ole_site(void* self, void* site) {
  Dial* d = owner_of(self);
  /* The new site is referenced before the old one is released, so setting the same site again
     cannot drop its last reference in between. A null site just detaches the old one. */
  if (site) (*(uint32_t(**)(void*))(*(void***)site + 1))(site);
  if (d->site) release_any(d->site);
  d->site = site;
  return 0;
}
static HRESULT ole_misc(void* self, uint32_t aspect, uint32_t* status) {
  (void)self, (void)aspect;
  *status = OLEMISC_ACTSLIKEBUTTON;
  return 0;
}
/* ole_site must stay in slot 3 (SetClientSite) and ole_misc in slot 22 (GetMiscStatus). */
static const OleObjectEntries kOleObjectT = {(void*)part_qi,  (void*)part_add_ref, (void*)part_release, (void*)ole_site, (void*)not_impl,
                 (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)not_impl, (void*)not_impl,
                 (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)not_impl, (void*)not_impl,
                 (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)not_impl, (void*)not_impl,
                 (void*)not_impl, (void*)not_impl,     (void*)ole_misc,     (void*)not_impl};

/* Static because control_info hands out its address, which has to stay valid after that call
   returns. */
static const ACCEL kMnemonics[1] = {{FVIRTKEY | FALT, 'D', 1}};
static HRESULT control_info(void* self, CONTROLINFO* info) {
  (void)self;
  info->accel = kMnemonics;
  info->count = 1;
  info->flags = 0;
  return 0;
}
static HRESULT control_mnemonic(void* self, const MSG* msg) {
  /* Only the key is compared; neither the message number nor the Alt state is looked at, so
     matching the full mnemonic is left to the container. */
  if (msg && msg->wparam == 'D') owner_of(self)->mnemonics++;
  return 0;
}
static void note(Dial* d, const char* text) {
  size_t n = strlen(d->notices);
  /* A note goes in whole or not at all, so the list never ends in a torn entry. The text stays at
     510 characters or fewer: with 505 held, 5 more fit and 6 are dropped. */
  if (n + strlen(text) + 1 < sizeof d->notices) strcat(d->notices, text);
}
/* The ambient's value read from the site's dispatch, noted as text. */
static void note_ambient(Dial* d, int32_t id) {
  static const GUID none;
  char text[160];
  VARIANT v;
  /* Zeroed so that a call that succeeds without writing a value is noted as "vt0" rather than read
     as garbage. */
  memset(&v, 0, sizeof v);
  DISPPARAMS p = {NULL, NULL, 0, 0};
  void* disp = site_face(d, &kDispatch);
  HRESULT r = disp ? ((InvokeFn)(*(void***)disp)[6])(disp, id, &none, 0, DISPATCH_PROPERTYGET, &p, &v, NULL, NULL) : E_FAIL;
  /* The site's dispatch is done with here; an object returned in v has a reference of its own. */
  if (disp) release_any(disp);
  /* VT_BOOL's true is -1, so it is folded to 1. A VT_I4 is written as at least six hex digits: 255
     becomes 0000FF. */
  if (r < 0) snprintf(text, sizeof text, "%d:none ", id);
  else if (v.vt == VT_BOOL) snprintf(text, sizeof text, "%d:%d ", id, v.u.i ? 1 : 0);
  else if (v.vt == VT_I4) snprintf(text, sizeof text, "%d:%06X ", id, (unsigned)v.u.l);
  else if (v.vt == VT_DISPATCH && v.u.p) {
    /* A font: its Name (DISPID 0), Size in points (2) and Bold (3). */
    VARIANT name, size, bold;
    /* The three calls below are not checked. One that fails leaves its type at 0, which shows as
       an empty name, size -1 or bold 0. */
    memset(&name, 0, sizeof name), memset(&size, 0, sizeof size), memset(&bold, 0, sizeof bold);
    ((InvokeFn)(*(void***)v.u.p)[6])(v.u.p, 0, &none, 0, DISPATCH_PROPERTYGET, &p, &name, NULL, NULL);
    ((InvokeFn)(*(void***)v.u.p)[6])(v.u.p, 2, &none, 0, DISPATCH_PROPERTYGET, &p, &size, NULL, NULL);
    ((InvokeFn)(*(void***)v.u.p)[6])(v.u.p, 3, &none, 0, DISPATCH_PROPERTYGET, &p, &bold, NULL, NULL);
    char ascii[64] = {0};
    /* Takes at most 63 characters, so the zeroed buffer keeps its terminator, and narrows each one
       to a byte. */
    for (int i = 0; name.vt == VT_BSTR && name.u.bstr && name.u.bstr[i] && i < 63; ++i) ascii[i] = (char)name.u.bstr[i];
    /* A BSTR pointer aims past a 4-byte length, so the allocation starts 4 bytes earlier. This
       matches the malloc layout dial_invoke uses for its own strings. */
    if (name.vt == VT_BSTR && name.u.bstr) free((char*)name.u.bstr - 4);
    /* Currency is an integer scaled by 10000: a stored 82500 prints as 8.25. */
    snprintf(text, sizeof text, "%d:%s/%g/%d ", id, ascii, size.vt == VT_CY ? (double)size.u.ll / 10000 : -1.0,
             bold.vt == VT_BOOL && bold.u.i ? 1 : 0);
    release_any(v.u.p);
  } else snprintf(text, sizeof text, "%d:vt%d ", id, v.vt);
  note(d, text);
}
static HRESULT control_ambient(void* self, int32_t id) {
  note_ambient(owner_of(self), id);
  return 0;
}
/* Accepts and ignores its call. kActiveT also uses it for its frame, doc and modeless slots. */
static HRESULT control_freeze(void* self, int32_t freeze) {
  (void)self, (void)freeze;
  return 0;
}
static const struct { void *qi, *add_ref, *release, *info, *mnemonic, *ambient, *freeze; } kOleControlT = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)control_info, (void*)control_mnemonic,
    (void*)control_ambient, (void*)control_freeze};

/* F5 is the control's own accelerator; any other key goes to the site. */
typedef HRESULT (*SiteKeyFn)(void*, const MSG*, uint32_t);
/* 0 tells the container the key is used up. Without a site that offers IOleControlSite the answer
   is S_FALSE, so the container goes on with the key; otherwise the site's own answer is passed
   back unchanged. */
static HRESULT active_translate(void* self, const MSG* msg) {
  Dial* d = owner_of(self);
  if (!msg) return E_INVALIDARG;
  if (msg->message == WM_KEYDOWN && msg->wparam == 116) {
    d->accels++;
    return 0;
  }
  void* site = site_face(d, &kOleControlSite);
  if (!site) return S_FALSE;
  /* Slot 7 is TranslateAccelerator. The shift state travels in the last field of MSG and is passed
     on as the separate argument the method expects. */
  HRESULT r = ((SiteKeyFn)(*(void***)site)[7])(site, msg, msg->shift);
  release_any(site);
  return r;
}
static const struct { void *qi, *add_ref, *release, *window, *help, *translate, *frame, *doc, *border, *modeless; }
    kActiveT = {(void*)part_qi,  (void*)part_add_ref,     (void*)part_release, (void*)not_impl, (void*)not_impl,
                (void*)active_translate, (void*)control_freeze, (void*)control_freeze, (void*)not_impl,
                (void*)control_freeze};

/* ---- IDispatch */
static HRESULT dial_count(void* self, uint32_t* n) {
  (void)self;
  *n = 0;
  return 0;
}
static HRESULT dial_type_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  (void)self, (void)i, (void)lcid;
  *out = NULL;
  return DISP_E_MEMBERNOTFOUND;
}
/* A name's place plus one is its DISPID: Colour is 1, Apart is 8. The order must agree with the
   cases in dial_invoke and the numbers in dial_library, and the loop in dial_ids has the count 8
   written out. */
static const char* const kNames[] = {"Colour", "Presses", "Typed", "Reset", "Notices", "Mnemonics", "Accels", "Apart"};
/* Only names[0] can be a member. Names after it would be argument names, which are not supported:
   they get -1 and turn the whole answer into DISP_E_UNKNOWNNAME. */
static HRESULT dial_ids(void* self, const GUID* iid, uint16_t** names, uint32_t count, uint32_t lcid, int32_t* ids) {
  (void)self, (void)iid, (void)lcid;
  HRESULT r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ids[i] = -1;
    if (i == 0)
      for (int k = 0; k < 8; ++k)
        if (name_is(names[0], kNames[k])) ids[0] = k + 1;
    if (ids[i] < 0) r = DISP_E_UNKNOWNNAME;
  }
  return r;
}
/* Gives 1 and the value for a 16-bit or 32-bit integer, or for a double that holds a whole number:
   3.0 gives 3, while 3.5 is refused. */
static int int_of(const VARIANT* v, int32_t* out) {
  if (v->vt == VT_I2) *out = v->u.i;
  else if (v->vt == VT_I4) *out = v->u.l;
  else if (v->vt == VT_R8 && v->u.d == (double)(int32_t)v->u.d) *out = (int32_t)v->u.d;
  else return 0;
  return 1;
}
static HRESULT dial_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                           VARIANT* result, void* excep, uint32_t* arg_err) {
  (void)iid, (void)lcid, (void)excep, (void)arg_err;
  Dial* d = (Dial*)self;
  if (!p) return E_INVALIDARG;
  if (result) memset(result, 0, sizeof *result);
  /* The put is settled before the argument check below, since it is the one call that takes an
     argument. The colour is stored as given; view_draw masks it. */
  if (id == 1 && (flags & DISPATCH_PROPERTYPUT)) {
    int32_t v;
    if (p->count != 1 || !int_of(&p->args[0], &v)) return DISP_E_TYPEMISMATCH;
    d->colour = v;
    return 0;
  }
  if (p->count) return E_INVALIDARG;
  if (!result) return 0;
  switch (id) {
    case 1: result->vt = VT_I4; result->u.l = d->colour; return 0;
    case 2: result->vt = VT_I4; result->u.l = d->presses; return 0;
    case 3: {
      /* Builds a BSTR: a 4-byte length in bytes, the text, then a 2-byte zero. For "AB" the length
         is 4, the block 10 bytes, and the pointer answered is 4 bytes in. The caller owns the
         string. */
      char* b = (char*)malloc(4 + 2 * d->typed_n + 2);
      uint32_t bytes = 2 * d->typed_n;
      memcpy(b, &bytes, 4);
      memcpy(b + 4, d->typed, bytes);
      memset(b + 4 + bytes, 0, 2);
      result->vt = VT_BSTR;
      result->u.bstr = (uint16_t*)(b + 4);
      return 0;
    }
    /* The count is copied into the result before it is cleared. */
    case 4: result->vt = VT_I4; result->u.l = d->presses; d->presses = 0; return 0;
    case 5: {
      uint32_t n = (uint32_t)strlen(d->notices);
      char* b = (char*)malloc(4 + 2 * n + 2);
      uint32_t bytes = 2 * n;
      memcpy(b, &bytes, 4);
      /* Widened through unsigned char, so a byte above 127 does not become a negative value with
         its high bits set. */
      for (uint32_t i = 0; i < n; ++i) ((uint16_t*)(b + 4))[i] = (uint16_t)(unsigned char)d->notices[i];
      memset(b + 4 + bytes, 0, 2);
      result->vt = VT_BSTR;
      result->u.bstr = (uint16_t*)(b + 4);
      return 0;
    }
    case 6: result->vt = VT_I4; result->u.l = d->mnemonics; return 0;
    case 7: result->vt = VT_I4; result->u.l = d->accels; return 0;
    /* Compared on the thread making this call, against the one that ran factory_create. */
    case 8: result->vt = VT_I4; result->u.l = !pthread_equal(d->maker, pthread_self()); return 0;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}
/* IDispatch's seven slots, with invoke in slot 6, the same slot this control calls on its sink and
   its site. */
static const struct { void *qi, *add_ref, *release, *count, *type_info, *ids, *invoke; } kDialT = {
    (void*)dial_qi, (void*)dial_add_ref, (void*)dial_release, (void*)dial_count,
    (void*)dial_type_info, (void*)dial_ids, (void*)dial_invoke};

/* ---- the class factory */
static HRESULT factory_qi(void* self, const GUID* iid, void** out) {
  if (same(iid, &kUnknown) || same(iid, &kFactory)) {
    *out = self;
    return 0;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
/* Serves as both AddRef and Release. The factory is static and never freed, so it keeps no count. */
static uint32_t factory_ref(void* self) {
  (void)self;
  return 1;
}
static HRESULT factory_create(void* self, void* outer, const GUID* iid, void** out) {
  (void)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (outer) return CLASS_E_NOAGGREGATION;
  /* The zeroed memory gives an empty notices text, no sink, no site and all counters at 0. */
  Dial* d = (Dial*)calloc(1, sizeof(Dial));
  if (!d) return E_INVALIDARG;
  d->vtbl = &kDialT;
  d->refs = 1;
  d->colour = 0x3366CC;
  d->maker = pthread_self();
  d->view.vtbl = &kView;
  d->windowless.vtbl = &kWindowlessT;
  d->container.vtbl = &kContainer;
  d->point.vtbl = &kPointT;
  d->ole.vtbl = &kOleObjectT;
  d->control.vtbl = &kOleControlT;
  d->active.vtbl = &kActiveT;
  d->view.owner = d->windowless.owner = d->container.owner = d->point.owner = d;
  d->ole.owner = d->control.owner = d->active.owner = d;
  /* Raised before the dial_release below, which lowers it again if the Dial does not survive. */
  g_live++;
  /* The Dial starts with one reference held by this function. On success dial_qi adds the caller's
     and the release leaves just that one; for an interface it lacks, the release takes the count
     to 0 and frees it. */
  HRESULT r = dial_qi(d, iid, out);
  dial_release(d);
  return r;
}
static HRESULT factory_lock(void* self, int32_t lock) {
  (void)self, (void)lock;
  return 0;
}
static const struct { void *qi, *add_ref, *release, *create, *lock; } kFactoryT = {
    (void*)factory_qi, (void*)factory_ref, (void*)factory_ref, (void*)factory_create, (void*)factory_lock};
/* A variable whose first word points to the method table, so its address is itself a valid
   interface pointer. */
static const void* g_factory = &kFactoryT;

HRESULT TarvokDllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(clsid, &kDial)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory_qi(&g_factory, iid, out);
}
/* Only Dials hold the library loaded; a factory pointer still in use is not counted. */
HRESULT TarvokDllCanUnloadNow(void) { return g_live ? S_FALSE : 0; }
int ctltest_live(void) { return g_live; }
