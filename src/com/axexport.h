// ActiveXControl objects served to other programs: the control a container
// makes through libtarvok.so's class object lives in the container's
// window. It is windowless: the container places it
// (IOleInPlaceObjectWindowless::SetObjectRects), has it draw into the
// container's pixels (IViewObject2::Draw, hdcDraw a HostCanvas) and hands it
// the mouse and keys as window messages (OnWindowMessage, positions relative
// to the control). The control answers IOleObject, IOleControl, IDispatch
// (the stock properties, then the object's exported members),
// IPersistStreamInit, IPersistStorage (a compound file's stream) and
// IPersistPropertyBag. Sizes are HIMETRIC (0.01 mm)
// at the window system's resolution: 2540 HIMETRIC is one inch.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/abi.h"
#include "com/hostctl.h"
#include "ws/ws.h"

namespace tv::com {

extern const Guid IID_IOleObject_, IID_IOleControl_, IID_IOleInPlaceObject_, IID_IOleWindow_, IID_IViewObject_,
    IID_IPersist_, IID_IPersistStreamInit_, IID_IPersistPropertyBag_, IID_IOleClientSite_, IID_IOleInPlaceSite_,
    IID_IOleControlSite_, IID_IStream_, IID_ISequentialStream_, IID_IOleInPlaceActiveObject_, IID_IEnumOLEVERB_, IID_IPersistStorage_, IID_IDataObject_;

struct HostSize {
  int32_t cx, cy;
};

struct IOleObjectVtbl {
  IUnknownVtbl unk;
  HResult (*SetClientSite)(void* self, void* site);
  HResult (*GetClientSite)(void* self, void** site);
  HResult (*SetHostNames)(void* self, const char16_t* app, const char16_t* obj);
  HResult (*Close)(void* self, uint32_t option);
  HResult (*SetMoniker)(void* self, uint32_t which, void* moniker);
  HResult (*GetMoniker)(void* self, uint32_t assign, uint32_t which, void** moniker);
  HResult (*InitFromData)(void* self, void* data, int32_t creation, uint32_t reserved);
  HResult (*GetClipboardData)(void* self, uint32_t reserved, void** data);
  HResult (*DoVerb)(void* self, int32_t verb, void* msg, void* site, int32_t index, uintptr_t parent,
                    const HostRect* pos);
  HResult (*EnumVerbs)(void* self, void** out);
  HResult (*Update)(void* self);
  HResult (*IsUpToDate)(void* self);
  HResult (*GetUserClassID)(void* self, Guid* id);
  HResult (*GetUserType)(void* self, uint32_t form, char16_t** out);
  HResult (*SetExtent)(void* self, uint32_t aspect, const HostSize* size);
  HResult (*GetExtent)(void* self, uint32_t aspect, HostSize* size);
  HResult (*Advise)(void* self, void* sink, uint32_t* cookie);
  HResult (*Unadvise)(void* self, uint32_t cookie);
  HResult (*EnumAdvise)(void* self, void** out);
  HResult (*GetMiscStatus)(void* self, uint32_t aspect, uint32_t* status);
  HResult (*SetColorScheme)(void* self, void* palette);
};
struct ControlInfo {
  uint32_t cb;
  void* accel;
  uint16_t count;
  uint32_t flags;
};
struct IOleControlVtbl {
  IUnknownVtbl unk;
  HResult (*GetControlInfo)(void* self, ControlInfo* info);
  HResult (*OnMnemonic)(void* self, void* msg);
  HResult (*OnAmbientPropertyChange)(void* self, int32_t dispid);
  HResult (*FreezeEvents)(void* self, int32_t freeze);
};
// A window message as a container hands it to TranslateAccelerator: the
// layout of the window system's message record, its last word the shift
// state of the keys (1 Shift, 2 Ctrl, 4 Alt) as the container read it.
struct HostMsg {
  uintptr_t window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t time;
  int32_t x, y;
  uint32_t shift;
};
struct IOleInPlaceActiveObjectVtbl {
  IUnknownVtbl unk;
  HResult (*GetWindow)(void* self, void** window);
  HResult (*ContextSensitiveHelp)(void* self, int32_t enter);
  HResult (*TranslateAccelerator)(void* self, const HostMsg* msg);
  HResult (*OnFrameWindowActivate)(void* self, int32_t active);
  HResult (*OnDocWindowActivate)(void* self, int32_t active);
  HResult (*ResizeBorder)(void* self, const HostRect* border, void* ui_window, int32_t frame);
  HResult (*EnableModeless)(void* self, int32_t enable);
};
// The verbs a control lists (IOleObject::EnumVerbs). A name belongs to the
// control and stays valid while the program runs: the caller frees none.
struct OleVerb {
  int32_t verb;
  const char16_t* name;
  uint32_t flags, attribs;
};
struct IEnumOleVerbVtbl {
  IUnknownVtbl unk;
  HResult (*Next)(void* self, uint32_t count, OleVerb* out, uint32_t* fetched);
  HResult (*Skip)(void* self, uint32_t count);
  HResult (*Reset)(void* self);
  HResult (*Clone)(void* self, void** out);
};

// The container's side.
struct IOleClientSiteVtbl {
  IUnknownVtbl unk;
  HResult (*SaveObject)(void* self);
  HResult (*GetMoniker)(void* self, uint32_t assign, uint32_t which, void** moniker);
  HResult (*GetContainer)(void* self, void** container);
  HResult (*ShowObject)(void* self);
  HResult (*OnShowWindow)(void* self, int32_t show);
  HResult (*RequestNewObjectLayout)(void* self);
};
struct IOleInPlaceSiteVtbl {
  IUnknownVtbl unk;
  HResult (*GetWindow)(void* self, uintptr_t* window);
  HResult (*ContextSensitiveHelp)(void* self, int32_t enter);
  HResult (*CanInPlaceActivate)(void* self);
  HResult (*OnInPlaceActivate)(void* self);
  HResult (*OnUIActivate)(void* self);
  HResult (*GetWindowContext)(void* self, void** frame, void** doc, HostRect* pos, HostRect* clip, void* info);
  HResult (*Scroll)(void* self, HostSize extent);
  HResult (*OnUIDeactivate)(void* self, int32_t undoable);
  HResult (*OnInPlaceDeactivate)(void* self);
  HResult (*DiscardUndoState)(void* self);
  HResult (*DeactivateAndUndo)(void* self);
  HResult (*OnPosRectChange)(void* self, const HostRect* pos);
};
struct IOleControlSiteVtbl {
  IUnknownVtbl unk;
  HResult (*OnControlInfoChanged)(void* self);
  HResult (*LockInPlaceActive)(void* self, int32_t lock);
  HResult (*GetExtendedControl)(void* self, void** out);
  HResult (*TransformCoords)(void* self, void* himetric, void* container, uint32_t flags);
  HResult (*TranslateAccelerator)(void* self, void* msg, uint32_t modifiers);
  HResult (*OnFocus)(void* self, int32_t got);
  HResult (*ShowPropertyFrame)(void* self);
};
struct IAdviseSinkVtbl {
  IUnknownVtbl unk;
  void (*OnDataChange)(void* self, void* format, void* medium);
  void (*OnViewChange)(void* self, uint32_t aspect, int32_t index);
  void (*OnRename)(void* self, void* moniker);
  void (*OnSave)(void* self);
  void (*OnClose)(void* self);
};

// Persistence: the container's stream and property bag.
struct IStreamVtbl {
  IUnknownVtbl unk;
  HResult (*Read)(void* self, void* data, uint32_t count, uint32_t* done);
  HResult (*Write)(void* self, const void* data, uint32_t count, uint32_t* done);
  // Seek, SetSize, CopyTo, Commit, Revert, LockRegion, UnlockRegion, Stat
  // and Clone follow; the control does not call them.
};
struct IPersistStreamInitVtbl {
  IUnknownVtbl unk;
  HResult (*GetClassID)(void* self, Guid* id);
  HResult (*IsDirty)(void* self);
  HResult (*Load)(void* self, void* stream);
  HResult (*Save)(void* self, void* stream, int32_t clear_dirty);
  HResult (*GetSizeMax)(void* self, uint64_t* size);
  HResult (*InitNew)(void* self);
};
struct IPersistStorageVtbl {
  IUnknownVtbl unk;
  HResult (*GetClassID)(void* self, Guid* id);
  HResult (*IsDirty)(void* self);
  HResult (*InitNew)(void* self, void* storage);
  HResult (*Load)(void* self, void* storage);
  HResult (*Save)(void* self, void* storage, int32_t same_as_load);
  HResult (*SaveCompleted)(void* self, void* storage);
  HResult (*HandsOffStorage)(void* self);
};
// The control's picture for the container (IDataObject): the metafile
// format (cfFormat 14) on a stream medium (TYMED_ISTREAM), the stream an
// SVG document of the control as it draws, content extent in pixels. Data
// advise sinks hear OnDataChange (with no data: TYMED_NULL) when the extent
// is set and when the control is hidden.
struct FormatEtc {
  uint16_t format;
  void* target;
  uint32_t aspect;
  int32_t index;
  uint32_t tymed;
};
struct StgMedium {
  uint32_t tymed;
  void* data;  // TYMED_ISTREAM, TYMED_ENHMF: the IStream (the caller releases it)
  void* release;
};
constexpr uint16_t CF_ENHMETAFILE_ = 14;
// The picture: TYMED_ENHMF an enhanced metafile's records, TYMED_ISTREAM
// an SVG document, each in a stream (no metafile handles here).
constexpr uint32_t TYMED_NULL_ = 0, TYMED_ISTREAM_ = 4, TYMED_ENHMF_ = 64;
struct IDataObjectVtbl {
  IUnknownVtbl unk;
  HResult (*GetData)(void* self, const FormatEtc* format, StgMedium* medium);
  HResult (*GetDataHere)(void* self, const FormatEtc* format, StgMedium* medium);
  HResult (*QueryGetData)(void* self, const FormatEtc* format);
  HResult (*GetCanonicalFormatEtc)(void* self, const FormatEtc* in, FormatEtc* out);
  HResult (*SetData)(void* self, const FormatEtc* format, StgMedium* medium, int32_t release);
  HResult (*EnumFormatEtc)(void* self, uint32_t direction, void** out);
  HResult (*DAdvise)(void* self, const FormatEtc* format, uint32_t flags, void* sink, uint32_t* connection);
  HResult (*DUnadvise)(void* self, uint32_t connection);
  HResult (*EnumDAdvise)(void* self, void** out);
};

// What EnumDAdvise's enumerator hands out: a connection's format, flags,
// sink (one reference for the caller) and number.
struct StatData {
  FormatEtc format;
  uint32_t flags;
  void* sink;
  uint32_t connection;
};
struct IEnumStatDataVtbl {
  IUnknownVtbl unk;
  HResult (*Next)(void* self, uint32_t count, StatData* out, uint32_t* fetched);
  HResult (*Skip)(void* self, uint32_t count);
  HResult (*Reset)(void* self);
  HResult (*Clone)(void* self, void** out);
};
struct IPropertyBagVtbl {
  IUnknownVtbl unk;
  HResult (*Read)(void* self, const char16_t* name, Variant* value, void* error_log);
  HResult (*Write)(void* self, const char16_t* name, Variant* value);
};
struct IPersistPropertyBagVtbl {
  IUnknownVtbl unk;
  HResult (*GetClassID)(void* self, Guid* id);
  HResult (*InitNew)(void* self);
  HResult (*Load)(void* self, void* bag, void* error_log);
  HResult (*Save)(void* self, void* bag, int32_t clear_dirty, int32_t save_all);
};

// OLEMISC_RECOMPOSEONRESIZE, CANTLINKINSIDE, INSIDEOUT, ACTIVATEWHENVISIBLE
// and SETCLIENTSITEFIRST.
constexpr uint32_t kAxMiscStatus = 131473;
constexpr int32_t OLEIVERB_PRIMARY_ = 0, OLEIVERB_HIDE_ = -3, OLEIVERB_UIACTIVATE_ = -4,
                  OLEIVERB_INPLACEACTIVATE_ = -5, OLEIVERB_PROPERTIES_ = -7;

// A new control of the ActiveXControl object h (one reference, on its
// IUnknown), or null.
void* ax_control_new(uint32_t h);
// The object closed: its controls answer E_UNEXPECTED from then on.
void ax_controls_closed(uint32_t h);
size_t ax_live_controls();

// The Container property of an ActiveXControl: an OLEClient object on the
// dispatch of the container of a control's site (IOleClientSite::
// GetContainer), or an empty vector when no container gives one.
Ref ax_container(uint32_t h);

// HIMETRIC and pixels at the window system's resolution (rounded).
int32_t ax_himetric_of_pixels(int32_t px);
int32_t ax_pixels_of_himetric(int32_t him);

// The ambient font a container gives (its IFontDisp: Name, Size in points,
// Bold, Italic), read through its dispatch; false when it answers none.
struct HostFont {
  std::u16string name;
  double points = 0;
  bool bold = false, italic = false;
};
bool ax_read_font(void* font_dispatch, HostFont* out);

// The saved state of a control: its namespace's names in the serialised
// form, after a header (8 bytes of magic, a 32-bit count of words).
std::vector<uint8_t> ax_state_bytes(uint32_t h);
// Reads a state into the object's namespace: false, with nothing changed,
// when it is not one. `read` gives the next n bytes of the stream (false
// when the stream has fewer).
bool ax_state_load(uint32_t h, bool (*read)(void* ctx, void* to, uint32_t n), void* ctx);
// The state's bytes checked as Load checks them, into a namespace of their
// own that is then dropped (the fuzz target's door): whether they read.
bool ax_state_check(const uint8_t* data, size_t n);

}  // namespace tv::com
