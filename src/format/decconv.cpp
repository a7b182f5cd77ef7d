// Stand-ins for the decimal conversions: NONCE ERROR until the
// extended-numerics layer provides them. Each names this module as the
// location so a report shows where decimal support is missing.
#include "format/decconv.h"

#include "engine/error.h"

namespace tv::decconv {

namespace {
[[noreturn]] void no_decimals(int line) { TV_SIGNAL(EN_NONCE, 0, "decconv", line); }
}  // namespace

Dec128 dec_parse_text(const char16_t*, bool&) { no_decimals(__LINE__); }
void dec_to_digits(Dec128, int, char*, int&, int&) { no_decimals(__LINE__); }
double dec_to_double(Dec128) { no_decimals(__LINE__); }
Dec128 dec_from_double(double) { no_decimals(__LINE__); }
bool dec_is_zero(Dec128) { no_decimals(__LINE__); }
bool dec_is_infinite(Dec128) { no_decimals(__LINE__); }
bool dec_sign_bit(Dec128) { no_decimals(__LINE__); }
bool dec_below_one(Dec128) { no_decimals(__LINE__); }
Dec128 dec_largest(bool) { no_decimals(__LINE__); }

}  // namespace tv::decconv
