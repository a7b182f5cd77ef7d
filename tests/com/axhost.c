/* A container program that hosts an APL ActiveXControl through
 * libtarvok.so: it makes the control from the workspace's class object,
 * sites it (a client site that is also its in-place site and gives the
 * ambient properties), sizes it in HIMETRIC, activates it, has it draw into
 * a cairo image surface, hands it a click and a key, reads and sets its
 * members through IDispatch, and saves and loads it through a stream and a
 * property bag.
 * Usage: axhost IMAGE LIBTARVOK GOLDEN.png OUT.png
 * Each check prints "ok …" or "FAIL …"; the exit code is the failures. */
#include <cairo.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "com_c.h"
#include "tarvok_host.h"

/* Plays the host of one control: main looks up the library's entry points with dlsym, makes the
   control, and hands it records whose first member points to a table of functions. Calls go out
   through CALL and the table types; the control calls back in through the site, sink, stream, bag
   and container tables. Those callbacks leave their traces in g_site and the g_ counters, which
   main compares after a step, together with the control's members read by name. The steps build on
   one another: later checks expect the counts, colours and property values that earlier ones left,
   so moving or repeating a step changes what the following ones must see. */
static int (*Initialize)(void*, const uint16_t*, uint32_t, TarvokExitFn);
static int (*RunLX)(void);
/* Starts at -1 so that the 0 expected at the end can only have come from heard_exit. */
static int g_exit_code = -1;
/* Handed to Initialize. It records the code and returns instead of ending the process, so main can
   still report its own failures. */
static int heard_exit(int code) {
  g_exit_code = code;
  return 0;
}
static int (*LoadWorkspace)(const void*, size_t);
static int (*DllCanUnloadNow)(void);
static int32_t (*DllGetClassObject)(const GUID*, const GUID*, void**);
static int32_t (*StgCreateDocfile)(const char*, void**);
static int32_t (*StgOpenStorage)(const char*, void**);

/* {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}: the control's ClassID */
static const GUID kControl = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF2}};
/* OLE's own interface ids differ only in the first 32 bits: 0x112 gives
   {00000112-0000-0000-C000-000000000046}. */
#define OLE_IID(n) {n, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
static const GUID kOleObject = OLE_IID(0x112), kClientSite = OLE_IID(0x118), kInPlaceSite = OLE_IID(0x119),
                  kOleWindow = OLE_IID(0x114), kViewObject2 = OLE_IID(0x127), kStream = OLE_IID(0xC),
                  kAdviseSink = OLE_IID(0x10F);
static const GUID kWindowless = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};
static const GUID kOleControl = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const GUID kPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
static const GUID kPersistBag = {0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
static const GUID kPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
static const GUID kControlSite = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const GUID kActiveObject = OLE_IID(0x117), kPersistStorage = OLE_IID(0x10A),
                  kDataObject = OLE_IID(0x10E);

typedef HRESULT (*QueryFn)(void*, const GUID*, void**);
typedef uint32_t (*RefFn)(void*);
/* The three slots that start every COM interface, in this order. Because each table type begins
   with them, any interface pointer can also be called through UnknownTable. */
#define UNKNOWN_SLOTS \
  QueryFn QueryInterface; \
  RefFn AddRef;           \
  RefFn Release;
/* Right and bottom lie just outside: for {10, 10, 90, 70} the pixel (89, 69) is still the
   control's and (90, 70) is the container's. Width is 90 - 10 = 80, height 70 - 10 = 60. */
typedef struct { int32_t left, top, right, bottom; } RECT;
/* As an extent it is in HIMETRIC, hundredths of a millimetre, so 2540 is one inch. */
typedef struct { int32_t cx, cy; } SIZEL;
/* What drawn passes to Draw as the surface: the pixels of a cairo image. The stride is cairo's, in
   bytes and not in pixels, so a row's address has to be worked out on a byte pointer. */
typedef struct { uint32_t* px; int32_t w, h, stride; } CANVAS;

typedef struct { UNKNOWN_SLOTS } UnknownTable;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*CreateInstance)(void*, void*, const GUID*, void**);
  HRESULT (*LockServer)(void*, int32_t);
} FactoryTable;
/* Used in both directions: main calls the control's dispatch through it, and the ambient, font,
   container and event sink objects fill in one of their own. */
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*GetTypeInfoCount)(void*, uint32_t*);
  HRESULT (*GetTypeInfo)(void*, uint32_t, uint32_t, void**);
  HRESULT (*GetIDsOfNames)(void*, const GUID*, uint16_t**, uint32_t, uint32_t, int32_t*);
  HRESULT (*Invoke)(void*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*);
} DispatchTable;
/* A slot's position is the contract, not its name. The void* members hold the places of methods
   this program doesn't call; without the four after Close, DoVerb would move from slot 11 to slot
   7 and the call would reach another method. */
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*SetClientSite)(void*, void*);
  HRESULT (*GetClientSite)(void*, void**);
  HRESULT (*SetHostNames)(void*, const uint16_t*, const uint16_t*);
  HRESULT (*Close)(void*, uint32_t);
  void* SetMoniker;
  void* GetMoniker;
  void* InitFromData;
  void* GetClipboardData;
  HRESULT (*DoVerb)(void*, int32_t, void*, void*, int32_t, uintptr_t, const RECT*);
  HRESULT (*EnumVerbs)(void*, void**);
  void* Update;
  void* IsUpToDate;
  HRESULT (*GetUserClassID)(void*, GUID*);
  void* GetUserType;
  HRESULT (*SetExtent)(void*, uint32_t, const SIZEL*);
  HRESULT (*GetExtent)(void*, uint32_t, SIZEL*);
  HRESULT (*Advise)(void*, void*, uint32_t*);
  HRESULT (*Unadvise)(void*, uint32_t);
  void* EnumAdvise;
  HRESULT (*GetMiscStatus)(void*, uint32_t, uint32_t*);
  void* SetColorScheme;
} OleObjectTable;
typedef struct {
  UNKNOWN_SLOTS
  void* GetControlInfo;
  void* OnMnemonic;
  HRESULT (*OnAmbientPropertyChange)(void*, int32_t);
  HRESULT (*FreezeEvents)(void*, int32_t);
} OleControlTable;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*GetWindow)(void*, uintptr_t*);
  void* ContextSensitiveHelp;
  void* InPlaceDeactivate;
  void* UIDeactivate;
  HRESULT (*SetObjectRects)(void*, const RECT*, const RECT*);
  void* ReactivateAndUndo;
  HRESULT (*OnWindowMessage)(void*, uint32_t, uintptr_t, intptr_t, intptr_t*);
  void* GetDropTarget;
} WindowlessTable;
/* The view's GetExtent has one parameter more than the one in OleObjectTable, a target device
   between the index and the size, so the two can't stand in for each other. */
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*Draw)(void*, uint32_t, int32_t, void*, void*, void*, void*, const RECT*, const RECT*, void*, uintptr_t);
  void* GetColorSet;
  void* Freeze;
  void* Unfreeze;
  HRESULT (*SetAdvise)(void*, uint32_t, uint32_t, void*);
  HRESULT (*GetAdvise)(void*, uint32_t*, uint32_t*, void**);
  HRESULT (*GetExtent)(void*, uint32_t, int32_t, void*, SIZEL*);
} ViewTable;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*GetClassID)(void*, GUID*);
  void* IsDirty;
  HRESULT (*Load)(void*, void*);
  HRESULT (*Save)(void*, void*, int32_t);
  HRESULT (*GetSizeMax)(void*, uint64_t*);
  HRESULT (*InitNew)(void*);
} PersistStreamTable;
/* Not the order of PersistStreamTable: here InitNew comes before Load, and Load takes an error log
   as well, so a pointer to one interface must not be called through the other's table. */
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*GetClassID)(void*, GUID*);
  HRESULT (*InitNew)(void*);
  HRESULT (*Load)(void*, void*, void*);
  HRESULT (*Save)(void*, void*, int32_t, int32_t);
} PersistBagTable;

/* The fields up to y follow the platform's message record. The last one carries the modifier keys
   along with the message: main sets 2 for Ctrl and 1 for Shift. */
typedef struct {
  uintptr_t window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t time;
  int32_t x, y;
  uint32_t shift;
} MSG;
typedef struct {
  UNKNOWN_SLOTS
  void* GetWindow;
  void* ContextSensitiveHelp;
  HRESULT (*TranslateAccelerator)(void*, const MSG*);
} ActiveObjectTable;
typedef struct {
  UNKNOWN_SLOTS
  void* GetClassID;
  void* IsDirty;
  void* InitNew;
  HRESULT (*Load)(void*, void*);
  HRESULT (*Save)(void*, void*, int32_t);
} PersistStorageTable;
/* Several void* on one line are still one slot each, which puts Commit at slot 9 and
   DestroyElement at slot 12. */
typedef struct {
  UNKNOWN_SLOTS
  void* CreateStream;
  HRESULT (*OpenStream)(void*, const uint16_t*, void*, uint32_t, uint32_t, void**);
  void *CreateStorage, *OpenStorage, *CopyTo, *MoveElementTo;
  HRESULT (*Commit)(void*, uint32_t);
  void *Revert, *EnumElements;
  HRESULT (*DestroyElement)(void*, const uint16_t*);
} StorageTable;
/* Says which picture is wanted and on what medium. main asks for format 14 with tymed 4 (a stream)
   and 64 (an enhanced metafile), and for format 2 with tymed 1, which must be refused. */
typedef struct {
  uint16_t format;
  void* target;
  uint32_t aspect;
  int32_t index;
  uint32_t tymed;
} FORMATETC;
/* In both cases main accepts, data is a stream object that the receiver has to release once it has
   read it. */
typedef struct {
  uint32_t tymed;
  void* data;
  void* release;
} STGMEDIUM;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*GetData)(void*, const FORMATETC*, STGMEDIUM*);
  void *GetDataHere, *QueryGetData, *GetCanonicalFormatEtc, *SetData, *EnumFormatEtc;
  HRESULT (*DAdvise)(void*, const FORMATETC*, uint32_t, void*, uint32_t*);
  HRESULT (*DUnadvise)(void*, uint32_t);
  HRESULT (*EnumDAdvise)(void*, void**);
} DataObjectTable;
typedef struct {
  FORMATETC format;
  uint32_t flags;
  void* sink;
  uint32_t connection;
} STATDATA;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*Next)(void*, uint32_t, STATDATA*, uint32_t*);
  HRESULT (*Skip)(void*, uint32_t);
  HRESULT (*Reset)(void*);
  HRESULT (*Clone)(void*, void**);
} EnumStatDataTable;
/* Enough of a stream to read what the control hands out; the stream the host itself offers has
   Write too, in kStreamTable. */
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*Read)(void*, void*, uint32_t, uint32_t*);
} StreamTable;
typedef struct {
  int32_t verb;
  const uint16_t* name;
  uint32_t flags, attribs;
} OLEVERB;
typedef struct {
  UNKNOWN_SLOTS
  HRESULT (*Next)(void*, uint32_t, OLEVERB*, uint32_t*);
  HRESULT (*Skip)(void*, uint32_t);
  HRESULT (*Reset)(void*);
  HRESULT (*Clone)(void*, void**);
} EnumVerbTable;

/* The first word of an object is its table, and the object goes along as the first argument. obj
   is evaluated twice, so it must have no side effects, and T has to be the table of the interface
   the pointer was asked for. The ## drops the comma when a method takes no further arguments, as
   Release does. */
#define CALL(obj, T, m, ...) ((const T*)*(void**)(obj))->m(obj, ##__VA_ARGS__)

/* Also the exit code of main, so 0 means that every check passed. */
static int g_failures;
/* Flushes after each line, so that if the next call into the library crashes, the output still
   shows the last check that was reached. */
static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  g_failures += !ok;
}

/* ---- the container's objects: each a table pointer, then its state;
 * they live for the whole program, so their counts only count. */

static void* query_self(void* self, const GUID* iid, const GUID* const* mine, int n, void** out) {
  *out = NULL;
  /* IUnknown is always answered with self; mine lists the other ids the object admits to. The
     result is NULL when none matched, which the callers turn into E_NOINTERFACE. */
  if (same(iid, &kUnknown)) *out = self;
  for (int i = 0; i < n; ++i)
    if (same(iid, mine[i])) *out = self;
  return *out;
}
/* Serves as both AddRef and Release. The host's objects are static or live on main's stack, so no
   count may ever free them; the constant 2 never tells a caller that it let go of the last
   reference. */
static uint32_t static_ref(void* self) {
  (void)self;
  return 2;
}

/* The site: client site (slot 0), in-place site (1) and ambient dispatch (2),
 * three tables over one record. */
typedef struct Site {
  /* Slot 3 is the control site and slot 4 the ambient font. An interface pointer to the site is
     the address of a slot, whose content is the table pointer, so main has to fill all five before
     the control gets the first one. */
  const void* faces[5];
  /* Counts rather than flags, so that a notification sent twice fails a check just as a missing
     one does. */
  int show_object, can_activate, activated, ui_activated, ui_deactivated, deactivated;
  /* Only a negative value means no answer: 0 is black, a colour like any other, so a colour the
     host doesn't want to give has to be set to -1 explicitly. */
  int32_t back_colour; /* OLE_COLOR, or -1: no answer */
  int ui_dead;
  int32_t fore_colour; /* OLE_COLOR, or -1: no answer */
  int font_points;     /* the ambient font's size, 0: no font */
  int host_keys;       /* keys offered to the container's accelerators */
} Site;
static Site g_site;
/* The faces of the site sit at different addresses inside the record, so casting the pointer would
   be right for slot 0 only. There is a single site, so the face needn't be looked at. */
static Site* site_of(void* face) {
  (void)face;
  return &g_site;
}
/* Shared by all the site's tables. IUnknown gives slot 0 whichever face is asked, as COM requires
   one identity per object. */
static HRESULT site_query(void* self, const GUID* iid, void** out) {
  (void)self;
  *out = NULL;
  if (same(iid, &kUnknown) || same(iid, &kClientSite)) *out = &g_site.faces[0];
  if (same(iid, &kInPlaceSite) || same(iid, &kOleWindow)) *out = &g_site.faces[1];
  if (same(iid, &kDispatch)) *out = &g_site.faces[2];
  if (same(iid, &kControlSite)) *out = &g_site.faces[3];
  return *out ? 0 : E_NOINTERFACE;
}
static HRESULT s_ok(void* self) {
  (void)self;
  return 0;
}
/* Declared early because the client site's table needs it, while the container it hands out is
   defined further down. */
static HRESULT s_get_container(void* self, void** out);
static HRESULT s_show_object(void* self) {
  site_of(self)->show_object++;
  return 0;
}
/* Stands in the slot of RequestNewObjectLayout: the container offers no new layout, and the
   control has to go on without one. */
static HRESULT s_notimpl(void* self) {
  (void)self;
  return E_NOTIMPL;
}
/* A NULL slot has no function behind it. If the control comes to call one of them, it has to be
   filled here first. */
static const struct {
  UNKNOWN_SLOTS
  HRESULT (*SaveObject)(void*);
  void* GetMoniker;
  HRESULT (*GetContainer)(void*, void**);
  HRESULT (*ShowObject)(void*);
  void* OnShowWindow;
  HRESULT (*RequestNewObjectLayout)(void*);
} kClientSiteTable = {site_query, static_ref, static_ref, s_ok, NULL, s_get_container, s_show_object, NULL, s_notimpl};

/* 0x1234 is no real window, just a recognisable value: main checks later that the control's own
   GetWindow gives back the same one. */
static HRESULT ip_window(void* self, uintptr_t* w) {
  (void)self;
  *w = 0x1234;
  return 0;
}
/* Returning 0 (S_OK) is the yes that lets activation go on; the count shows the question was asked
   once. */
static HRESULT ip_can(void* self) {
  site_of(self)->can_activate++;
  return 0;
}
static HRESULT ip_activate(void* self) {
  site_of(self)->activated++;
  return 0;
}
static HRESULT ip_ui(void* self) {
  site_of(self)->ui_activated++;
  return 0;
}
static HRESULT ip_ui_off(void* self, int32_t undo) {
  (void)undo;
  site_of(self)->ui_deactivated++;
  return 0;
}
static HRESULT ip_off(void* self) {
  site_of(self)->deactivated++;
  return 0;
}
/* The order of the initialisers must follow the slots exactly, NULLs included: ip_ui_off stands in
   slot 10 and ip_off in slot 11. */
static const struct {
  UNKNOWN_SLOTS
  HRESULT (*GetWindow)(void*, uintptr_t*);
  void* ContextSensitiveHelp;
  HRESULT (*CanInPlaceActivate)(void*);
  HRESULT (*OnInPlaceActivate)(void*);
  HRESULT (*OnUIActivate)(void*);
  void* GetWindowContext;
  void* Scroll;
  HRESULT (*OnUIDeactivate)(void*, int32_t);
  HRESULT (*OnInPlaceDeactivate)(void*);
  void* DiscardUndoState;
  void* DeactivateAndUndo;
  void* OnPosRectChange;
} kInPlaceSiteTable = {site_query, static_ref, static_ref, ip_window, NULL, ip_can, ip_activate, ip_ui,
                       NULL,       NULL,       ip_ui_off,  ip_off,    NULL, NULL,   NULL};

/* Answers four ambient ids from the state in g_site, so main changes what the control sees by
   changing a field. The result is cleared first; a colour of -1, a font size of 0 or any other id
   falls through to DISP_E_MEMBERNOTFOUND. With back_colour 0x00FF0000, id -701 gives a VT_I4 of
   that value. */
static HRESULT amb_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                          VARIANT* out, EXCEPINFO* ei, uint32_t* err) {
  (void)iid, (void)lcid, (void)flags, (void)p, (void)ei, (void)err;
  Site* s = site_of(self);
  memset(out, 0, sizeof *out);
  if (id == -701 && s->back_colour >= 0) {
    out->vt = VT_I4;
    out->u.l = s->back_colour;
    return 0;
  }
  if (id == -704 && s->fore_colour >= 0) {
    out->vt = VT_I4;
    out->u.l = s->fore_colour;
    return 0;
  }
  if (id == -703 && s->font_points) {
    out->vt = VT_DISPATCH;
    /* The font is given as the address of its slot in g_site. No AddRef is needed, since the
       host's counts do nothing. */
    out->u.p = &g_site.faces[4];
    return 0;
  }
  if (id == -710) {
    out->vt = 11; /* VT_BOOL */
    /* A VARIANT's true is -1, all 16 bits set, and not 1. */
    out->u.i = s->ui_dead ? -1 : 0;
    return 0;
  }
  return DISP_E_MEMBERNOTFOUND;
}
static const DispatchTable kAmbientTable = {site_query, static_ref, static_ref, NULL, NULL, NULL, amb_invoke};

/* The ambient font: Name, Size (currency: points × 10000), Bold. */
static HRESULT font_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                           VARIANT* out, EXCEPINFO* ei, uint32_t* err) {
  (void)iid, (void)lcid, (void)flags, (void)p, (void)ei, (void)err;
  Site* s = site_of(self);
  memset(out, 0, sizeof *out);
  /* Only ids 2 and 3 have an answer; any other gets DISP_E_MEMBERNOTFOUND. */
  if (id == 2) {
    out->vt = 6; /* VT_CY */
    /* Widened before the multiplication because a currency value has 64 bits. 24 points become
       240000. */
    out->u.ll = (int64_t)s->font_points * 10000;
    return 0;
  }
  if (id == 3) {
    out->vt = 11;
    /* The font is always bold, as a VARIANT's true. */
    out->u.i = -1;
    return 0;
  }
  return DISP_E_MEMBERNOTFOUND;
}
static const DispatchTable kFontTable = {site_query, static_ref, static_ref, NULL, NULL, NULL, font_invoke};

/* The control site: its accelerators take no key (S_FALSE). */
static HRESULT cs_translate(void* self, void* msg, uint32_t mods) {
  (void)msg, (void)mods;
  /* Counts each key that gets this far, so main can tell a key the control took itself (count
     unchanged) from one it passed on. The S_FALSE returned has to come out of the control's own
     TranslateAccelerator. */
  site_of(self)->host_keys++;
  return S_FALSE;
}
static const struct {
  UNKNOWN_SLOTS
  void *OnControlInfoChanged, *LockInPlaceActive, *GetExtendedControl, *TransformCoords;
  HRESULT (*TranslateAccelerator)(void*, void*, uint32_t);
  void *OnFocus, *ShowPropertyFrame;
} kControlSiteTable = {site_query, static_ref, static_ref, NULL, NULL, NULL, NULL, cs_translate, NULL, NULL};

/* An events sink: counts the events it hears. */
static int g_events_heard;
/* Says yes to whatever id is asked, because this program has no constant for the control's event
   interface. */
static HRESULT ev_query(void* self, const GUID* iid, void** out) {
  (void)iid;
  *out = self;
  return 0;
}
static HRESULT ev_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                         VARIANT* out, EXCEPINFO* ei, uint32_t* err) {
  (void)self, (void)iid, (void)lcid, (void)flags, (void)p, (void)ei, (void)err;
  /* A caller that wants no result passes NULL here. */
  if (out) memset(out, 0, sizeof *out);
  /* Ids from 16777216 (0x1000000) up are counted. Lower ones, negative ones included, are answered
     with success but leave the count alone. */
  if (id >= 16777216) g_events_heard++;
  return 0;
}
static const DispatchTable kEventSinkTable = {ev_query, static_ref, static_ref, NULL, NULL, NULL, ev_invoke};
/* The whole object is this one pointer to its table; its address, &g_event_sink, is the interface
   pointer. */
static const void* g_event_sink = &kEventSinkTable;

/* The view's advise sink: counts OnViewChange for the content. */
static int g_view_changes, g_closes;
static HRESULT sink_query(void* self, const GUID* iid, void** out) {
  static const GUID* const mine[] = {&kAdviseSink};
  return query_self(self, iid, mine, 1, out) ? 0 : E_NOINTERFACE;
}
/* Raised by the data object's connection, apart from g_view_changes, because the same sink object
   is given to both. */
static int g_data_changes;
static void sink_data(void* s, void* f, void* m) {
  (void)s, (void)f, (void)m;
  g_data_changes++;
}
static void sink_view(void* s, uint32_t aspect, int32_t index) {
  (void)s;
  /* Aspect 1 with index -1 is the pair that drawn asks for too; a change told for anything else
     isn't counted. */
  if (aspect == 1 && index == -1) g_view_changes++;
}
/* This and sink_save do nothing, but the sink's methods return no status with which to decline, so
   their slots need a function. */
static void sink_rename(void* s, void* m) { (void)s, (void)m; }
static void sink_save(void* s) { (void)s; }
static void sink_close(void* s) {
  (void)s;
  g_closes++;
}
static const struct {
  UNKNOWN_SLOTS
  void (*OnDataChange)(void*, void*, void*);
  void (*OnViewChange)(void*, uint32_t, int32_t);
  void (*OnRename)(void*, void*);
  void (*OnSave)(void*);
  void (*OnClose)(void*);
} kSinkTable = {sink_query, static_ref, static_ref, sink_data, sink_view, sink_rename, sink_save, sink_close};
/* One object for three kinds of connection: main gives it to the view, to the data object and to
   the OLE object. Separate counters keep apart which of them spoke. */
static const void* g_sink = &kSinkTable;

/* A stream in memory: what is written is appended; reads go from `at`. */
typedef struct {
  /* Must stay the first member, as CALL and the control find the table at the start of the object. */
  const void* table;
  unsigned char* data;
  /* size is the count of bytes held, at the next one to read (never past size), cap the room
     allocated. The streams part and bad in main borrow their bytes with cap 0 and are only read. */
  uint32_t size, at, cap;
} MemStream;
static HRESULT ms_query(void* self, const GUID* iid, void** out) {
  static const GUID* const mine[] = {&kStream};
  return query_self(self, iid, mine, 1, out) ? 0 : E_NOINTERFACE;
}
/* Gives what is left when less than n remains: with size 100 and at 90, a read of 20 copies 10
   bytes, moves at to 100 and returns S_FALSE. S_FALSE is a success code, so the reader has to look
   at *done to notice the short read. */
static HRESULT ms_read(void* self, void* to, uint32_t n, uint32_t* done) {
  MemStream* s = self;
  uint32_t k = s->size - s->at < n ? s->size - s->at : n;
  memcpy(to, s->data + s->at, k);
  s->at += k;
  if (done) *done = k;
  return k == n ? 0 : S_FALSE;
}
/* Writing moves size but not at, so a stream just written can be read from its start without a
   seek. data may begin as NULL: a first write of 12 bytes allocates 24. main frees the buffer. */
static HRESULT ms_write(void* self, const void* from, uint32_t n, uint32_t* done) {
  MemStream* s = self;
  if (s->size + n > s->cap) {
    s->cap = (s->size + n) * 2;
    s->data = realloc(s->data, s->cap);
  }
  memcpy(s->data + s->size, from, n);
  s->size += n;
  if (done) *done = n;
  return 0;
}
static const struct {
  UNKNOWN_SLOTS
  HRESULT (*Read)(void*, void*, uint32_t, uint32_t*);
  HRESULT (*Write)(void*, const void*, uint32_t, uint32_t*);
} kStreamTable = {ms_query, static_ref, static_ref, ms_read, ms_write};

/* A property bag in memory: up to 16 named values (numbers and texts). */
typedef struct {
  const void* table;
  int n;
  /* 31 characters and the closing zero. */
  char names[16][32];
  /* A text in here belongs to the bag: bag_write stores its own copy, and main clears the values
     at the end. */
  VARIANT values[16];
} Bag;
static HRESULT bag_query(void* self, const GUID* iid, void** out) {
  static const GUID* const mine[] = {&kPropertyBag};
  return query_self(self, iid, mine, 1, out) ? 0 : E_NOINTERFACE;
}
/* Keeps the low byte of each unit and cuts after 31, always closing with a zero. bag_read and
   bag_write both go through it, so a long name is cut the same way when saved and when looked up. */
static void ascii(const uint16_t* w, char* to) {
  int i = 0;
  for (; w[i] && i < 31; ++i) to[i] = (char)w[i];
  to[i] = 0;
}
/* Compares exactly, case included; -1 means the name isn't there, which lets 0 be a valid place. */
static int bag_find(Bag* b, const char* name) {
  for (int i = 0; i < b->n; ++i)
    if (strcmp(b->names[i], name) == 0) return i;
  return -1;
}
/* Makes a BSTR: four bytes of length, the text, a closing zero, with the pointer given to the text
   and not to the start of the block. "Host" takes 4 + 8 + 2 = 14 bytes, and the prefix holds 8,
   bytes without the zero. To free it, the pointer has to go back by 4, as clear does. */
static uint16_t* bstr_copy(const uint16_t* t) {
  uint32_t n = 0;
  while (t[n]) ++n;
  char* p = malloc(4 + 2 * n + 2);
  uint32_t bytes = 2 * n;
  memcpy(p, &bytes, 4);
  memcpy(p + 4, t, 2 * n + 2);
  return (uint16_t*)(p + 4);
}
/* The container: its dispatch names one property, Title ("Host"). */
static const void* g_container;
/* Answers every interface with the dispatch, the only one the container has. */
static HRESULT cont_query(void* self, const GUID* iid, void** out) {
  (void)iid;
  *out = self;
  return 0;
}
/* Reports no type information, which goes with cont_info refusing to give any. */
static HRESULT cont_count(void* self, uint32_t* n) {
  (void)self;
  *n = 0;
  return 0;
}
static HRESULT cont_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  (void)self, (void)i, (void)lcid;
  *out = NULL;
  return E_NOTIMPL;
}
/* All ids are set to -1 first, then only the first name is looked up. Title gets id 1, the one
   cont_invoke knows; any further names keep their -1. */
static HRESULT cont_ids(void* self, const GUID* iid, uint16_t** names, uint32_t n, uint32_t lcid, int32_t* ids) {
  (void)self, (void)iid, (void)lcid;
  for (uint32_t i = 0; i < n; ++i) ids[i] = -1;
  if (n < 1 || !name_is(names[0], "Title")) return DISP_E_UNKNOWNNAME;
  ids[0] = 1;
  return 0;
}
static HRESULT cont_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                           VARIANT* out, EXCEPINFO* ei, uint32_t* err) {
  (void)self, (void)iid, (void)lcid, (void)flags, (void)p, (void)ei, (void)err;
  static const uint16_t kTitle[] = {'H', 'o', 's', 't', 0};
  /* Without a place for the result there is nothing to answer, so a NULL out is refused like an
     unknown id. */
  if (id != 1 || !out) return DISP_E_MEMBERNOTFOUND;
  memset(out, 0, sizeof *out);
  out->vt = VT_BSTR;
  /* A fresh copy for each call, because the caller owns the text it receives and frees it; kTitle
     itself is static. */
  out->u.bstr = bstr_copy(kTitle);
  return 0;
}
static const DispatchTable kContainerTable = {cont_query, static_ref, static_ref, cont_count,
                                              cont_info,  cont_ids,   cont_invoke};
/* The declaration of g_container further up is a tentative definition, which C allows; this one
   gives it its value. */
static const void* g_container = &kContainerTable;
static HRESULT s_get_container(void* self, void** out) {
  (void)self;
  *out = &g_container;
  return 0;
}

static HRESULT bag_read(void* self, const uint16_t* name, VARIANT* v, void* log) {
  (void)log;
  char n[32];
  ascii(name, n);
  int i = bag_find(self, n);
  /* A missing name is an error the control has to cope with, not an empty value. */
  if (i < 0) return E_INVALIDARG;
  *v = ((Bag*)self)->values[i];
  /* The control gets its own copy. Sharing the bag's text would have both sides free the same
     block. */
  if (v->vt == VT_BSTR) v->u.bstr = bstr_copy(v->u.bstr);
  return 0;
}
/* A name already there has its value replaced; a new one takes the next place. The bag is full at
   16, and a 17th name returns E_FAIL without changing anything. */
static HRESULT bag_write(void* self, const uint16_t* name, VARIANT* v) {
  Bag* b = self;
  char n[32];
  ascii(name, n);
  int i = bag_find(b, n);
  if (i < 0) {
    if (b->n == 16) return E_FAIL;
    i = b->n++;
    /* Fits, since ascii leaves at most 31 characters and a zero in n. */
    strcpy(b->names[i], n);
  }
  b->values[i] = *v;
  /* The struct copy above took only the pointer, which remains the caller's, so the text is copied
     for the bag. */
  if (v->vt == VT_BSTR) b->values[i].u.bstr = bstr_copy(v->u.bstr);
  return 0;
}
static const struct {
  UNKNOWN_SLOTS
  HRESULT (*Read)(void*, const uint16_t*, VARIANT*, void*);
  HRESULT (*Write)(void*, const uint16_t*, VARIANT*);
} kBagTable = {bag_query, static_ref, static_ref, bag_read, bag_write};

/* ---- members of the control through its IDispatch */

static void clear(VARIANT* v) {
  /* The block begins four bytes before the text. Values from the library are cleared here too, so
     this counts on its texts being laid out and allocated as in bstr_copy. Zeroing the value
     afterwards makes a second clear do nothing. */
  if (v->vt == VT_BSTR && v->u.bstr) free((char*)v->u.bstr - 4);
  memset(v, 0, sizeof *v);
}
/* The status of the lookup isn't looked at: for an unknown name the result is whatever id the
   object left, -1 if it wrote none, and it is the call with that id that then fails. Names are cut
   at 31 characters. */
static int32_t id_of(void* d, const char* name) {
  uint16_t wide[32];
  size_t i = 0;
  for (; name[i] && i < 31; ++i) wide[i] = (uint16_t)name[i];
  wide[i] = 0;
  uint16_t* names[1] = {wide};
  int32_t id = -1;
  CALL(d, DispatchTable, GetIDsOfNames, &kNull, names, 1, 0, &id);
  return id;
}
/* Reads a property or calls a function without arguments, both with the property-get flag. The
   caller owns the result and has to clear it if it can be a text. */
static HRESULT get(void* d, int32_t id, VARIANT* out) {
  DISPPARAMS p = {NULL, NULL, 0, 0};
  memset(out, 0, sizeof *out);
  return CALL(d, DispatchTable, Invoke, id, &kNull, 0, DISPATCH_PROPERTYGET, &p, out, NULL, NULL);
}
/* -1e9 stands for a failed call as well as for a type that is no number, so comparing with any
   expected value fails in both cases. main also uses it just to run a function, such as AddText or
   Fire, and drops the number. */
static double number_of(void* d, const char* name) {
  VARIANT v;
  if (get(d, id_of(d, name), &v)) return -1e9;
  double r = v.vt == VT_I4 ? v.u.l : v.vt == VT_I2 ? v.u.i : v.vt == VT_R8 ? v.u.d : v.vt == 11 ? v.u.i : -1e9;
  clear(&v);
  return r;
}
/* On a mismatch prints the type that came back, which tells a wrong text from a value that is no
   text at all. */
static int text_is(void* d, const char* name, const char* want) {
  VARIANT v;
  if (get(d, id_of(d, name), &v)) return 0;
  int ok = v.vt == VT_BSTR && name_is(v.u.bstr, want);
  if (!ok) printf("  (%s: type %d)\n", name, v.vt);
  clear(&v);
  return ok;
}
/* A property put passes the new value as its one argument, and that argument has to be named with
   the id -3; without the name it would look like an index. The value always goes as a VT_I4. */
static HRESULT put_number(void* d, const char* name, int32_t value) {
  VARIANT v;
  memset(&v, 0, sizeof v);
  v.vt = VT_I4;
  v.u.l = value;
  int32_t named = -3;
  DISPPARAMS p = {&v, &named, 1, 1};
  return CALL(d, DispatchTable, Invoke, id_of(d, name), &kNull, 0, DISPATCH_PROPERTYPUT, &p, NULL, NULL, NULL);
}

/* Returns a block the caller frees, or NULL when the file can't be opened. *n is what was really
   read, not the size measured by seeking. */
static void* read_file(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  void* p = malloc((size_t)size);
  *n = fread(p, 1, (size_t)size, f);
  fclose(f);
  return p;
}

/* Gives 0xRRGGBB. The top byte is masked off because cairo leaves it undefined in RGB24, and rows
   are reached by the stride in bytes. x and y must lie inside the surface. */
static uint32_t pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* d = cairo_image_surface_get_data(s);
  return ((const uint32_t*)(d + y * cairo_image_surface_get_stride(s)))[x] & 0xFFFFFF;
}

/* Draws the control at (10,10)-(90,70) over a grey surface of 100 × 80. */
static cairo_surface_t* drawn(void* view, HRESULT* r) {
  /* The caller destroys the surface. The grey painted below turns up as 0x808080 wherever the
     control has not drawn. */
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 80);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  cairo_destroy(cr);
  /* cairo may hold drawing back, so it is flushed before the control writes straight to the
     pixels; mark_dirty afterwards makes cairo drop what it had cached. */
  cairo_surface_flush(s);
  CANVAS canvas = {(uint32_t*)cairo_image_surface_get_data(s), 100, 80, cairo_image_surface_get_stride(s)};
  /* 80 × 60, the size the control is given when activated, so main can name single pixels in its
     checks. */
  RECT bounds = {10, 10, 90, 70};
  *r = CALL(view, ViewTable, Draw, 1, -1, NULL, NULL, NULL, &canvas, &bounds, NULL, NULL, 0);
  cairo_surface_mark_dirty(s);
  return s;
}

/* The rows of the control's part of the surface that hold text in the
 * container's purple over the green ground. */
static int text_rows(cairo_surface_t* s) {
  int rows = 0;
  for (int y = 10; y < 70; ++y) {
    int any = 0;
    for (int x = 10; x < 90 && !any; ++x) {
      uint32_t p = pixel(s, x, y);
      /* Wants red and blue above 0x40 and green below it. Purple 0x800080 passes; the ground
         0x00FF00 and the Rect's 0xFF0000 don't. Nor does the half-and-half edge of a letter, about
         0x408040, so only rows with solid strokes count. */
      any = (p >> 16 & 255) > 0x40 && (p & 255) > 0x40 && (p >> 8 & 255) < 0x40;
    }
    rows += any;
  }
  return rows;
}

/* The first connection point of the object gets the sink: its cookie. */
static uint32_t connect_sink(void* obj) {
  /* The calls below go by bare slot number, counted with the three of IUnknown: 3 is
     EnumConnectionPoints on the container and Next on the enumerator, 5 is Advise on the point. */
  void *container = NULL, *points = NULL, *point = NULL;
  uint32_t got = 0, cookie = 0;
  /* No connection points gives 0, the same result as when a later step fails. */
  if (CALL(obj, UnknownTable, QueryInterface, &kPointContainer, &container) < 0) return 0;
  if ((*(HRESULT(**)(void*, void**))(*(void***)container + 3))(container, &points) >= 0 &&
      (*(HRESULT(**)(void*, uint32_t, void**, uint32_t*))(*(void***)points + 3))(points, 1, &point, &got) >= 0 &&
      got == 1) {
    (*(HRESULT(**)(void*, void*, uint32_t*))(*(void***)point + 5))(point, &g_event_sink, &cookie);
    /* The connection outlives the pointer it was made through, so the point, the enumerator and
       the container can all be let go here. */
    CALL(point, UnknownTable, Release);
  }
  if (points) CALL(points, UnknownTable, Release);
  CALL(container, UnknownTable, Release);
  return cookie;
}

/* The picture against the stored one, pixel by pixel. */
static int same_picture(cairo_surface_t* s, const char* golden) {
  /* A file that can't be read gives a surface in an error state, not NULL, so the status is asked
     first. The size must also match before any pixel is read, or the loops would run past the
     stored picture. */
  cairo_surface_t* g = cairo_image_surface_create_from_png(golden);
  int ok = cairo_surface_status(g) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(g) == 100 &&
           cairo_image_surface_get_height(g) == 80;
  for (int y = 0; ok && y < 80; ++y)
    for (int x = 0; ok && x < 100; ++x) ok = pixel(s, x, y) == pixel(g, x, y);
  cairo_surface_destroy(g);
  return ok;
}

int main(int argc, char** argv) {
  /* 96 to 99 are returned before the first check has run, so a setup that can't start is told
     apart from a small count of failed checks. */
  if (argc < 5) return 99;
  /* RTLD_NOW resolves all symbols here, so a missing one shows as a failed load and not in the
     middle of a later call. */
  void* lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 97;
  *(void**)&Initialize = dlsym(lib, "Tarvok_Initialize");
  *(void**)&LoadWorkspace = dlsym(lib, "Tarvok_LoadWorkspace");
  *(void**)&DllCanUnloadNow = dlsym(lib, "Tarvok_DllCanUnloadNow");
  *(void**)&DllGetClassObject = dlsym(lib, "Tarvok_DllGetClassObject");
  *(void**)&RunLX = dlsym(lib, "Tarvok_RunLX");
  *(void**)&StgCreateDocfile = dlsym(lib, "Tarvok_StgCreateDocfile");
  *(void**)&StgOpenStorage = dlsym(lib, "Tarvok_StgOpenStorage");
  if (!Initialize || !LoadWorkspace || !DllCanUnloadNow || !DllGetClassObject || !RunLX || !StgCreateDocfile ||
      !StgOpenStorage)
    return 96;
  size_t image_n = 0;
  void* image = read_file(argv[1], &image_n);
  if (!image) return 98;
  static const uint16_t line[] = {0};
  /* Both report success with 1, unlike the COM calls, where 0 is success. The workspace must be
     loaded before its class object can be asked for. */
  check(Initialize(NULL, line, 0, heard_exit) == 1 && LoadWorkspace(image, image_n) == 1, "workspace loaded");

  void* factory = NULL;
  check(DllGetClassObject(&kControl, &kFactory, &factory) == 0 && factory, "the control's class object");
  /* Without the factory every later step would call through NULL, so the run ends here. The
     failure is already counted; the extra 1 keeps the code from being 0. */
  if (!factory) return 1 + g_failures;
  void* ole = NULL;
  check(CALL(factory, FactoryTable, CreateInstance, NULL, &kOleObject, &ole) == 0 && ole, "a control made");
  if (!ole) return 1 + g_failures;

  /* Each client its own control: a copy of the class with its own state,
   * closed when that client lets go (ServerTest counts the objects). */
  void *other = NULL, *disp1 = NULL, *disp2 = NULL;
  check(CALL(factory, FactoryTable, CreateInstance, NULL, &kDispatch, &other) == 0 && other, "a second client's control");
  CALL(ole, UnknownTable, QueryInterface, &kDispatch, &disp1);
  if (other && disp1) {
    CALL(other, UnknownTable, QueryInterface, &kDispatch, &disp2);
    check(disp2 && disp2 != disp1, "one control per client");
    /* Set on the second control and read on both, so a state shared between them would show as 3
       in the first. */
    put_number(disp2, "Count", 3);
    check(number_of(disp2, "Count") == 3 && number_of(disp1, "Count") == 0, "a value set in one is not the other's");
    CALL(disp2, UnknownTable, Release);
    CALL(other, UnknownTable, Release);
    /* The first control's Count is still its starting 0, and answering at all shows it survived
       the other's release. */
    check(number_of(disp1, "Count") == 0, "the first one's state untouched when the second goes");
  }
  if (disp1) CALL(disp1, UnknownTable, Release);
  /* The control doesn't need its factory any more. Like every reference taken here it has to go
     back, or the library would not report itself free at the end. */
  CALL(factory, FactoryTable, Release);

  /* One identity behind every interface. */
  void *unk = NULL, *disp = NULL, *ctl = NULL, *wl = NULL, *view = NULL, *ps = NULL, *pb = NULL, *back = NULL;
  /* Each of these pointers holds a reference of its own. They are kept for the whole run and
     released together in the loop at the end. */
  CALL(ole, UnknownTable, QueryInterface, &kUnknown, &unk);
  CALL(ole, UnknownTable, QueryInterface, &kDispatch, &disp);
  CALL(ole, UnknownTable, QueryInterface, &kOleControl, &ctl);
  CALL(ole, UnknownTable, QueryInterface, &kWindowless, &wl);
  CALL(ole, UnknownTable, QueryInterface, &kViewObject2, &view);
  CALL(ole, UnknownTable, QueryInterface, &kPersistStreamInit, &ps);
  CALL(ole, UnknownTable, QueryInterface, &kPersistBag, &pb);
  check(unk && disp && ctl && wl && view && ps && pb, "the control answers for its interfaces");
  if (!(unk && disp && ctl && wl && view && ps && pb)) return 1 + g_failures;
  void* unk2 = NULL;
  /* COM tells objects apart by their IUnknown pointer, which must be the same from every
     interface. Getting ole back from the dispatch checks the way in the other direction. */
  CALL(disp, UnknownTable, QueryInterface, &kOleObject, &back);
  CALL(view, UnknownTable, QueryInterface, &kUnknown, &unk2);
  check(back == ole && unk2 == unk, "its dispatch and view lead back to the same object");
  CALL(back, UnknownTable, Release);
  CALL(unk2, UnknownTable, Release);

  uint32_t misc = 0;
  check(CALL(ole, OleObjectTable, GetMiscStatus, 4, &misc) == 0 && misc == 131473, "misc status 131473 for any aspect");
  GUID id;
  check(CALL(ole, OleObjectTable, GetUserClassID, &id) == 0 && same(&id, &kControl), "its class id");

  /* Sited; sizes in HIMETRIC. */
  g_site.faces[0] = &kClientSiteTable;
  g_site.faces[1] = &kInPlaceSiteTable;
  g_site.faces[2] = &kAmbientTable;
  g_site.faces[3] = &kControlSiteTable;
  g_site.faces[4] = &kFontTable;
  /* The static record starts at 0, which would be an answer of black; -1 makes the site give no
     text colour yet. */
  g_site.fore_colour = -1;
  /* An OLE_COLOR is 0x00BBGGRR, so this blue appears as 0x0000FF when pixel reads it back. */
  g_site.back_colour = 0x00FF0000; /* blue, as OLE_COLOR */
  check(CALL(ole, OleObjectTable, SetClientSite, &g_site.faces[0]) == 0, "sited");
  void* got = NULL;
  check(CALL(ole, OleObjectTable, GetClientSite, &got) == 0 && got == &g_site.faces[0], "the site given back");
  /* Connected before the first SetExtent, whose single notification is what the next check counts. */
  CALL(view, ViewTable, SetAdvise, 1, 0, &g_sink);
  SIZEL inch = {2540, 1270}, back_size = {0, 0};
  check(CALL(ole, OleObjectTable, SetExtent, 1, &inch) == 0 && g_view_changes == 1, "the view hears the new extent");
  check(CALL(ole, OleObjectTable, GetExtent, 1, &back_size) == 0 && back_size.cx == 2540 && back_size.cy == 1270,
        "the extent kept");
  /* Dims packs the size as height × 1000 + width. At 96 pixels to the inch, 2540 gives 96 and 1270
     gives 48, hence 48 × 1000 + 96 = 48096. */
  check(number_of(disp, "Dims") == 48096, "2540 HIMETRIC is 96 pixels (1270 is 48)");
  SIZEL odd = {1000, 1000};
  /* 3 is two aspect bits at once (1 and 2). Had the 1000 been taken, Dims would have changed. */
  check(CALL(ole, OleObjectTable, SetExtent, 3, &odd) == 0 && number_of(disp, "Dims") == 48096,
        "an extent of no single aspect is not kept");

  /* Activated: Create raised once, in place and UI-active. */
  RECT place = {10, 10, 90, 70};
  /* Done before any activation, so that the counts still at 0 show that this verb neither places
     the control nor raises Create. */
  check(CALL(ole, OleObjectTable, DoVerb, -7, NULL, &g_site.faces[0], 0, 0, &place) == 0 && g_site.activated == 0 &&
            number_of(disp, "Created") == 0,
        "the properties verb changes nothing");
  check(CALL(ole, OleObjectTable, DoVerb, 0, NULL, &g_site.faces[0], 0, 0, &place) == 0, "primary verb");
  check(number_of(disp, "Created") == 1, "Create raised");
  /* Each step of the activation is counted on its own, and must have come exactly once. */
  check(g_site.show_object == 1 && g_site.can_activate == 1 && g_site.activated == 1 && g_site.ui_activated == 1,
        "shown, in-place and UI-active");
  /* The rectangle given with the verb replaces the extent set before: 60 × 1000 + 80 = 60080. */
  check(number_of(disp, "Dims") == 60080, "placed: 80 × 60 pixels");
  uintptr_t window = 0;
  check(CALL(wl, WindowlessTable, GetWindow, &window) == 0 && window == 0x1234, "the container's window");
  /* A verb on a control already active must not raise Create or activate again, so the counts stay
     at 1. */
  CALL(ole, OleObjectTable, DoVerb, 0, NULL, &g_site.faces[0], 0, 0, &place);
  check(number_of(disp, "Created") == 1 && g_site.activated == 1, "a second verb makes nothing again");

  /* Drawn into the container's surface: the host's ambient ground, the
   * control's Rect. */
  HRESULT r;
  cairo_surface_t* s = drawn(view, &r);
  /* Written before the checks, so the drawn picture is there to look at when one of them fails. */
  cairo_surface_write_to_png(s, argv[4]);
  /* (5, 5) and (90, 70) lie outside the bounds and keep the grey; (12, 12) and (89, 69) are ground
     in opposite corners; (30, 30) is inside the red Rect. */
  check(r == 0 && pixel(s, 5, 5) == 0x808080 && pixel(s, 12, 12) == 0x0000FF && pixel(s, 30, 30) == 0xFF0000 &&
            pixel(s, 89, 69) == 0x0000FF && pixel(s, 90, 70) == 0x808080,
        "drawn in its place: ground, its Rect, the container's pixels around");
  check(same_picture(s, argv[3]), "the picture as stored");
  cairo_surface_destroy(s);
  VARIANT v;
  check(get(disp, -501, &v) == 0 && v.vt == VT_I4 && v.u.l == 0x00FF0000, "stock BackColor: the ambient one");
  check(get(disp, -502, &v) == DISP_E_MEMBERNOTFOUND, "a stock property it has not");

  /* The container changes its colour: read again once told. */
  g_site.back_colour = 0x0000FF00;
  s = drawn(view, &r);
  check(pixel(s, 12, 12) == 0x0000FF, "a changed ambient is not read until the container says so");
  cairo_surface_destroy(s);
  /* Tells which ambient changed. The control then asks the site again, and keeps the id in Ambient
     for the check below. */
  CALL(ctl, OleControlTable, OnAmbientPropertyChange, -701);
  s = drawn(view, &r);
  check(pixel(s, 12, 12) == 0x00FF00 && number_of(disp, "Ambient") == -701, "AmbientChanged raised, green now");
  cairo_surface_destroy(s);

  /* Mouse and keys. */
  intptr_t res = 0;
  /* The position is packed with y in the upper 16 bits and x in the lower, so this is x 30, y 20.
     Where gives it back as y × 100 + x: 20 × 100 + 30 = 2030. */
  check(CALL(wl, WindowlessTable, OnWindowMessage, 0x201, 0, (20 << 16) | 30, &res) == 0 &&
            number_of(disp, "Clicks") == 1 && number_of(disp, "Where") == 2030,
        "a press raises MouseDown where it was");
  check(CALL(wl, WindowlessTable, OnWindowMessage, 0x102, 'q', 0, &res) == 0 && text_is(disp, "Typed", "q"),
        "a character raises KeyPress");
  g_site.ui_dead = 1;
  CALL(ctl, OleControlTable, OnAmbientPropertyChange, -710);
  /* The same kind of press as before, so only the ambient makes the difference: Clicks has to stay
     at 1. */
  CALL(wl, WindowlessTable, OnWindowMessage, 0x201, 0, (1 << 16) | 1, &res);
  check(number_of(disp, "Clicks") == 1, "no input while the container's interface is dead");
  g_site.ui_dead = 0;
  /* -1 names no single property but says that anything may have changed, so the control reads the
     ambients again and takes input once more for the steps below. */
  CALL(ctl, OleControlTable, OnAmbientPropertyChange, -1);

  /* The container's text colour and font: a Text that sets neither takes
   * them (the font once the container says it changed). */
  g_site.fore_colour = 0x00800080; /* purple */
  CALL(ctl, OleControlTable, OnAmbientPropertyChange, -704);
  check(get(disp, -513, &v) == 0 && v.vt == VT_I4 && v.u.l == 0x00800080, "stock ForeColor: the container's");
  /* Called for its effect, the Text it adds; the number is dropped. */
  number_of(disp, "AddText");
  s = drawn(view, &r);
  int small = text_rows(s);
  cairo_surface_destroy(s);
  /* Set without telling the control, so the next drawing must have as many text rows as the one
     before. */
  g_site.font_points = 24;
  s = drawn(view, &r);
  int same_size = text_rows(s);
  cairo_surface_destroy(s);
  CALL(ctl, OleControlTable, OnAmbientPropertyChange, -703);
  s = drawn(view, &r);
  int big = text_rows(s);
  cairo_surface_destroy(s);
  printf("  (text rows: %d, %d, %d)\n", small, same_size, big);
  /* 24 points are 32 pixels at 96 to the inch, and even the solid part of the letters has to fill
     18 rows; the default font stays under 14. The gap between the limits leaves room for different
     fonts. */
  check(small >= 5 && small < 14 && same_size == small && big >= 18,
        "a Text is drawn in the container's colour, then in its 24-point font");

  /* Keys the container offers first: an accelerator of the control's
   * objects raises its Select; any other is the container's. */
  void* act = NULL;
  CALL(ole, UnknownTable, QueryInterface, &kActiveObject, &act);
  /* Message 0x100 is a key going down, and the last field, 2, says that Ctrl is held. */
  MSG key = {0, 0x100, 'G', 0, 0, 0, 0, 2};
  /* host_keys still at 0 shows the control took the key itself without asking the container. */
  check(act && CALL(act, ActiveObjectTable, TranslateAccelerator, &key) == 0 && number_of(disp, "Gone") == 1 &&
            g_site.host_keys == 0,
        "Ctrl+G selects the control's button");
  key.wparam = 'H';
  /* Ctrl+H belongs to no object of the control, so it goes on to cs_translate, and the S_FALSE
     from there is the answer. */
  check(act && CALL(act, ActiveObjectTable, TranslateAccelerator, &key) == S_FALSE && number_of(disp, "Gone") == 1 &&
            g_site.host_keys == 1,
        "another key is handed to the container's accelerators, its answer given back");
  key.wparam = 'G';
  key.shift = 1;
  check(act && CALL(act, ActiveObjectTable, TranslateAccelerator, &key) == S_FALSE && number_of(disp, "Gone") == 1,
        "the same key with Shift selects nothing");
  if (act) CALL(act, UnknownTable, Release);

  /* The verbs for the container's menus. */
  void* verbs = NULL;
  OLEVERB vb[8];
  uint32_t nverbs = 0;
  /* Eight are asked for and four exist, so Next fills vb[0] to vb[3] and returns S_FALSE for
     having given fewer. */
  check(CALL(ole, OleObjectTable, EnumVerbs, &verbs) == 0 && verbs &&
            CALL(verbs, EnumVerbTable, Next, 8, vb, &nverbs) == S_FALSE && nverbs == 4 && vb[0].verb == 0 &&
            vb[0].attribs == 2 && name_is(vb[3].name, "Hide") && vb[3].verb == -3,
        "four verbs, the primary one first");
  if (verbs) {
    void* copy = NULL;
    /* Back to the start and one on, so the copy made next stands at the second verb, -5. Reading
       from the copy doesn't move the original, which has three verbs left: skipping 4 must report
       S_FALSE. */
    CALL(verbs, EnumVerbTable, Reset);
    CALL(verbs, EnumVerbTable, Skip, 1);
    CALL(verbs, EnumVerbTable, Clone, &copy);
    check(copy && CALL(copy, EnumVerbTable, Next, 1, vb, &nverbs) == 0 && vb[0].verb == -5 &&
              CALL(verbs, EnumVerbTable, Skip, 4) == S_FALSE,
          "a copy goes on from the same verb; skipping past the end says so");
    if (copy) CALL(copy, UnknownTable, Release);
    CALL(verbs, UnknownTable, Release);
  }

  /* The Container property: the container's own dispatch, by name. */
  check(text_is(disp, "HostTitle", "Host"), "Container.Title read through the container's dispatch");
  check(text_is(disp, "ChainTitle", "Host"), "⎕THIS.Container.Title read in one dotted name");

  /* Frozen, the control's events reach no sink. */
  check(connect_sink(disp) == 1 && number_of(disp, "Fire") == 1 && g_events_heard == 1, "an event reaches the sink");
  CALL(ctl, OleControlTable, FreezeEvents, 1);
  number_of(disp, "Fire");
  check(g_events_heard == 1, "none while the container has events frozen");
  CALL(ctl, OleControlTable, FreezeEvents, 0);
  number_of(disp, "Fire");
  /* 2 and not 3: the event raised while frozen is dropped, not kept and sent on thawing. */
  check(g_events_heard == 2, "thawed, they come again");

  /* Stream: saved, changed, loaded back through the same interfaces. */
  check(put_number(disp, "Count", 5) == 0 && number_of(disp, "Count") == 5, "Count←5 through the dispatch");
  MemStream ms = {&kStreamTable, NULL, 0, 0, 0};
  uint64_t max = 0;
  check(CALL(ps, PersistStreamTable, GetSizeMax, &max) == 0 && max > 12, "a size to save");
  /* Starts from an empty stream, so size is exactly what Save wrote and can be compared with
     GetSizeMax. */
  check(CALL(ps, PersistStreamTable, Save, &ms, 1) == 0 && ms.size == max, "saved: as many bytes as said");
  /* Moved away from the saved 5, so that the checks below can tell a load that took effect from
     one that did not. */
  put_number(disp, "Count", 9);
  /* The same bytes with the last three left out. Count must still be 9, so the control may not
     change its state until it knows the stream is whole. */
  MemStream part = {&kStreamTable, ms.data, ms.size - 3, 0, 0};
  check(CALL(ps, PersistStreamTable, Load, &part) == E_FAIL && number_of(disp, "Count") == 9,
        "a short stream changes nothing");
  unsigned char junk[64];
  /* The first 12 bytes are real and the rest filled with 0xEE, so the stream begins as a saved one
     does and goes wrong only after that. */
  memcpy(junk, ms.data, 12);
  memset(junk + 12, 0xEE, sizeof junk - 12);
  MemStream bad = {&kStreamTable, junk, sizeof junk, 0, 0};
  check(CALL(ps, PersistStreamTable, Load, &bad) == E_FAIL && number_of(disp, "Count") == 9,
        "a damaged stream changes nothing");
  /* ms has only been written to, so its reading position is still 0 and the load gets the whole
     stream. */
  r = CALL(ps, PersistStreamTable, Load, &ms);
  if (r) printf("  (Load: %x)\n", (unsigned)r);
  check(r == 0 && number_of(disp, "Count") == 5 && text_is(disp, "Typed", "q"),
        "loaded: the state comes back to the same dispatch");
  check(number_of(disp, "Dims") == 60080, "its functions still answer");
  /* part borrowed this buffer, so it is freed once, after the last load from it. */
  free(ms.data);

  /* The picture for the container: an SVG document of the control on a
   * stream; data sinks hear of a new extent. */
  void* data = NULL;
  /* Asked for only here, and released before the compound file steps; it isn't among the faces
     released at the end. */
  CALL(ole, UnknownTable, QueryInterface, &kDataObject, &data);
  FORMATETC fe = {14, NULL, 1, -1, 4};
  STGMEDIUM med = {0, NULL, NULL};
  check(data && CALL(data, DataObjectTable, GetData, &fe, &med) == 0 && med.tymed == 4 && med.data,
        "the picture given on a stream");
  if (med.data) {
    char svg[65536];
    uint32_t got_n = 0;
    /* One byte is kept back so that the zero below always fits and strstr has an end to stop at. */
    CALL(med.data, StreamTable, Read, svg, sizeof svg - 1, &got_n);
    svg[got_n] = 0;
    CALL(med.data, UnknownTable, Release);
    /* The size must be that of the placed control, 80 × 60, and the green is the ambient ground in
       force since the colour was changed. */
    check(strstr(svg, "<svg") && strstr(svg, "width=\"80\"") && strstr(svg, "height=\"60\"") &&
              strstr(svg, "rgb(100%,0%,0%)") && strstr(svg, "rgb(0%,100%,0%)"),
          "an SVG document of 80 × 60 pixels: the red Rect on the container's green");
  }
  /* As an enhanced metafile: its header (" EMF", the 80 × 60 pixel bounds,
   * its own byte count), the container's green and the Rect's red as
   * pen or brush colours (0x00BBGGRR), the end record last. */
  FORMATETC emf = {14, NULL, 1, -1, 64};
  STGMEDIUM em = {0, NULL, NULL};
  check(data && CALL(data, DataObjectTable, GetData, &emf, &em) == 0 && em.tymed == 64 && em.data,
        "the picture given as an enhanced metafile");
  if (em.data) {
    static uint8_t m[65536];
    uint32_t n = 0;
    CALL(em.data, StreamTable, Read, m, sizeof m, &n);
    CALL(em.data, UnknownTable, Release);
    uint32_t w[16];
    /* The first 64 bytes of the header as 32-bit words, so byte offset 40 is w[10], 48 is w[12]
       and 52 is w[13]. */
    memcpy(w, m, sizeof w);
    int green = 0, red = 0, records = 0;
    uint32_t at = 0, last = 0;
    /* Every record starts with its type and its length, eight bytes together, and the length leads
       to the next one. */
    while (at + 8 <= n) {
      uint32_t type, size, colour;
      memcpy(&type, m + at, 4);
      memcpy(&size, m + at + 4, 4);
      /* A length under 8 would keep the loop from moving on, and one past n would leave the data.
         Stopping here leaves at short of n, which fails the check below. */
      if (size < 8 || size % 4 || at + size > n) break;
      /* The colour stands at byte 24 of a pen record (38) and at byte 16 of a brush record (39). */
      if (type == 38 || type == 39) {
        memcpy(&colour, m + at + (type == 38 ? 24 : 16), 4);
        green += colour == 0x00FF00;
        red += colour == 0x0000FF;
      }
      ++records, last = type, at += size;
    }
    /* The bounds include their last pixel, so 80 × 60 reads as 0 to 79 and 0 to 59. The header's
       own byte and record counts must agree with what the walk found, and the walk must end
       exactly at n on a record of type 14. */
    check(n > 88 && w[0] == 1 && w[10] == 0x464D4520 && w[2] == 0 && w[4] == 79 && w[5] == 59 && w[12] == n &&
              w[13] == (uint32_t)records && at == n && last == 14 && green && red,
          "an enhanced metafile of 80 × 60 pixels: the red Rect on the container's green");
  }
  FORMATETC bitmap = {2, NULL, 1, -1, 1};
  check(data && CALL(data, DataObjectTable, GetData, &bitmap, &med) == (HRESULT)0x80040069u,
        "a bitmap is not given (DV_E_TYMED)");
  /* The connections a data object has, listed: the number, the flags and
   * the sink each was made with (the sink's reference the caller's). */
  STATDATA sd[2];
  /* Starts at 9, so the 0 expected afterwards must have been written by Next. */
  uint32_t listed = 9;
  void* advises = NULL;
  check(data && CALL(data, DataObjectTable, EnumDAdvise, &advises) == 0 && advises &&
            CALL(advises, EnumStatDataTable, Next, 1, sd, &listed) == 1 && listed == 0,
        "EnumDAdvise before any DAdvise lists nothing");
  if (advises) CALL(advises, UnknownTable, Release);
  uint32_t conn = 0;
  SIZEL same_extent = {0, 0};
  /* The extent is read so that it can be set again unchanged: the sink is to be told without the
     control changing size. */
  CALL(ole, OleObjectTable, GetExtent, 1, &same_extent);
  check(data && CALL(data, DataObjectTable, DAdvise, &fe, 0, &g_sink, &conn) == 0 && conn == 1 &&
            CALL(ole, OleObjectTable, SetExtent, 1, &same_extent) == 0 && g_data_changes == 1,
        "a data sink hears the extent set");
  advises = NULL;
  listed = 0;
  /* Two are asked for and one comes, hence 1 (S_FALSE). After Reset, skipping one passes the only
     entry and still succeeds; the Next after it has nothing left. It is given sd + 1, so the entry
     already checked isn't overwritten. */
  check(data && CALL(data, DataObjectTable, EnumDAdvise, &advises) == 0 && advises &&
            CALL(advises, EnumStatDataTable, Next, 2, sd, &listed) == 1 && listed == 1 && sd[0].connection == conn &&
            sd[0].sink == &g_sink && sd[0].flags == 0 && sd[0].format.format == fe.format &&
            CALL(advises, EnumStatDataTable, Reset) == 0 && CALL(advises, EnumStatDataTable, Skip, 1) == 0 &&
            CALL(advises, EnumStatDataTable, Next, 1, sd + 1, &listed) == 1 && listed == 0,
        "EnumDAdvise lists the connection: its number, flags, format and sink");
  if (advises) CALL(advises, UnknownTable, Release);
  /* The second DUnadvise has no connection left to end. The extent set after that must leave the
     count at 1. */
  check(data && CALL(data, DataObjectTable, DUnadvise, conn) == 0 &&
            CALL(data, DataObjectTable, DUnadvise, conn) == (HRESULT)0x80040004u &&
            CALL(ole, OleObjectTable, SetExtent, 1, &same_extent) == 0 && g_data_changes == 1,
        "and nothing once it left; a second DUnadvise OLE_E_NOCONNECTION");
  if (data) CALL(data, UnknownTable, Release);

  /* Compound file: the state in a stream of the container's storage named
   * after the class, the file written at Commit and read back. */
  void *pst = NULL, *stg = NULL, *st = NULL;
  CALL(ole, UnknownTable, QueryInterface, &kPersistStorage, &pst);
  char stg_path[4096];
  /* Beside OUT.png, so the file falls in a folder the run writes to anyway; it is removed at the
     end. */
  snprintf(stg_path, sizeof stg_path, "%s.stg", argv[4]);
  put_number(disp, "Count", 6);
  /* Save only puts the state into the storage; it is Commit that writes the file, so it has to
     come before the file is read below. */
  check(pst && StgCreateDocfile(stg_path, &stg) == 0 && CALL(pst, PersistStorageTable, Save, stg, 0) == 0 &&
            CALL(stg, StorageTable, Commit, 0) == 0,
        "saved into a compound file");
  if (stg) CALL(stg, UnknownTable, Release);
  size_t file_n = 0;
  unsigned char* file = read_file(stg_path, &file_n);
  /* 1536 bytes are three sectors of 512, the least that a header, an allocation table and a
     directory take. The eight bytes are the signature of the format. */
  check(file && file_n >= 1536 && memcmp(file, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0,
        "the file is a compound file");
  /* Changed after saving, so a 6 below can only have come from the file. */
  put_number(disp, "Count", 8);
  stg = NULL;
  check(StgOpenStorage(stg_path, &stg) == 0 && CALL(pst, PersistStorageTable, Load, stg) == 0 &&
            number_of(disp, "Count") == 6 && text_is(disp, "Typed", "q"),
        "loaded from the file: the state comes back");
  static const uint16_t kStateName[] = {'X', 'S', 't', 'r', 'e', 'a', 'm', 'S', 't', 'o', 'r', 'a', 'g', 'e', 0};
  check(stg && CALL(stg, StorageTable, OpenStream, kStateName, NULL, 0x10, 0, &st) == 0 && st,
        "its stream is named after the class");
  /* The stream is let go before its element is destroyed below. */
  if (st) CALL(st, UnknownTable, Release);
  /* The load has just put Count back to 6; 8 makes it visible that the failing load leaves it
     alone. */
  put_number(disp, "Count", 8);
  check(stg && CALL(stg, StorageTable, DestroyElement, kStateName) == 0 &&
            CALL(pst, PersistStorageTable, Load, stg) == E_FAIL && number_of(disp, "Count") == 8,
        "a storage without the control's stream changes nothing");
  if (stg) CALL(stg, UnknownTable, Release);
  /* Files that are no compound file, or one cut short, are refused. */
  FILE* out = fopen(stg_path, "wb");
  if (out && file) {
    /* The first half only: the signature is still right, but sectors it refers to are gone. */
    fwrite(file, 1, file_n / 2, out);
    fclose(out);
  }
  /* Any value but NULL would do: the check below then shows that the failing call itself cleared
     it. */
  stg = &stg;
  check(StgOpenStorage(stg_path, &stg) == (HRESULT)0x800300FBu && stg == NULL, "a compound file cut short is refused");
  out = fopen(stg_path, "wb");
  if (out && file) {
    /* Overwrites the copy in memory, so the real contents are gone from here on; the length stays
       the same and only the content is wrong. */
    memset(file, 'x', file_n);
    fwrite(file, 1, file_n, out);
    fclose(out);
  }
  check(StgOpenStorage(stg_path, &stg) == (HRESULT)0x800300FBu && stg == NULL, "nor one that is no compound file");
  check(StgOpenStorage("/nonexistent/none.stg", &stg) == (HRESULT)0x80030002u, "nor one that is not there");
  free(file);
  remove(stg_path);
  if (pst) CALL(pst, UnknownTable, Release);


  /* Property bag: every exported variable named; a value set comes in. */
  Bag bag;
  /* Zeroed first, so the bag is empty and clearing any of its values does nothing until one has
     been written. */
  memset(&bag, 0, sizeof bag);
  bag.table = &kBagTable;
  /* Dims must be missing: it is a function, and only variables are saved. */
  check(CALL(pb, PersistBagTable, Save, &bag, 1, 1) == 0 && bag_find(&bag, "Count") >= 0 &&
            bag_find(&bag, "Clicks") >= 0 && bag_find(&bag, "Typed") >= 0 && bag_find(&bag, "Dims") < 0,
        "a bag holds the exported variables");
  int k = bag_find(&bag, "Count");
  check(k >= 0 && bag.values[k].vt != 0, "with their values");
  if (k >= 0) {
    /* The saved value is let go before it is replaced. The new one is always a VT_I4, whatever
       type the control had written. */
    clear(&bag.values[k]);
    bag.values[k].vt = VT_I4;
    bag.values[k].u.l = 11;
  }
  check(CALL(pb, PersistBagTable, Load, &bag, NULL) == 0 && number_of(disp, "Count") == 11 &&
            text_is(disp, "Typed", "q"),
        "loaded from the bag");
  for (int i = 0; i < bag.n; ++i) clear(&bag.values[i]);

  /* Closed: the advise sink hears it; released, nothing holds the library. */
  uint32_t cookie = 0, cookie2 = 0;
  /* The same sink twice, each time with a cookie of its own. */
  CALL(ole, OleObjectTable, Advise, &g_sink, &cookie);
  CALL(ole, OleObjectTable, Advise, &g_sink, &cookie2);
  check(cookie2 == cookie + 1, "advise cookies one after another");
  /* g_closes is 1 although the sink was connected twice just before, so it has to be told of the
     closing once only. In-place and UI activity must each have ended once too. */
  check(CALL(ole, OleObjectTable, Close, 0) == 0 && g_closes == 1 && g_site.deactivated == 1 &&
            g_site.ui_deactivated == 1,
        "closed: deactivated, the sink told");
  /* Not NULL beforehand, so the check shows that GetClientSite wrote the NULL. */
  void* none = &none;
  CALL(ole, OleObjectTable, GetClientSite, &none);
  check(none == NULL, "the site let go");
  /* All that main still holds of the control. A pointer added to this run has to be released here
     or earlier, or the library will not say it may go; after the loop none of them may be used. */
  void* faces[] = {disp, ctl, wl, view, ps, pb, unk, ole};
  for (size_t i = 0; i < sizeof faces / sizeof *faces; ++i) CALL(faces[i], UnknownTable, Release);
  check(DllCanUnloadNow() == 1, "released: the library may go");
  /* The host ends the interpreter (its latent expression is ⎕OFF): every
   * object the workspace made is let go. */
  check(RunLX() == 0 && g_exit_code == 0, "the interpreter ended");
  free(image);
  return g_failures;
}
