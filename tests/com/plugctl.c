/* A windowed control for the hosting tests, written against the binary
 * interface alone: class Tarvok.Test.Plug, not windowless. Activated in
 * place (IOleObject::DoVerb with a parent window) it makes an X window of
 * its own inside that window, on a display connection and a thread of its
 * own (as a control in another process would): the window is its Colour,
 * with a white square 6 pixels wide where it was last pressed. Properties:
 * Presses (left-button presses on its window), Where (1000×y+x of the last
 * one), Window (its window's id, 0 before it has one), Colour (0xRRGGBB).
 * IOleInPlaceObject::GetWindow gives its window. */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "com_c.h"
/* Serves one COM class by hand: a class factory makes a Plug, whose three interfaces (IDispatch,
   IOleObject, IOleInPlaceObject) lead to one object with one reference count. DoVerb starts
   window_thread and waits for it to publish its window. From then on the two threads share the
   atomic fields of Plug, the thread reporting what happens to the window and the caller's side
   asking it to stop. Close, deactivation and the last release all end in stop_window, which joins
   the thread before the object may be freed. */
typedef struct { int32_t left, top, right, bottom; } RECT;

static const GUID kOleObject = {0x00000112, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kInPlaceObject = {0x00000113, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kOleWindow = {0x00000114, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* {6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A31} */
static const GUID kPlug = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x31}};

/* Counts Plug objects, not references to them; TarvokDllCanUnloadNow answers S_FALSE while it is
   above zero. */
static int g_live;

struct Plug;
/* An interface pointer is the address of a word holding a method table, so vtbl must stay the
   first field. The owner field leads from &p->ole or &p->inplace back to the whole object. */
typedef struct Part {
  const void* vtbl;
  struct Plug* owner;
} Part;
typedef struct Plug {
  const void* vtbl;
  uint32_t refs;
  Part ole, inplace;
  /* Set before the window's thread exists and not changed afterwards, so it needs no atomic. */
  int32_t colour;
  RECT place;
  /* Also the mark of an activation: nonzero means there is a thread that stop_window must join,
     even one that ended early for want of a display. */
  unsigned long parent;
  /* Written by the window's thread, read by the interpreter's. */
  _Atomic unsigned long window;
  _Atomic int32_t presses, where, width, height;
  /* stop goes the other way: stop_window sets it and the window's thread reads it. */
  _Atomic int stop, started;
  pthread_t thread;
} Plug;

/* Redraws everything, so the earlier square vanishes. The fill is larger than the window needs, as
   X clips it. A negative x means no press yet; a press at (10, 20) fills x 7 to 12 and y 17 to 22. */
static void paint(Display* dpy, Window w, GC gc, Plug* p, int x, int y) {
  XSetForeground(dpy, gc, (unsigned long)p->colour);
  XFillRectangle(dpy, w, gc, 0, 0, 4096, 4096);
  if (x >= 0) {
    XSetForeground(dpy, gc, 0xFFFFFF);
    XFillRectangle(dpy, w, gc, x - 3, y - 3, 6, 6);
  }
  XFlush(dpy);
}

/* The window's life: made in the parent, marked as an XEmbed client, shown;
 * presses counted until the control is closed. */
static void* window_thread(void* arg) {
  Plug* p = (Plug*)arg;
  Display* dpy = XOpenDisplay(NULL);
  /* started is set here too, so DoVerb stops waiting at once, finds window still 0 and answers
     E_FAIL. */
  if (!dpy) {
    atomic_store(&p->started, 1);
    return NULL;
  }
  /* Only the size is taken from place: {10, 20, 110, 70} gives 100 by 50 at the parent's origin. X
     refuses a window with a zero side, so an empty rectangle becomes 1 by 1. */
  int w = p->place.right - p->place.left, h = p->place.bottom - p->place.top;
  Window win = XCreateSimpleWindow(dpy, (Window)p->parent, 0, 0, w > 0 ? w : 1, h > 0 ? h : 1, 0, 0,
                                   (unsigned long)p->colour);
  /* Xlib takes format 32 property data as an array of long, even where long has 64 bits, hence the
     element type. */
  unsigned long info[2] = {0, 1}; /* XEmbed version 0, XEMBED_MAPPED */
  Atom xembed_info = XInternAtom(dpy, "_XEMBED_INFO", False);
  XChangeProperty(dpy, win, xembed_info, xembed_info, 32, PropModeReplace, (unsigned char*)info, 2);
  /* Selected before mapping, or the first Expose could be missed and the window left without its
     first paint. */
  XSelectInput(dpy, win, ExposureMask | ButtonPressMask | StructureNotifyMask);
  XMapWindow(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, NULL);
  /* The server must have made the window before its id is published, since the container uses the
     id over another connection. */
  XSync(dpy, False);
  atomic_store(&p->width, w > 0 ? w : 1);
  atomic_store(&p->height, h > 0 ? h : 1);
  atomic_store(&p->window, (unsigned long)win);
  /* Stored last: whoever sees started set also sees the window and its size. */
  atomic_store(&p->started, 1);
  int lx = -1, ly = -1, gone = 0;
  while (!atomic_load(&p->stop)) {
    /* The wait is limited to 50 ms because setting stop does not wake poll; that bounds how long
       an idle thread takes to notice it. */
    if (!XPending(dpy)) {
      struct pollfd f = {ConnectionNumber(dpy), POLLIN, 0};
      poll(&f, 1, 50);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    /* Destroyed with the container's window: nothing is drawn any more. */
    if (e.type == DestroyNotify && e.xdestroywindow.window == win) gone = 1;
    if (e.type == Expose && e.xexpose.count == 0 && !gone) paint(dpy, win, gc, p, lx, ly);
    if (e.type == ConfigureNotify) {
      atomic_store(&p->width, e.xconfigure.width);
      atomic_store(&p->height, e.xconfigure.height);
    }
    if (e.type == ButtonPress && e.xbutton.button == 1) {
      lx = e.xbutton.x, ly = e.xbutton.y;
      /* A press at x 12, y 34 gives 34012. It is stored before the count goes up, so a reader that
         sees the new count does not get the previous position. */
      atomic_store(&p->where, 1000 * ly + lx);
      atomic_fetch_add(&p->presses, 1);
      if (!gone) paint(dpy, win, gc, p, lx, ly);
    }
  }
  /* Closing the connection destroys the window if the container has not. */
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  return NULL;
}

/* Does nothing without an activation, so closing, deactivating and releasing may follow one
   another in any order. The join comes first because the thread uses p until it returns. */
static void stop_window(Plug* p) {
  if (!p->parent) return;
  atomic_store(&p->stop, 1);
  pthread_join(p->thread, NULL);
  p->parent = 0;
  atomic_store(&p->window, 0);
}

static HRESULT plug_qi(void* self, const GUID* iid, void** out) {
  Plug* p = (Plug*)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (same(iid, &kUnknown) || same(iid, &kDispatch)) *out = p;
  else if (same(iid, &kOleObject)) *out = &p->ole;
  else if (same(iid, &kInPlaceObject) || same(iid, &kOleWindow)) *out = &p->inplace;
  else return E_NOINTERFACE;
  /* The one count covers all three interfaces; a refused request leaves it alone and *out null. */
  p->refs++;
  return 0;
}
static uint32_t plug_add_ref(void* self) { return ++((Plug*)self)->refs; }
static uint32_t plug_release(void* self) {
  Plug* p = (Plug*)self;
  uint32_t n = --p->refs;
  if (!n) {
    stop_window(p);
    free(p);
    g_live--;
  }
  return n;
}
static Plug* owner_of(void* part) { return ((Part*)part)->owner; }
static HRESULT part_qi(void* self, const GUID* iid, void** out) { return plug_qi(owner_of(self), iid, out); }
static uint32_t part_add_ref(void* self) { return plug_add_ref(owner_of(self)); }
static uint32_t part_release(void* self) { return plug_release(owner_of(self)); }
static HRESULT not_impl(void) { return E_NOTIMPL; }
static HRESULT ok(void) { return 0; }

/* ---- IOleObject: DoVerb makes the window in the parent given */
static HRESULT ole_do_verb(void* self, int32_t verb, void* msg, void* site, int32_t index, uintptr_t parent,
                           const RECT* pos) {
  (void)msg, (void)site, (void)index;
  Plug* p = owner_of(self);
  /* The OLE verbs for in-place activation, UI activation, primary and show all activate; another
     verb succeeds without effect. */
  if (verb != -5 && verb != -4 && verb != 0 && verb != -1) return 0;
  /* An already active control answers success and starts no second thread; a null parent is an
     error only when it is not active. */
  if (p->parent || !parent) return p->parent ? 0 : E_INVALIDARG;
  if (pos) p->place = *pos;
  p->parent = parent;
  if (pthread_create(&p->thread, NULL, window_thread, p) != 0) {
    /* Undone so that stop_window does not join a thread that never began. */
    p->parent = 0;
    return E_FAIL;
  }
  /* The window exists before the container asks for it. */
  for (int i = 0; i < 400 && !atomic_load(&p->started); ++i) {
    /* 5 ms a turn, so 400 turns wait about two seconds at most. */
    struct timespec t = {0, 5000000};
    nanosleep(&t, NULL);
  }
  return atomic_load(&p->window) ? 0 : E_FAIL;
}
static HRESULT ole_close(void* self, uint32_t option) {
  (void)option;
  stop_window(owner_of(self));
  return 0;
}
static HRESULT ole_misc(void* self, uint32_t aspect, uint32_t* status) {
  (void)self, (void)aspect;
  *status = 0x20000; /* set the client site first */
  return 0;
}
/* Entries are found by position, in IOleObject's order: counting from 0, DoVerb must stay at 11
   and GetMiscStatus at 22. */
static const OleObjectEntries kOleT = {(void*)part_qi,  (void*)part_add_ref, (void*)part_release, (void*)ok,         (void*)not_impl,
           (void*)ok,       (void*)ole_close,    (void*)not_impl,     (void*)not_impl,   (void*)not_impl,
           (void*)not_impl, (void*)ole_do_verb,  (void*)not_impl,     (void*)ok,         (void*)ok,
           (void*)not_impl, (void*)not_impl,     (void*)not_impl,     (void*)not_impl,   (void*)not_impl,
           (void*)not_impl, (void*)not_impl,     (void*)ole_misc,     (void*)not_impl};

/* ---- IOleInPlaceObject */
static HRESULT ip_window(void* self, void** out) {
  Plug* p = owner_of(self);
  *out = (void*)atomic_load(&p->window);
  return *out ? 0 : E_FAIL;
}
static HRESULT ip_deactivate(void* self) {
  stop_window(owner_of(self));
  return 0;
}
/* Only records the rectangle; a window already made keeps its size until a ConfigureNotify reports
   another. */
static HRESULT ip_rects(void* self, const RECT* pos, const RECT* clip) {
  (void)clip;
  if (pos) owner_of(self)->place = *pos;
  return 0;
}
static const struct { void *qi, *add_ref, *release, *get_window, *help, *deactivate, *ui_deactivate, *set_rects, *reactivate; } kInPlaceT = {
    (void*)part_qi,       (void*)part_add_ref, (void*)part_release, (void*)ip_window, (void*)not_impl,
    (void*)ip_deactivate, (void*)ok,           (void*)ip_rects,     (void*)not_impl};

/* ---- IDispatch */
static HRESULT plug_count(void* self, uint32_t* n) {
  (void)self;
  *n = 0;
  return 0;
}
static HRESULT plug_type_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  (void)self, (void)i, (void)lcid;
  *out = NULL;
  return DISP_E_MEMBERNOTFOUND;
}
/* A name's place plus one is its DISPID: Where, at index 2, is 3. The order must match the cases
   in plug_invoke, and the loop bound in plug_ids the length. */
static const char* const kNames[] = {"Colour", "Presses", "Where", "Window", "Width"};
static HRESULT plug_ids(void* self, const GUID* iid, uint16_t** names, uint32_t count, uint32_t lcid, int32_t* ids) {
  (void)self, (void)iid, (void)lcid;
  HRESULT r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ids[i] = -1;
    /* Only the first name is a member; the rest would be argument names, which no member here has,
       so asking for them gives DISP_E_UNKNOWNNAME even when ids[0] is found. */
    if (i == 0)
      for (int k = 0; k < 5; ++k)
        if (name_is(names[0], kNames[k])) ids[0] = k + 1;
    if (ids[i] < 0) r = DISP_E_UNKNOWNNAME;
  }
  return r;
}
static HRESULT plug_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                           VARIANT* result, void* excep, uint32_t* arg_err) {
  (void)iid, (void)lcid, (void)excep, (void)arg_err, (void)flags;
  Plug* c = (Plug*)self;
  if (!p) return E_INVALIDARG;
  /* A property put carries its value as an argument, so this also keeps every property read-only. */
  if (p->count) return E_INVALIDARG;
  if (!result) return 0;
  memset(result, 0, sizeof *result);
  result->vt = VT_I4;
  switch (id) {
    case 1: result->u.l = c->colour; return 0;
    case 2: result->u.l = atomic_load(&c->presses); return 0;
    case 3: result->u.l = atomic_load(&c->where); return 0;
    /* X ids use at most 29 bits, so the cast loses nothing. */
    case 4: result->u.l = (int32_t)atomic_load(&c->window); return 0;
    case 5: result->u.l = atomic_load(&c->width); return 0;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}
static const struct { void *qi, *add_ref, *release, *count, *type_info, *ids, *invoke; } kPlugT = {
    (void*)plug_qi, (void*)plug_add_ref, (void*)plug_release, (void*)plug_count,
    (void*)plug_type_info, (void*)plug_ids, (void*)plug_invoke};

/* ---- the class factory */
static HRESULT factory_qi(void* self, const GUID* iid, void** out) {
  if (same(iid, &kUnknown) || same(iid, &kFactory)) {
    *out = self;
    return 0;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
/* The factory is static and is not freed, so both add_ref and release use this constant. */
static uint32_t factory_ref(void* self) {
  (void)self;
  return 1;
}
static HRESULT factory_create(void* self, void* outer, const GUID* iid, void** out) {
  (void)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (outer) return CLASS_E_NOAGGREGATION;
  Plug* p = (Plug*)calloc(1, sizeof(Plug));
  if (!p) return E_INVALIDARG;
  p->vtbl = &kPlugT;
  p->refs = 1;
  p->colour = 0xCC3322;
  p->ole.vtbl = &kOleT;
  p->inplace.vtbl = &kInPlaceT;
  p->ole.owner = p->inplace.owner = p;
  g_live++;
  HRESULT r = plug_qi(p, iid, out);
  /* Drops the creator's reference. After a successful query the count goes from 2 to 1, the
     caller's; after a refused one it reaches 0 and the object is freed. */
  plug_release(p);
  return r;
}
static const struct { void *qi, *add_ref, *release, *create, *lock; } kFactoryT = {
    (void*)factory_qi, (void*)factory_ref, (void*)factory_ref, (void*)factory_create, (void*)ok};
/* A variable holding the table's address, so that &g_factory has the shape of an interface
   pointer. */
static const void* g_factory = &kFactoryT;

HRESULT TarvokDllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(clsid, &kPlug)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory_qi(&g_factory, iid, out);
}
HRESULT TarvokDllCanUnloadNow(void) { return g_live ? S_FALSE : 0; }
