// Shift+Pause from anywhere on the desktop (hotkey.cpp): a thread of its
// own, on a connection to the X server of its own, holds a passive grab of
// the key on the root window and calls the function given each time the
// key goes down. The thread never touches the toolkit nor the workspace:
// the function it calls must be one a signal handler may call.
#pragma once

namespace tv::gui::gtk3 {

// False, and no grab, without an X server (DISPLAY), without a Pause key
// on the keyboard, or when another program holds the same grab. A second
// call while the grab is held only replaces the function.
bool desktop_hotkey_start(void (*fire)());
// The grab let go and the thread ended (nothing when none runs).
void desktop_hotkey_stop();

}  // namespace tv::gui::gtk3
