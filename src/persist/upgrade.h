// Images saved in older format versions.
//
// The format version (header bytes 2 and 3, big-endian) has the major
// version in its high byte and counts format changes within it in its low
// byte. A loaded image goes through every change made since it was saved: a
// cascade of steps, each version entering at its own step and running all
// later ones down to the final step, which every load runs. A version that
// names no step is internal error 44: the image is refused (WSR_NO_UPGRADE)
// and the session and its workspace go on as they were.
//
// The changes before the current layouts concern records this workspace
// never holds (window objects, external-language tables, earlier frame and
// table layouts): their steps have nothing to convert here. What remains is
// the request to fix every defined function again from its text, made by
// images from before the current token layout when they replace the
// workspace.
#pragma once
#include <cstdint>
#include <vector>

namespace tv {

// Upgrade flag: fix every defined function again once the image is placed.
constexpr uint32_t UPGRADE_REFIX = 1;

// Whether an image of this version can be read (it has a step of its own,
// or is the current version).
bool ws_version_known(uint32_t version);

// The steps an image of this version runs, each named by the first version
// that enters at it, in the order they run; empty for an unknown version.
std::vector<uint32_t> ws_upgrade_steps(uint32_t version);

// Runs the cascade for an image of this version that is now the main
// workspace (into_copy false) or that is only read for copying (true).
// 0, or a positive refusal code; *flags receives the UPGRADE_ flags.
int ws_upgrade(uint32_t version, bool into_copy, uint32_t* flags);

// Fixes every defined function of every namespace again from its own text,
// keeping its author, fix time and the name it is bound to. A function
// whose text no longer fixes is left as it was. Stop, trace and monitor
// marks stay. Returns how many were fixed.
uint32_t ws_refix_all();

}  // namespace tv
