// Lists of texts as workspace values: the listing of a function, the lines
// of an edit window, a list of names.
#pragma once
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// A new nested vector of character vectors, one for each text (each
// squeezed to its narrowest type); an empty list has '' as its prototype.
Ref texts_pocket(const std::vector<std::u32string>& texts);

}  // namespace tv
