/* The desktop's notification server, played on the session bus for the
 * tests: each Notify is written to standard output as one line, and lines
 * read from standard input make it say what became of a notification:
 *   close N REASON   NotificationClosed(N, REASON)
 *   click N          ActionInvoked(N, "default")
 * It writes "ready" once it owns its name. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Serves one object on the session bus from a GLib main loop with two inputs. Method calls arrive
   in host_call, which prints a line for the reader of standard output where needed and answers the
   caller; lines of standard input arrive in host_line, which turns them into signals through
   host_emit. Both callbacks run on the main loop's thread, so the connection and the id counter
   they share need no lock. The loop ends when standard input ends or the bus name is lost. */
static GDBusConnection* host_bus;
static guint32 host_next = 1;

/* GDBus checks calls against these signatures before host_call runs, so the format strings there
   must match them. */
static const char host_xml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static void host_emit(const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(host_bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                signal, args, NULL);
  /* Blocks until the signal is written out, so it has left before the next input line is handled. */
  g_dbus_connection_flush_sync(host_bus, NULL, NULL);
}

static void host_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* call, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)data;
  if (!strcmp(method, "Notify")) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    /* The & strings are borrowed from args; the @ values are new references, released below. */
    g_variant_get(args, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    /* A replacement keeps its id and leaves the counter alone: replaces 0, 1, 0 on a fresh start
       gives ids 1, 1, 2. */
    guint32 id = replaces ? replaces : host_next++;
    gsize n = 0;
    const gchar** acts = g_variant_get_strv(actions, &n);
    gchar* joined = g_strjoinv(",", (gchar**)acts);
    /* Only the array is freed; its strings belong to actions. */
    g_free(acts);
    GString* image = g_string_new("none");
    /* Gives NULL when the hint is absent or of another type, and the image then stays "none". */
    GVariant* data = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"));
    if (data) {
      gint32 w, h, stride, bits, channels;
      gboolean alpha;
      GVariant* bytes;
      g_variant_get(data, "(iiibii@ay)", &w, &h, &stride, &alpha, &bits, &channels, &bytes);
      gsize len = 0;
      const guint8* px = g_variant_get_fixed_array(bytes, &len, 1);
      g_string_printf(image, "%dx%d", w, h);
      /* Adds the first four data bytes: a 2x1 image starting ff 00 00 ff prints as 2x1:ff0000ff. */
      if (len >= 4) g_string_append_printf(image, ":%02x%02x%02x%02x", px[0], px[1], px[2], px[3]);
      g_variant_unref(bytes);
      g_variant_unref(data);
    }
    printf("notify %u replaces=%u icon=%s summary=%s body=%s actions=%s image=%s\n", id, replaces, icon, summary, body,
           joined, image->str);
    /* Standard output to a pipe is block buffered, so without the flush the reader would wait for
       the line. */
    fflush(stdout);
    g_string_free(image, TRUE);
    g_free(joined);
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (!strcmp(method, "CloseNotification")) {
    guint32 id;
    g_variant_get(args, "(u)", &id);
    printf("closed %u\n", id);
    fflush(stdout);
    g_dbus_method_invocation_return_value(call, NULL);
    /* The signal follows the reply; reason 3 means closed by a CloseNotification call. */
    host_emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (!strcmp(method, "GetCapabilities")) {
    const gchar* caps[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else {
    /* GDBus refuses methods the XML does not declare, so only GetServerInformation gets here. */
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "host", "tests", "1", "1.2"));
  }
}

static const GDBusInterfaceVTable host_vtable = {host_call, NULL, NULL, {0}};

static gboolean host_line(GIOChannel* in, GIOCondition cond, gpointer loop) {
  (void)cond;
  gchar* line = NULL;
  GIOStatus st = g_io_channel_read_line(in, &line, NULL, NULL, NULL);
  /* At end of input line stays NULL; returning FALSE also removes the watch. */
  if (st != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return FALSE;
  }
  unsigned id = 0, reason = 0;
  /* Both numbers are needed: "close 4" alone matches neither form and is ignored. The id is not
     checked against those given out. */
  if (sscanf(line, "close %u %u", &id, &reason) == 2) host_emit("NotificationClosed", g_variant_new("(uu)", id, reason));
  else if (sscanf(line, "click %u", &id) == 1) host_emit("ActionInvoked", g_variant_new("(us)", id, "default"));
  g_free(line);
  return TRUE;
}

static void host_owned(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

/* Also called when the name cannot be had at once, such as when another server owns it. */
static void host_lost(GDBusConnection* bus, const gchar* name, gpointer loop) {
  (void)bus, (void)name;
  g_main_loop_quit(loop);
}

int main(void) {
  GError* err = NULL;
  host_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &err);
  if (!host_bus) {
    fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(host_xml, NULL);
  /* Registered before the name is requested, so a client that sees "ready" finds the object in
     place. */
  g_dbus_connection_register_object(host_bus, "/org/freedesktop/Notifications", info->interfaces[0], &host_vtable, NULL,
                                    NULL, NULL);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name_on_connection(host_bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, host_owned,
                               host_lost, loop, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, host_line, loop);
  g_main_loop_run(loop);
  return 0;
}
