// The desktop host on GTK 3 and WebKitGTK 4.1: the windows and their pages,
// the page bridge's messages, the close protocol, start-up and exit. The
// pieces live beside it: uri_schemes (pages and local files), host_window
// (building a window and its signals), page_bridge (reading bridge messages),
// gtk_services (the window-system services) and, in the test build only,
// control/test_control.
//
// Closing a window asks its page first: the host sends "window://close-requested"
// {requestId} and waits up to CLOSE_ANSWER_WAIT for "plugin:window|answer_close_request"
// {requestId, allow}, so the page can save what it holds or refuse the close.
// At exit the main loop keeps turning until the runtime is idle, so a worker
// waiting on the main thread gets an answer and never keeps the process alive.

#include "windows/gtk/desktop_host.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "host/deep_links.hpp"
#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "lib/app_identity.hpp"
#include "lib/command_port.hpp"
#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/window_host.hpp"
#include "platform/linux/url_scheme_registration.hpp"
#include "windows/gtk/asset_server.hpp"
#include "windows/gtk/bridge_script.hpp"
#include "windows/gtk/clipboard_image.hpp"
#include "windows/gtk/gtk_services.hpp"
#include "windows/gtk/host_control.hpp"
#include "windows/gtk/host_window.hpp"
#include "windows/gtk/main_thread.hpp"
#include "windows/gtk/page_bridge.hpp"
#include "windows/gtk/pdf_print.hpp"
#include "windows/gtk/tray_host.hpp"
#include "windows/gtk/uri_schemes.hpp"
#include "windows/gtk/window_geometry.hpp"
#include "windows/manager/registry.hpp"
#include "windows/manager/window_session.hpp"
#include "windows/tray/tray_icon.hpp"
#include "windows/window_state.hpp"
#include "workspace/opened_files.hpp"

namespace vellaris::windows::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view MAIN_WINDOW_READY = "vellaris:main-window-ready";
// The longest the tray waits for the page's announcement. The wait's outcome is not looked at, so
// a page that never announces itself still gets a tray icon, just ten seconds later.
constexpr auto TRAY_START_WAIT = 10s;
/// How long a page may take to answer a close request before the window closes anyway.
constexpr guint CLOSE_ANSWER_WAIT_MS = 2000;
/// How long the exit waits for the workers to finish before it stops them.
constexpr auto EXIT_DRAIN = 1s;

/// The one-shot signal between the main-window-ready listener and the tray
/// start-up task; `fire` also stands for the sender going away at exit.
class ReadySignal {
public:
    // Sets the flag under the lock and wakes the waiter after releasing it. Because the flag stays
    // set, a signal fired before wait_for begins is not lost, and firing twice, once from the page
    // and once at exit, does no harm.
    void fire() {
        {
            std::lock_guard lock(m_mutex);
            m_fired = true;
        }
        m_changed.notify_all();
    }
    // Returns as soon as the signal has fired, or at the timeout. The caller is not told which, so
    // it must check for itself whether the application is shutting down. The predicate also covers
    // spurious wake-ups.
    void wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_fired; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_fired = false;
};

/// A reply owed to one bridge message; answered once, on the main thread.
/// Dropped unanswered (the exit), it only releases the page's promise.
class PendingReply {
public:
    // Takes a reference on both the reply and the script context, because an answer may come from
    // a worker long after the signal handler that received the message has returned. The
    // destructor gives both references back.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Sends the result as one JavaScript string built by bridge_answer_text, for success and
    // failure alike. The first answer wins and later ones are ignored. The flag is a plain bool,
    // so callers on another thread must post to the main thread first, as handle_bridge_message
    // does.
    void answer(const Result<ordered_json>& result) {
        if (m_answered) {
            return;
        }
        m_answered = true;
        JSCValue* value = jsc_value_new_string(m_context, bridge_answer_text(result).c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    bool m_answered = false;
};

/// Raises and focuses a window. X11 window managers refuse a focus request
/// without a current timestamp while another application has the focus, so
/// the request carries the server's time.
void present_now(HostWindow& window) {
    GtkWindow* gtk_window = GTK_WINDOW(window.window);
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    // A window that has not been realized has no GdkWindow, and on Wayland it is not an X11 one.
    // Both cases take the plain present, since asking for the X server's time needs a real X11
    // window.
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        gtk_window_present_with_time(gtk_window, gdk_x11_get_server_time(gdk_window));
    } else {
        gtk_window_present(gtk_window);
    }
}

// Copies a string that GLib allocated and frees the original, so the caller must own what it
// passes in. Null becomes an empty string.
std::string owned_text(gchar* owned) {
    if (owned == nullptr) {
        return {};
    }
    std::string text(owned);
    g_free(owned);
    return text;
}

// Turns a result without a value into a bridge answer: success becomes JSON null, and an error is
// passed on unchanged.
Result<ordered_json> as_answer(const Result<void>& result) {
    if (!result) {
        return tl::make_unexpected(result.error());
    }
    return nullptr;
}

// Owns the windows, the back end and the exit state, all of which belong to the main thread. The
// WindowHost methods may be called from workers, so they reach that state through run_on_main,
// while the ServiceWindows, WindowEvents and ControlledHost methods touch it directly. Windows are
// looked up by label each time, because a window may be gone by the time queued work runs.
class DesktopHost final : public WindowHost,
                          public ServiceWindows,
                          public WindowEvents,
                          public ControlledHost {
public:
    // Keeps references to the launch data and its configuration, so the launch must outlive the
    // host. run_desktop ensures this by holding the launch outside the scope of the host.
    explicit DesktopHost(DesktopLaunch& launch) : m_launch(launch), m_config(launch.config) {}

    // The signal is fired first so that a tray worker still waiting does not hold up the end of
    // the back end's runtime. The back end then goes before the services it was given by
    // reference. The web context is null when this process only handed its arguments to a running
    // instance.
    ~DesktopHost() override {
        if (m_ready) {
            m_ready->fire();
        }
        m_control.reset();
        m_backend.reset();
        m_services.reset();
        if (m_context != nullptr) {
            g_object_unref(m_context);
        }
    }

    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    int run();
    bool restart_requested() const { return m_restart; }

    // ServiceWindows: main thread.
    GtkWindow* find_window(const std::string& label) override {
        HostWindow* window = host_window(label);
        return window == nullptr ? nullptr : GTK_WINDOW(window->window);
    }
    WebKitWebView* find_view(const std::string& label) override {
        HostWindow* window = host_window(label);
        return window == nullptr ? nullptr : window->view;
    }
    void show_window(const std::string& label) override {
        if (HostWindow* window = host_window(label)) {
            show_window(*window);
        }
    }
    Result<void> start_dragging(const std::string& label) override {
        HostWindow* window = host_window(label);
        if (window == nullptr) {
            return fail(fmt::format("window not found: {}", label));
        }
        return begin_move_drag(*window);
    }
    void emit_to_window(const std::string& label,
                        const std::string& event,
                        const ordered_json& payload) override {
        m_hub.emit_to_window(label, event, payload);
    }
    // Records whether to start again and leaves the rest to the one-argument overload. The flag is
    // read by run_desktop after run has returned and the host has been destroyed.
    void request_exit(int code, bool restart) override {
        m_restart = restart;
        request_exit(code);
    }
    Result<void>
    answer_close_request(const std::string& label, std::uint64_t request, bool allow) override;
    /// A close request as the window manager makes one, but also for a window
    /// not yet shown (GTK ignores gtk_window_close on those).
    void close_window(const std::string& label) override {
        if (HostWindow* window = host_window(label)) {
            // True from on_close_request means the page has been asked and the window must stay
            // for now. False means nothing stands in the way, and since no window manager event is
            // under way here, the window has to be destroyed by hand.
            if (!on_close_request(*window)) {
                gtk_widget_destroy(window->window);
            }
        }
    }

    // WindowHost: any thread.
    std::vector<std::string> window_labels() override {
        return run_on_main<std::vector<std::string>>([this] {
            std::vector<std::string> labels;
            for (const auto& [label, window] : m_windows) {
                labels.push_back(label);
            }
            return labels;
        });
    }
    bool window_exists(const std::string& label) override {
        return run_on_main<bool>([this, label] { return m_windows.contains(label); });
    }
    Result<void> build_window(const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options) override {
        // Captures copies of the label, route and options, as the work may run on another thread
        // than the caller's. The duplicate check happens inside the task, on the same thread as
        // the insertion, so two workers asking for the same label cannot both get past it.
        return run_on_main<Result<void>>([=, this]() -> Result<void> {
            if (m_windows.contains(label)) {
                return fail(fmt::format("a window labelled {} already exists", label));
            }
            WindowConfig config;
            config.label = label;
            config.url = route;
            config.title = options.title;
            config.width = static_cast<int>(options.width);
            config.height = static_cast<int>(options.height);
            config.min_width = static_cast<int>(options.min_width);
            config.min_height = static_cast<int>(options.min_height);
            // Windows opened at run time have no frame from the window manager. Whether they show
            // at once is left to the default of WindowConfig; otherwise show or the page's own
            // show message brings them up.
            config.decorations = false;
            HostWindow& window = create_window(config);
            if (options.always_on_top) {
                gtk_window_set_keep_above(GTK_WINDOW(window.window), TRUE);
            }
            return {};
        });
    }
    Result<void> show(const std::string& label) override {
        return with_window(label, [this](HostWindow& window) { show_window(window); });
    }
    Result<void> hide(const std::string& label) override {
        return with_window(label, [](HostWindow& window) { gtk_widget_hide(window.window); });
    }
    Result<void> unminimize(const std::string& label) override {
        return with_window(
            label, [](HostWindow& window) { gtk_window_deiconify(GTK_WINDOW(window.window)); });
    }
    Result<void> set_focus(const std::string& label) override {
        return with_window(label, [](HostWindow& window) { present_now(window); });
    }
    Result<bool> is_focused(const std::string& label) override {
        return run_on_main<Result<bool>>([this, label]() -> Result<bool> {
            HostWindow* window = host_window(label);
            if (window == nullptr) {
                return fail(fmt::format("window not found: {}", label));
            }
            return gtk_window_is_active(GTK_WINDOW(window->window)) != FALSE;
        });
    }
    Result<bool> is_visible(const std::string& label) override {
        return run_on_main<Result<bool>>([this, label]() -> Result<bool> {
            HostWindow* window = host_window(label);
            if (window == nullptr) {
                return fail(fmt::format("window not found: {}", label));
            }
            return gtk_widget_get_visible(window->window) != FALSE;
        });
    }
    Result<void> set_always_on_top(const std::string& label, bool on_top) override {
        return with_window(label, [on_top](HostWindow& window) {
            gtk_window_set_keep_above(GTK_WINDOW(window.window), on_top ? TRUE : FALSE);
        });
    }
    Result<std::string> current_url(const std::string& label) override {
        return run_on_main<Result<std::string>>([this, label]() -> Result<std::string> {
            HostWindow* window = host_window(label);
            if (window == nullptr) {
                return fail(fmt::format("window not found: {}", label));
            }
            // WebKit returns null for a view that has not loaded anything yet, which is reported
            // as an error of its own, distinct from a missing window.
            const char* uri = webkit_web_view_get_uri(window->view);
            if (uri == nullptr) {
                return fail(fmt::format("the window {} has no address", label));
            }
            return std::string(uri);
        });
    }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        return with_window(label, [url](HostWindow& window) {
            webkit_web_view_load_uri(window.view, url.c_str());
        });
    }
    Result<void> notify(const std::string& title, const std::string& body) override {
        return run_on_main<Result<void>>(
            [this, title, body] { return m_services->show_notification(title, body); });
    }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return with_window(label, [this, title](HostWindow& window) {
            gtk_window_set_title(GTK_WINDOW(window.window), title.c_str());
            announce({{"event", "titled"}, {"window", window.label}});
        });
    }
    void run_on_ui(const std::function<void()>& work) override {
        // The work is captured by reference, so this relies on run_on_main not returning while the
        // task can still run. The bool is a placeholder, as there is no result to hand back.
        run_on_main<bool>([&work] {
            work();
            return true;
        });
    }
    std::optional<ClipboardImage> read_clipboard_image() override {
        return run_on_main<std::optional<ClipboardImage>>(read_clipboard_pixels);
    }
    Result<void> print_to_pdf(const std::string& label,
                              const std::string& output_path,
                              PaperSize paper,
                              PdfPrintSender done) override {
        // Shared, as the task must be copyable; a task dropped at exit closes the channel.
        auto sender = std::make_shared<PdfPrintSender>(std::move(done));
        return run_on_main<Result<void>>([=, this]() -> Result<void> {
            HostWindow* window = host_window(label);
            if (window == nullptr) {
                return fail(fmt::format("window not found: {}", label));
            }
            // Prints that are over leave expired entries behind. They are swept before a new one
            // is added, so the list does not grow with every document printed from a long-lived
            // window.
            std::erase_if(window->pdf_prints, [](const auto& print) { return print.expired(); });
            window->pdf_prints.push_back(
                start_pdf_print(window->view, output_path, paper, std::move(*sender)));
            announce({{"event", "printing"}, {"window", label}});
            return {};
        });
    }
    void on_destroyed(const std::string& label, std::function<void()> handler) override {
        run_on_main<bool>([this, label, handler = std::move(handler)]() mutable {
            // If the window is already gone, the handler is dropped without being called.
            // Otherwise it runs once, from on_destroyed for a window that closes or from run for
            // one still open at exit.
            if (HostWindow* window = host_window(label)) {
                window->on_destroyed.push_back(std::move(handler));
            }
            return true;
        });
    }

    // WindowEvents: main thread.
    void on_bridge_message(HostWindow& window,
                           JSCValue* message,
                           WebKitScriptMessageReply* reply) override;
    bool on_close_request(HostWindow& window) override;
    void on_destroyed(HostWindow& window) override;
    void on_resized(HostWindow& window) override;
    void on_focus_changed(HostWindow& window, bool focused) override {
        m_hub.emit_to_window(
            window.label,
            std::string(focused ? host::WINDOW_FOCUS_EVENT : host::WINDOW_BLUR_EVENT),
            nullptr);
    }
    void on_page_loaded(HostWindow& window) override {
        const char* uri = webkit_web_view_get_uri(window.view);
        announce(
            {{"event", "loaded"}, {"window", window.label}, {"uri", uri == nullptr ? "" : uri}});
    }
    void on_mapped(HostWindow& window) override {
        // The monotonic clock in microseconds, so a benchmark can time a
        // request it sent against the moment the window appeared.
        announce({{"event", "mapped"}, {"window", window.label}, {"us", g_get_monotonic_time()}});
    }

    // ControlledHost: main thread.
    std::vector<HostWindow*> host_windows() override {
        std::vector<HostWindow*> windows;
        for (const auto& [label, window] : m_windows) {
            windows.push_back(window.get());
        }
        return windows;
    }
    // The lookup nearly everything else goes through. It gives null for an unknown label, and the
    // pointer is good only until control returns to the main loop, because a window can be
    // destroyed there. Queued work therefore carries the label and looks it up again.
    HostWindow* host_window(const std::string& label) override {
        const auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    Result<void> open_window(const std::string& label, const std::string& route) override {
        AppWindowOptions options;
        options.title = label;
        options.width = 800;
        options.height = 700;
        options.min_width = 480;
        options.min_height = 640;
        return build_window(label, route, options);
    }
    Result<void> set_window_workspace(const std::string& label,
                                      const std::string& workspace_uuid) override {
        // The registry lives in the back end's state, where its absence is reported as an error.
        // The registration's own value is of no use to the caller, so a success is reduced to an
        // empty result.
        auto* registry = app().states.get<WorkspaceWindowState>();
        if (registry == nullptr) {
            return fail("Workspace window state is unavailable");
        }
        auto registered = register_workspace_window(*registry, label, workspace_uuid);
        if (!registered) {
            return tl::make_unexpected(registered.error());
        }
        return {};
    }

private:
    // Needs a back end: start_primary sets it before any window is created. Code that can also run
    // after a failed start, or in a process that never became the primary instance, checks
    // m_backend first, as drop_tray and drain_at_exit do.
    AppContext& app() { return m_backend->app(); }
    workspace::OpenedFileQueue& opened_files() {
        return *app().states.get<workspace::OpenedFileQueue>();
    }
    Result<void> with_window(const std::string& label,
                             const std::function<void(HostWindow&)>& action) {
        // Runs the action on the main thread with the window found there, or reports that no
        // window has this label. The lookup and the action share one task, so the window cannot
        // disappear between them.
        return run_on_main<Result<void>>([this, label, action]() -> Result<void> {
            HostWindow* window = host_window(label);
            if (window == nullptr) {
                return fail(fmt::format("window not found: {}", label));
            }
            action(*window);
            return {};
        });
    }

    static int on_command_line(GApplication* application,
                               GApplicationCommandLine* command_line,
                               gpointer data);
    void start_primary(const std::vector<std::string>& arguments);
    Result<void> setup_app(const std::vector<std::string>& arguments);
    void restore_main_route();
    void start_tray_wait();
    void create_tray();
    // With no window open the theme is reported as Unknown, and otherwise it is taken from the
    // desktop settings. Both the first tray image and later recolouring use this.
    TrayTheme window_theme() const {
        return m_windows.empty() ? TrayTheme::Unknown : settings_theme();
    }
    void drop_tray() {
        if (m_backend) {
            if (auto* tray = app().states.get<VellarisTray>()) {
                windows::drop_tray(*tray);
            }
        }
    }
    void handle_second_instance(const std::vector<std::string>& arguments,
                                const fs::path& working_folder);

    void create_web_context();
    HostWindow& create_window(const WindowConfig& config);
    void show_window(HostWindow& window);
    void deliver_to_page(const std::string& label,
                         const std::string& event,
                         std::uint64_t listener,
                         const ordered_json& payload);
    void handle_bridge_message(HostWindow& window,
                               BridgeMessage message,
                               const std::shared_ptr<PendingReply>& pending);
    void call(std::string name,
              JsonDocument args,
              const std::string& label,
              std::function<void(Result<ordered_json>)> reply);
    void allow_close(HostWindow& window);
    void close_now(HostWindow& window);
    // Does nothing unless the test control was started, so callers announce without checking.
    void announce(const ordered_json& event) {
        if (m_control) {
            m_control->announce(event);
        }
    }

    void request_exit(int code);
    void handle_exit_requested();
    void drain_at_exit();
    void remember_geometry(HostWindow& window);
    void save_geometry();
    void fatal(const std::string& message);

    DesktopLaunch& m_launch;
    const AppConfig& m_config;
    // The event routing of every host: the back end's events, the pages' listeners.
    host::EventHub m_hub;
    GtkApplication* m_application = nullptr;
    WebKitWebContext* m_context = nullptr;
    SchemeSettings m_scheme{};
    // Held by pointer so that a HostWindow keeps its address when the map changes: GTK signal
    // handlers and callers hold references to it. Iteration is in label order, which also decides
    // the primary window when there is no "main".
    std::map<std::string, std::unique_ptr<HostWindow>> m_windows;
    // Starts with what the last run saved and is updated as windows close. Entries for windows not
    // opened this time stay in the map and are written back at exit.
    std::map<std::string, WindowGeometry> m_geometry;
    std::shared_ptr<ReadySignal> m_ready;
    // Stops the main window's theme watch, which recolours the tray icon.
    std::function<void()> m_stop_theme_watch;
    // Numbers are shared by all windows and not reused, so a late answer to an earlier request
    // cannot be taken for an answer to the current one.
    std::uint64_t m_next_close_request = 1;
    bool m_started = false;
    // Set once and never cleared. It makes later exit requests do nothing and lets windows close
    // without asking their pages.
    bool m_exit_requested = false;
    int m_exit_code = 0;
    bool m_restart = false;
    std::unique_ptr<HostControl> m_control;
    // The window-system services behind "plugin:" calls.
    std::unique_ptr<GtkDesktopServices> m_services;
    // The back end (its runtime, commands and the host services' router);
    // destroyed before the services it calls.
    std::unique_ptr<CommandPort> m_backend;
};

// ---------------------------------------------------------------- windows

void DesktopHost::create_web_context() {
    // One persistent data manager for every window: IndexedDB, localStorage
    // and BroadcastChannel are shared and survive restarts.
    const fs::path base = m_launch.data_dir / "webview";
    WebKitWebsiteDataManager* data =
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                 "base-data-directory",
                                                 (base / "data").c_str(),
                                                 "base-cache-directory",
                                                 (base / "cache").c_str(),
                                                 nullptr));
    // The context takes its own reference to the data manager, so the local one is released right
    // after. The context itself is released in the destructor.
    m_context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    m_scheme.assets = &m_launch.assets;
    m_scheme.policy = content_security_policy(m_config, APP_ORIGIN);
    // This needs the back end's runtime, so the web context can be created only after m_backend is
    // set, and it must exist before the first window, which is built on it.
    m_scheme.runtime = &app().runtime;
    if (auto scope =
            host::compile_glob(m_config.asset_scope, host::LiteralLeadingDot::NotRequired)) {
        m_scheme.asset_scope = std::move(*scope);
    } else {
        std::fprintf(stderr,
                     "[vellaris] The asset scope cannot be read, so no local file is served: %s\n",
                     scope.error().message.c_str());
    }
    register_uri_schemes(m_context, m_scheme);
}

// Builds the window, connects its page to the event hub and stores it under its label. The label
// must be free: emplace would not replace an existing entry, so build_window checks for it first.
// The returned reference stays good after the pointer is moved into the map, because the window
// object itself does not move.
HostWindow& DesktopHost::create_window(const WindowConfig& config) {
    std::optional<WindowGeometry> saved;
    // Some labels are excluded from saved geometry. They are skipped here as well as in
    // remember_geometry, so an entry left in the file is not applied to them.
    if (!geometry_denied(config.label)) {
        if (const auto it = m_geometry.find(config.label); it != m_geometry.end()) {
            saved = it->second;
        }
    }
    auto owned = create_host_window(config, m_context, m_application, saved, *this);
    HostWindow& window = *owned;
    // Events for this window's page go through the hub to its listeners.
    (void)m_hub.attach_window(config.label,
                              [this, label = config.label](const std::string& event,
                                                           std::uint64_t listener,
                                                           const ordered_json& payload) {
                                  // Events can be emitted from worker threads, while WebKit must
                                  // be called on the main one. The task holds copies and the label
                                  // instead of the window, so an event that arrives after the
                                  // window closed finds nothing and is dropped in deliver_to_page.
                                  post_to_main([this, label, event, listener, payload] {
                                      deliver_to_page(label, event, listener, payload);
                                  });
                              });
    m_windows.emplace(config.label, std::move(owned));
    if (config.visible) {
        show_window(window);
    }
    return window;
}

void DesktopHost::show_window(HostWindow& window) {
    gtk_widget_show(window.window);
    gtk_window_present(GTK_WINDOW(window.window));
    announce({{"event", "shown"}, {"window", window.label}});
}

void DesktopHost::on_resized(HostWindow& window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
    // Handlers may run again with an unchanged size, so a page hears about a resize only when the
    // logical width or height differs from the last one reported.
    if (width == window.reported_width && height == window.reported_height) {
        return;
    }
    window.reported_width = width;
    window.reported_height = height;
    // Pages read sizes in device pixels.
    const int scale = gtk_widget_get_scale_factor(window.window);
    // GTK reports logical pixels. At a scale factor of 2, a window of 800 by 700 is reported to
    // its page as 1600 by 1400.
    m_hub.emit_to_window(window.label,
                         std::string(host::WINDOW_RESIZE_EVENT),
                         {{"width", width * scale}, {"height", height * scale}});
}

// Detaches the hub first, so no event is routed to a page that is going away. The registered
// handlers then run while the window can still be found by its label, and only afterwards is it
// released and taken out of the map. The teardown in run follows the same order for windows still
// open at exit.
void DesktopHost::on_destroyed(HostWindow& window) {
    m_hub.detach_window(window.label);
    for (auto& handler : window.on_destroyed) {
        handler();
    }
    release_host_window(window);
    const auto it = m_windows.find(window.label);
    if (it != m_windows.end() && it->second.get() == &window) {
        // Deleted later: GTK still runs this window's handlers while it unwinds.
        HostWindow* released = it->second.release();
        m_windows.erase(it);
        // The deletion is in the destroy notify rather than the callback, so the window is freed
        // even if the source is removed before it is ever dispatched. The callback itself only
        // ends the source.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
            released,
            [](gpointer data) { delete static_cast<HostWindow*>(data); });
    }
}

// ---------------------------------------------------------------- closing

bool DesktopHost::on_close_request(HostWindow& window) {
    if (window.close_allowed || m_exit_requested || main_loop_closed().load()) {
        close_now(window);
        return false;
    }
    if (window.close_request) {
        return true;  // already asked; the answer or the deadline decides
    }
    const std::string event(host::WINDOW_CLOSE_REQUESTED_EVENT);
    if (!m_hub.has_listener(window.label, event)) {
        close_now(window);
        return false;
    }
    const std::uint64_t request = m_next_close_request++;
    window.close_request = request;
    struct Deadline {
        DesktopHost* host;
        std::string label;
        std::uint64_t request;
    };
    // The deadline carries a label and a request number instead of a window pointer. When it
    // fires, a window that is gone, or one whose request was refused and replaced by a newer one,
    // does not match and is left alone.
    window.close_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT,
        CLOSE_ANSWER_WAIT_MS,
        [](gpointer data) -> gboolean {
            const auto* deadline = static_cast<Deadline*>(data);
            HostWindow* target = deadline->host->host_window(deadline->label);
            if (target != nullptr && target->close_request == deadline->request) {
                // No answer in time: the window closes anyway.
                target->close_timer = 0;
                deadline->host->allow_close(*target);
            }
            return G_SOURCE_REMOVE;
        },
        new Deadline{this, window.label, request},
        [](gpointer data) { delete static_cast<Deadline*>(data); });
    ordered_json payload = ordered_json::object();
    payload["requestId"] = request;
    m_hub.emit_to_window(window.label, event, payload);
    return true;
}

// Accepts an answer only for the request now pending. If request 1 was refused and request 2 is
// open, an answer to 1 fails, and so does any answer when nothing is pending, because an empty
// optional equals no number. A refusal stops the deadline and clears the request, so the next
// attempt to close asks the page afresh.
Result<void>
DesktopHost::answer_close_request(const std::string& label, std::uint64_t request, bool allow) {
    HostWindow* window = host_window(label);
    if (window == nullptr || window->close_request != request) {
        return fail(
            fmt::format("No close request {} is pending for the window \"{}\"", request, label));
    }
    if (!allow) {
        if (window->close_timer != 0) {
            g_source_remove(window->close_timer);
            window->close_timer = 0;
        }
        window->close_request.reset();
        return {};
    }
    // After the answer: the page asking is the one going away.
    window->close_allowed = true;
    // The window is not closed inside this call, since the reply to the page still has to be sent
    // through it. The label is looked up again because the deadline may have closed the window
    // before the task runs.
    post_to_main([this, label] {
        if (HostWindow* target = host_window(label)) {
            allow_close(*target);
        }
    });
    return {};
}

// Clears the request and its timer, then sends the window through close_window again. With
// close_allowed set, on_close_request skips the question, goes straight to close_now and returns
// false, which makes close_window destroy the widget.
void DesktopHost::allow_close(HostWindow& window) {
    if (window.close_timer != 0) {
        g_source_remove(window.close_timer);
        window.close_timer = 0;
    }
    window.close_request.reset();
    window.close_allowed = true;
    close_window(window.label);
}

void DesktopHost::close_now(HostWindow& window) {
    // The geometry has to be read now, while the window still exists. It goes into the map here
    // and is written to disk at exit.
    remember_geometry(window);
    if (window.label == "main") {
        // Closing the main window ends the application, other windows or not:
        // the tray icon goes first, then the exit request saves the session
        // while `main` still exists.
        drop_tray();
        request_exit(0);
    }
}

// ---------------------------------------------------------------- bridge

void DesktopHost::on_bridge_message(HostWindow& window,
                                    JSCValue* message,
                                    WebKitScriptMessageReply* reply) {
    // The reply is wrapped before anything else, so each path below, refusals included, can settle
    // the page's promise.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    if (main_loop_closed().load()) {
        pending->answer(fail(std::string(SHUTTING_DOWN)));
        return;
    }
    // The label is the window whose manager took the message; only the
    // script injected into this application's own pages knows the token.
    const std::string text =
        jsc_value_is_object(message) ? owned_text(jsc_value_to_json(message, 0)) : std::string();
    auto parsed = parse_bridge_message(text, window.token, is_app_page(window.view));
    if (!parsed) {
        pending->answer(tl::make_unexpected(parsed.error()));
        return;
    }
    handle_bridge_message(window, std::move(*parsed), pending);
}

// Acts on one parsed message. Everything but an invoke is answered before this returns; an invoke
// is answered whenever its command finishes. Dragging is the alternative left when no other
// matches, so a new kind of message needs its own branch above the last line or it would start a
// window drag.
void DesktopHost::handle_bridge_message(HostWindow& window,
                                        BridgeMessage message,
                                        const std::shared_ptr<PendingReply>& pending) {
    if (auto* invoke = std::get_if<BridgeInvoke>(&message)) {
        call(std::move(invoke->name),
             std::move(invoke->args),
             window.label,
             [pending](Result<ordered_json> result) {
                 // A command may finish on a worker, but script values may be touched only on the
                 // main thread. If it finished here already, the answer goes out without another
                 // turn of the loop.
                 if (on_main_thread()) {
                     pending->answer(result);
                     return;
                 }
                 post_to_main([pending, result = std::move(result)] { pending->answer(result); });
             });
        // The idle source's destroy notify frees the task the analyzer follows here.
        return;  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
    }
    if (auto* emit = std::get_if<BridgeEmit>(&message)) {
        // An emit with a target reaches that window's listeners; without one it goes to every
        // window, the sender included if it listens.
        if (emit->target) {
            m_hub.emit_to_window(*emit->target, emit->event, emit->payload);
        } else {
            m_hub.emit_all(emit->event, emit->payload);
        }
        pending->answer(nullptr);
        return;
    }
    if (auto* listen = std::get_if<BridgeListen>(&message)) {
        // A new document in this window: the listeners of the one before are gone with it.
        if (listen->page != window.page) {
            m_hub.forget_listeners(window.label);
            window.page = listen->page;
        }
        auto id = m_hub.listen(window.label, listen->event);
        pending->answer(id ? Result<ordered_json>(*id) : tl::make_unexpected(id.error()));
        return;
    }
    if (auto* unlisten = std::get_if<BridgeUnlisten>(&message)) {
        m_hub.unlisten(window.label, unlisten->listener);
        pending->answer(nullptr);
        return;
    }
    if (std::holds_alternative<BridgeShow>(message)) {
        show_window(window);
        pending->answer(nullptr);
        return;
    }
    pending->answer(as_answer(begin_move_drag(window)));
}

void DesktopHost::call(std::string name,
                       JsonDocument args,
                       const std::string& label,
                       std::function<void(Result<ordered_json>)> reply) {
    m_backend->call(
        Invocation{std::move(name), std::move(args), label, Reply(std::move(reply)), {}});
}

// Runs a short script that calls the page's delivery function with the event, the listener's
// number and the payload. The check for the application's own page is made at delivery, as the
// view may have navigated since the event was emitted.
void DesktopHost::deliver_to_page(const std::string& label,
                                  const std::string& event,
                                  std::uint64_t listener,
                                  const ordered_json& payload) {
    HostWindow* window = host_window(label);
    if (window == nullptr || !is_app_page(window->view)) {
        return;
    }
    // The event name is dumped as JSON so that its quotes and escapes are right inside the script.
    // For event "x", listener 3 and a null payload the call's arguments are ("x", 3, null). The
    // guard in front makes it do nothing in a document that has not defined the function yet.
    const std::string script = fmt::format("window.{0} && window.{0}({1}, {2}, {3});",
                                           DELIVER_FUNCTION,
                                           dump_json(ordered_json(event)),
                                           listener,
                                           dump_json(payload));
    webkit_web_view_evaluate_javascript(
        window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- start-up

int DesktopHost::on_command_line(GApplication* /*application*/,
                                 GApplicationCommandLine* command_line,
                                 gpointer data) {
    // Runs in the primary instance for its own start and for each later launch, which GApplication
    // forwards over the bus. The first local call starts the application; a remote one, or a
    // second local one, is handled as another launch. The argument array belongs to the caller and
    // is freed once copied.
    auto* host = static_cast<DesktopHost*>(data);
    gint count = 0;
    gchar** raw = g_application_command_line_get_arguments(command_line, &count);
    std::vector<std::string> arguments(raw, raw + count);
    g_strfreev(raw);
    if (g_application_command_line_get_is_remote(command_line) != FALSE || host->m_started) {
        const gchar* folder = g_application_command_line_get_cwd(command_line);
        host->handle_second_instance(arguments, folder == nullptr ? fs::path() : fs::path(folder));
        return 0;
    }
    host->m_started = true;
    // GLib may have dropped arguments it reads itself; the process's own list is kept.
    host->start_primary(host->m_launch.arguments);
    return 0;
}

// Brings the host up in an order that matters. The services exist before the back end that
// receives them, the back end before the web context that uses its runtime, and the saved geometry
// is read before the windows that look themselves up in it. A failure of the back end or of
// setup_app ends the application through fatal; unreadable geometry is only logged.
void DesktopHost::start_primary(const std::vector<std::string>& arguments) {
    const bool control_wanted = [] {
        const char* value = std::getenv("VELLARIS_TEST_CONTROL");  // NOLINT(concurrency-mt-unsafe)
        return value != nullptr && std::string_view(value) == "1";
    }();
    if (control_wanted) {
        m_control = start_test_control(*this);
    }
    m_services = std::make_unique<GtkDesktopServices>(*this);
    auto backend =
        m_launch.make_backend(DesktopParts{m_launch.data_dir, m_hub, *this, m_hub, *m_services});
    if (!backend) {
        fatal(fmt::format("Failed to start the host services: {}", backend.error().message));
        return;
    }
    m_backend = std::move(*backend);
    create_web_context();
    // Host services, in their order: window geometry, deep links, single
    // instance (already registered on the bus by the application).
    if (auto saved = read_window_geometry(m_launch.data_dir / WINDOW_STATE_FILE)) {
        m_geometry = std::move(*saved);
    } else {
        std::fprintf(stderr,
                     "[vellaris] Failed to read window geometry: %s\n",
                     saved.error().message.c_str());
    }
    // The first argument is the program itself and is skipped. With an empty list the offset is 0,
    // so the range stays empty instead of starting past its end. The link is stored before any
    // page exists, to be found when one asks for it.
    if (auto link = workspace::first_deep_link(std::vector<std::string>(
            arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()))) {
        app().states.get<host::DeepLinks>()->set({*link});
    }
    // The windows of the configuration exist before the setup step runs.
    for (const auto& window : m_config.windows) {
        create_window(window);
    }
    if (auto done = setup_app(arguments); !done) {
        fatal(done.error().message);
        return;
    }
    announce({{"event", "ready"}});
}

// The steps that need the windows and the back end's state in place. An error from here ends the
// start-up, so it is returned only for what the application cannot do without; a session that
// cannot be read is merely logged by restore_main_route.
Result<void> DesktopHost::setup_app(const std::vector<std::string>& arguments) {
    // Markdown files among the start-up arguments.
    workspace::handle_opened_files(
        opened_files(), app().events, workspace::startup_file_arguments(arguments));

    // The URL scheme, at every start.
    const std::string_view scheme = url_scheme_for(m_config.identifier);
    auto executable = platform::executable_path();
    if (!executable) {
        return fail(fmt::format("Failed to setup app: {}", executable.error().message));
    }
    if (auto registered = platform::register_url_scheme(platform::desktop_folders(),
                                                        m_config.identifier,
                                                        m_config.product_name,
                                                        scheme,
                                                        *executable);
        !registered) {
        return fail(fmt::format("Failed to setup app: {}", registered.error().message));
    }

    // The primary window.
    if (m_windows.empty()) {
        return fail("❌ No windows available for titlebar setup!");
    }
    // Without a window called "main" the first label in sorted order is taken: of "about" and
    // "settings" that would be "about".
    const std::string primary = m_windows.contains("main") ? "main" : m_windows.begin()->first;

    // The tray start-up waits for the main window's announcement; a theme
    // change of the main window recolours the icon.
    start_tray_wait();
    m_stop_theme_watch = watch_theme_settings([this] {
        if (auto* tray = app().states.get<VellarisTray>()) {
            refresh_tray_image(*tray, window_theme());
        }
    });

    // The primary window's handlers: its registry entries and watcher go
    // when it is destroyed; closing `main` ends the application (close_now).
    attach_window_cleanup(app(), primary);

    // The main window's saved route.
    restore_main_route();
    return {};
}

void DesktopHost::start_tray_wait() {
    m_ready = std::make_shared<ReadySignal>();
    // The listener and the worker each hold a share of the signal, so it lives as long as either
    // may still use it, independent of this host's own pointer.
    auto ready = m_ready;
    const std::uint64_t listener = m_hub.listen_app(
        std::string(MAIN_WINDOW_READY), [ready](const ordered_json&) { ready->fire(); });
    // A blocking-pool thread, not an async worker, sits out the wait.
    app().runtime.spawn_blocking([this, ready, listener] {
        // Ends on the announcement, at the timeout or when the exit fires the signal. The listener
        // is removed in each case, and the shutdown check tells the exit apart from the other two,
        // which both go on to create the tray.
        ready->wait_for(TRAY_START_WAIT);
        m_hub.unlisten_app(listener);
        if (main_loop_closed().load()) {
            std::fprintf(stderr,
                         "[vellaris] Failed to schedule tray setup: %s\n",
                         std::string(SHUTTING_DOWN).c_str());
            return;
        }
        post_to_main([this] { create_tray(); });
    });
}

void DesktopHost::create_tray() {
    auto* tray = app().states.get<VellarisTray>();
    if (tray == nullptr) {
        return;
    }
    const std::string identifier(m_config.identifier);
    windows::create_tray(*tray,
                         window_theme(),
                         ayatana_tray_factory(identifier,
                                              tray_picture_folder(identifier, m_launch.data_dir),
                                              [this](const std::string& menu_id) {
                                                  handle_tray_menu_event(
                                                      app(), menu_id, [this] { request_exit(0); });
                                              }));
}

// Points the main window at the route saved by the last session. The window already has an address
// from its creation; the route is applied to that address and the result loaded. With no saved
// route, no main window or any error, the page it opened with stays.
void DesktopHost::restore_main_route() {
    auto entries = read_workspace_window_session(m_launch.data_dir);
    if (!entries) {
        std::fprintf(stderr,
                     "[vellaris] Failed to restore workspace windows: %s\n",
                     entries.error().message.c_str());
        return;
    }
    const auto route = saved_main_window_route(*entries);
    HostWindow* main = host_window("main");
    if (!route || main == nullptr) {
        return;
    }
    const char* current = webkit_web_view_get_uri(main->view);
    if (current == nullptr) {
        std::fprintf(stderr,
                     "[vellaris] Failed to restore workspace windows: the main window has no "
                     "address\n");
        return;
    }
    auto target = url_with_route(current, *route);
    if (!target) {
        std::fprintf(stderr,
                     "[vellaris] Failed to restore workspace windows: %s\n",
                     target.error().message.c_str());
        return;
    }
    webkit_web_view_load_uri(main->view, target->c_str());
}

// Brings the main window forward and takes over what the other launch was given. File names are
// resolved with that launch's working folder, since it may differ from this process's own.
void DesktopHost::handle_second_instance(const std::vector<std::string>& arguments,
                                         const fs::path& working_folder) {
    if (HostWindow* main = host_window("main")) {
        gtk_window_present(GTK_WINDOW(main->window));
        gtk_window_deiconify(GTK_WINDOW(main->window));
    }
    const workspace::SecondLaunch launch = workspace::plan_second_launch(arguments, working_folder);
    if (launch.deep_link) {
        // The link is both stored and emitted: pages already listening hear of it now, and the
        // stored copy remains for one that asks later.
        app().states.get<host::DeepLinks>()->set({*launch.deep_link});
        m_hub.emit_all(std::string(workspace::NEW_URL_EVENT),
                       ordered_json::array({*launch.deep_link}));
    }
    workspace::handle_opened_files(opened_files(), app().events, launch.files);
}

// Ends a start that failed. Marking the exit as requested skips handle_exit_requested, so a
// half-started application does not overwrite the saved session, and it keeps a later
// request_exit(0) from replacing the exit code 101.
void DesktopHost::fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    m_exit_requested = true;
    m_exit_code = 101;
    g_application_quit(G_APPLICATION(m_application));
}

// ---------------------------------------------------------------- exit

void DesktopHost::request_exit(int code) {
    if (m_exit_requested) {
        return;
    }
    m_exit_requested = true;
    m_exit_code = code;
    handle_exit_requested();
    g_application_quit(G_APPLICATION(m_application));
}

void DesktopHost::handle_exit_requested() {
    std::vector<OpenWindow> open;
    for (const auto& [label, window] : m_windows) {
        const char* uri = webkit_web_view_get_uri(window->view);
        // A window without an address is still listed, with an empty optional in place of its URI.
        open.push_back({label, uri == nullptr ? std::nullopt : std::optional<std::string>(uri)});
    }
    auto* registry = app().states.get<WorkspaceWindowState>();
    // Starts out as the error for a missing registry, so that case and a failed save share the log
    // message below. Neither stops the exit.
    Result<void> saved = fail("Workspace window state is unavailable");
    if (registry != nullptr) {
        saved = save_workspace_window_session(
            [registry](const std::string& label) { return workspace_for_window(*registry, label); },
            open,
            m_launch.data_dir);
    }
    if (!saved) {
        std::fprintf(stderr,
                     "[vellaris] Failed to save workspace windows: %s\n",
                     saved.error().message.c_str());
    }
    for (const auto& [label, window] : m_windows) {
        remember_geometry(*window);
    }
    save_geometry();
}

// Runs after g_application_run has returned, so it turns the main context itself. That lets
// workers blocked on the main thread get their answers and finish. It ends when the runtime is
// idle or the time is up, and after a single turn if there is no back end.
void DesktopHost::drain_at_exit() {
    // Window work asked for from now on answers SHUTTING_DOWN; work already
    // queued for the main thread is dropped (and answered) as the context
    // turns. Workers that still run after the drain are stopped with the runtime.
    const auto started = std::chrono::steady_clock::now();
    // The loop is marked closed before the signal is fired. The tray worker woken by it then sees
    // the shutdown and gives up, instead of posting a tray for an application that is leaving.
    close_main_loop();
    if (m_ready) {
        m_ready->fire();
    }
    if (m_backend) {
        m_backend->stop_transfers();
    }
    // One source at a time: a context that always has something ready must
    // not keep the exit from looking at the clock.
    for (;;) {
        const bool dispatched = g_main_context_iteration(nullptr, FALSE) != FALSE;
        // After a dispatched source the runtime is only polled, as more may be ready. When nothing
        // was dispatched the wait of 5 ms keeps the loop from spinning while workers finish.
        if (!m_backend || app().runtime.wait_idle(dispatched ? 0ms : 5ms) ||
            std::chrono::steady_clock::now() - started >= EXIT_DRAIN) {
            break;
        }
    }
    mark_main_loop_drained();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    announce({{"event", "exiting"}, {"drain_ms", waited.count()}});
}

void DesktopHost::remember_geometry(HostWindow& window) {
    // A normal size of zero or less means no usable size was recorded, so an entry from an earlier
    // run is kept instead of being overwritten.
    if (geometry_denied(window.label) || window.normal.width <= 0 || window.normal.height <= 0) {
        return;
    }
    // The size stored is the one outside the maximized and fullscreen states, with those states
    // kept as flags. A window closed while maximized can so be restored as maximized and still
    // return to its former size.
    WindowGeometry geometry = window.normal;
    geometry.maximized = window.maximized;
    geometry.fullscreen = window.fullscreen;
    m_geometry[window.label] = geometry;
}

// Replaces the file as a whole, so an interrupted write does not leave half a file for the next
// start to read. A failure is logged and the exit goes on.
void DesktopHost::save_geometry() {
    if (auto saved = replace_file_atomically(m_launch.data_dir / WINDOW_STATE_FILE,
                                             window_geometry_text(m_geometry));
        !saved) {
        std::fprintf(stderr,
                     "[vellaris] Failed to save window geometry: %s\n",
                     saved.error().message.c_str());
    }
}

// Runs the application from the bus check to the last window's teardown and returns the exit
// status. After the main loop ends, the order is: drain the workers, drop the tray, stop the theme
// watch, take down the windows, then release the application.
int DesktopHost::run() {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    const std::string bus_name = single_instance_bus_name(m_config.identifier);
    GError* error = nullptr;
    // The connection is opened just to learn whether there is a session bus. Without one a unique
    // application could not register, so it is run as non-unique, and later launches then start
    // their own instances.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr,
                     "[vellaris] No session bus (%s): starting as the only instance\n",
                     error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    } else {
        g_object_unref(bus);
    }
    m_application = gtk_application_new(bus_name.c_str(), flags);
    g_signal_connect(m_application, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(m_application,
                     "window-removed",
                     G_CALLBACK(+[](GtkApplication* application, GtkWindow*, gpointer data) {
                         // The last window closing is an exit request too.
                         auto* host = static_cast<DesktopHost*>(data);
                         if (gtk_application_get_windows(application) == nullptr) {
                             host->request_exit(0);
                         }
                     }),
                     this);
    std::vector<char*> argv;
    for (auto& argument : m_launch.arguments) {
        argv.push_back(argument.data());
    }
    // The array ends in a null pointer as argv must, and the count passed on leaves it out: two
    // arguments make a vector of three and a count of 2. The pointers lead into
    // m_launch.arguments, which must not change while the application runs.
    argv.push_back(nullptr);
    const int status = g_application_run(
        G_APPLICATION(m_application), static_cast<int>(argv.size() - 1), argv.data());
    drain_at_exit();
    // The icon (after Quit) leaves the bus and its picture file goes.
    drop_tray();
    if (m_stop_theme_watch) {
        m_stop_theme_watch();
    }
    while (!m_windows.empty()) {
        // Takes the first entry out of the map on each pass instead of iterating, so a handler
        // that looks at or changes the windows cannot upset the loop.
        auto it = m_windows.begin();
        std::unique_ptr<HostWindow> window = std::move(it->second);
        m_windows.erase(it);
        // Without its signals, destroying the widget below does not call on_destroyed for a window
        // already taken out of the map. Its steps are carried out here instead, and the HostWindow
        // is freed at the end of the pass, after the widget.
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        m_hub.detach_window(window->label);
        for (auto& handler : window->on_destroyed) {
            handler();
        }
        release_host_window(*window);
        gtk_widget_destroy(window->window);
    }
    m_control.reset();
    g_object_unref(m_application);
    // A second launch never started here: its status is the first instance's answer.
    return m_started ? m_exit_code : status;
}

}  // namespace

int run_desktop(DesktopLaunch launch) {
    bool restart = false;
    int status = 0;
    {
        // The inner scope ends the host, and with it the back end and its workers, before the
        // program is executed again. The launch data stays outside, as the new process image gets
        // the same arguments.
        DesktopHost host(launch);
        status = host.run();
        restart = host.restart_requested();
    }
    if (restart) {
        // The new process starts once this one has left the bus name, so it
        // becomes the primary instance rather than handing over to us.
        std::vector<char*> argv;
        for (auto& argument : launch.arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only if execv failed, since on success it does not return. errno is read before
        // any other call can change it, and the process then ends with the status of the finished
        // run.
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        std::fprintf(stderr, "[vellaris] Failed to restart: %s\n", reason.c_str());
    }
    return status;
}

}  // namespace vellaris::windows::gtk
