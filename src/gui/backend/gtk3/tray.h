// The session's tray icon (tray.cpp): a StatusNotifierItem on the session
// bus with the tip given; its commands (TRAY_* of session_screen.h) go to
// the function given.
#pragma once
#include <string>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

// False, and no icon, without a session bus (DBUS_SESSION_BUS_ADDRESS) or
// when the bus refuses; a second call changes the tip.
bool tray_start(const std::string& tip, void (*command)(int));
void tray_tip(const std::string& tip);
void tray_stop();

}  // namespace tv::gui::gtk3
