// Namespaces: the records, the current space and the frames that save it.
//
// A namespace is an internal record of code 141 (type word 0x58D5):
//   word 3   parent: the parent's reference record (counted), 0 for the
//            root, the session namespace and a detached copy
//   word 4   8: the slots that follow
//   word 5   its symbol table (root node)
//   word 6   its block of per-namespace system variables (shared with the
//            namespace it was made in until one of them changes)
//   word 7   its name symbol (in its own table), or 0 when unnamed
//   word 8   its reference record
//   words 9-10  object entry and class information (0 here)
//   word 11  display form set by ⎕DF, or 0
//   word 12  destructor queue link (0 here)
//   word 13  flags (not a reference)
// The reference record (code 15, type word 0x50F5, five words) holds the
// namespace in its link word. Parent links, the second value of every symbol
// of the table and a weak function value point at the reference record; a
// value that holds the namespace holds the record itself.
//
// Lifetime. The namespace, its reference record and its table form cycles,
// so counts never reach zero by themselves. When a count of a namespace
// drops and the namespace (or an ancestor) is then held by nothing but its
// reference record, the pockets reachable from it inside its subtree are
// examined: every count not explained by pointers from inside the subtree is
// a holder from outside (holders of the reference record are weak); when no
// such holder reaches the namespace, the cycle is broken (the reference
// record's link becomes 0: it is dead) and everything is freed.
//
// The current space: system pointer 10 (the namespace), 3 (its table), 13
// (its system-variable block), system word 96 (⎕THIS, 0 for none) and the
// root in system word 89, each a counted reference. Every temporary change
// of space is bracketed by a space frame (code 138) on the SI, which the
// cut-back of an error restores.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t NS_TYPE_WORD = 0x58D5, NSREF_TYPE_WORD = 0x50F5;
enum : uint32_t {
  NSW_PARENT = 3, NSW_SYMTAB = 5, NSW_SYSVARS = 6, NSW_NAME = 7, NSW_REF = 8, NSW_DF = 11,
  NSW_FLAGS = 13, NS_WORDS = 14,
};
enum : uint32_t {
  NSF_DETACHED = 0x1, NSF_ROOT = 0x2, NSF_SESSION = 0x4, NSF_CLOSED = 0x100, NSF_DMX = 0x800,
  NSF_JSON = 0x1000,  // made by JSON import: shown as [JSON object]
};
constexpr uint32_t REC_SPACE_FRAME = 138;
constexpr uint32_t NS_MAX_DEPTH = 256;

inline bool is_ns_ref(uint32_t v) {
  return is_pocket_ref(v) && (type_word(v) == NSREF_TYPE_WORD ||
                              (type_word(v) == NS_TYPE_WORD && !(W(v, NSW_FLAGS) & NSF_DETACHED)));
}
inline bool is_ns_record(uint32_t v) { return is_pocket_ref(v) && type_word(v) == NS_TYPE_WORD; }
// The namespace a value refers to (the record itself, or through a
// reference record), else 0.
inline Ref ns_of_ref(uint32_t v) {
  if (!is_pocket_ref(v)) return 0;
  if (type_word(v) == NS_TYPE_WORD) return v;
  if (type_word(v) == NSREF_TYPE_WORD) return W(v, 3);
  return 0;
}
inline Ref ns_current() { return sysptr(10); }
inline Ref ns_root() { return sysw(SW_ROOT_NS); }
Ref ns_session();
inline Ref ns_parent(Ref ns) { return ns_of_ref(W(ns, NSW_PARENT)); }
uint32_t ns_depth(Ref ns);
// q is p or lies inside p.
bool ns_is_within(Ref q, Ref p);

// Make ns current (nothing for 0 or the current one; ⎕THIS is cleared when
// the space changes).
void ns_switch(Ref ns);
// The space a statement assigning names inside a namespace (ns.(a b)←,
// (refs).name←) was written in, while those names are assigned there; else
// the current space. A callback name given so is looked up from it.
Ref ns_assignment_home();
// Space frames: save the current space and ⎕THIS on the SI; pop restores.
void si_push_space_frame();
void si_pop_space_frame();
// Restore the space saved in a space frame or qualified-call record
// (words 5 and 6), without popping it.
void ns_restore_frame(Ref frame);
// The same from the given words of a frame (a function frame's space and
// ⎕THIS).
void ns_restore_frame_words(Ref frame, uint32_t ns_word, uint32_t this_word);

// A new child of the current namespace (LIMIT ERROR past 256 ancestors);
// with a symbol, named after it and assigned to it. A new reference.
Ref ns_create(Ref symbol);
// ns takes the system-variable block and display form of `from` (the block
// shared until one of its variables changes).
void ns_take_settings(Ref ns, Ref from);

// A new namespace named `name` inside parent (the name is assigned there).
// A new reference.
Ref ns_create_child(Ref parent, const char16_t* name, uint32_t length);
// A new namespace with no parent, carrying `flags` (shown as #.[Namespace],
// or by the name its flags give). A new reference.
Ref ns_create_unparented(uint32_t flags);
// A new namespace made current and named `name` (the name's symbol in the
// space that was current becomes its value).
Ref ns_create_current(const char16_t* name, uint32_t length);
// Name assignment in a namespace just made: the name is found or created in
// the current table; the value gains a reference and the previous value is
// released; the name class follows the value. Returns the symbol.
Ref ns_assign_new(const char16_t* name, uint32_t length, Ref value);
// The same in namespace ns (the current space is left as it was).
Ref ns_assign_in(Ref ns, const char16_t* name, uint32_t length, Ref value);
// The same with item `index` (from 1) of a nested vector as the value.
Ref ns_assign_item(const char16_t* name, uint32_t length, Ref nested, uint32_t index);

// The symbol of a name in a namespace's table (borrowed), created when asked
// and absent; 0 when absent.
Ref ns_symbol(Ref ns, const std::u16string& name, bool create);
// The same for the name of another table's symbol.
Ref ns_symbol_by_node(Ref ns, Ref node, bool create);

// A possibly dotted name given as text (a.b.c, #.a, ##.b, ⎕SE.x): the
// symbol of its last component in the namespace the path leads to, found
// without creating anything (borrowed), or 0. *valid tells whether the text
// is a well-formed path of names; valid may be null.
Ref ns_lookup_path(const std::u16string& text, bool* valid);

// Display name (#, ⎕SE, the name, or [Namespace]) and full path (#.a.b) of
// a namespace; a display form set by ⎕DF replaces the path when shown.
std::u32string ns_display_name(Ref ns);
std::u32string ns_path(Ref ns);
std::u32string ns_shown_text(Ref ns);

// The namespace ⎕THIS names: the current object, else the current space.
Ref ns_this();

// ⎕NULL (a new reference).
Ref null_value();
inline bool is_null_value(uint32_t v) { return is_pocket_ref(v) && type_word(v) == KIND_SPECIAL; }
// An operand that is a value, not a function: an array, a reference to a
// space (attached or not) or ⎕NULL.
inline bool is_value_operand(uint32_t v) {
  return is_pocket_ref(v) && (kind_is_array(tw_kind(type_word(v))) || ns_of_ref(v) || is_null_value(v));
}

// Makes a space current as monadic ⎕CS does: v is a reference or a path;
// inside a defined function the function's localised names move to the new
// space. ns_change_to takes the namespace itself.
void ns_change_space(Ref v);
void ns_change_to(Ref ns);

// )NS (create) and )CS: the space named by the text (a dotted path; empty:
// the current space for )NS, the root for )CS) is made, or made current;
// its full name in *path.
enum SpaceCommandResult { SPACE_DONE, SPACE_BAD_NAME, SPACE_NAME_EXISTS, SPACE_MISSING };
int ns_space_command(const std::u32string& text, bool create, std::u32string* path);

// A name (the symbol of the line's list) that the current space does not
// define, looked up along ⎕PATH: the symbol that defines it (borrowed) and
// its namespace in *home, or 0.
Ref ns_path_search(Ref node, Ref* home);

// Set by the object layer. g_ns_keep_hook: a namespace about to be freed is
// kept (true: it took a reference) so that its destructor runs first;
// g_ns_pending_run runs what waits, before the next line. g_ns_member_hidden:
// a member of a class or instance that ref.name may not reach from the
// current space. g_ns_unnamed_name: the display name of an unnamed space
// with class information. g_ns_name_guarded: a name of a line fixed in
// another space (node, of that line's list) read in the current space: true
// when the code of that space may not see the current space's name (a base
// class's private member); it signals for a name that may not be read at
// all (a constructor called by name).
extern bool (*g_ns_keep_hook)(Ref ns);
// Set by the GUI: how many counts of ns's reference record the object store
// holds (weak holds: they keep nothing alive). Allocates nothing.
extern uint32_t (*g_ns_weak_holds)(Ref ns);
extern void (*g_ns_pending_run)();
extern bool (*g_ns_member_hidden)(Ref ns, Ref sym);
extern bool (*g_ns_name_guarded)(Ref node);
// Set by the object layer: for a guarded name (above), the symbol (borrowed)
// that the code's own class keeps under that name in the current instance,
// made when `create`; 0 when there is none.
extern Ref (*g_ns_name_own)(Ref node, bool create);
// Set by the object layer, for name lists and classes (⎕NC ⎕NL): the symbol
// that the code looking at the current space sees under the name of one of
// its symbols (sym itself, a name of that code's own, or 0: hidden); and the
// space (borrowed, or 0) of the names that code set beside hidden ones.
// Neither allocates.
extern Ref (*g_ns_name_seen)(Ref sym);
extern Ref (*g_ns_own_space)();
// Set by the object layer, for ⎕NC ⎕NL: the subclass code of a symbol whose
// ordinary code (class × 10 + subclass) is `code`, refined where the name is
// a class's member or names an object: 22 a field, 23 a property, 92 an
// instance, 94 a class, 95 an interface; `code` otherwise. Allocates nothing.
extern uint32_t (*g_ns_member_subclass)(Ref sym, uint32_t code);
// Set by the object layer: the subclass code of a space's reference, 92 an
// instance, 94 a class, 95 an interface, else 91. Allocates nothing.
extern uint32_t (*g_ns_space_subclass)(Ref ns);
// ⎕NS copying a namespace tree: told first of the tree's old and new top
// spaces, then of every copied space whose original carries an object
// (before the space's members are copied), so that the object is made again
// in the copy with the names inside the tree pointing into the copy.
extern void (*g_ns_copy_begin)(Ref from, Ref to);
extern void (*g_ns_copy_object)(Ref from, Ref to);
// Set by the object layer: before ⎕NS copies a namespace that carries an
// object to `place` (the namespace that takes the object when `fill`, else
// the space the copy is made in), signals what stops it: the place carries
// an object already, or the object nearest it cannot own one of this type.
extern void (*g_ns_copy_check)(Ref from, Ref place, bool fill);
// Called when the whole tree is copied (the names its objects hold that
// point into the old tree are then made to point into the copy).
extern void (*g_ns_copy_end)();
// A copy of a space that carries an object, the object made again in the
// copy as ⎕NS makes the objects of a copied tree: an unnamed child of the
// current space. A new reference.
Ref ns_copy_object_space(Ref src);
// ⎕EXPORT's state of a function: the definition a function value holds it
// in (a defined function, or the dfn record of a dfn given a name), else 0;
// its two export bits (bit 0: exported); and setting them.
uint32_t fn_export_definition(Ref value);
uint32_t fn_export_state(Ref def);
void fn_export_set(Ref def, uint32_t state);
// Set by the object layer: the space whose table the names of text executed
// now are made in (⍎ in a class's method reads its names as the method's
// own lines do: nodes of the class's table), or 0 for the current space.
extern Ref (*g_ns_code_space)();
extern std::u32string (*g_ns_unnamed_name)(Ref ns);
// Set by the GUI layer: the description of the object a space carries (its
// type, "Form"), shown in brackets as the name of an unnamed space; empty
// when it carries none. Allocates nothing in the workspace.
extern std::u32string (*g_ns_object_describe)(Ref ns);
// Set by the .NET layer: a name that space ns does not define (node: its
// symbol of any table) is bound there when it names a .NET type; true when
// it was. And the display text of a reference to a .NET object, or false.
extern bool (*g_ns_name_unset)(Ref ns, Ref node);
// Set by the GUI layer: the symbol `sym` of space ns, which holds nothing, is
// about to be assigned: when it was made a member of the space's object (a
// property, which the assignment then sets), the symbol (where it is now, as
// the making may move it); else 0.
extern Ref (*g_ns_target_unset)(Ref ns, Ref sym);
extern bool (*g_ns_shown_text)(Ref ns, std::u32string* out);
inline void ns_pending_poll() {
  if (sysw(SW_DESTRUCT_Q) && g_ns_pending_run) g_ns_pending_run();
}

// ⎕NS ⎕CS ⎕DF ⎕EXPORT, ⍎ with a namespace, and the namespace layer.
void nsfns_install();

// Registers the clear-workspace step (the root), the release check, the
// system-variable unsharing and the session namespace's creation.
void ns_install();

}  // namespace tv
