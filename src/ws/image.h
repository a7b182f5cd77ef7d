// A copy of the main workspace's words, and loading one back at any place.
//
// References are byte offsets within the reservation, so an image taken at
// one place and put back at another differs from the live words by one
// delta: loading adds it to every reference field (found by the per-kind
// walkers) and to the system block's root words. For that to hold, no pocket
// may refer to the fixed low part of the reservation (the system block, the
// save areas, the shared accessors, the root stack): those lie at the same
// place in every run and are not part of an image. The constant tree is
// ordered by content, so it stays ordered wherever its pockets land.
//
// Loading marks every handle pocket of the image dead (the native objects it
// named belonged to the run that took the image) and lets go of those of the
// workspace it replaces.
#pragma once
#include <cstdint>
#include <vector>

#include "ws/ws.h"

namespace tv {

struct WsImage {
  Ref start = 0;                   // where the arena began
  std::vector<uint32_t> sysblock;  // the system area, slots without their addresses
  std::vector<uint32_t> words;     // the arena from its start to its end marker
};

// The first reference field of a pocket of the current arena (or a root word
// of the system block) that points outside the arenas; 0 when there is none.
Ref ws_find_fixed_reference();

// Compacts, then copies the main workspace. No local roots may be live.
// A pocket that refers to the fixed low part is system error 213.
WsImage ws_image_dump();
// Replaces the main workspace by the image, at wherever the main arena now
// begins. A reference outside the image is system error 214; too large an
// image for MAXWS is WS FULL.
void ws_image_load(const WsImage& image);
// The same from words anywhere (start: the address their references are
// relative to; sys: SYSAREA_WORDS words; words: n words, the last the end
// marker 0). Lets go of no native object; the image's handles are marked
// dead. The caller has checked the references (214 otherwise). With
// verified, the caller has already proved the block chain and that every
// reference lands on the start of a used block, and the check is not repeated.
// Without handles, the caller has found no handle pocket in the image.
void ws_image_place(Ref start, const uint32_t* sys, const uint32_t* words, size_t n, bool verified = false,
                    bool handles = true);
// Adds delta to every reference field of the main arena's used blocks and
// to the system block's root words (a save writes the workspace with its
// references made relative, then moves them back).
void ws_relocate_all(int64_t delta);

}  // namespace tv
