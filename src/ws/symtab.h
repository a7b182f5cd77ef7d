// Symbol tables: the names of a namespace in a right-threaded binary tree.
//
// A SymbolNode (kind 1) is
//   word 3  left child or 0
//   word 4  right child, or (type-word bit 0x800 set) a thread to the
//           in-order successor; 0 only in a table's root
//   word 5  the value (pocket, immediate or 0)
//   word 6  second value when type-word bit 31 is set: the NsRef of the
//           namespace current when the node was made (counted)
//   then    the name, UTF-16 ending in 0 (from word 7 with bit 31, else 6);
//           without type-word bit 27 the name is 8-bit characters instead.
// Type word: bits 12-15 the name class, bit 24 watched by a trigger, bits
// 28-30 flags (30: visible to symtab_find_in, 29: localised, see
// engine/localise.h), bit 27 UTF-16 name, bit 31 second value present.
//
// Invariants:
//  - A table root has the name U+FFFF and a null right link; every name of
//    the table hangs on its left, so the in-order walk ends at the root.
//  - A node's count is one for the link from its parent (or the holder of
//    the root), one for each thread pointing at it, plus outside holders.
//    Threads are counted references, so the walkers see them like links.
//  - Names are compared exactly, code unit by code unit in UTF-16.
//  - A look-up that descends more than 31 steps rebalances the table first.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t SYM_THREAD = 0x800;
constexpr uint32_t SYM_UTF16 = 0x08000000u;
constexpr uint32_t SYM_VISIBLE = 0x40000000u;
constexpr uint32_t SYM_FLAG28 = 0x10000000u;
// A variable a trigger function watches, or a function that may watch one
// (a hint: the function's lines decide). Its own bit: a localised name is
// not watched.
constexpr uint32_t SYM_WATCHED = 0x01000000u;
constexpr uint32_t SYM_SECOND = 0x80000000u;
constexpr uint32_t SYM_CLASS_MASK = 0xF000;
constexpr uint32_t SYM_CLASS_ALIAS = 13;
constexpr uint32_t SYM_DEPTH_LIMIT = 31;

inline uint32_t symbol_class(Ref node) { return (type_word(node) >> 12) & 0xF; }
inline bool symbol_is_root(Ref node) { return W(node, 4) == 0; }

// Creation callback of a look-up: make a node for the name as the `side`
// child (0 left, 1 right) of `parent` and return it (borrowed).
using SymbolCreateFn = Ref (*)(Ref parent, int side, Ref arg, const void* name, uint32_t length,
                               uint32_t width);
Ref symbol_create(Ref parent, int side, Ref arg, const void* name, uint32_t length,
                  uint32_t width);
// The find-only callback: nothing is created.
Ref symbol_find_only(Ref parent, int side, Ref arg, const void* name, uint32_t length,
                     uint32_t width);

// Set by the namespace layer: follow an alias node to its final symbol, and
// tell whether an alias may go when only its table refers to it.
extern Ref (*g_symbol_resolve_alias)(Ref node);
extern bool (*g_symbol_alias_deletable)(Ref node);

// A new table root with count 0 (its holder adds one).
Ref symtab_new();
// The current table (system pointer 3).
inline Ref symtab_current() { return sysptr(SP_SYMTAB); }

// Look a name up in the current table; width is 1, 2 or 4 bytes per
// character. Returns the node (borrowed; no reference is added) or 0.
Ref symtab_lookup(const void* name, uint32_t length, uint32_t width, SymbolCreateFn create,
                  Ref arg);
Ref symtab_lookup_array(SymbolCreateFn create, Ref array);
Ref symtab_lookup_symbol(SymbolCreateFn create, Ref node);
Ref symtab_lookup_utf16(const char16_t* name, SymbolCreateFn create);
// Find in `table` (made current meanwhile); unless `all`, a node without
// SYM_VISIBLE counts as absent.
Ref symtab_find_in(Ref table, const void* name, uint32_t length, uint32_t width, bool all);
// Find a name given as UTF-16 text with surrounding blanks (0 when blank).
Ref symtab_find_text(const char16_t* text, uint32_t length);
// Set by the system-function layer: index of a ⎕-name (without the quad) in
// the list of system-variable nodes, or -1.
extern int (*g_quad_name_index)(const char16_t* name, uint32_t length);
// Look up (creating) another table's node's name in the current table.
Ref symtab_copy_name(Ref node);
// Make a node for a name that follows every name of the table whose root is
// `root`, with no comparison: `last` is the table's last node (0 when the
// table is empty). Names appended in ascending order build a table as a copy
// would; the result is a right-linked vine until symtab_rebalance. The
// node's second value is the reference record `owner` (the namespace whose
// table it is). Returns the node (borrowed), its value 0.
Ref symtab_append(Ref root, Ref last, const std::u16string& name, Ref owner);

// In-order successor in the current table (first name for 0); 0 at the end.
Ref symtab_next(Ref node);
// The same in the table whose root is `root` (current or not).
Ref symtab_next_in(Ref root, Ref node);

// Rebalancing. symtab_to_vine turns the tree into a right-linked vine in
// name order (threads become links) and returns the node count; the total
// size in words is stored in *words when given.
uint32_t symtab_to_vine(Ref root, uint64_t* words = nullptr);
uint32_t symtab_rebalance(Ref root, uint64_t* words = nullptr);
// Re-sort a table whose names changed.
void symtab_resort(Ref root);
// Longest descent from the root's left child (1 for a single name).
uint32_t symtab_depth(Ref root);

// Names.
Ref symbol_name(Ref node);  // new wchar16 vector
std::u16string symbol_text(Ref node);
// The symbol of another table's node's name in table (visible or not), or
// 0. Creates and allocates nothing.
Ref symtab_find_name_in(Ref table, Ref node);
Ref symbol_name_address(Ref node);
uint32_t symbol_name_length(Ref node);

// Release and deletion.
int symbol_release(Ref node);
// A reference to a symbol let go where others still hold it (its table, the
// line's names): only its count drops, as the release would leave it. False,
// with nothing done, where the general release must run.
bool symbol_drop_held(Ref p);
void symtab_delete(Ref node);
void symbol_release_second(Ref node);
// The symbols' release and the symbol table of a clear workspace (by
// ws_install only).
void symtab_install();

// The line list of the function being scanned (system word 36): a kind-2
// list of LINELIST_WORDS words whose items are the symbol nodes of the names
// the function uses (counted). A name used before it is known carries in
// its value word a chain of 5-word pending-reference nodes (kind 10,
// subtype 1; word 3 the next node, word 4 the line index). Pending nodes are
// never released by count: only these routines free them, and they must
// run before the nodes' table goes.
constexpr uint32_t LINELIST_WORDS = 147;
constexpr uint32_t LINELIST_MAX = 4095;  // entries; the list grows up to this
void linelist_new();
// Append a node (a new reference is taken); returns its index. A full list
// grows (to 1023 entries, then by 1024); LIMIT ERROR past LINELIST_MAX.
uint32_t linelist_add(Ref node);
void linelist_add_pending(uint32_t line);
uint32_t linelist_count(Ref node);
void linelist_free();
void linelist_trim();
inline bool is_pending_node(Ref p) {
  return is_pocket_ref(p) && type_word(p) == ((1u << 4) | KIND_SPECIAL);
}

}  // namespace tv
