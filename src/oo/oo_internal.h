// Services shared by the files of the object layer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// Member names of a class's member table of one kind (MK_*).
std::vector<std::u32string> member_names(Ref cls, uint32_t kind);
// Marks the public members of a class's own table visible.
void members_publish(Ref cls);
// A class fixed again under the name of `old`: existing instances of the
// old class become instances of the new one.
void class_replace(Ref old_cls, Ref new_cls);
// The first item of a simple numeric array as an integer.
int64_t first_int(Ref v);

void fix_install();
void new_install();

}  // namespace tv
