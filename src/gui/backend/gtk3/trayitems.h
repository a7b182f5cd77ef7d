// SysTrayItems' icons (trayitems.cpp): a notifier.cpp icon for each, kept
// by the object's native number and made at its first look.
#pragma once
#include <cstdint>
#include <string>

#include "gui/backend/backend.h"
#include "gui/backend/gtk3/notifier.h"

namespace tv::gui::gtk3 {

// What the host asks of a SysTrayItem's icon goes to click(native, ...).
using TrayClick = void (*)(uint32_t native, NotifierCall what, int x, int y);

void trayitem_set(uint32_t native, const std::string& tip, uint32_t menu, TrayClick click);
// Its picture (null: the theme's standard one).
void trayitem_icon(uint32_t native, const Picture* picture, TrayClick click);
// The native number of its Menu (0: none).
uint32_t trayitem_menu(uint32_t native);
// Its balloon tip as a desktop notification (the standard icon 1-3 by the
// theme's dialog icons, or the picture when there is one); false when no
// server shows notifications. What becomes of it goes to told(native, ...).
using TrayTold = void (*)(uint32_t native, NotifierBalloon what);
bool trayitem_balloon(uint32_t native, const Balloon& b, const Picture* picture, TrayTold told);
void trayitem_drop(uint32_t native);

// The tray's host tells clicks (Activate, SecondaryActivate, ContextMenu),
// never a double click: true when this click (down: the button's down
// message number) is the second of one, a click of the same button on the
// same icon within the toolkit's double-click time and distance of the last,
// to be told as the window system tells a button's (down, up, double click,
// up). A third click starts again.
bool tray_double_click(uint32_t native, int down, int x, int y);

}  // namespace tv::gui::gtk3
