// ⎕STOP ⎕TRACE ⎕MONITOR ⎕LOCK.
#pragma once
#include <cstdint>

namespace tv {

// Bits of a defined function's type word: locked, and the permissions a
// lock leaves (listing and setting line bits; suspending).
constexpr uint32_t FN_LOCKED = 1u << 20;
constexpr uint32_t FN_MAY_SHOW = 1u << 24;
constexpr uint32_t FN_MAY_SUSPEND = 1u << 25;

// Handlers, both valences: with a left argument the lines listed get the
// bit and every other line loses it; the result lists the lines that have
// it (line 0 is the header: a stop there stops at the exit).
int quadstop();
int quadtrace();
int quadmonitor();
// ⎕LOCK: no result.
int quadlock();
// Installs the four and the line accounting of monitored lines.
void lineattrs_install();

}  // namespace tv
