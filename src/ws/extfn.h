// The type word of an external function (kind 6): its sub-kind is in bits
// 20 to 23 (1: a ⎕NA function, whose type word carries NA_TAKES_ARG when it
// takes an argument and NA_HAS_RESULT when it has a result).
#pragma once
#include <cstdint>

#include "ws/types.h"

namespace tv {

constexpr uint32_t EXTFN_NA = 1;
constexpr uint32_t NA_TAKES_ARG = 0x40;
constexpr uint32_t NA_HAS_RESULT = 0x200;
constexpr bool tw_is_na_function(uint32_t tw) { return tw_kind(tw) == KIND_EXTFN && (tw >> 20 & 0xF) == EXTFN_NA; }

}  // namespace tv
