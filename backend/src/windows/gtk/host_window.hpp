#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app_config.hpp"
#include "lib/result.hpp"
#include "windows/gtk/pdf_print.hpp"
#include "windows/gtk/window_geometry.hpp"

namespace vellaris::windows::gtk {

struct HostWindow;

/// What a window's signals tell its host. Main thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    /// A message of the page's bridge script; `reply` must be answered once.
    virtual void
    on_bridge_message(HostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) = 0;
    /// The window manager or the application asks to close the window; true keeps it open.
    virtual bool on_close_request(HostWindow& window) = 0;
    virtual void on_destroyed(HostWindow& window) = 0;
    virtual void on_resized(HostWindow& window) = 0;
    virtual void on_focus_changed(HostWindow& window, bool focused) = 0;
    virtual void on_page_loaded(HostWindow& window) = 0;
    /// The X server shows the window (each time it is mapped again after a hide).
    virtual void on_mapped(HostWindow& window) = 0;
};

struct PressPoint {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

/// One top-level window with its web view and the page's bridge.
struct HostWindow {
    WindowEvents* events = nullptr;
    std::string label;
    std::string token;  ///< known only to the bridge script of this window's pages
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;
    std::vector<std::function<void()>> on_destroyed;
    std::optional<PressPoint> last_press;
    WindowGeometry normal;   ///< the last size and place while neither maximized nor full screen
    int reported_width = 0;  ///< the size last sent to the page
    int reported_height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool painted = false;
    /// The document whose listeners the event hub holds for this window.
    std::string page;
    /// The close request the page has been asked about, and its deadline timer.
    std::optional<std::uint64_t> close_request;
    guint close_timer = 0;
    /// The page allowed the close (or did not answer in time): the next close goes through.
    bool close_allowed = false;
    /// Prints of the page to PDF that may not have reported yet.
    std::vector<std::weak_ptr<PdfPrint>> pdf_prints;
};

/// Builds the window and its web view on `context`, loads `config.page` and
/// adds the window to `application`; hidden until the host shows it. `saved`
/// is the geometry remembered from the last run.
std::unique_ptr<HostWindow> create_host_window(const WindowConfig& config,
                                               WebKitWebContext* context,
                                               GtkApplication* application,
                                               const std::optional<WindowGeometry>& saved,
                                               WindowEvents& events);

/// Releases what the window holds besides its widget (signal handlers, the
/// content manager, the channels of unfinished prints); the widget itself is
/// destroyed by GTK or the caller.
void release_host_window(HostWindow& window);

/// Starts moving the window from the last pointer press on its page.
Result<void> begin_move_drag(HostWindow& window);

/// Whether the view shows one of the application's own pages.
bool is_app_page(WebKitWebView* view);

/// The address of an interface page ("index.html" and "/" are its entry).
std::string app_page_uri(std::string_view page);

}  // namespace vellaris::windows::gtk
