// ⎕SE as the session object: the session namespace carries an object of
// type Session, made at the first GUI need of ⎕SE (⎕WC, ⎕WG, ⎕WS, ⎕WN or
// ⎕NEW naming ⎕SE or a space within it). Menu bars, tool bars and status
// bars made under it are drawn by the session window itself: they get no
// native object of their own. The GTK session shows the menus of ⎕SE's
// menu bars after its own and fires Select on the item chosen, whose
// callback runs at the prompt as any queued event's does.
//
// A workspace loaded or cleared takes the object table with it: ⎕SE's
// object is made again at its next need, without the children it had.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv::gui {

// ⎕SE's object, made when there is none; 0 without a session namespace.
uint32_t session_object();
// The same when ns is ⎕SE or a space within it (else nothing happens).
// Returns ns where it is now (making the object may move it).
Ref session_object_for(Ref ns);
// Whether the object is drawn by the session window (it is under ⎕SE's
// object with no Form between).
bool drawn_by_session(uint32_t h);

struct SessionMenuItem {
  std::u32string caption;
  uint32_t object = 0;  // 0: a separator
  bool enabled = true, checked = false;
};
struct SessionMenu {
  std::u32string caption;
  uint32_t object = 0;
  bool enabled = true;
  std::vector<SessionMenuItem> items;
};
// The menus of ⎕SE's menu bars in handle order, each with its items
// (those of a menu inside a menu follow its own, marked as its place);
// empty when ⎕SE has no object yet.
std::vector<SessionMenu> session_menus();
// A menu item of ⎕SE chosen: its Select is fired (queued when its binding
// wants it), or, when the binding names an action of the session
// ("[WSLoad]"), that name is given back for the session to do. False when
// the object has gone or is no menu item.
bool session_item_chosen(uint32_t h, std::u32string* action);

}  // namespace tv::gui
