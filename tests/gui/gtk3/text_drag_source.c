/* Another program's text for the drop tests: a window titled "Text Source"
 * at the screen point X Y whose whole area is a drag source of text
 * (text/plain and the toolkit's other text targets), offering a copy or a
 * move. Usage: text_drag_source X Y TEXT (\n in TEXT a line break; "@big"
 * two megabytes of x; "@files" a file list, text/uri-list only). It writes to standard output, one line each:
 *   ready            once the window shows
 *   deleted          when the drop took a move (the source gives its text up)
 *   end ACTION       when a drag ends: copy, move or none */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* source_text;

static int source_files;

static void source_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer p) {
  (void)w, (void)c, (void)info, (void)time, (void)p;
  if (source_files) {
    gchar* uris[] = {(gchar*)"file:///tmp/a.txt", NULL};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, source_text, -1);
  }
}

static void source_delete(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  printf("deleted\n");
  fflush(stdout);
}

static void source_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)p;
  GdkDragAction a = gdk_drag_context_get_selected_action(c);
  printf("end %s\n", a == GDK_ACTION_COPY ? "copy" : a == GDK_ACTION_MOVE ? "move" : "none");
  fflush(stdout);
}

static gboolean source_shown(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w, (void)e, (void)p;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  if (strcmp(argv[3], "@big") == 0) {
    size_t n = 2u << 20;
    source_text = malloc(n + 1);
    memset(source_text, 'x', n);
    source_text[n] = 0;
  } else {
    source_text = malloc(strlen(argv[3]) + 1);
    char* o = source_text;
    for (const char* s = argv[3]; *s; ++s) {
      if (s[0] == '\\' && s[1] == 'n') {
        *o++ = '\n';
        ++s;
      } else {
        *o++ = *s;
      }
    }
    *o = 0;
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Text Source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 100);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), box);
  source_files = strcmp(argv[3], "@files") == 0;
  GtkTargetList* list = gtk_target_list_new(NULL, 0);
  if (source_files) gtk_target_list_add_uri_targets(list, 0);
  else gtk_target_list_add_text_targets(list, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_MOVE);
  gtk_drag_source_set_target_list(box, list);
  gtk_target_list_unref(list);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(source_get), NULL);
  g_signal_connect(box, "drag-data-delete", G_CALLBACK(source_delete), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(source_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(source_shown), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  free(source_text);
  return 0;
}
