// Locator runs for the GTK backend (Backend::track_locator).
#pragma once
#include <gtk/gtk.h>

#include "gui/backend/backend.h"
#include "gui/backend/locator_track.h"

namespace tv::gui::gtk3 {

// Track over `area` (the parent's client area) of the toplevel `top`;
// the ending Locator event goes to the backend's sink. The shape is in
// device pixels, scale of them to a toolkit unit. False when the pointer
// cannot be grabbed.
bool locator_track(Backend* b, GtkWidget* top, GtkWidget* area, const LocatorSpec& s, int scale);

}  // namespace tv::gui::gtk3
