/* The yardstick for the phone's start-up figures: a bare GTK 3 window of the main window's size that paints a
 * plain colour. On its first paint it writes the wall-clock millisecond to the file named on its command line. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/time.h>

static const char* stamp_file;
static gboolean painted;

static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.4);
  cairo_paint(cr);
  if (!painted && stamp_file != NULL) {
    struct timeval now;
    gettimeofday(&now, NULL);
    FILE* out = fopen(stamp_file, "w");
    if (out != NULL) {
      fprintf(out, "%lld\n", (long long)now.tv_sec * 1000 + now.tv_usec / 1000);
      fclose(out);
    }
    painted = TRUE;
  }
  return FALSE;
}

int main(int argc, char** argv) {
  stamp_file = argc > 1 ? argv[1] : NULL;
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 460, 552);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
