// The binary interface between this runtime and components in shared
// libraries: C tables of entry points (SysV ABI, 8-byte words), IUnknown's
// three entries first. An object is a pointer to a block whose first word
// points to its table. A component library exports
//   HResult TarvokDllGetClassObject(const Guid* clsid, const Guid* iid, void** out);
//   HResult TarvokDllCanUnloadNow(void);
// BSTRs a component hands over are allocated as sys_alloc_string_len does
// (malloc of a 4-byte byte count, the text and a NUL; the BSTR points past
// the count), so that the receiver frees them.
#pragma once
#include <cstdint>

#include "com/server.h"
#include "com/variant.h"

namespace tv::com {

constexpr HResult S_OK_ = 0;
constexpr HResult S_FALSE_ = 1;
constexpr HResult hr(uint32_t v) { return static_cast<HResult>(v); }
constexpr HResult E_NOTIMPL_ = hr(0x80004001u), E_NOINTERFACE_ = hr(0x80004002u), E_POINTER_ = hr(0x80004003u),
                  E_FAIL_ = hr(0x80004005u), E_UNEXPECTED_ = hr(0x8000FFFFu), E_INVALIDARG_ = hr(0x80070057u),
                  E_OUTOFMEMORY_ = hr(0x8007000Eu), CLASS_E_NOAGGREGATION_ = hr(0x80040110u),
                  CLASS_E_CLASSNOTAVAILABLE_ = hr(0x80040111u), REGDB_E_CLASSNOTREG_ = hr(0x80040154u),
                  DISP_E_UNKNOWNNAME_ = hr(0x80020006u), DISP_E_MEMBERNOTFOUND_ = hr(0x80020003u),
                  DISP_E_BADPARAMCOUNT_ = hr(0x8002000Eu), DISP_E_TYPEMISMATCH_ = hr(0x80020005u),
                  DISP_E_EXCEPTION_ = hr(0x80020009u), DISP_E_PARAMNOTFOUND_ = hr(0x80020004u),
                  DISP_E_NONAMEDARGS_ = hr(0x80020007u), DISP_E_BADVARTYPE_ = hr(0x80020008u);

constexpr uint16_t DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4,
                   DISPATCH_PROPERTYPUTREF = 8;
constexpr int32_t DISPID_PROPERTYPUT = -3, DISPID_UNKNOWN = -1, DISPID_NEWENUM = -4;

// The interface identifiers the runtime asks for.
extern const Guid IID_IUnknown_, IID_IDispatch_, IID_IClassFactory_, IID_NULL_, IID_IEnumVARIANT_,
    IID_IConnectionPointContainer_, IID_IConnectionPoint_;
constexpr HResult CONNECT_E_NOCONNECTION_ = hr(0x80040200u), CONNECT_E_CANNOTCONNECT_ = hr(0x80040202u);

struct IUnknownVtbl {
  HResult (*QueryInterface)(void* self, const Guid* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
};
struct IClassFactoryVtbl {
  IUnknownVtbl unk;
  HResult (*CreateInstance)(void* self, void* outer, const Guid* iid, void** out);
  HResult (*LockServer)(void* self, int32_t lock);
};
// Arguments in reverse order (the last first); named ones lead, their
// DISPIDs in named.
struct DispParams {
  Variant* args;
  int32_t* named;
  uint32_t count;
  uint32_t named_count;
};
static_assert(sizeof(DispParams) == 24);
struct IDispatchVtbl {
  IUnknownVtbl unk;
  HResult (*GetTypeInfoCount)(void* self, uint32_t* count);
  HResult (*GetTypeInfo)(void* self, uint32_t index, uint32_t lcid, void** out);
  HResult (*GetIDsOfNames)(void* self, const Guid* iid, char16_t** names, uint32_t count, uint32_t lcid, int32_t* ids);
  HResult (*Invoke)(void* self, int32_t id, const Guid* iid, uint32_t lcid, uint16_t flags, DispParams* params,
                    Variant* result, ExcepInfo* excep, uint32_t* arg_err);
};

// A collection's items one after another (Next answers S_FALSE when it
// gave fewer than asked).
struct IEnumVARIANTVtbl {
  IUnknownVtbl unk;
  HResult (*Next)(void* self, uint32_t count, Variant* out, uint32_t* got);
  HResult (*Skip)(void* self, uint32_t count);
  HResult (*Reset)(void* self);
  HResult (*Clone)(void* self, void** out);
};

// Events: an object's connection point for an event set takes the sinks
// (IDispatch objects answering for the set's IID) the events are raised on.
struct IConnectionPointContainerVtbl {
  IUnknownVtbl unk;
  HResult (*EnumConnectionPoints)(void* self, void** out);
  HResult (*FindConnectionPoint)(void* self, const Guid* iid, void** out);
};
struct IConnectionPointVtbl {
  IUnknownVtbl unk;
  HResult (*GetConnectionInterface)(void* self, Guid* iid);
  HResult (*GetConnectionPointContainer)(void* self, void** out);
  HResult (*Advise)(void* self, void* sink, uint32_t* cookie);
  HResult (*Unadvise)(void* self, uint32_t cookie);
  HResult (*EnumConnections)(void* self, void** out);
};

template <typename Vtbl>
inline const Vtbl* vtbl_of(void* object) {
  return *static_cast<const Vtbl* const*>(object);
}
inline uint32_t com_add_ref(void* p) { return p ? vtbl_of<IUnknownVtbl>(p)->AddRef(p) : 0; }
inline uint32_t com_release(void* p) { return p ? vtbl_of<IUnknownVtbl>(p)->Release(p) : 0; }

using GetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** out);
using CanUnloadNowFn = HResult (*)();

}  // namespace tv::com
