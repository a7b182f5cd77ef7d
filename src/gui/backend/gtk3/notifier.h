// Icons in the desktop's notification area (notifier.cpp): each one a
// StatusNotifierItem on the user's session bus, the bus that
// DBUS_SESSION_BUS_ADDRESS names (without it there are none: a bus is never
// started for them). One connection serves them all; it opens with the
// first icon and closes with the last. The session's icon and each
// SysTrayItem's are such items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::gtk3 {

// What the host asks of an icon: a click (Activate), a middle click
// (SecondaryActivate), its menu (ContextMenu), at x y of the screen.
enum NotifierCall { NOTIFIER_ACTIVATE, NOTIFIER_SECONDARY, NOTIFIER_MENU };

struct NotifierItem;

// A new icon, named org.kde.StatusNotifierItem-PID-id on the bus; id 1
// serves the object /StatusNotifierItem, another id
// /StatusNotifierItem/id. The host's calls go to call(ctx, ...) from the
// GLib main loop. Null without a bus, or when the bus refuses.
NotifierItem* notifier_add(int id, void (*call)(void* ctx, NotifierCall what, int x, int y), void* ctx);
// Its title and tip, and its picture: w × h pixels 0xAARRGGBB, top row
// first (none: the theme's icon `icon_name`).
void notifier_set_tip(NotifierItem* item, const std::string& tip);
void notifier_set_icon(NotifierItem* item, const std::string& icon_name, int w, int h,
                       const std::vector<uint32_t>& argb);
void notifier_remove(NotifierItem* item);

// An icon's balloon: a desktop notification (org.freedesktop.Notifications
// on the same bus) with its title, text and picture (w × h pixels
// 0xAARRGGBB; none: the theme's icon `icon_name`, or none at all when that
// is empty). A new one replaces the icon's last. False when no
// notification server runs. What becomes of it goes to told(ctx, ...) from
// the GLib main loop.
enum NotifierBalloon { BALLOON_SHOWN, BALLOON_HIDDEN, BALLOON_TIMEOUT, BALLOON_CLICKED };
bool notifier_balloon(NotifierItem* item, const std::string& title, const std::string& text,
                      const std::string& icon_name, int w, int h, const std::vector<uint32_t>& argb,
                      void (*told)(void* ctx, NotifierBalloon what));

}  // namespace tv::gui::gtk3
