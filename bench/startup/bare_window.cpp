// The floor for the launcher's start-up figures: a frameless 1280 x 720 GTK 3
// window with one web view of the same toolkit, loading an empty page in the
// launcher's background colour. Nothing of ours runs in it but the start-up
// trace, when asked for.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/startup_trace.hpp"

int main(int argc, char** argv) {
  mk::shell::trace_startup("main");
  gtk_init(&argc, &argv);
  mk::shell::trace_startup("toolkit ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* view = webkit_web_view_new();
  mk::shell::trace_startup("web view made");
  gtk_widget_set_size_request(view, 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  mk::shell::trace_page_load(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<!doctype html><html><body style=\"margin:0;background:#0a0a0a\"></body></html>",
      "about:blank");
  gtk_widget_show_all(window);
  mk::shell::trace_startup("window shown");
  gtk_main();
  return 0;
}
