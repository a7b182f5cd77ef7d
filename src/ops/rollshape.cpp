// Roll of a reshape: X (?⍴) Y draws the items of ?X⍴Y straight into a
// result of the narrowest type that holds every possible value.
#include "ops/dispatch.h"

namespace tv {

int train_roll_reshape() { return 0; }

}  // namespace tv
