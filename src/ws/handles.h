// Native objects known to the workspace by number.
//
// Open files, loaded libraries, channels to other processes: whatever lives
// outside the workspace and must be reached from a pocket is entered in one
// process-wide table and named there by a handle number. A pocket holds the
// number, never a host pointer, so a workspace image stays free of addresses.
// Number 0 is no object (a dead handle). A number carries a generation, so a
// stale number whose entry was reused is not mistaken for the new object.
//
// Each entry counts its users; the last detach calls the object's release
// routine and frees the entry.
//
// Handle pockets (kind 8) carry a sub-kind in type-word bits 4-7. Each
// sub-kind has a live list hanging from a system word, chained through word
// 3 (a counted reference, so the list keeps its pockets until they are let
// go). The words that hold handle numbers by sub-kind:
//   0 processor handle  word 5    (word 4: a reference)      list: word 78
//   1 library           word 5    (word 4: a reference)      list: word 50
//   2 native data       word 6    (words 4, 5: references)   list: word 103
//   3 native pair       words 5, 4                           list: word 104
// A handle pocket is released when only its list's link is left: it leaves
// the list and detaches its numbers. When a workspace is loaded every handle
// pocket in it is marked dead (its numbers cleared): the objects they named
// belonged to another run.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

using NativeRelease = void (*)(void* object);

// A new entry with one user; 0 when the table is full (2^24 - 1 entries).
uint32_t handle_new(void* object, NativeRelease release);
// The object of a live number; nullptr for 0, a stale or a dead number.
void* handle_object(uint32_t h);
bool handle_live(uint32_t h);
uint32_t handle_users(uint32_t h);
// One more or one fewer user of a live number (others are ignored).
void handle_attach(uint32_t h);
void handle_detach(uint32_t h);
// Live entries in the table.
uint32_t handles_in_use();
// In a copy of the process that writes a file and ends: the objects belong
// to the original process, so a handle let go there releases nothing.
void handles_keep_natives();

enum HandleSubkind : uint32_t {
  HANDLE_PROCESSOR = 0,
  HANDLE_LIBRARY = 1,
  HANDLE_DATA = 2,
  HANDLE_PAIR = 3,
  HANDLE_SUBKINDS = 4,
};

// A handle pocket of the sub-kind holding h (and h2 for a pair; the pocket
// takes over the callers' users of both), linked at the head of its list;
// reference words are 0. Count 2: the caller's and the list's.
Ref handle_pocket_new(uint32_t subkind, uint32_t h, uint32_t h2 = 0);
inline uint32_t handle_subkind(Ref p) { return (type_word(p) >> 4) & 0xF; }
// The (first) handle number of a handle pocket, 0 when dead.
uint32_t handle_pocket_number(Ref p);
// The head of a sub-kind's live list (0 when empty).
Ref handle_list(uint32_t subkind);
uint32_t handle_list_count(uint32_t subkind);
// Take a handle pocket off its live list (its count loses the list's link).
void extref_unlink(Ref p);
// The kind-8 release handler (count already lowered; non-zero keeps it).
int handle_release(Ref p);

// What a copy between workspaces asks of handle pockets of one sub-kind.
bool handle_pockets_equal(Ref a, Ref b);
bool handle_pocket_usable(Ref p);
void handle_pocket_attach(Ref p);

// Every handle pocket of the current arena: clear its numbers (after a load)
// or detach them and clear them (before the workspace is dropped).
void handles_mark_dead();
void handles_drop_all();

}  // namespace tv
