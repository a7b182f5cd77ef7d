// Special pockets: values obtained from their owner when someone looks at
// them (kind 10).
//
// A special pocket stands in a variable, an item or an argument slot for a
// value that is not kept in the workspace: a property of an object, a shared
// variable, a ⎕DMX property, a future, a stored error, an array held in a
// component file. Words: 0 size, 1 count, 2 type (kind 10, the subtype in
// bits 4-15, bit 16 set), 3 the value (a cached value, the owner's result,
// or for subtype 1 the next node of its chain), 4 onward the owner's.
//
// special_fetch/special_force turn the pocket in a slot into its current
// value (materialisation); special_assign hands a value to the owner. The
// owners register their fetch and assign routines in g_special_owners; an
// owner that is not part of this build gives NONCE ERROR.
//
// Subtype 0 (a component-file array): word 4 the owner's record number,
// word 5 the depth k of the index path, words 6 to 5+k the path (the ravel
// position of the item at each level below the stored array). Materialising
// it reads one level: a stored simple array comes whole, a stored nested
// array becomes an array of the same shape whose items are subtype 0 pockets
// one level deeper. Writing back descends to the single changed item, so a
// small change to a large stored array writes only that item.
#pragma once
#include <cstdint>
#include <vector>

#include "ws/ws.h"

namespace tv {

enum SpecialSubtype : uint32_t {
  SPECIAL_FILE_ARRAY = 0,
  SPECIAL_PENDING_REF = 1,
  SPECIAL_SHARED_VAR = 2,
  SPECIAL_DDE_CONVERSATION = 3,
  SPECIAL_OLE_PROPERTY = 4,
  SPECIAL_GUI_PROPERTY = 5,
  SPECIAL_GUI_PROPERTY_EXT = 6,
  SPECIAL_GUI_MEMBER = 7,
  SPECIAL_GUI_MEMBER_RO = 8,
  SPECIAL_NET_FIELD = 9,      // a .NET method or field-like member
  SPECIAL_NET_PROPERTY = 10,  // a .NET property
  SPECIAL_OLD_MEMBER = 11,
  SPECIAL_CLASS_PROPERTY = 12,
  SPECIAL_CLASS_EVENT = 13,
  SPECIAL_PROPERTY_SETTER = 14,
  SPECIAL_OLDER_MEMBER = 15,
  SPECIAL_INSTANCE_FILL = 16,
  SPECIAL_MEMBER = 17,
  SPECIAL_OLE_INDEXED_PROPERTY = 18,
  SPECIAL_NET_MEMBER_REF = 19,
  SPECIAL_SOCKET_PROPERTY = 20,
  SPECIAL_ERROR = 21,
  SPECIAL_DMX_PROPERTY = 22,
  SPECIAL_ISOLATE = 23,
  SPECIAL_FUTURE = 24,
  SPECIAL_UNUSED = 25,
  SPECIAL_DATABOUND = 26,
  SPECIAL_SUBTYPES = 27,
};
constexpr uint32_t SPECIAL_TW_FLAG = 1u << 16;

// An owner's routines. fetch: the current value (a new reference), or 0 to
// leave the pocket where it is (its value needs a consumer). assign: take
// the value in the right-argument slot.
struct SpecialOwner {
  Ref (*fetch)(Ref special, uint32_t code);
  void (*assign)(Ref special, uint32_t code);
};
extern SpecialOwner g_special_owners[SPECIAL_SUBTYPES];

// A special pocket of `words` words: count 1, body zeroed.
Ref special_alloc(uint32_t words, uint32_t subtype);
inline bool is_special(uint32_t v) { return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_SPECIAL; }

// Replace a special pocket in the slot by its current value; subtypes that
// cannot give one now stay. `code` is the consuming operation's (0: none).
void special_fetch(Ref slot, uint32_t code);
// The same with code 0; a subtype that cannot give its value without a
// consumer is NONCE ERROR (subtypes 18 and 19 stay: the caller sees it).
void special_force_slot(Ref slot);
// The same, leaving ⎕NULL (which is no special value) where it is: for
// writers that take it as it stands.
void special_force_value(Ref slot);
// For an argument: a future is fetched with code 9, others forced.
void special_force_arg(Ref slot);
void special_resolve(Ref slot, uint32_t code, bool force);
// Hand the value in the right-argument slot to the special's owner.
void special_assign(Ref special, uint32_t code);

// ---- subtype 0: arrays held in component files

// What the component-file owner provides. Records are the owner's numbers;
// paths are ravel positions, one per level below the stored array.
struct FileArrayOwner {
  // The node stored at the path: a simple array (a new reference), or 0 with
  // rank and shape (at most 15 axes) filled in for a nested node; 0 with
  // *rank == FILE_ARRAY_NONE when nothing is stored there.
  Ref (*read)(uint32_t record, const uint32_t* path, uint32_t depth, uint32_t* rank, uint32_t* shape);
  // Whether the stored array changed since it was cached (the cached value
  // of every pocket of the record is then discarded).
  bool (*stale)(uint32_t record);
  // A write: begin, nodes, finish. write_node writes a nested node's rank
  // and shape (its items follow as nodes of their own); write_whole writes
  // the value in the slot with everything below it.
  void (*begin)(uint32_t record);
  void (*write_node)(uint32_t record, Ref slot, const uint32_t* path, uint32_t depth);
  void (*write_whole)(uint32_t record, Ref slot, const uint32_t* path, uint32_t depth);
  void (*finish)(uint32_t record);
  // The pocket of the whole stored array (depth 0) is released.
  void (*release)(uint32_t record);
};
constexpr uint32_t FILE_ARRAY_NONE = 0xFFFFFFFFu;
extern FileArrayOwner g_file_array_owner;
// A nested node whose subtree takes at most this many bytes and holds no
// special pocket goes to the file in one piece.
constexpr uint32_t FILE_ARRAY_WHOLE_BYTES = 8196;

// A subtype 0 pocket for the record at the path (count 1).
Ref file_array_special(uint32_t record, const uint32_t* path, uint32_t depth);
// Replace the special pocket in the slot by its value, and every special
// item below it by its own, all the way down.
void special_force_deep(Ref slot);
// Write the value in value_slot into the file array whose subtype 0 pocket
// is in target_slot.
void file_array_write(Ref value_slot, Ref target_slot);
// Set when a file array was materialised (process-wide, never cleared).
extern bool g_file_array_materialised;

// Futures (subtype 24) alive in the workspace: while there are none, a
// variable's value is read without looking inside it. g_future_read gives
// the value the variable of symbol sym reads as when it holds futures (a
// new reference: the future itself, or those among its items, waited for
// and replaced by their values, which the variable then holds in their
// place), or 0 when it holds none.
extern uint32_t g_futures_live;
extern Ref (*g_future_read)(Ref sym);

// Installs the materialisation behind the accessors and the serialiser.
void special_install();

}  // namespace tv
