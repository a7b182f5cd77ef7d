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
// Every stop, trace and monitor of the workspace cleared: how many lines
// had each, and how many monitor tables (with their counters) went.
struct AttrCounts {
  uint32_t stops = 0, traces = 0, monitors = 0, tables = 0;
};
AttrCounts attrs_clear_all();
// Installs the four and the line accounting of monitored lines.
void lineattrs_install();

}  // namespace tv
