// The structural primitives: handlers of the engine's tables (arguments in
// the left and right slots, the axis in the axis slot, the result left in the
// result slot) and the internal entries other subsystems call.
#pragma once
#include <cstdint>

#include "ws/pocket.h"
#include "ws/ws.h"

namespace tv {

// The axis of F[K] waits in the last work slot until the primitive reads it.
constexpr uint32_t SLOT_AXIS = SLOT_WORK0 + 6;
inline Ref axis_slot() { return sys_slot(SLOT_AXIS); }
inline bool axis_given() { return slot_pocket(axis_slot()) != 0; }

// Who asks for fill items: 0 an internal caller that cannot take instance
// prototypes, 1 one that takes markers, 2 a primitive called by the engine.
enum CallerMode : int { MODE_INTERNAL = 0, MODE_MARKERS = 1, MODE_PRIMITIVE = 2 };

// Shape, reshape, tally, prototypes and enclose.
int prim_shape();
int prim_tally();
int prim_reshape();
void reshape_internal();
void reshape_to(uint32_t count, const uint32_t* lengths);
void reshape_worker(uint32_t count, const uint32_t* lengths, int mode);
int prototype_of();
int enclosed_prototype();
// Set by the object layer: the prototype of the instance ns, a new instance
// of its class made as ⎕NEW makes one without an argument (its niladic
// constructor runs); a new reference, or 0 when ns is not an instance.
extern Ref (*g_instance_prototype)(Ref ns);
// Monadic ∊ under ⎕ML 0 (type): the argument with numbers made 0 and
// characters blank at every level.
int prim_type();
int prototype_complete(int flag, int mode);
int prim_enclose();

// Catenate and laminate.
int prim_catenate();
int prim_catenate_first();
void catenate_worker(uint32_t axis, int laminate);
uint32_t read_single_axis(int last);

// Index generator. The empty-index mode (0, 1 or 2) of ⍳⍬; -1 until the
// configuration value is read.
extern int g_iota_empty_mode;
int prim_iota();

// Take and drop.
int take_drop_prim(int drop);
void take_drop_internal(int drop);
void take_drop_kernel(int drop, uint32_t axis_mask, const uint32_t* lengths, uint32_t neg_mask);

// Ravel and table.
int prim_ravel();
int prim_table();

// Reverse, rotate and transpose.
void prim_reverse(int axis, int last);
void prim_rotate(int last);
int prim_transpose();
void transpose_to(const uint32_t* map);

// Mix, split, first and enclose with an axis. The internal entries take
// the argument in the right slot and leave the result in the result slot.
int prim_mix();
void mix_internal();
int prim_split();
int prim_first();
// First in caller mode 1: a prototype keeps its instance markers (returns
// -1 then, else 0).
int first_item();
int enclose_axis();

// Match (the pair step and the walk over nested values), depth and enlist.
// match_arrays allocates nothing and compares without machine-stack depth.
int match_arrays(Ref left, Ref right);
// 0 differ, 1 match, 2 equal so far (their items still to compare); a and b
// are the addresses of two words holding the values.
int match_shallow(Ref a, Ref b);
int prim_match();
int prim_not_match();
int prim_depth();
void depth_compute();
void depth_signed();
int prim_enlist();

// Replicate, compress and expand (along the last axis when last is set).
int replicate_prim(int last, int expand);
void replicate_internal(int last, int expand);

// Partition (⎕ML 3 and above) and partitioned enclose.
int prim_partition();
int prim_partitioned_enclose();

// Shared constants of the constant list, each with a new reference; a fresh
// equal value where the list does not hold it.
Ref shared_onevec(uint32_t v);   // one-element int8 vector 0, 1 or 2
Ref shared_blank_ref();          // the blank scalar (wchar8)
Ref shared_enclosed_empty(bool chars);

// The value of a special pocket (fetched on demand) replaces it in the slot.
void special_force(Ref slot);

// Registers every handler of this subsystem in the engine's tables.
void struct_install();

// Set by the .NET layer: whether two namespace references (records of
// one kind) are .NET objects that .NET calls equal: 1 equal, 0 not, -1
// not .NET objects.
extern int (*g_match_refs)(Ref a, Ref b);

}  // namespace tv
