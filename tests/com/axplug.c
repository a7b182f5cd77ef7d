/* A GTK container program that hosts an APL ActiveXControl through
 * libtarvok.so with a window: its window holds a socket (XEmbed); its site
 * gives the socket's window and does not take windowless controls, so the
 * primary verb shows the control in a plug of that socket. It prints READY
 * once the plug is in and then runs nothing but the toolkit's main loop (the
 * control draws and its callbacks run from there), until a line comes in:
 * then it closes the control.
 * Usage: axplug IMAGE; each check prints "ok …" or "FAIL …". */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#include <stdio.h>
#include <stdlib.h>

#include "com_c.h"
#include "tarvok_host.h"

static int g_failures;
static void check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  if (!ok) ++g_failures;
}

/* {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}: the control's ClassID */
static const GUID kControl = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF2}};
#define OLE_IID(n) {n, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
static const GUID kOleObject = OLE_IID(0x112), kClientSite = OLE_IID(0x118), kInPlaceSite = OLE_IID(0x119),
                  kOleWindow = OLE_IID(0x114), kInPlaceObject = OLE_IID(0x113);
typedef struct { int32_t left, top, right, bottom; } RECT;
#define VTBL(p) (*(void***)(p))
#define SLOT(p, i, type) ((type)VTBL(p)[i])

/* ---- the site: a client site and an in-place site, nothing more */
static uintptr_t g_socket_window;
static int g_plugged;
static void plugged(GtkSocket* s, gpointer data) {
  (void)s, (void)data;
  g_plugged = 1;
}
static int g_created, g_activated;
static void* g_faces[2];
static HRESULT site_query(void* self, const GUID* iid, void** out) {
  (void)self;
  *out = NULL;
  if (same(iid, &kUnknown) || same(iid, &kClientSite)) *out = &g_faces[0];
  if (same(iid, &kInPlaceSite) || same(iid, &kOleWindow)) *out = &g_faces[1];
  return *out ? 0 : E_NOINTERFACE;
}
static uint32_t static_ref(void* self) {
  (void)self;
  return 1;
}
static HRESULT s_ok(void* self) {
  (void)self;
  return 0;
}
static HRESULT s_notimpl(void* self) {
  (void)self;
  return E_NOTIMPL;
}
static HRESULT s_container(void* self, void** out) {
  (void)self;
  *out = NULL;
  return E_NOINTERFACE;
}
static HRESULT s_show(void* self) {
  (void)self;
  ++g_created;
  return 0;
}
static const void* kClientSiteT[] = {site_query, static_ref, static_ref, s_ok, s_notimpl, s_container, s_show, s_ok, s_ok};
static HRESULT ip_window(void* self, uintptr_t* w) {
  (void)self;
  *w = g_socket_window;
  return 0;
}
static HRESULT ip_activate(void* self) {
  (void)self;
  ++g_activated;
  return 0;
}
static const void* kInPlaceSiteT[] = {site_query, static_ref, static_ref, ip_window, s_notimpl, s_ok, ip_activate,
                                     s_ok,       s_notimpl,  s_notimpl,  s_ok,      s_ok,      s_notimpl,
                                     s_notimpl,  s_ok};

/* ---- the control's members */
static int32_t id_of(void* d, const char* name) {
  uint16_t wide[32];
  size_t i = 0;
  for (; name[i] && i < 31; ++i) wide[i] = (uint16_t)name[i];
  wide[i] = 0;
  uint16_t* names[1] = {wide};
  int32_t id = -1;
  SLOT(d, 5, HRESULT(*)(void*, const GUID*, uint16_t**, uint32_t, uint32_t, int32_t*))(d, &kNull, names, 1, 0, &id);
  return id;
}
static double number_of(void* d, const char* name, uint16_t flags) {
  DISPPARAMS p = {NULL, NULL, 0, 0};
  VARIANT v;
  memset(&v, 0, sizeof v);
  if (SLOT(d, 6, HRESULT(*)(void*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, void*, uint32_t*))(
          d, id_of(d, name), &kNull, 0, flags, &p, &v, NULL, NULL))
    return -1e9;
  return v.vt == VT_I4 ? v.u.l : v.vt == VT_I2 ? v.u.i : v.vt == VT_R8 ? v.u.d : -1e9;
}

/* ---- the end: a line on the input closes the control */
static void *g_ole, *g_disp, *g_inplace;
static gboolean line_came(gint fd, GIOCondition cond, gpointer data) {
  (void)fd, (void)cond, (void)data;
  SLOT(g_ole, 6, HRESULT(*)(void*, uint32_t))(g_ole, 1);
  if (g_inplace) SLOT(g_inplace, 2, uint32_t(*)(void*))(g_inplace);
  if (g_disp) SLOT(g_disp, 2, uint32_t(*)(void*))(g_disp);
  SLOT(g_ole, 2, uint32_t(*)(void*))(g_ole);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Container");
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 100);
  GtkWidget* fixed = gtk_fixed_new();
  GtkWidget* socket = gtk_socket_new();
  gtk_widget_set_size_request(socket, 80, 60);
  gtk_fixed_put(GTK_FIXED(fixed), socket, 20, 20);
  gtk_container_add(GTK_CONTAINER(win), fixed);
  g_signal_connect(socket, "plug-added", G_CALLBACK(plugged), NULL);
  gtk_widget_show_all(win);
  g_socket_window = (uintptr_t)gtk_socket_get_id(GTK_SOCKET(socket));

  FILE* f = fopen(argv[1], "rb");
  if (!f) return 98;
  static char image[1 << 22];
  size_t n = fread(image, 1, sizeof image, f);
  fclose(f);
  static const uint16_t line[] = {0};
  check(Tarvok_Initialize(NULL, line, 0, NULL) == 1 && Tarvok_LoadWorkspace(image, n) == 1, "workspace loaded");

  void *factory = NULL, *ole = NULL, *disp = NULL, *inplace = NULL;
  check(Tarvok_DllGetClassObject((const TarvokGuid*)&kControl, (const TarvokGuid*)&kFactory, &factory) == 0 && factory,
        "the control's class object");
  if (!factory) return 1;
  SLOT(factory, 3, HRESULT(*)(void*, void*, const GUID*, void**))(factory, NULL, &kOleObject, &ole);
  SLOT(factory, 2, uint32_t(*)(void*))(factory);
  if (!ole) return 1;
  SLOT(ole, 0, HRESULT(*)(void*, const GUID*, void**))(ole, &kDispatch, &disp);
  SLOT(ole, 0, HRESULT(*)(void*, const GUID*, void**))(ole, &kInPlaceObject, &inplace);
  g_faces[0] = kClientSiteT;
  g_faces[1] = kInPlaceSiteT;
  SLOT(ole, 3, HRESULT(*)(void*, void*))(ole, &g_faces[0]);
  RECT place = {0, 0, 80, 60};
  check(SLOT(ole, 11, HRESULT(*)(void*, int32_t, void*, void*, int32_t, uintptr_t, const RECT*))(
            ole, 0, NULL, &g_faces[0], 0, g_socket_window, &place) == 0 &&
            g_created == 1 && g_activated == 1 && number_of(disp, "Created", 2) == 1,
        "the primary verb shows the control: Create raised, in place");
  uintptr_t own = 0;
  check(inplace && SLOT(inplace, 3, HRESULT(*)(void*, uintptr_t*))(inplace, &own) == 0 && own &&
            own != g_socket_window,
        "its own window, not the container's");
  /* The plug comes into the socket as the window system says so. */
  for (int i = 0; i < 3000 && !g_plugged; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10000);
  }
  Window root = 0, parent = 0, *kids = NULL;
  unsigned int nkids = 0;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  if (own && XQueryTree(dpy, (Window)own, &root, &parent, &kids, &nkids) && kids) XFree(kids);
  check(g_plugged && parent == (Window)g_socket_window, "the socket holds the control's window");
  /* The container gives the control the focus: keys typed into its
   * window go to the control. */
  gtk_widget_child_focus(socket, GTK_DIR_TAB_FORWARD);
  printf("READY\n");
  fflush(stdout);
  /* Shown until the test has looked at the window and clicked the control
   * (a line on the input); meanwhile only the toolkit's loop runs. */
  g_ole = ole, g_disp = disp, g_inplace = inplace;
  g_unix_fd_add(0, G_IO_IN | G_IO_HUP, line_came, NULL);
  gtk_main();
  printf("DONE %d\n", g_failures);
  fflush(stdout);
  return g_failures;
}
