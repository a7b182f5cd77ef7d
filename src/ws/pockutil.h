// Small services on pockets: counts with their overflow rules, scalars,
// records and frames on the frame chain, saved slots, copy on write,
// nesting helpers, squeeze and bit counts.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// Counts and types.
uint32_t shape_count(uint32_t rank, const uint32_t* shape);
uint32_t mul_checked(uint32_t a, uint32_t b);
uint32_t type_common(uint32_t bits);
inline bool is_not_int16(int32_t v) { return static_cast<int16_t>(v) != v; }

// Scalars.
// A nested vector of n items, each 0 (no item yet): filled by the caller.
Ref nested_zeroed(uint32_t n);
Ref scalar_int(int32_t v);
Ref scalar_int64(uint32_t lo, uint32_t hi);
Ref scalar_uint(uint32_t u);
Ref scalar_int32(int32_t v);
Ref scalar_float(double x);
Ref scalar_char32(uint32_t c);
Ref scalar_dec128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
Ref scalar_make_squeezed(uint32_t type, const void* value);
Ref scalar_uint_squeezed(uint32_t u);

// Records and frames.
Ref record_new(uint32_t code, uint32_t n, uint32_t slots);
Ref frame_push_record(uint32_t code, uint32_t n, uint32_t slots);
Ref frame_push(uint32_t n, uint32_t cls, uint32_t code);
void frame_pop();
Ref frame_hold(Ref slot);
Ref frame_hold_shared(Ref slot);
Ref frame_hold_ref(Ref slot, Ref pocket);
void frame_unhold(Ref slot);
void frame_unhold_release(Ref slot);
void frame_swap(Ref slot);
void frame_copy_to(Ref slot);
void frame_push_marker();
void frame_pop_marker();
using CleanupFn = void (*)(uint32_t n, uint32_t extra, Ref values, Ref further);
void set_cleanup_kind(uint32_t kind, CleanupFn cleanup, CleanupFn discard);
// The release of popped clean-up frames (by ws_install).
void cleanup_frames_install();
Ref frame_push_cleanup(uint32_t kind, uint32_t n, uint32_t extra, uint32_t* a, uint32_t* b);
void frame_cleanup_discard(Ref frame);

// System slots.
void slots_save(uint32_t i, uint32_t n);
bool slots_save_if_any(uint32_t i, uint32_t n);
void slots_restore(uint32_t i, uint32_t n);
void result_to_right();

// Copy on write and function values.
void pocket_unshare(Ref slot);
void fn_unwrap(Ref slot);
void fn_unwrap_operands(Ref slot);
void fn_unshare(Ref slot);

// Items and nesting.
// Element i of an array as a value with its own reference: the only element
// of a one-element array for every i, the prototype of an empty one.
Ref array_item(Ref a, uint32_t i);
void result_into_item(Ref result, Ref pocket, uint32_t i);
void pocket_nest(Ref slot);
void nested_to_simple(Ref slot);

// Character helpers.
Ref charvec_from_ucs4(const uint32_t* s);
Ref charvec_from_bytes(const uint8_t* s);
Ref charvec_from_utf16(const char16_t* s);
uint32_t charvec_to_ucs4(Ref array, uint32_t* buffer, uint32_t n);

// Others.
void block_zero_data(Ref block);
bool pocket_same_words(Ref a, Ref b);

// Squeeze: narrow a simple array to the narrowest element type that holds
// its values. Returns 1 when the pocket changed.
int pocket_squeeze(Ref pocket);
// Narrowest type test alone (no change made).
uint32_t squeeze_type(Ref pocket);

// Bits: the number of 1 bits among the first n bits of Boolean data (first
// element in the most significant bit of each byte).
uint64_t bits_count(const uint8_t* data, uint64_t n);

// The characters of a simple character array (any width), in ravel order.
std::u32string pocket_chars(Ref v);
// A new character vector (4-byte characters) of the text.
Ref chars_pocket(const std::u32string& s);

}  // namespace tv
