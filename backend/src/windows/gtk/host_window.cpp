/*
 * Builds a top-level GTK window around one WebKit view, reports its signals to a WindowEvents sink
 * and lets go of the extras at the end. create_host_window makes a token, injects a bridge script
 * carrying it, applies the saved geometry, connects the signals and only then loads the page. The
 * HostWindow's address is the user data of the signal handlers, so the object must stay where it
 * is while they can fire. The press handler stores the last pointer press, which begin_move_drag
 * needs later.
 */
#include "windows/gtk/host_window.hpp"

#include <random>

#include <fmt/format.h>
#include <sys/random.h>

#include "windows/gtk/asset_server.hpp"
#include "windows/gtk/bridge_script.hpp"

namespace vellaris::windows::gtk {
namespace {

// Without native decorations the window's outer band resizes it.
constexpr int RESIZE_BORDER = 6;

// Gives 16 random bytes as 32 hex digits.
std::string random_token() {
    unsigned char bytes[16] = {};
    // getrandom returns the number of bytes written, so a short read counts as a failure too. The
    // fallback then draws all 16 bytes anew, and no partly filled buffer is used.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device random;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(random());
        }
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        // The leading zero keeps the length fixed: byte 10 gives "0a", not "a".
        token += fmt::format("{:02x}", byte);
    }
    return token;
}

HostWindow& of(gpointer data) {
    return *static_cast<HostWindow*>(data);
}

// Starts a resize when the primary button goes down in the outer band of the view. FALSE passes
// the press on to the page, TRUE keeps it from the page.
gboolean on_view_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    HostWindow& window = of(data);
    // Stored before the tests below, so a press in the middle of the page or in a maximized window
    // can also start a move.
    window.last_press = PressPoint{event->button, event->x_root, event->y_root, event->time};
    // GDK reports a double click as an extra event of another type, which must not start a second
    // resize.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || window.maximized ||
        window.fullscreen) {
        return FALSE;
    }
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = event->x < RESIZE_BORDER;
    // In a view 800 pixels wide, x below 6 is the left band and x from 794 on is the right one,
    // six pixels each.
    const bool right = event->x >= width - RESIZE_BORDER;
    const bool top = event->y < RESIZE_BORDER;
    const bool bottom = event->y >= height - RESIZE_BORDER;
    GdkWindowEdge edge{};
    // Corners come before sides: a corner press sets two flags, and a side tested first would
    // resize in one direction only.
    if (top && left) {
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
    } else if (top && right) {
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
    } else if (bottom && left) {
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    } else if (bottom && right) {
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    } else if (top) {
        edge = GDK_WINDOW_EDGE_NORTH;
    } else if (bottom) {
        edge = GDK_WINDOW_EDGE_SOUTH;
    } else if (left) {
        edge = GDK_WINDOW_EDGE_WEST;
    } else if (right) {
        edge = GDK_WINDOW_EDGE_EAST;
    } else {
        return FALSE;
    }
    gtk_window_begin_resize_drag(GTK_WINDOW(window.window),
                                 edge,
                                 static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
}

// Passes `&window` as user data, so `window` must be the heap object itself and not a copy.
void connect_signals(HostWindow& window) {
    // The detail after "::" has to equal the name the handler is registered under on the manager,
    // or the signal never arrives here.
    g_signal_connect(window.manager,
                     "script-message-with-reply-received::vellaris",
                     G_CALLBACK(+[](WebKitUserContentManager*,
                                    JSCValue* value,
                                    WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         of(data).events->on_bridge_message(of(data), value, reply);
                         return TRUE;
                     }),
                     &window);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_view_press), &window);
    g_signal_connect(window.window,
                     "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         // TRUE stops GTK's default answer to delete-event, which is to destroy
                         // the window.
                         return of(data).events->on_close_request(of(data)) ? TRUE : FALSE;
                     }),
                     &window);
    g_signal_connect(
        window.window,
        "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { of(data).events->on_destroyed(of(data)); }),
        &window);
    g_signal_connect(window.window,
                     "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         HostWindow& target = of(data);
                         // A window of 1200x800 that is then maximized keeps 1200x800 in `normal`,
                         // the size to return to. The two flags are those of the last
                         // window-state-event.
                         if (!target.maximized && !target.fullscreen) {
                             GtkWindow* gtk = GTK_WINDOW(target.window);
                             gtk_window_get_position(gtk, &target.normal.x, &target.normal.y);
                             gtk_window_get_size(gtk, &target.normal.width, &target.normal.height);
                         }
                         // configure-event also fires for a mere move, so on_resized can come with
                         // the size unchanged.
                         target.events->on_resized(target);
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.window,
                     "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         // This is the whole new state, not the change, so both flags can be
                         // rewritten each time.
                         const auto state = event->new_window_state;
                         of(data).maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                         of(data).fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.view,
                     "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // The signal also reports earlier stages of a load; only the end counts,
                         // and it comes again for each later load, such as a reload.
                         if (event == WEBKIT_LOAD_FINISHED) {
                             of(data).events->on_page_loaded(of(data));
                         }
                     }),
                     &window);
    g_signal_connect(window.window,
                     "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         of(data).events->on_mapped(of(data));
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.window,
                     "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         of(data).events->on_focus_changed(of(data), true);
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.window,
                     "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         of(data).events->on_focus_changed(of(data), false);
                         return FALSE;
                     }),
                     &window);
}

}  // namespace

// The address is null before the first load. The added slash ends the origin, so an address that
// merely starts with the same letters does not match.
bool is_app_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(std::string(APP_ORIGIN) + "/");
}

std::string app_page_uri(std::string_view page) {
    // The interface's route table knows its entry document as "/".
    if (page == "index.html" || page == "/index.html") {
        page = {};
    }
    // The format below adds one slash itself: "/index.html" and "/" both end as the origin plus
    // "/", and "//a" as the origin plus "/a".
    while (!page.empty() && page.front() == '/') {
        page.remove_prefix(1);
    }
    return fmt::format("{}/{}", APP_ORIGIN, page);
}

std::unique_ptr<HostWindow> create_host_window(const WindowConfig& config,
                                               WebKitWebContext* context,
                                               GtkApplication* application,
                                               const std::optional<WindowGeometry>& saved,
                                               WindowEvents& events) {
    // On the heap, so the address given to the signals stays valid when the owner is returned.
    auto owned = std::make_unique<HostWindow>();
    HostWindow& window = *owned;
    window.events = &events;
    window.label = config.label;
    window.token = random_token();

    // This reference belongs to `window.manager` until release_host_window drops it; the view
    // holds its own.
    window.manager = webkit_user_content_manager_new();
    const std::string source = bridge_script(config.label, window.token);
    // The pattern and the top-frame setting decide which documents receive the token: pages of the
    // application, not frames inside them. Injection at document start puts the bridge in place
    // before the page's own scripts run.
    const std::string allowed_pattern = std::string(APP_ORIGIN) + "/*";
    const gchar* allow_list[] = {allowed_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      allow_list,
                                                      nullptr);
    webkit_user_content_manager_add_script(window.manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window.manager, std::string(BRIDGE_HANDLER).c_str(), nullptr);

    // Both properties can be set only at construction, hence g_object_new with the manager already
    // prepared.
    window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                               "web-context",
                                               context,
                                               "user-content-manager",
                                               window.manager,
                                               nullptr));
    window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window.window);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
    gtk_window_set_accept_focus(gtk_window, config.focus ? TRUE : FALSE);
    if (config.width > 0 && config.height > 0) {
        gtk_window_set_default_size(gtk_window, config.width, config.height);
    }
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Gives `normal` a size before the first configure-event arrives.
    window.normal.width = config.width;
    window.normal.height = config.height;
    // The saved size replaces the configured one but not the minimum: a saved width of 500 with a
    // minimum of 640 opens at 640. Size and place are set before maximizing, so the window has a
    // normal geometry to return to.
    if (saved) {
        gtk_window_set_default_size(gtk_window,
                                    std::max(saved->width, config.min_width),
                                    std::max(saved->height, config.min_height));
        gtk_window_move(gtk_window, saved->x, saved->y);
        if (saved->maximized) {
            gtk_window_maximize(gtk_window);
        }
        if (saved->fullscreen) {
            gtk_window_fullscreen(gtk_window);
        }
        window.normal = *saved;
    }
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    // Shows the view only; the window around it stays hidden until the host shows it.
    gtk_widget_show(GTK_WIDGET(window.view));
    gtk_application_add_window(application, gtk_window);
    // Connected before the load starts, so neither a bridge message nor the end of the load is
    // missed.
    connect_signals(window);
    webkit_web_view_load_uri(window.view, app_page_uri(config.url).c_str());
    return owned;
}

// Each part resets its field, so a second call finds nothing left to do.
void release_host_window(HostWindow& window) {
    if (window.close_timer != 0) {
        // A nonzero id must name a live source, as GLib complains about removing one that is gone.
        g_source_remove(window.close_timer);
        window.close_timer = 0;
    }
    if (window.manager != nullptr) {
        // Disconnecting comes before the unref: the view may keep the manager alive, and its
        // signal would then reach a HostWindow that is gone.
        g_signal_handlers_disconnect_by_data(window.manager, &window);
        g_object_unref(window.manager);
        window.manager = nullptr;
    }
    for (const auto& print : window.pdf_prints) {
        abandon_pdf_print(print);
    }
    window.pdf_prints.clear();
}

// GTK wants the button, root position and time of the press behind the drag. No event comes with
// this call, so it uses the one on_view_press stored and fails if there was none.
Result<void> begin_move_drag(HostWindow& window) {
    if (!window.last_press) {
        return fail("No pointer press to drag the window from");
    }
    const PressPoint& press = *window.last_press;
    gtk_window_begin_move_drag(GTK_WINDOW(window.window),
                               static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root),
                               press.time);
    return {};
}

}  // namespace vellaris::windows::gtk
