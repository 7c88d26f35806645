/* The yardstick for the phone's start-up figures: a bare GTK 3 window of the main window's size that paints a
 * plain colour. On its first paint it writes the wall-clock millisecond and the CPU milliseconds so far of the
 * process and of its UI thread to the file named on its command line.
 * Built a second time with WITH_NETWORK_LIBRARIES, it also links and starts libcurl and OpenSSL as the phone does:
 * the floor of any program on those libraries. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#ifdef WITH_NETWORK_LIBRARIES
#include <curl/curl.h>
#include <openssl/ssl.h>
#endif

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
      struct timespec cpu, thread_cpu;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_cpu);
      fprintf(out, "%lld %lld %lld\n", (long long)now.tv_sec * 1000 + now.tv_usec / 1000,
              (long long)cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000,
              (long long)thread_cpu.tv_sec * 1000 + thread_cpu.tv_nsec / 1000000);
      fclose(out);
    }
    painted = TRUE;
  }
  return FALSE;
}

int main(int argc, char** argv) {
  stamp_file = argc > 1 ? argv[1] : NULL;
#ifdef WITH_NETWORK_LIBRARIES
  OPENSSL_init_ssl(0, NULL);
  curl_global_init(CURL_GLOBAL_ALL);
  /* A handle as a program that talks to a server holds one; the phone's come up the same way. */
  CURL* handle = curl_easy_init();
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
#endif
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
#ifdef WITH_NETWORK_LIBRARIES
  SSL_CTX_free(tls);
  curl_easy_cleanup(handle);
#endif
  return 0;
}
