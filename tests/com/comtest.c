/* A component for the client tests, written against the binary interface
 * alone: class Calc with Add, Value, Twice (by reference), Fail, Child (a new
 * object) and Sum (optional parameters, taken by name too); a Calc is a
 * collection of the numbers 1 to its Value (DISPID_NEWENUM, IEnumVARIANT);
 * its events (Changed n, DISPID 1) reach the sinks advised on its connection
 * point: Fire n raises Changed n inside the call and answers Value after it,
 * FireLater n raises it from a thread of its own once the call is over.
 * Ask n raises Asked n with n by reference and answers what the sinks left
 * in it (or the first failure a sink answers).
 * Call obj name args… is a client of another object: it calls obj's member
 * of that name through its IDispatch with the arguments that follow and
 * hands back what that call answers (its exception included).
 * Listen obj [refuse] is a client of another object's events: it finds the
 * object's connection point through its container's list, advises a sink
 * of its own there (one that refuses the point's interface when asked) and
 * answers the cookie; Unlisten obj cookie unadvises it; Heard answers what
 * the sinks heard since it last asked ("sink:DISPID(first argument) " each,
 * sinks numbered from 1 as made; 0 for no argument), each sink answering
 * 100 × its number + the first argument.
 * CallLater obj name n calls obj's member of that name with n from a thread
 * of its own once the call is over; what it was answered (a number, or the
 * failure) is comtest_later_result's, as FireLater's is. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "com_c.h"


static const GUID kEnumVariant = {0x00020404, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
/* {6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A12}: the events */
static const GUID kCalcEvents = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x12}};
/* {6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11} */
static const GUID kCalc = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x11}};


static int g_live, g_locks;
/* The thread that freed the last Calc. */
static pthread_t g_freed_by;
static int g_freed;

struct Calc;
/* An interface of a Calc other than its IDispatch: its table and its Calc. */
typedef struct Part {
  const void* vtbl;
  struct Calc* owner;
} Part;

#define SINKS 4
typedef struct Calc {
  const void* vtbl;
  uint32_t refs;
  int32_t value;
  Part container, point, file;
  void* sinks[SINKS]; /* IDispatch of each advised sink, by cookie - 1 */
} Calc;
static const GUID kPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

static HRESULT calc_qi(void* self, const GUID* iid, void** out) {
  Calc* c = (Calc*)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (same(iid, &kUnknown) || same(iid, &kDispatch)) *out = c;
  else if (same(iid, &kPointContainer)) *out = &c->container;
  else if (same(iid, &kPersistFile)) *out = &c->file;
  else return E_NOINTERFACE;
  c->refs++;
  return 0;
}
static uint32_t calc_add_ref(void* self) { return ++((Calc*)self)->refs; }
static uint32_t calc_release(void* self) {
  Calc* c = (Calc*)self;
  uint32_t n = --c->refs;
  if (!n) {
    for (int k = 0; k < SINKS; ++k)
      if (c->sinks[k]) (*(uint32_t(**)(void*))(*(void***)c->sinks[k] + 2))(c->sinks[k]);
    free(c);
    g_live--;
    g_freed_by = pthread_self();
    g_freed = 1;
  }
  return n;
}

/* IPersistFile of a Calc: Load reads its Value, a decimal number, from the
 * file (loads counted). */
static int g_file_loads;
static Calc* owner_of(void* part);
static HRESULT file_class(void* self, GUID* out) {
  (void)self;
  *out = kCalc;
  return 0;
}
static HRESULT file_dirty(void* self) {
  (void)self;
  return S_FALSE;
}
static HRESULT file_load(void* self, const uint16_t* name, uint32_t mode) {
  (void)mode;
  char path[4096];
  size_t i = 0;
  for (; name && name[i] && i < sizeof path - 1; ++i) path[i] = name[i] < 128 ? (char)name[i] : '?';
  path[i] = 0;
  FILE* f = fopen(path, "r");
  if (!f) return (HRESULT)0x80030002u; /* STG_E_FILENOTFOUND */
  int v = 0;
  int got = fscanf(f, "%d", &v);
  fclose(f);
  if (got != 1) return (HRESULT)0x800300FBu; /* STG_E_INVALIDHEADER */
  owner_of(self)->value = v;
  g_file_loads++;
  return 0;
}
static HRESULT file_none(void* self) {
  (void)self;
  return E_NOTIMPL;
}
int comtest_file_loads(void) { return g_file_loads; }

/* IConnectionPointContainer and IConnectionPoint of a Calc. */
static Calc* owner_of(void* part) { return ((Part*)part)->owner; }
static HRESULT part_qi(void* self, const GUID* iid, void** out) {
  if (same(iid, &kPoint) && self == &owner_of(self)->point) {
    owner_of(self)->refs++;
    *out = self;
    return 0;
  }
  return calc_qi(owner_of(self), iid, out);
}
static uint32_t part_add_ref(void* self) { return calc_add_ref(owner_of(self)); }
static uint32_t part_release(void* self) { return calc_release(owner_of(self)); }
static HRESULT container_enum(void* self, void** out) {
  (void)self;
  *out = NULL;
  return E_NOTIMPL;
}
static HRESULT container_find(void* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(iid, &kCalcEvents)) return CONNECT_E_NOCONNECTION;
  Calc* c = owner_of(self);
  c->refs++;
  *out = &c->point;
  return 0;
}
static HRESULT point_interface(void* self, GUID* iid) {
  (void)self;
  *iid = kCalcEvents;
  return 0;
}
static HRESULT point_container(void* self, void** out) {
  Calc* c = owner_of(self);
  c->refs++;
  *out = &c->container;
  return 0;
}
static HRESULT point_advise(void* self, void* sink, uint32_t* cookie) {
  Calc* c = owner_of(self);
  void* disp = NULL;
  if (!sink || !cookie) return E_POINTER;
  /* The sink answers for the events' interface. */
  HRESULT r = (*(HRESULT(**)(void*, const GUID*, void**))(*(void***)sink))(sink, &kCalcEvents, &disp);
  if (r < 0 || !disp) return CONNECT_E_NOCONNECTION;
  for (int k = 0; k < SINKS; ++k)
    if (!c->sinks[k]) {
      c->sinks[k] = disp;
      *cookie = (uint32_t)k + 1;
      return 0;
    }
  (*(uint32_t(**)(void*))(*(void***)disp + 2))(disp);
  return E_INVALIDARG;
}
static HRESULT point_unadvise(void* self, uint32_t cookie) {
  Calc* c = owner_of(self);
  if (cookie < 1 || cookie > SINKS || !c->sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
  void* s = c->sinks[cookie - 1];
  c->sinks[cookie - 1] = NULL;
  (*(uint32_t(**)(void*))(*(void***)s + 2))(s);
  return 0;
}
static HRESULT point_enum(void* self, void** out) {
  (void)self;
  *out = NULL;
  return E_NOTIMPL;
}
static const struct { void *qi, *add_ref, *release, *cls, *dirty, *load, *save, *saved, *cur; } kFileT = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)file_class, (void*)file_dirty,
    (void*)file_load, (void*)file_none, (void*)file_none, (void*)file_none};
static const struct { void *qi, *add_ref, *release, *enum_points, *find; } kContainer = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)container_enum, (void*)container_find};
static const struct { void *qi, *add_ref, *release, *iface, *container, *advise, *unadvise, *enum_conns; } kPointT = {
    (void*)part_qi, (void*)part_add_ref, (void*)part_release, (void*)point_interface, (void*)point_container,
    (void*)point_advise, (void*)point_unadvise, (void*)point_enum};

typedef HRESULT (*InvokeFn)(void*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                            uint32_t*);
/* Changed n to one sink (an IDispatch). */
static HRESULT raise_changed(void* sink, int32_t n) {
  static const GUID none;
  VARIANT arg, result;
  memset(&arg, 0, sizeof arg);
  memset(&result, 0, sizeof result);
  arg.vt = VT_I4;
  arg.u.l = n;
  DISPPARAMS p = {&arg, NULL, 1, 0};
  InvokeFn invoke = (InvokeFn)(*(void***)sink)[6];
  return invoke(sink, 1, &none, 0, 1, &p, &result, NULL, NULL);
}

/* Asked n to one sink, n by reference. */
static HRESULT raise_asked(void* sink, int32_t* n) {
  static const GUID none;
  VARIANT arg, result;
  memset(&arg, 0, sizeof arg);
  memset(&result, 0, sizeof result);
  arg.vt = VT_I4 | VT_BYREF;
  arg.u.p = n;
  DISPPARAMS p = {&arg, NULL, 1, 0};
  InvokeFn invoke = (InvokeFn)(*(void***)sink)[6];
  return invoke(sink, 2, &none, 0, 1, &p, &result, NULL, NULL);
}

/* FireLater's thread: the sinks it took, each released after its event. */
typedef struct Later {
  void* sinks[SINKS];
  int32_t n;
} Later;
static volatile int32_t g_later_result = 1;
static void* fire_later(void* arg) {
  Later* l = (Later*)arg;
  HRESULT worst = 0;
  for (int k = 0; k < SINKS; ++k)
    if (l->sinks[k]) {
      HRESULT r = raise_changed(l->sinks[k], l->n);
      if (r < 0) worst = r;
      (*(uint32_t(**)(void*))(*(void***)l->sinks[k] + 2))(l->sinks[k]);
    }
  g_later_result = worst;
  free(l);
  return NULL;
}
int32_t comtest_later_result(void) { return g_later_result; }
static HRESULT calc_count(void* self, uint32_t* n) {
  (void)self;
  *n = 0;
  return 0;
}
static HRESULT calc_type_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  (void)self, (void)i, (void)lcid;
  *out = NULL;
  return DISP_E_MEMBERNOTFOUND;
}

static const char* const kNames[] = {"Add",  "Value", "Twice", "Fail",     "Child", "Sum",  "Fire",
                                     "FireLater", "Call", "Ask", "Listen", "Unlisten", "Heard", "CallLater"};
#define NAMES ((int)(sizeof kNames / sizeof kNames[0]))


static HRESULT calc_ids(void* self, const GUID* iid, uint16_t** names, uint32_t count, uint32_t lcid, int32_t* ids) {
  (void)self, (void)iid, (void)lcid;
  HRESULT r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ids[i] = -1;
    if (i == 0)
      for (int k = 0; k < NAMES; ++k)
        if (name_is(names[0], kNames[k])) ids[0] = k + 1;
    if (ids[i] < 0) r = DISP_E_UNKNOWNNAME;
  }
  return r;
}

static uint16_t* bstr(const char* s) {
  uint32_t n = (uint32_t)strlen(s);
  char* p = (char*)malloc(4 + 2 * n + 2);
  uint32_t bytes = 2 * n;
  memcpy(p, &bytes, 4);
  uint16_t* t = (uint16_t*)(p + 4);
  for (uint32_t i = 0; i <= n; ++i) t[i] = (uint16_t)(unsigned char)s[i];
  return t;
}

/* An integer argument: VT_I2, VT_I4 or a whole VT_R8. */
static int int_of(const VARIANT* v, int32_t* out) {
  if (v->vt == (0xC | VT_BYREF) && v->u.p) v = (const VARIANT*)v->u.p; /* untyped callers */
  if (v->vt == VT_I2) *out = v->u.i;
  else if (v->vt == VT_I4) *out = v->u.l;
  else if (v->vt == VT_R8 && v->u.d == (double)(int32_t)v->u.d) *out = (int32_t)v->u.d;
  else return 0;
  return 1;
}

static Calc* calc_new(void);

/* The numbers next to last, one VT_I4 each. */
typedef struct Numbers {
  const void* vtbl;
  uint32_t refs;
  int32_t next, last;
} Numbers;
static HRESULT numbers_qi(void* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  if (same(iid, &kUnknown) || same(iid, &kEnumVariant)) {
    ((Numbers*)self)->refs++;
    *out = self;
    return 0;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static uint32_t numbers_add_ref(void* self) { return ++((Numbers*)self)->refs; }
static uint32_t numbers_release(void* self) {
  Numbers* e = (Numbers*)self;
  uint32_t n = --e->refs;
  if (!n) {
    free(e);
    g_live--;
  }
  return n;
}
static HRESULT numbers_next(void* self, uint32_t want, VARIANT* out, uint32_t* got) {
  Numbers* e = (Numbers*)self;
  uint32_t n = 0;
  for (; n < want && e->next <= e->last; ++n, ++e->next) {
    memset(&out[n], 0, sizeof out[n]);
    out[n].vt = VT_I4;
    out[n].u.l = e->next;
  }
  if (got) *got = n;
  return n == want ? 0 : 1;
}
static HRESULT numbers_skip(void* self, uint32_t n) {
  ((Numbers*)self)->next += (int32_t)n;
  return 0;
}
static HRESULT numbers_reset(void* self) {
  ((Numbers*)self)->next = 1;
  return 0;
}
static HRESULT numbers_clone(void* self, void** out) {
  (void)self;
  *out = NULL;
  return E_NOINTERFACE;
}
static const struct { void *qi, *add_ref, *release, *next, *skip, *reset, *clone; } kNumbersTable = {
    (void*)numbers_qi, (void*)numbers_add_ref, (void*)numbers_release, (void*)numbers_next,
    (void*)numbers_skip, (void*)numbers_reset, (void*)numbers_clone};

/* The sinks Listen advises. */
typedef struct Listener {
  const void* vtbl;
  uint32_t refs;
  int number, refuse;
  GUID iid;
} Listener;
static char g_heard[1024];
static int g_listeners;
static GUID g_heard_iid;
static HRESULT listener_qi(void* self, const GUID* iid, void** out) {
  Listener* l = (Listener*)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(iid, &kUnknown) && !same(iid, &kDispatch) && (l->refuse || !same(iid, &l->iid))) return E_NOINTERFACE;
  l->refs++;
  *out = l;
  return 0;
}
static uint32_t listener_add_ref(void* self) { return ++((Listener*)self)->refs; }
static uint32_t listener_release(void* self) {
  Listener* l = (Listener*)self;
  uint32_t n = --l->refs;
  if (!n) {
    free(l);
    g_live--;
  }
  return n;
}
static HRESULT listener_ids(void* self, const GUID* iid, uint16_t** names, uint32_t count, uint32_t lcid,
                            int32_t* ids) {
  (void)self, (void)iid, (void)names, (void)lcid;
  for (uint32_t i = 0; i < count; ++i) ids[i] = -1;
  return DISP_E_UNKNOWNNAME;
}
static HRESULT listener_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                               VARIANT* result, EXCEPINFO* ei, uint32_t* arg_err) {
  (void)iid, (void)lcid, (void)flags, (void)ei, (void)arg_err;
  Listener* l = (Listener*)self;
  int32_t first = 0;
  if (!p || (p->count && !p->args)) return E_INVALIDARG;
  if (p->count) int_of(&p->args[p->count - 1], &first);
  size_t used = strlen(g_heard);
  snprintf(g_heard + used, sizeof g_heard - used, "%d:%d(%d) ", l->number, id, first);
  if (result) {
    memset(result, 0, sizeof *result);
    result->vt = VT_I4;
    result->u.l = 100 * l->number + first;
  }
  return 0;
}
static const struct {
  void* qi; void* add_ref; void* release; void* count; void* type_info; void* ids; void* invoke;
} kListenerTable = {(void*)listener_qi, (void*)listener_add_ref, (void*)listener_release, (void*)calc_count,
                    (void*)calc_type_info, (void*)listener_ids, (void*)listener_invoke};

typedef HRESULT (*QiFn)(void*, const GUID*, void**);
typedef uint32_t (*ReleaseFn)(void*);
#define CALL(obj, slot, type) ((type)(*(void***)(obj))[slot])
/* Listen obj [refuse]: the cookie of a new sink on obj's events point. */
static HRESULT listen(void* obj, int refuse, int32_t* cookie_out) {
  void *container = NULL, *points = NULL, *point = NULL;
  uint32_t got = 0, cookie = 0;
  HRESULT r = CALL(obj, 0, QiFn)(obj, &kPointContainer, &container);
  if (r < 0) return r;
  r = CALL(container, 3, HRESULT(*)(void*, void**))(container, &points);
  if (r >= 0) r = CALL(points, 3, HRESULT(*)(void*, uint32_t, void**, uint32_t*))(points, 1, &point, &got);
  if (r >= 0 && got != 1) r = E_NOINTERFACE;
  if (r >= 0) r = CALL(point, 3, HRESULT(*)(void*, GUID*))(point, &g_heard_iid);
  if (r >= 0) {
    Listener* l = (Listener*)calloc(1, sizeof(Listener));
    l->vtbl = &kListenerTable;
    l->refs = 1;
    l->number = ++g_listeners;
    l->refuse = refuse;
    l->iid = g_heard_iid;
    g_live++;
    r = CALL(point, 5, HRESULT(*)(void*, void*, uint32_t*))(point, l, &cookie);
    listener_release(l);
  }
  if (point) CALL(point, 2, ReleaseFn)(point);
  if (points) CALL(points, 2, ReleaseFn)(points);
  CALL(container, 2, ReleaseFn)(container);
  *cookie_out = (int32_t)cookie;
  return r;
}
/* CallLater's thread: the object (a reference of its own), the name, n. */
typedef struct Caller {
  void* obj;
  uint16_t name[64];
  int32_t n;
} Caller;
static void* call_later(void* arg) {
  typedef HRESULT (*IdsFn)(void*, const GUID*, uint16_t**, uint32_t, uint32_t, int32_t*);
  static const GUID none;
  Caller* c = (Caller*)arg;
  uint16_t* names[1] = {c->name};
  int32_t member = -1;
  HRESULT r = ((IdsFn)(*(void***)c->obj)[5])(c->obj, &none, names, 1, 0, &member);
  if (r >= 0) {
    VARIANT a, result;
    memset(&a, 0, sizeof a);
    memset(&result, 0, sizeof result);
    a.vt = VT_I4;
    a.u.l = c->n;
    DISPPARAMS p = {&a, NULL, 1, 0};
    r = ((InvokeFn)(*(void***)c->obj)[6])(c->obj, member, &none, 0, 1 | 2, &p, &result, NULL, NULL);
    if (r >= 0) r = result.vt == VT_I4 ? result.u.l : result.vt == VT_I2 ? result.u.i : E_INVALIDARG;
  }
  CALL(c->obj, 2, ReleaseFn)(c->obj);
  free(c);
  g_later_result = r;
  return NULL;
}

/* Unlisten obj cookie: the point found by the interface Listen learnt. */
static HRESULT unlisten(void* obj, uint32_t cookie) {
  void *container = NULL, *point = NULL;
  HRESULT r = CALL(obj, 0, QiFn)(obj, &kPointContainer, &container);
  if (r < 0) return r;
  r = CALL(container, 4, HRESULT(*)(void*, const GUID*, void**))(container, &g_heard_iid, &point);
  if (r >= 0) {
    r = CALL(point, 6, HRESULT(*)(void*, uint32_t))(point, cookie);
    CALL(point, 2, ReleaseFn)(point);
  }
  CALL(container, 2, ReleaseFn)(container);
  return r;
}

static HRESULT calc_invoke(void* self, int32_t id, const GUID* iid, uint32_t lcid, uint16_t flags, DISPPARAMS* p,
                           VARIANT* result, EXCEPINFO* ei, uint32_t* arg_err) {
  (void)iid, (void)lcid;
  Calc* c = (Calc*)self;
  if (!p || (p->count && !p->args)) return E_INVALIDARG;
  switch (id) {
    case 1: { /* Add a b */
      int32_t a, b;
      if (p->named_count) return DISP_E_BADPARAMCOUNT;
      if (p->count != 2) return DISP_E_BADPARAMCOUNT;
      if (!int_of(&p->args[1], &a)) { if (arg_err) *arg_err = 1; return DISP_E_TYPEMISMATCH; }
      if (!int_of(&p->args[0], &b)) { if (arg_err) *arg_err = 0; return DISP_E_TYPEMISMATCH; }
      if (result) { result->vt = VT_I4; result->u.l = a + b; }
      return 0;
    }
    case 2: /* Value */
      if (flags & 4) {
        int32_t v;
        if (p->count != 1 || p->named_count != 1 || p->named[0] != -3) return DISP_E_BADPARAMCOUNT;
        if (!int_of(&p->args[0], &v)) { if (arg_err) *arg_err = 0; return DISP_E_TYPEMISMATCH; }
        c->value = v;
        return 0;
      }
      if (p->count) return DISP_E_BADPARAMCOUNT;
      if (result) { result->vt = VT_I4; result->u.l = c->value; }
      return 0;
    case 3: /* Twice x: x doubled in place, its old value the result */
      if (p->count != 1) return DISP_E_BADPARAMCOUNT;
      if (p->args[0].vt != (VT_I4 | VT_BYREF) || !p->args[0].u.p) { if (arg_err) *arg_err = 0; return DISP_E_TYPEMISMATCH; }
      if (result) { result->vt = VT_I4; result->u.l = *(int32_t*)p->args[0].u.p; }
      *(int32_t*)p->args[0].u.p *= 2;
      return 0;
    case 4: /* Fail */
      if (ei) {
        memset(ei, 0, sizeof *ei);
        ei->source = bstr("Calc");
        ei->description = bstr("The value is out of range");
        ei->scode = E_INVALIDARG;
      }
      return DISP_E_EXCEPTION;
    case 5: { /* Child: a new object whose Value is 99 */
      Calc* n = calc_new();
      n->value = 99;
      if (result) {
        result->vt = VT_DISPATCH;
        result->u.p = n;
      } else {
        calc_release(n);
      }
      return 0;
    }
    case 6: { /* Sum first [Count] [Step]: first + 10×Count + 100×Step */
      int32_t v[3] = {0, 0, 0};
      uint32_t positional = p->count - p->named_count;
      if (p->named_count > p->count || positional < 1 || p->count > 3) return DISP_E_BADPARAMCOUNT;
      for (uint32_t i = 0; i < p->count; ++i) {
        const VARIANT* a = &p->args[i];
        int32_t k = i < p->named_count ? p->named[i] : (int32_t)(p->count - 1 - i);
        if (k < 0 || k > 2) return DISP_E_PARAMNOTFOUND;
        if (a->vt == VT_ERROR) continue; /* left out */
        if (!int_of(a, &v[k])) { if (arg_err) *arg_err = i; return DISP_E_TYPEMISMATCH; }
      }
      if (result) { result->vt = VT_I4; result->u.l = v[0] + 10 * v[1] + 100 * v[2]; }
      return 0;
    }
    case 7: { /* Fire n */
      int32_t n;
      if (p->count != 1 || !int_of(&p->args[0], &n)) return DISP_E_BADPARAMCOUNT;
      for (int k = 0; k < SINKS; ++k) {
        if (!c->sinks[k]) continue;
        HRESULT r = raise_changed(c->sinks[k], n);
        if (r < 0) return r;
      }
      if (result) { result->vt = VT_I4; result->u.l = c->value; }
      return 0;
    }
    case 8: { /* FireLater n */
      Later* l = (Later*)calloc(1, sizeof(Later));
      pthread_t t;
      if (p->count != 1 || !int_of(&p->args[0], &l->n)) { free(l); return DISP_E_BADPARAMCOUNT; }
      for (int k = 0; k < SINKS; ++k)
        if ((l->sinks[k] = c->sinks[k])) (*(uint32_t(**)(void*))(*(void***)c->sinks[k] + 1))(c->sinks[k]);
      g_later_result = 1;
      if (pthread_create(&t, NULL, fire_later, l) != 0) return E_INVALIDARG;
      pthread_detach(t);
      return 0;
    }
    case 9: { /* Call obj name args… */
      typedef HRESULT (*IdsFn)(void*, const GUID*, uint16_t**, uint32_t, uint32_t, int32_t*);
      static const GUID none;
      if (p->count < 2) return DISP_E_BADPARAMCOUNT;
      const VARIANT* obj = &p->args[p->count - 1];
      const VARIANT* name = &p->args[p->count - 2];
      if (obj->vt == (0xC | VT_BYREF) && obj->u.p) obj = (const VARIANT*)obj->u.p; /* untyped callers */
      if (name->vt == (0xC | VT_BYREF) && name->u.p) name = (const VARIANT*)name->u.p;
      if (obj->vt != VT_DISPATCH || !obj->u.p) { if (arg_err) *arg_err = p->count - 1; return DISP_E_TYPEMISMATCH; }
      if (name->vt != 8 || !name->u.bstr) { if (arg_err) *arg_err = p->count - 2; return DISP_E_TYPEMISMATCH; }
      void* target = obj->u.p;
      int32_t member = -1;
      uint16_t* names[1] = {name->u.bstr};
      HRESULT r = ((IdsFn)(*(void***)target)[5])(target, &none, names, 1, 0, &member);
      if (r < 0) return r;
      DISPPARAMS rest = {p->count > 2 ? p->args : NULL, NULL, p->count - 2, 0};
      return ((InvokeFn)(*(void***)target)[6])(target, member, &none, 0, 1 | 2, &rest, result, ei, arg_err);
    }
    case 10: { /* Ask n */
      int32_t n;
      if (p->count != 1 || !int_of(&p->args[0], &n)) return DISP_E_BADPARAMCOUNT;
      for (int k = 0; k < SINKS; ++k) {
        if (!c->sinks[k]) continue;
        HRESULT r = raise_asked(c->sinks[k], &n);
        if (r < 0) return r;
      }
      if (result) { result->vt = VT_I4; result->u.l = n; }
      return 0;
    }
    case 11: { /* Listen obj [refuse] */
      int32_t refuse = 0, cookie = 0;
      if (p->count < 1 || p->count > 2) return DISP_E_BADPARAMCOUNT;
      const VARIANT* obj = &p->args[p->count - 1];
      if (obj->vt == (0xC | VT_BYREF) && obj->u.p) obj = (const VARIANT*)obj->u.p;
      if (obj->vt != VT_DISPATCH || !obj->u.p) return DISP_E_TYPEMISMATCH;
      if (p->count == 2 && !int_of(&p->args[0], &refuse)) return DISP_E_TYPEMISMATCH;
      HRESULT r = listen(obj->u.p, refuse, &cookie);
      if (r < 0) return r;
      if (result) { result->vt = VT_I4; result->u.l = cookie; }
      return 0;
    }
    case 12: { /* Unlisten obj cookie */
      int32_t cookie;
      if (p->count != 2) return DISP_E_BADPARAMCOUNT;
      const VARIANT* obj = &p->args[1];
      if (obj->vt == (0xC | VT_BYREF) && obj->u.p) obj = (const VARIANT*)obj->u.p;
      if (obj->vt != VT_DISPATCH || !obj->u.p || !int_of(&p->args[0], &cookie)) return DISP_E_TYPEMISMATCH;
      HRESULT r = unlisten(obj->u.p, (uint32_t)cookie);
      if (r < 0) return r;
      if (result) { result->vt = VT_I4; result->u.l = r; }
      return 0;
    }
    case 14: { /* CallLater obj name n */
      pthread_t t;
      if (p->count != 3) return DISP_E_BADPARAMCOUNT;
      const VARIANT* obj = &p->args[2];
      const VARIANT* name = &p->args[1];
      if (obj->vt == (0xC | VT_BYREF) && obj->u.p) obj = (const VARIANT*)obj->u.p;
      if (name->vt == (0xC | VT_BYREF) && name->u.p) name = (const VARIANT*)name->u.p;
      if (obj->vt != VT_DISPATCH || !obj->u.p || name->vt != 8 || !name->u.bstr) return DISP_E_TYPEMISMATCH;
      Caller* c = (Caller*)calloc(1, sizeof(Caller));
      for (int k = 0; k < 63 && name->u.bstr[k]; ++k) c->name[k] = name->u.bstr[k];
      if (!int_of(&p->args[0], &c->n)) { free(c); return DISP_E_TYPEMISMATCH; }
      c->obj = obj->u.p;
      CALL(c->obj, 1, ReleaseFn)(c->obj); /* AddRef */
      g_later_result = 1;
      if (pthread_create(&t, NULL, call_later, c) != 0) {
        CALL(c->obj, 2, ReleaseFn)(c->obj);
        free(c);
        return E_INVALIDARG;
      }
      pthread_detach(t);
      return 0;
    }
    case 13: /* Heard */
      if (result) { result->vt = 8; result->u.bstr = bstr(g_heard); }
      g_heard[0] = 0;
      return 0;
    case -4: { /* DISPID_NEWENUM */
      Numbers* e = (Numbers*)calloc(1, sizeof(Numbers));
      e->vtbl = &kNumbersTable;
      e->refs = 1;
      e->next = 1;
      e->last = c->value;
      g_live++;
      if (result) {
        result->vt = VT_UNKNOWN;
        result->u.p = e;
      } else {
        numbers_release(e);
      }
      return 0;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

static const struct {
  void* qi; void* add_ref; void* release; void* count; void* type_info; void* ids; void* invoke;
} kCalcTable = {(void*)calc_qi, (void*)calc_add_ref, (void*)calc_release, (void*)calc_count,
                (void*)calc_type_info, (void*)calc_ids, (void*)calc_invoke};

typedef struct Factory { const void* vtbl; } Factory;

static HRESULT f_qi(void* self, const GUID* iid, void** out) {
  if (same(iid, &kUnknown) || same(iid, &kFactory)) {
    *out = self;
    return 0;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static uint32_t f_add_ref(void* self) { (void)self; return 2; }
static uint32_t f_release(void* self) { (void)self; return 1; }
static Calc* calc_new(void) {
  Calc* c = (Calc*)calloc(1, sizeof(Calc));
  c->vtbl = &kCalcTable;
  c->container.vtbl = &kContainer;
  c->container.owner = c;
  c->point.vtbl = &kPointT;
  c->point.owner = c;
  c->file.vtbl = &kFileT;
  c->file.owner = c;
  c->refs = 1;
  g_live++;
  return c;
}

static HRESULT f_create(void* self, void* outer, const GUID* iid, void** out) {
  (void)self;
  if (!out) return E_POINTER;
  *out = NULL;
  if (outer) return CLASS_E_NOAGGREGATION;
  Calc* c = calc_new();
  HRESULT r = calc_qi(c, iid, out);
  calc_release(c);
  return r;
}
static HRESULT f_lock(void* self, int32_t lock) {
  (void)self;
  g_locks += lock ? 1 : -1;
  return 0;
}
static const struct { void *qi, *add_ref, *release, *create, *lock; } kFactoryTable = {
    (void*)f_qi, (void*)f_add_ref, (void*)f_release, (void*)f_create, (void*)f_lock};
static Factory g_factory = {&kFactoryTable};

HRESULT TarvokDllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!same(clsid, &kCalc)) return CLASS_E_CLASSNOTAVAILABLE;
  return f_qi(&g_factory, iid, out);
}
HRESULT TarvokDllCanUnloadNow(void) { return g_live == 0 && g_locks == 0 ? 0 : 1; }
int comtest_live(void) { return g_live; }
/* Whether the last Calc freed was freed on the calling thread (-1: none). */
int comtest_freed_here(void) { return g_freed ? pthread_equal(g_freed_by, pthread_self()) != 0 : -1; }
/* The next sink Listen makes is number 1 again (a test that counts them). */
void comtest_listeners_reset(void) { g_listeners = 0; }
/* What Add does, as a plain function (for calls through ⎕NA). */
int32_t comtest_add(int32_t a, int32_t b) { return a + b; }
