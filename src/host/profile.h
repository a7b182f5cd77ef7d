// ⎕PROFILE: a call tree of defined functions and their lines, with call
// and hit counts and times read from a chosen timer.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

enum ProfileEvent : int { PROFILE_ENTER = 0, PROFILE_EXIT = 1, PROFILE_LINE = 2 };

// Installs ⎕PROFILE.
void profile_install();
// Drops everything collected (at shut-down and in tests).
void profile_clear();

}  // namespace tv
