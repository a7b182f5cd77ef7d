// Classes, interfaces and instances.
//
// A class, an interface, an instance and a scripted namespace are ordinary
// namespaces (engine/ns.h) whose flags word (word 13) says what they are and
// whose word 10 holds a class-information vector: a nested vector of
// CI_ITEMS items, each a counted reference or 0:
//   CI_CLASS       of an instance: its class
//   CI_BASE        of a class: its base class
//   CI_SOURCE      the script lines it was fixed from
//   CI_SIGNATURES  of a class or interface whose functions have :Signature
//                  statements: one item per member-table entry, 0 or a
//                  nested vector of signature records, each three items:
//                  return type (empty: none), parameters (0, or type and
//                  name texts in turn) and declared name (empty: the
//                  function itself)
//   CI_ATTRIBUTES  of a class or interface with :Attribute statements: two
//                  items, the class's own attribute records and one item
//                  per member-table entry, each 0 or a nested vector of
//                  records, newest first, each three items: type text,
//                  value of its expression (0: none; a character vector
//                  enclosed) and target text (empty: none)
//   CI_VIEWED      of a cast view (B ⎕CLASS d): the instance it views (its
//                  CI_CLASS is the class it was cast to)
//   CI_MEMBERS     of a class: its member table (below)
//   CI_INTERFACES  of a class: the interfaces its header names (nested vector)
//   CI_GUI_TYPE    of a class whose base is a GUI object type (:Class K:'Form'):
//                  the type's name; its instances are objects of that type
//   CI_OWN_NAMES   of an instance: one item per class of its chain (most
//                  derived first), 0 or a space holding the names that
//                  class's code set where a base class has a private
//                  member of the same name
//
// Member table: a nested vector of MEM_ITEMS items, one entry per member in
// script order: names (nested vector of character vectors), access words
// (int32 vector: access bits, roles and property kinds), kinds (int32 vector:
// MK_*), and texts (nested vector: a constructor's :Base expression and,
// after a 0x01 character, one more than its right-argument name count (0 a
// single name); a property's accessor names joined as "get,set,shape").
//
// Members live in the class's own table as ordinary names: functions as
// functions, fields as variables holding their initial value. An instance
// has one table holding every member of its class chain (a derived class's
// names over its base's); only public members are reached by ref.name from
// outside. A shared field's value is the class's alone: the instance's name
// for it is an alias (name class 13) of the class's symbol, which look-ups
// follow.
//
// Constructors run in a nested run with the instance current; a derived
// class's constructor runs its base's when it reaches :Implements
// Constructor (the :Base expression is read where the constructor was
// fixed, so its local names are seen).
//
// Destructors: when nothing outside an instance holds it any more and its
// class chain has a destructor, the instance is not freed: it goes on the
// pending list (system word SW_DESTRUCT_Q, linked through namespace word
// 12), and the list is drained before the next line runs, each destructor
// running in its instance, most derived first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

enum : uint32_t { NSW_CLASSINFO = 10, NSW_QUEUE_LINK = 12 };

enum : uint32_t {
  NS_CLASS = 0x8,
  NS_INTERFACE = 0x10000,
  NS_INSTANCE = 0x20000,
  NS_CAST_VIEW = 0x40000,
  NS_NESTED_SCRIPT = 0x80000,
  NS_HAS_DESTRUCTOR = 0x100000,
  NS_DESTRUCT_QUEUED = 0x200000,
  NS_FIX_FAILED = 0x400000,
  NS_MEMBER_GUARDS = 0x800000,  // a class whose code may not see every member of its chain by name
  NS_PRIVATE_NESTED = 0x10000000,
  NS_INCLUDED = 0x20000000,  // a plain namespace some class's :Include names
  NS_FIX_LEFT_ZERO = 0x40000000,
};

enum : uint32_t { CI_CLASS = 0, CI_BASE = 1, CI_SOURCE = 2, CI_SIGNATURES = 3, CI_VIEWED = 5, CI_MEMBERS = 6, CI_INTERFACES = 7, CI_OWN_NAMES = 8, CI_ATTRIBUTES = 9, CI_GUI_TYPE = 10, CI_ITEMS = 11 };
enum : uint32_t { MEM_NAMES = 0, MEM_WORDS = 1, MEM_KINDS = 2, MEM_TEXTS = 3, MEM_ITEMS = 4 };
enum : uint32_t { MK_FUNCTION = 0, MK_FIELD = 1, MK_PROPERTY = 2 };

// Access bits and roles of a member.
enum : uint32_t {
  ACC_PUBLIC = 0x1,
  ACC_INSTANCE = 0x20,
  ACC_SHARED = 0x40,
  ACC_PROTECTED = 0x80,
  ACC_WEBMETHOD = 0x100,
  ACC_FINAL = 0x400,
  ACC_INDEXER = 0x800,
  ACC_OVERRIDE = 0x1000,
  ACC_PRIVATE = 0x2000,
  ACC_READONLY = 0x4000,
  ACC_OVERRIDABLE = 0x8000,
  ROLE_CONSTRUCTOR = 0x2,
  ROLE_PROPERTY_SET = 0x8,
  ROLE_PROPERTY_GET = 0x10,
  ROLE_CLASS_CONSTRUCTOR = 0x200,
  ROLE_BASE_CALL = 0x10000,
  ROLE_DESTRUCTOR = 0x20000,
  ROLE_VALIDATOR = 0x40000,
  ROLE_TRIGGER = 0x80000,
  ROLE_PROPERTY_SHAPE = 0x100000,
  ROLE_METHOD = 0x200000,
  ROLE_INIT = 0x400000,
  ROLE_PROPERTY = 0x800000,
  PROP_KEYED = 0x1000000,
  PROP_NUMBERED = 0x2000000,
  PROP_SIMPLE = 0x4000000,
  PROP_DEFAULT = 0x8000000,
  PROP_DEPENDENCY = 0x20000000,
  ROLE_COERCE = 0x40000000,
  ROLE_CHANGED = 0x80000000,
};

inline uint32_t ns_flags(Ref ns) { return W(ns, 13); }
// The class-information item of a space (borrowed), 0 when absent.
Ref class_info_item(Ref ns, uint32_t item);
// Store v (a new reference, taken over) as item `item`, making the vector
// on first need.
void class_info_set(Ref ns, uint32_t item, Ref v);
// The class whose members apply in a space: an instance's class, a class
// itself; 0 otherwise.
Ref class_of_space(Ref ns);

// The catalogue text of a script diagnostic ("Unknown Error" when absent).
std::u32string diag_text(int number);

// Installs ⎕FIX ⎕SRC ⎕NEW ⎕CLASS ⎕INSTANCES, ⎕THIS's and ⎕BASE's class
// meanings, the destructor queue and the member hooks of the engine.
void oo_install();
// Set by the GUI layer: ⎕NEW of an object type named by text (⎕NEW'Form' or
// ⎕NEW 'Form' (properties)); returns the action code, the new object's
// namespace left in the result slot. Null: such an argument is refused.
extern int (*g_new_gui_object)();
// Set by the GUI layer: the number of the object type named (a quoted base
// of a class), or -1.
extern int (*g_gui_type_named)(const std::u32string& name);
// Set by the GUI layer: the instance in inst_slot of a class based on the
// object type named `type` becomes an object of that type, made with the
// property pairs in arg_slot (empty: none), its parent the object of the
// space ⎕NEW ran in. Signals the property's error.
extern void (*g_gui_base_make)(Ref inst_slot, const std::u32string& type, Ref arg_slot);
// Set by the .NET layer: ⎕NEW of the class in cls_slot (its argument in
// arg_slot, empty for none) when the class is a .NET type: true with the
// new object in the result slot.
extern bool (*g_new_net_object)(Ref cls_slot, Ref arg_slot);
// Set by the .NET layer: ⎕CLASS of a .NET reference (monadic), or a cast
// to a .NET type (dyadic); true with the result in the result slot.
extern bool (*g_class_net)(bool dyadic);

// ⎕WC with a class (or a class and its argument) in the right slot: the
// instance ⎕NEW makes is bound to the name of the (space reference, name)
// pair in target_slot once its constructors have run; the result is the
// instance's path. The action code.
int new_bound_instance(Ref target_slot);

// A new instance of the class in cls_slot made without running a
// constructor: its fields hold the values the class holds, for a copy of an
// instance that then gives it the copied values. A new reference; DOMAIN
// ERROR when the space is no class or its fixing failed.
Ref instance_new_unconstructed(Ref cls_slot);

// Set by the fuzz target: ⎕FIX counts its diagnostics without writing them.
extern bool g_fix_quiet;
// ⎕FIX's fixing of script lines: the script's namespace, class or
// interface is made and bound to its name in the current space. 0, or the
// event number of the failure (its diagnostics written to the session).
int script_fix_lines(const std::vector<std::u32string>& lines);

}  // namespace tv
