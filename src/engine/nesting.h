// Native code that nests without bound over a value (the parts of a
// function value, shown or applied) stops with LIMIT ERROR while the error
// path still has room: on the root stack and on the machine stack (whose
// frames are far larger under the sanitizers).
#pragma once
#include <cstddef>

#include "platform/fiber.h"
#include "ws/ws.h"

namespace tv {

constexpr size_t MACHINE_STACK_RESERVE = 256u << 10;

inline bool nesting_too_deep() {
  return rootstack_low() || platform::fiber_stack_room() < MACHINE_STACK_RESERVE;
}

}  // namespace tv
