// Controls served by shared libraries, hosted in forms: OCXControl objects.
//
// An OCXControl is an OLEClient that lives in a window: it is made from its
// ClassName (or ClassID) the same way, its members are called through
// IDispatch and its events reach APL the same way. The control has no
// window of its own: it draws itself through IViewObject2::Draw into the
// pixels of the window it sits in (the hdcDraw argument is a HostCanvas),
// is told its place by IOleInPlaceObjectWindowless::SetObjectRects, and
// gets the mouse and keys through OnWindowMessage as window messages.
#pragma once
#include <cstdint>
#include <vector>

#include "com/abi.h"
#include "ws/ws.h"

namespace tv::com {

struct HostRect {
  int32_t left, top, right, bottom;
};
// The container's pixels: cairo's RGB24 layout, one 32-bit word a pixel
// (0x00RRGGBB, the top byte unread), rows `stride` bytes apart.
struct HostCanvas {
  uint32_t* px;
  int32_t w, h, stride;
};

constexpr uint32_t DVASPECT_CONTENT_ = 1;
constexpr uint32_t WM_KEYDOWN_ = 0x100, WM_CHAR_ = 0x102, WM_MOUSEMOVE_ = 0x200, WM_LBUTTONDOWN_ = 0x201,
                   WM_LBUTTONUP_ = 0x202, WM_LBUTTONDBLCLK_ = 0x203, WM_RBUTTONDOWN_ = 0x204,
                   WM_RBUTTONUP_ = 0x205, WM_RBUTTONDBLCLK_ = 0x206, WM_MBUTTONDOWN_ = 0x207,
                   WM_MBUTTONUP_ = 0x208, WM_MBUTTONDBLCLK_ = 0x209;

extern const Guid IID_IViewObject2_, IID_IOleInPlaceObjectWindowless_;

struct IViewObject2Vtbl {
  IUnknownVtbl unk;
  HResult (*Draw)(void* self, uint32_t aspect, int32_t index, void* aspect_info, void* target_device,
                  void* target_ic, void* hdc_draw, const HostRect* bounds, const HostRect* wbounds, void* cont,
                  uintptr_t cont_arg);
  HResult (*GetColorSet)(void* self, uint32_t aspect, int32_t index, void* aspect_info, void* target_device,
                         void* target_ic, void** colours);
  HResult (*Freeze)(void* self, uint32_t aspect, int32_t index, void* aspect_info, uint32_t* cookie);
  HResult (*Unfreeze)(void* self, uint32_t cookie);
  HResult (*SetAdvise)(void* self, uint32_t aspects, uint32_t flags, void* sink);
  HResult (*GetAdvise)(void* self, uint32_t* aspects, uint32_t* flags, void** sink);
  HResult (*GetExtent)(void* self, uint32_t aspect, int32_t index, void* target_device, int32_t* size);
};
struct IOleInPlaceObjectWindowlessVtbl {
  IUnknownVtbl unk;
  HResult (*GetWindow)(void* self, void** window);
  HResult (*ContextSensitiveHelp)(void* self, int32_t enter);
  HResult (*InPlaceDeactivate)(void* self);
  HResult (*UIDeactivate)(void* self);
  HResult (*SetObjectRects)(void* self, const HostRect* position, const HostRect* clip);
  HResult (*ReactivateAndUndo)(void* self);
  HResult (*OnWindowMessage)(void* self, uint32_t msg, uintptr_t wparam, intptr_t lparam, intptr_t* result);
  HResult (*GetDropTarget)(void* self, void** target);
};

// The controls hosted in window object `window` draw over its pixels
// (w × h, rows w words long), each at its place, in handle order.
void hosted_paint(uint32_t window, uint32_t* px, int w, int h);
// The dispatch interface record of an OLEClient's or an OCXControl's class
// (in its registered library, read into the workspace), or 0.
Ref client_interface_record(uint32_t h);
// Control h alone drawn at the top-left corner of pixels w × ht (the
// development tools' preview); false when it has no view.
bool hosted_draw(uint32_t h, uint32_t* px, int w, int ht);
// A mouse event or key the window system reported at object h (the
// arguments of its native event): true when a hosted control took it. A
// press on a control gives it the keys of its window's form.
bool hosted_input(uint32_t h, int event, const std::vector<int32_t>& args);
// A key the window system reported at object h (its native arguments),
// offered first to the control that has its form's keys as one of its own
// accelerators (IOleInPlaceActiveObject::TranslateAccelerator): true when
// the control took it.
bool hosted_key_first(uint32_t h, const std::vector<int32_t>& args);
// A property of object h was applied: the controls at or below it hear of
// a changed font (Font, FontObj) or colour (BCol, FCol) as a changed
// ambient property.
void hosted_prop_applied(uint32_t h, int code);
// The control's extent in HIMETRIC (GetExtent), false without a view.
bool hosted_extent(uint32_t h, int32_t* width, int32_t* height);

void hostctl_install();

}  // namespace tv::com
