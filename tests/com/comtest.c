/* A component for the client tests, written against the binary interface
 * alone: class Calc with Add, Value, Twice (by reference), Fail, Child (a new
 * object) and Sum (optional parameters, taken by name too). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t HRESULT;
typedef struct { uint32_t d1; uint16_t d2, d3; uint8_t d4[8]; } GUID;
typedef struct {
  uint16_t vt, r1, r2, r3;
  union { int64_t ll; int32_t l; int16_t i; double d; void* p; uint16_t* bstr; } u;
  void* extra;
} VARIANT;
typedef struct { VARIANT* args; int32_t* named; uint32_t count, named_count; } DISPPARAMS;
typedef struct {
  uint16_t wCode, wReserved;
  uint16_t *source, *description, *help_file;
  uint32_t help_context;
  void *reserved, *deferred;
  int32_t scode;
} EXCEPINFO;

#define VT_I2 2
#define VT_I4 3
#define VT_R8 5
#define VT_DISPATCH 9
#define VT_ERROR 10
#define VT_BYREF 0x4000
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003u)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000Eu)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005u)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004u)

static const GUID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kFactory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* {6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11} */
static const GUID kCalc = {0x6B1F3A52, 0x8C1D, 0x4E0B, {0x9A, 0x57, 0x3C, 0x2D, 0x1E, 0x0F, 0x4A, 0x11}};

static int same(const GUID* a, const GUID* b) { return a && memcmp(a, b, sizeof(GUID)) == 0; }

static int g_live, g_locks;

typedef struct Calc {
  const void* vtbl;
  uint32_t refs;
  int32_t value;
} Calc;

static HRESULT calc_qi(void* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  if (same(iid, &kUnknown) || same(iid, &kDispatch)) {
    ((Calc*)self)->refs++;
    *out = self;
    return 0;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static uint32_t calc_add_ref(void* self) { return ++((Calc*)self)->refs; }
static uint32_t calc_release(void* self) {
  Calc* c = (Calc*)self;
  uint32_t n = --c->refs;
  if (!n) {
    free(c);
    g_live--;
  }
  return n;
}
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

static const char* const kNames[] = {"Add", "Value", "Twice", "Fail", "Child", "Sum"};

static int name_is(const uint16_t* n, const char* want) {
  for (; *want; ++n, ++want) {
    uint16_t a = *n, b = (uint16_t)(unsigned char)*want;
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return 0;
  }
  return *n == 0;
}

static HRESULT calc_ids(void* self, const GUID* iid, uint16_t** names, uint32_t count, uint32_t lcid, int32_t* ids) {
  (void)self, (void)iid, (void)lcid;
  HRESULT r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ids[i] = -1;
    if (i == 0)
      for (int k = 0; k < 6; ++k)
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
  if (v->vt == VT_I2) *out = v->u.i;
  else if (v->vt == VT_I4) *out = v->u.l;
  else if (v->vt == VT_R8 && v->u.d == (double)(int32_t)v->u.d) *out = (int32_t)v->u.d;
  else return 0;
  return 1;
}

static Calc* calc_new(void);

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
