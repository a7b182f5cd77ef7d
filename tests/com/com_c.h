/* The component binary interface as the C programs of the tests see it
 * (the test components and the host program): the records, the codes, the
 * identifiers they all ask for, and the comparisons of GUIDs and names. */
#ifndef TESTS_COM_C_H
#define TESTS_COM_C_H

#include <stdint.h>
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
#define VT_BSTR 8
#define VT_DISPATCH 9
#define VT_ERROR 10
#define VT_UNKNOWN 13
#define VT_BYREF 0x4000
#define S_FALSE 1
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003u)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000Eu)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005u)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004u)
#define DISPATCH_METHOD 1
#define DISPATCH_PROPERTYGET 2
#define DISPATCH_PROPERTYPUT 4

static const GUID kNull = {0, 0, 0, {0}};
static const GUID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kFactory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

/* IOleObject's table of entries, in order. */
typedef struct {
  void *qi, *add_ref, *release, *set_site, *get_site, *host_names, *close, *set_moniker, *get_moniker, *init_data,
      *clip, *do_verb, *enum_verbs, *update, *up_to_date, *class_id, *user_type, *set_extent, *get_extent, *advise,
      *unadvise, *enum_advise, *misc, *scheme;
} OleObjectEntries;

static inline int same(const GUID* a, const GUID* b) { return a && memcmp(a, b, sizeof(GUID)) == 0; }

/* A member name (UTF-16) against an ASCII name, in any case. */
static inline int name_is(const uint16_t* n, const char* want) {
  for (; *want; ++n, ++want) {
    uint16_t a = *n, b = (uint16_t)(unsigned char)*want;
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return 0;
  }
  return *n == 0;
}

#endif
