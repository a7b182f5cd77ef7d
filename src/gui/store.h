// The object store: every GUI object that ⎕WC, ⎕NEW or a loaded workspace
// makes is an entry of the workspace, named by a small handle.
//
// The table (system word SW_GUI_STATE) is a nested vector whose item h-1
// names the object of handle h, or is 0 when the cell is free; its capacity
// grows by 10 cells (by half again once it is large). An object with a namespace is named by the namespace's
// reference record (whose holders never keep a namespace alive, so
// expunging the last name of an object frees its namespace, which closes
// it); one without (the Root, an unnamed object) by its entry. Handle 1 is the Root. Handles are given from a hint
// that moves on, so a freed handle comes back only after the search has
// passed the end of the table once.
//
// An entry is a nested vector:
//   0 descriptor: int32 words (handle, type, class, parent handle, flags)
//   1 the codes of the properties it holds (int32 vector, or 0)
//   2 their values (nested vector, parallel to 1, or 0)
// Its namespace holds it in namespace word 9. A property not held reads its default (props.cpp). An object
// is live while its table cell holds it and its descriptor names that cell;
// a closed object's entry may outlive it in a namespace that something
// still holds, with handle 0.
//
// Native objects are the backend's: the number of each live object's native
// object is kept beside the table in memory (never in the workspace), and a
// loaded workspace's objects are made again from their entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/guirecord.h"
#include "ws/ws.h"

namespace tv::gui {

constexpr uint32_t TABLE_STEP = 10;

// The table (0 before the first object).
inline Ref table() { return sysw(SW_GUI_STATE); }
uint32_t capacity();
// The entry of a live handle, else 0 (borrowed).
Ref entry_of(uint32_t h);
inline int32_t* desc(Ref entry) { return reinterpret_cast<int32_t*>(wp(W(entry + 16, E_DESC) + 16)); }
inline int desc_word(Ref entry, uint32_t w) { return desc(entry)[w]; }
int type_of(uint32_t h);
uint32_t parent_of(uint32_t h);
// Make the table with the Root object when there is none.
void store_ensure();
// A new entry of the type under the parent, registered under a handle
// (LIMIT ERROR when no handle is left). ns is its namespace (or 0).
uint32_t store_new(int type, uint32_t parent, Ref ns);
// Close an object and every object under it (children first): their native
// objects go, their cells are freed and their namespaces forget them.
void store_close(uint32_t h);
// The object a namespace carries (0: none, or closed); the Root for #.
uint32_t object_of_ns(Ref ns);
// Close the objects whose namespace has gone (with an enclosing namespace).
void store_sweep();
// The namespace of an object (borrowed), or 0.
Ref ns_of_object(uint32_t h);
// The GUI object whose namespace is nearest above ns (or ns itself), else
// the Root.
uint32_t parent_object_from(Ref ns);
// Live children of h in handle order.
std::vector<uint32_t> children_of(uint32_t h);

// The value of a property the object holds (borrowed), or 0.
Ref held_value(uint32_t h, int code);
// The characters a property holds (empty unless it holds characters).
std::u32string held_chars(uint32_t h, int code);
// Hold the value in the slot for the property (replacing what it held).
void hold_value(uint32_t h, int code, Ref value_slot);
// Called after each value held (a kind that keeps what it drew from its
// properties learns that they changed).
extern void (*g_value_held)(uint32_t h, int code);

// Called as an object's cell is freed, before it is, with the type the
// object had (its type's owner forgets it; its queued events and timer go).
extern void (*g_object_closed)(uint32_t h, int type);
// An object changes type in place (its entry and the store's note of it).
void store_retype(uint32_t h, int type);
// An object moves under another parent (its entry and the store's count of
// each parent's children).
void store_reparent(uint32_t h, uint32_t parent);
// The workspace is about to be cleared or replaced: every object's owner
// hears that it closes (a handle of the next workspace starts clean).
void store_forget_all();

// Native objects.
uint32_t native_of(uint32_t h);
void set_native(uint32_t h, uint32_t native);
// Let every native object go and forget them (before the workspace is
// cleared or replaced, and at the end).
void natives_drop_all();
// After a load: check every saved entry, drop the bad ones (a line each on
// the report) and make the native objects again, parents first. Returns the
// report's lines.
std::vector<std::u32string> store_rebuild();

// Handle allocation for tests: the next handle the search would give.
uint32_t next_handle_hint();

}  // namespace tv::gui
