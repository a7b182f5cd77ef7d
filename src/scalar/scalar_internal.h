// Between the scalar tables, the drivers and the pre-checks.
#pragma once
#include <cstdint>

#include "scalar/scalar.h"

namespace tv {

bool scalar_tables_fill();

int precheck_plus_minus(uint32_t fn);
int precheck_times(uint32_t fn);
int precheck_max_min(uint32_t fn);
int precheck_power(uint32_t fn);
int precheck_or(uint32_t fn);
int precheck_and(uint32_t fn);
int precheck_compare(uint32_t fn);
int precheck_equal(uint32_t fn);
int precheck_roll(uint32_t fn);
int precheck_conjugate(uint32_t fn);
int precheck_boolean_identity(uint32_t fn);
int precheck_integer_identity(uint32_t fn);
int precheck_not(uint32_t fn);
int kinds_differ(uint32_t fn, uint32_t ltype, uint32_t rtype);
// The operators apply these functions item by item.
int op_precheck_none(uint32_t fn, uint32_t ltype, uint32_t rtype);

}  // namespace tv
