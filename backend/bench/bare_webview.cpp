// The floor the application's start-up is measured against: a bare GTK window
// with one WebKitGTK view that loads an empty page, shown when the page has
// loaded. Prints {"event":"first-paint"} on its first frame, then ends.

#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void on_after_paint(GdkFrameClock* clock, gpointer data) {
    std::puts(R"({"event":"first-paint"})");
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&on_after_paint), data);
    g_idle_add(
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    auto* window = static_cast<GtkWidget*>(data);
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 768);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", nullptr);
    gtk_main();
    return 0;
}
