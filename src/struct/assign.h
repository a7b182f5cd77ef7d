// Assignment to names.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Name classes kept in bits 12-15 of a symbol node's type word.
enum NameClass : uint32_t {
  NC_NONE = 0,
  NC_VARIABLE = 2,
  NC_FUNCTION = 3,
  NC_OPERATOR = 4,
  NC_EXTERNAL = 8,
  NC_NSREF = 9,
  NC_NETREF = 10,
  NC_ALIAS = 13,
  NC_SYSVAR = 15,
};
inline uint32_t name_class(Ref node) { return (type_word(node) >> 12) & 0xF; }
inline void set_name_class(Ref node, uint32_t c) { W(node, 2) = (W(node, 2) & ~0xF000u) | c << 12; }

// Set by the parser before ← when the value is a function (1) or operator (2).
extern uint32_t g_fn_assign_flag;

// Bind the right slot's value to the symbol in the left slot, drop the left
// slot's reference and clear it. Returns the function-assignment flag.
uint32_t name_assign();
// Set by the object layer: assignment to a symbol whose value is a special
// pocket of its (a class property); returns whether it took the value.
extern bool (*g_assign_special)(Ref symbol);
// Set by the namespace layer: the storage rule of function values qualified
// by a namespace (a new reference to what to store), and the assignment to a
// target of another namespace that the left slot holds as a record.
extern uint32_t (*g_assign_fix_function)(uint32_t value, Ref symbol);
extern uint32_t (*g_assign_qualified)();

// The dyadic handler of ←: a name, a strand of names, or the placeholder of
// an indexed or selective assignment on the left.
int prim_indexed_assign();

// Set by the editor while any edit window is open: told of each
// assignment to a name, after it is made. It must not allocate.
extern void (*g_assign_watch)(Ref symbol);

// System-variable assignment (installed by the system-variable layer).
extern void (*g_sysvar_assign)(uint32_t number);

}  // namespace tv
