// NetControl objects (netcontrol.cpp): widgets made by Gtk# shown in forms.
#pragma once
#include <cstdint>

namespace tv::dotnet {

// How many NetControl objects were made so far.
int net_control_count();
// The object's namespace reaches the widget (a handle number, taken over)
// as a NetClient's does; let go when the object closes (objects.cpp).
void net_control_bind(uint32_t gui_handle, uint32_t number);
void net_control_unbind(uint32_t gui_handle);
void netcontrol_install();

}  // namespace tv::dotnet
