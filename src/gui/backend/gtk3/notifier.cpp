// StatusNotifierItems on the user's session bus: each icon has a name of
// its own (org.kde.StatusNotifierItem-PID-id) and an object of its own, and
// is registered with the StatusNotifierWatcher when one runs (now or
// later). Its host shows the picture and the tip and forwards the clicks.
//
// Calls arrive from the GLib main loop, which the interpreter's waits and,
// while APL runs, its polls serve; handlers only report to their owner.
#include "gui/backend/gtk3/notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tv::gui::gtk3 {

// One icon and its balloon. notifier_add makes it and notifier_remove deletes it; GDBus holds the
// bare pointer in between, so its registrations must end before the item does.
struct NotifierItem {
  int id = 0;
  std::string name, path, tip, icon_name = "utilities-terminal";
  int w = 0, h = 0;
  std::vector<uint8_t> pixels;  // ARGB, each pixel's bytes in network order
  // GLib's numbers for the registered object and the watch on the watcher's name; 0 means there is
  // none to undo.
  guint object = 0, watch = 0;
  void (*call)(void*, NotifierCall, int, int) = nullptr;
  void* ctx = nullptr;
  uint32_t balloon = 0;  // the notification server's number of its balloon (0: none)
  // Replaced by each notifier_balloon that finds a server, and told what becomes of the balloon.
  void (*told)(void*, NotifierBalloon) = nullptr;
};

namespace {

constexpr const char* kNotifierIface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this description, so on_notifier_call can rely on the
// argument types. The values that on_notifier_property returns must have the types given here.
constexpr const char kNotifierXml[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewToolTip'/>"
    " </interface>"
    "</node>";

// The one connection and the icons on it.
struct NotifierBus {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  // Goes down only after an item has been deleted, while `live` loses it at the start of its
  // removal. At 0 the connection is closed.
  int items = 0;
  std::vector<NotifierItem*> live;  // the items made and not yet removed
  guint closed = 0, invoked = 0;    // the notification server's signals
};
NotifierBus g_notifier;

constexpr const char* kBalloonName = "org.freedesktop.Notifications";
constexpr const char* kBalloonPath = "/org/freedesktop/Notifications";

// Finds an item by number, for callbacks that may come after it was removed.
NotifierItem* notifier_live(int id) {
  for (NotifierItem* i : g_notifier.live)
    if (i->id == id) return i;
  return nullptr;
}

// The server's word on a balloon: closed (reason 1 expired, 2 dismissed,
// 3 closed by a call) or its default action chosen (a click on it).
void on_balloon_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* args, gpointer) noexcept {
  guint32 number = 0, reason = 0;
  const gchar* action = "";
  bool closed = g_str_equal(signal, "NotificationClosed");
  // The argument types are tested first, since g_variant_get must not be given a format that does
  // not fit. The action's text is borrowed from args, so it is not freed.
  if (closed && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) g_variant_get(args, "(uu)", &number, &reason);
  else if (!closed && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) g_variant_get(args, "(u&s)", &number, &action);
  else return;
  // 0 is also what an item without a balloon holds, so it would match the wrong item.
  if (!number) return;
  // A copy is walked, as the owner's function may add or remove items.
  for (NotifierItem* i : std::vector<NotifierItem*>(g_notifier.live)) {
    if (i->balloon != number || !notifier_live(i->id)) continue;
    // Cleared before the owner hears of it, so that removing the item from there does not ask the
    // server to close a balloon already gone.
    if (closed) i->balloon = 0;
    // Reason 1 counts as a timeout and every other reason as hidden.
    NotifierBalloon what = closed ? (reason == 1 ? BALLOON_TIMEOUT : BALLOON_HIDDEN) : BALLOON_CLICKED;
    if (!closed && !g_str_equal(action, "default")) return;
    if (i->told) i->told(i->ctx, what);
    return;
  }
}

bool notifier_bus_open() {
  if (g_notifier.bus) return true;
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* err = nullptr;
  // A connection of its own, not the one GLib shares within the process, so notifier_bus_close can
  // close it without cutting off other users. The message bus flag makes GDBus introduce itself to
  // the bus, which gives the connection its unique name.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  // Losing the session bus must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_notifier.info = g_dbus_node_info_new_for_xml(kNotifierXml, nullptr);
  // The global is still without a bus here, so the next icon tries again from the start.
  if (!g_notifier.info) {
    g_object_unref(bus);
    return false;
  }
  g_notifier.bus = bus;
  // Both signals go to one handler, which tells them apart by name. The numbers are kept for
  // notifier_bus_close.
  g_notifier.closed = g_dbus_connection_signal_subscribe(bus, kBalloonName, kBalloonName, "NotificationClosed", kBalloonPath,
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_balloon_signal, nullptr,
                                                         nullptr);
  g_notifier.invoked = g_dbus_connection_signal_subscribe(bus, kBalloonName, kBalloonName, "ActionInvoked", kBalloonPath,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_balloon_signal, nullptr,
                                                          nullptr);
  return true;
}

void notifier_bus_close() {
  // Called after each removal, but acts only once the last item is gone.
  if (!g_notifier.bus || g_notifier.items > 0) return;
  g_dbus_connection_signal_unsubscribe(g_notifier.bus, g_notifier.closed);
  g_dbus_connection_signal_unsubscribe(g_notifier.bus, g_notifier.invoked);
  // The removal's last calls were sent without waiting for an answer; the flush gets them out
  // before the connection closes.
  g_dbus_connection_flush_sync(g_notifier.bus, nullptr, nullptr);
  g_dbus_connection_close_sync(g_notifier.bus, nullptr, nullptr);
  g_object_unref(g_notifier.bus);
  g_dbus_node_info_unref(g_notifier.info);
  // Back to the empty state, so that a later notifier_add opens a new connection.
  g_notifier = NotifierBus{};
}

void on_notifier_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                      GDBusMethodInvocation* call, gpointer data) noexcept {
  auto* item = static_cast<NotifierItem*>(data);
  gint x = 0, y = 0;
  // Stays -1 for Scroll, whose arguments are a number and a text and so cannot be read as two
  // numbers; it is answered but not passed on.
  int what = -1;
  if (g_str_equal(method, "Activate")) what = NOTIFIER_ACTIVATE;
  else if (g_str_equal(method, "SecondaryActivate")) what = NOTIFIER_SECONDARY;
  else if (g_str_equal(method, "ContextMenu")) what = NOTIFIER_MENU;
  if (what >= 0) g_variant_get(args, "(ii)", &x, &y);
  // Answered first: the owner may open a menu, or take the item away.
  g_dbus_method_invocation_return_value(call, nullptr);
  if (what >= 0 && item->call) item->call(item->ctx, static_cast<NotifierCall>(what), x, y);
}

// The picture as the protocol's list of sizes: one entry, or an empty list when there are no
// pixels. The bytes are copied into the variant, so the item's pixels may change afterwards.
GVariant* notifier_pixmaps(const NotifierItem* item) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!item->pixels.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item->pixels.data(), item->pixels.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", item->w, item->h, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* on_notifier_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) noexcept {
  auto* item = static_cast<NotifierItem*>(data);
  // The text is fixed by the protocol: hosts sort icons by this category.
  if (g_str_equal(property, "Category")) return g_variant_new_string("ApplicationStatus");
  if (g_str_equal(property, "Id")) return g_variant_new_string(item->id == 1 ? "tarvok" : ("tarvok-" + std::to_string(item->id)).c_str());
  if (g_str_equal(property, "Title")) return g_variant_new_string(item->tip.c_str());
  if (g_str_equal(property, "Status")) return g_variant_new_string("Active");
  // The name is given only when there are no pixels, so that a host does not prefer it to the
  // picture.
  if (g_str_equal(property, "IconName"))
    return g_variant_new_string(item->pixels.empty() ? item->icon_name.c_str() : "");
  if (g_str_equal(property, "IconPixmap")) return notifier_pixmaps(item);
  if (g_str_equal(property, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  // Icon name, picture, title and text; the tip serves as the title and the text stays empty.
  if (g_str_equal(property, "ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", item->pixels.empty() ? item->icon_name.c_str() : "", notifier_pixmaps(item),
                         item->tip.c_str(), "");
  return nullptr;
}

// No function for setting properties, as all of them are read-only in the description.
const GDBusInterfaceVTable kNotifierVTable = {on_notifier_call, on_notifier_property, nullptr, {}};

// The watcher (the host's registry), whenever it appears: the item is
// announced to it (the first by its name, the others by their object); a
// refusal or no watcher leaves the item unseen.
void on_notifier_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) noexcept {
  auto* item = static_cast<NotifierItem*>(data);
  // Item 1 is registered by its bus name, which implies the standard object path. The others give
  // their path, such as /StatusNotifierItem/3, and the watcher takes the connection from the
  // call's sender.
  const std::string& service = item->id == 1 ? item->name : item->path;
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// The signals carry no values: a host reads the properties again. The item's fields must therefore
// be changed before this is called.
void notifier_signal(NotifierItem* item, const char* signal) {
  if (g_notifier.bus)
    g_dbus_connection_emit_signal(g_notifier.bus, nullptr, item->path.c_str(), kNotifierIface, signal, nullptr, nullptr);
}

}  // namespace

// Gives null when there is no session bus, or when the object or the call for the name fails. The
// path and the name are built from id, so two live items must not share one.
NotifierItem* notifier_add(int id, void (*call)(void*, NotifierCall, int, int), void* ctx) {
  if (!notifier_bus_open()) return nullptr;
  auto* item = new NotifierItem;
  item->id = id;
  item->call = call;
  item->ctx = ctx;
  item->path = id == 1 ? "/StatusNotifierItem" : "/StatusNotifierItem/" + std::to_string(id);
  item->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(id);
  GDBusConnection* bus = g_notifier.bus;
  item->object = g_dbus_connection_register_object(bus, item->path.c_str(), g_notifier.info->interfaces[0],
                                                   &kNotifierVTable, item, nullptr, nullptr);
  // The name asked for at once, so that the item is there when the call
  // that made it returns.
  GVariant* r = item->object ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "RequestName",
                                                           g_variant_new("(su)", item->name.c_str(), 4u),
                                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                                                           nullptr, nullptr)
                             : nullptr;
  // Counted and listed before the failure test, because notifier_remove takes both back; a first
  // icon that fails also closes the connection again.
  ++g_notifier.items;
  g_notifier.live.push_back(item);
  if (!r) {
    notifier_remove(item);
    return nullptr;
  }
  g_variant_unref(r);
  // Watched only after the request for the name, so the watcher is not told of a name that has not
  // been asked for. The function runs whenever the watcher gets a new owner, so a restarted host
  // learns of the item again.
  item->watch = g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_notifier_watcher, nullptr, item, nullptr);
  return item;
}

void notifier_set_tip(NotifierItem* item, const std::string& tip) {
  // An unchanged tip sends no signals, which spares the host needless reads.
  if (!item || tip == item->tip) return;
  item->tip = tip;
  // The tip is both the title and the tool tip, so both are announced.
  notifier_signal(item, "NewTitle");
  notifier_signal(item, "NewToolTip");
}

void notifier_set_icon(NotifierItem* item, const std::string& icon_name, int w, int h,
                       const std::vector<uint32_t>& argb) {
  if (!item) return;
  item->icon_name = icon_name;
  // The old picture goes first: if the new one has no size or the wrong number of pixels, the
  // icon's name is shown instead.
  item->pixels.clear();
  // Multiplied as size_t, since the product of two large ints could overflow.
  if (w > 0 && h > 0 && argb.size() == static_cast<size_t>(w) * static_cast<size_t>(h)) {
    item->w = w;
    item->h = h;
    item->pixels.reserve(argb.size() * 4);
    // Highest byte first whatever the machine's byte order: 0x80FF0000 becomes 80 FF 00 00, which
    // is alpha, red, green, blue.
    for (uint32_t p : argb)
      for (int shift : {24, 16, 8, 0}) item->pixels.push_back(static_cast<uint8_t>(p >> shift));
  }
  notifier_signal(item, "NewIcon");
  // The tool tip carries the picture as well.
  notifier_signal(item, "NewToolTip");
}

void notifier_remove(NotifierItem* item) {
  if (!item) return;
  // Off the list first, so a balloon signal or a late answer to Notify no longer finds the item.
  std::erase(g_notifier.live, item);
  if (g_notifier.bus && item->balloon)
    g_dbus_connection_call(g_notifier.bus, kBalloonName, kBalloonPath, kBalloonName, "CloseNotification",
                           g_variant_new("(u)", item->balloon), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  if (g_notifier.bus) {
    // The watch and the object both hold the item's pointer and must end before the delete below.
    if (item->watch) g_bus_unwatch_name(item->watch);
    if (item->object) g_dbus_connection_unregister_object(g_notifier.bus, item->object);
    // The name goes with the item (a new item of the same number takes it).
    g_dbus_connection_call(g_notifier.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", item->name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
  delete item;
  // The pointer is dead from here on; the count falls last, and the connection closes when this
  // was the last item.
  --g_notifier.items;
  notifier_bus_close();
}

namespace {

// The server's answer to Notify: the balloon's number, and it shows. The
// item may have gone meanwhile (its id is looked up again).
void on_balloon_shown(GObject* bus, GAsyncResult* res, gpointer data) noexcept {
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
  // A failed call leaves the balloon's number alone and tells the owner nothing.
  if (!r) return;
  guint32 number = 0;
  g_variant_get(r, "(u)", &number);
  g_variant_unref(r);
  // The data is the item's number and not its pointer, which could be dangling by the time the
  // answer arrives.
  NotifierItem* i = notifier_live(GPOINTER_TO_INT(data));
  if (!i || !number) return;
  i->balloon = number;
  if (i->told) i->told(i->ctx, BALLOON_SHOWN);
}

}  // namespace

// True means that the balloon was asked for, not that it shows: BALLOON_SHOWN follows when the
// server answers. False means no item, no connection or no notification server.
bool notifier_balloon(NotifierItem* item, const std::string& title, const std::string& text,
                      const std::string& icon_name, int w, int h, const std::vector<uint32_t>& argb,
                      void (*told)(void*, NotifierBalloon)) {
  if (!item || !g_notifier.bus) return false;
  // Asked of the bus itself (it answers at once): is a server there?
  GVariant* has = g_dbus_connection_call_sync(g_notifier.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kBalloonName),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A gboolean and not a bool, because g_variant_get writes a value the size of an int.
  gboolean there = FALSE;
  if (has) {
    g_variant_get(has, "(b)", &there);
    g_variant_unref(has);
  }
  if (!there) return false;
  // Takes effect at once, so events of a balloon still showing go to the new function too.
  item->told = told;
  GVariantBuilder actions, hints;
  // Actions go in pairs of key and label. The key "default" stands for a click on the balloon
  // itself, and it is the one on_balloon_signal passes on.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (w > 0 && h > 0 && argb.size() == static_cast<size_t>(w) * static_cast<size_t>(h)) {
    std::vector<uint8_t> rgba;
    rgba.reserve(argb.size() * 4);
    // Here the server wants red, green, blue, alpha: 0x80FF0000 becomes FF 00 00 80, unlike the
    // icon's order in notifier_set_icon.
    for (uint32_t p : argb)
      for (int shift : {16, 8, 0, 24}) rgba.push_back(static_cast<uint8_t>(p >> shift));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rgba.data(), rgba.size(), 1);
    // Width, height, bytes in a row, whether there is alpha, bits per sample and samples per
    // pixel. At 16 wide a row has 64 bytes.
    g_variant_builder_add(&hints, "{sv}", "image-data", g_variant_new("(iiibii@ay)", w, h, w * 4, TRUE, 8, 4, bytes));
  }
  // The text is plain: what a server would read as markup is escaped.
  gchar* plain = g_utf8_make_valid(text.c_str(), -1);
  gchar* body = g_markup_escape_text(plain, -1);
  gchar* summary = g_utf8_make_valid(title.c_str(), -1);
  gchar* icon = g_utf8_make_valid(icon_name.c_str(), -1);
  // The number of the item's last balloon goes along, so the server replaces that one instead of
  // adding another; 0 makes a new one. The -1 near the end leaves the time it shows to the server.
  g_dbus_connection_call(g_notifier.bus, kBalloonName, kBalloonPath, kBalloonName, "Notify",
                         g_variant_new("(susssasa{sv}i)", "Tarvok APL/V", item->balloon, icon, summary, body, &actions,
                                       &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_balloon_shown,
                         GINT_TO_POINTER(item->id));
  // The variant holds copies of the texts, so they can be freed while the call is still under way.
  g_free(icon);
  g_free(summary);
  g_free(body);
  g_free(plain);
  return true;
}

}  // namespace tv::gui::gtk3
