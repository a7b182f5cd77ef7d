// The GUI core's doors for objects whose behaviour lives in another
// subsystem (the TCPSocket objects of src/net): their properties are parsed,
// validated, held and read by the owner, and their events' default
// processing and methods are the owner's.
#pragma once
#include <cstdint>
#include <vector>

#include "ws/ws.h"

namespace tv::gui {

struct TypeOwner {
  // Parse one property value into the form it is staged in (out_slot);
  // false when the owner leaves the property to the core.
  bool (*parse)(int code, Ref value_slot, Ref out_slot);
  // Before anything changes: check the staged properties (codes, and their
  // values as items of the nested vector in values_slot) for object h (0:
  // it is being created). Signals its refusal.
  void (*check)(uint32_t h, const std::vector<int>& codes, Ref values_slot);
  // Does the owner hold this property (the core then holds nothing)?
  bool (*holds)(int code);
  // After ⎕WC made the object (its staged values checked last), and after
  // ⎕WS applied its list.
  void (*created)(uint32_t h);
  void (*changed)(uint32_t h);
  // The value of a property it holds (a new reference).
  Ref (*read)(uint32_t h, int code);
  // The object is closing.
  void (*closed)(uint32_t h);
  // The default processing of its events and methods (as g_owner_process;
  // null: none of its own).
  int (*process)(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) = nullptr;
  // A value the owner computes for a property the core holds (a new
  // reference), or 0 to read the held value as usual.
  Ref (*read_first)(uint32_t h, int code) = nullptr;
};
// By type; null for the core's own types.
TypeOwner* type_owner(int type);
void set_type_owner(int type, TypeOwner* owner);

// The default processing of events and methods the core does not know
// (ev, of object h): 1 done, 0 none, -1 not the owner's.
extern int (*g_owner_process)(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot);

// Raise event ev of object h with the message's arguments after the object
// and the event (the items of the nested vector in args_slot, 0 for none).
// Returns 1 when a record was queued for APL, 0 when nobody listens (the
// caller does the default processing at once), -1 when the binding
// refuses the default.
int fire_message(uint32_t h, int ev, Ref args_slot);
// Set by the .NET layer: 4 ⎕NQ of the message in the slot when its first
// item is a .NET object (an event raised); false leaves it to the core.
extern bool (*g_nq_net_raise)(Ref message_slot);
// Set by the COM layer: 3 ⎕NQ of the message in the slot when its first item
// is an OLE object (a member called by name, its value in the result slot);
// false leaves it to the core.
extern bool (*g_nq_com_call)(Ref message_slot);
// Set by the COM layer: 4 ⎕NQ of the message in the slot when its first item
// is an exported OLE object (an event raised to its clients); false leaves
// it to the core.
extern bool (*g_nq_com_raise)(Ref message_slot);
// Set by the controls (src/gui/controls): a key or a mouse press (ev) for
// one of their objects (the record in rec_slot), used before the edit
// fields and the core see it; true when it was used.
extern bool (*g_input_first)(uint32_t h, int ev, Ref rec_slot);
// Whether such an input from the window system goes through that default
// processing even when nobody asked for the event.
extern bool (*g_input_wanted)(uint32_t h, int ev);
// Set by the .NET layer: the widget a NetControl shows (taken once, as its
// native object is made); null for none.
extern void* (*g_native_foreign)(uint32_t h);
// Set by the controls: a property of object h was applied (after its held
// value changed and the native object and attached children followed; a
// window the user resized counts as its Size applied).
extern void (*g_prop_applied)(uint32_t h, int code);
// Set by the controls: the user changed what object h shows (typed text,
// a chosen item).
extern void (*g_user_changed)(uint32_t h);
// Set by the controls: the pointer rests over object h's window at (x, y),
// pixels of the screen (its tip may show).
extern void (*g_pointer_rest)(uint32_t h, int x, int y);
// Set by the controls: the window let a dragged object go over object h
// (DragDrop from the window: the dragged object's handle, y x h w in pixels
// of h's client area, the shift state).
extern void (*g_drag_drop)(uint32_t h, const std::vector<int32_t>& args);
// Set by the controls: object h dragged by its caption or gripper. The
// window reports DockStart as the drag begins, DockMove as the pointer
// moves and DockRequest where it was let go (each: the object under the
// pointer that may hold it, 0 in free space; y x of the pointer, in pixels
// of that object's client area, or of the screen in free space; h's height
// and width in pixels; the shift state), DockCancel when the drag ended
// without a drop.
extern void (*g_dock_dragged)(uint32_t h, int event, const std::vector<int32_t>& args);
// Set by the controls: the user ended the editing of an item's label in
// object h's window (EndEditLabel from the window: 0, the item from 0; the
// text given, or the item's own text when the editing was cancelled).
extern void (*g_label_edited)(uint32_t h, const std::vector<int32_t>& args, const std::u32string& text);
// Set by the controls: names dragged from the Workspace Explorer let go on
// window object h (args: y x in pixels of its client area, shift state;
// text: the names' space, then a name a line).
extern void (*g_names_dropped)(uint32_t h, const std::vector<int32_t>& args, const std::u32string& text);
// Set by the controls: a drag handle of object h was let go (Configure
// from the window: 1, then y x h w in pixels of its parent's client area),
// and Configure's default processing (its message in rec_slot).
extern void (*g_handle_sized)(uint32_t h, const std::vector<int32_t>& args);
extern void (*g_configure_default)(uint32_t h, Ref rec_slot);
// Set by the controls: a Calendar's window shows other months (GetDayStates
// from the window: the first and last day it shows).
extern void (*g_months_shown)(uint32_t h, const std::vector<int32_t>& args);
// Set by the COM layer: accelerator keys. `applied` after object h's
// Accelerator was applied (set or emptied), `closed` as h closes, and `key`
// for a key the window system reports at object h (key number, shift
// state): the object whose Select the key raises, or 0 (the key goes on);
// `reset` as every native object goes (the workspace is cleared, replaced
// or loaded).
struct AccelHooks {
  void (*applied)(uint32_t h) = nullptr;
  void (*reset)() = nullptr;
  void (*closed)(uint32_t h) = nullptr;
  uint32_t (*key)(uint32_t h, int key, int shift) = nullptr;
};
extern AccelHooks g_accel;
// Set by the COM layer: controls hosted in windows. `any`: whether window
// object w hosts one; `paint`: they draw over its pixels (w × h words,
// 0x00RRGGBB); `input`: a mouse event or key the window system reported at
// object h (its native arguments), true when a control took it; `draw`:
// control h alone drawn at the top-left corner of such pixels (a preview),
// false when it has no view.
struct HostedHooks {
  bool (*any)(uint32_t w) = nullptr;
  void (*paint)(uint32_t w, uint32_t* px, int width, int height) = nullptr;
  bool (*input)(uint32_t h, int event, const std::vector<int32_t>& args) = nullptr;
  bool (*draw)(uint32_t h, uint32_t* px, int width, int height) = nullptr;
  // Whether control h is held ready to draw itself (it has a view).
  bool (*ready)(uint32_t h) = nullptr;
  // A key the window system reported at object h, offered before the
  // accelerators of its window to the control that has its form's keys:
  // true when it took it.
  bool (*key_first)(uint32_t h, const std::vector<int32_t>& args) = nullptr;
  // A property of object h was applied (the controls below hear of fonts
  // and colours).
  void (*prop_applied)(uint32_t h, int code) = nullptr;
  // The form (or other top window) whose keys object h's are; the control
  // that has that form's keys (0: the form's own); giving them to control
  // c (0: back to the form).
  uint32_t (*key_window)(uint32_t h) = nullptr;
  uint32_t (*keys_with)(uint32_t form) = nullptr;
  void (*give_keys)(uint32_t form, uint32_t c) = nullptr;
};
extern HostedHooks g_hosted_hooks;
// Set by the controls: Tab (back: Shift+Tab) reported at object h, taken
// when the keys go into or out of a hosted control (true).
extern bool (*g_tab_key)(uint32_t h, bool back);
// Delete an object as its Close does: its name goes and it closes.
void delete_object_by_handle(uint32_t h);

}  // namespace tv::gui
