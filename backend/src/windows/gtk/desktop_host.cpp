// The desktop host on GTK 3 and WebKitGTK 4.1.
//
// Parts of this file, in order: main-thread helpers; the two URI schemes (the
// interface's embedded pages and the asset protocol for local files); the
// host class with its windows, the command bridge and events; the start-up
// (host services, setup step, single instance); the exit request with the
// window session; and a test-only control channel on standard input that is
// enabled by VELLARIS_TEST_CONTROL=1 and never in normal runs.

#include "windows/gtk/desktop_host.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "host/deep_links.hpp"
#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "lib/app_identity.hpp"
#include "lib/atomic_file.hpp"
#include "lib/json.hpp"
#include "lib/window_host.hpp"
#include "platform/linux/url_scheme_registration.hpp"
#include "windows/gtk/asset_server.hpp"
#include "windows/gtk/bridge_script.hpp"
#include "windows/gtk/gtk_services.hpp"
#include "windows/gtk/main_thread.hpp"
#include "windows/gtk/window_geometry.hpp"
#include "windows/manager/registry.hpp"
#include "windows/manager/window_session.hpp"
#include "windows/window_state.hpp"
#include "workspace/opened_files.hpp"

namespace vellaris::windows::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view MAIN_WINDOW_READY = "vellaris:main-window-ready";
constexpr auto TRAY_START_WAIT = 10s;
constexpr int RESIZE_BORDER = 6;
// Ranges are read into memory; a player asks again for the rest.
constexpr std::uint64_t LONGEST_RANGE = 8ULL * 1024 * 1024;

// ---------------------------------------------------------------- main thread

std::string random_token() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device random;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(random());
        }
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        token += fmt::format("{:02x}", byte);
    }
    return token;
}

std::string c_text(gchar* owned) {
    if (owned == nullptr) {
        return {};
    }
    std::string text(owned);
    g_free(owned);
    return text;
}

bool is_app_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(std::string(APP_ORIGIN) + "/");
}

/// Milliseconds since this process started, from the kernel's own count.
long long milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    // Field 22 overall is the 20th after the command name.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            start_ticks = std::stoull(field);
        }
    }
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<long long>((uptime - static_cast<double>(start_ticks) / ticks) * 1000.0);
}

// ---------------------------------------------------------------- schemes

void finish_with(WebKitURISchemeRequest* request,
                 int status,
                 std::string body,
                 std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
    const auto length = static_cast<gint64>(body.size());
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    // The header list replaces the response's own, so it names the type as well.
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(soup_headers, "Content-Type", std::string(content_type).c_str());
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

struct SchemeContext {
    const EmbeddedAssets* assets;
    std::string policy;
};

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const SchemeContext*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = app_asset_path(raw_path == nullptr ? "/" : raw_path);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy", context->policy},
        {"X-Content-Type-Options", "nosniff"},
    };
    const EmbeddedAsset* asset = context->assets->find(path);
    if (asset == nullptr) {
        finish_with(request, 404, "Not found", "text/plain", headers);
        return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
        std::fprintf(stderr, "[vellaris] %s\n", bytes.error().message.c_str());
        finish_with(request, 500, bytes.error().message, "text/plain", headers);
        return;
    }
    finish_with(request, 200, std::move(*bytes), mime_type_for(path), headers);
}

std::string guess_content_type(const std::string& path, std::string_view head) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(
        path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
    std::string mime = c_text(g_content_type_get_mime_type(type));
    g_free(type);
    return mime.empty() ? "application/octet-stream" : mime;
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer /*data*/) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", std::string(APP_ORIGIN)},
        {"Accept-Ranges", "bytes"},
    };
    auto path = asset_url_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        finish_with(request, 400, path.error().message, "text/plain", headers);
        return;
    }
    std::ifstream file(*path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(*path, error);
    if (!file || error || !fs::is_regular_file(*path, error)) {
        finish_with(request, 404, "Not found", "text/plain", headers);
        return;
    }
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    int status = 200;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = request_headers == nullptr
                                   ? nullptr
                                   : soup_message_headers_get_one(request_headers, "Range");
    if (range_header != nullptr) {
        auto range = parse_byte_range(range_header, size);
        if (!range) {
            headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            finish_with(request, 416, "", "text/plain", headers);
            return;
        }
        if (*range) {
            first = (*range)->first;
            last = std::min((*range)->last, first + LONGEST_RANGE - 1);
            status = 206;
            headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
        }
    }
    const std::uint64_t length = size == 0 ? 0 : last - first + 1;
    std::string body(length, '\0');
    file.seekg(static_cast<std::streamoff>(first));
    file.read(body.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(file.gcount()) != length) {
        finish_with(request, 500, "could not read the file", "text/plain", headers);
        return;
    }
    const std::string type = guess_content_type(*path, std::string_view(body).substr(0, 4096));
    finish_with(request, status, std::move(body), type, headers);
}

// ---------------------------------------------------------------- ready signal

/// The one-shot signal between the main-window-ready listener and the tray
/// start-up task; `fire` also stands for the sender going away at exit.
class ReadySignal {
public:
    void fire() {
        {
            std::lock_guard lock(m_mutex);
            m_fired = true;
        }
        m_changed.notify_all();
    }
    void wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_fired; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_fired = false;
};

// ---------------------------------------------------------------- the host

struct PressPoint {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

class DesktopHost;

struct HostWindow {
    DesktopHost* host = nullptr;
    std::string label;
    std::string token;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;
    std::vector<std::function<void()>> on_destroyed;
    std::optional<PressPoint> last_press;
    WindowGeometry normal;   // the last size and place while neither maximized nor full screen
    int reported_width = 0;  // the size last sent to the page
    int reported_height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool painted = false;
};

/// A reply owed to one bridge message; answered once, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void answer(const Result<ordered_json>& result) {
        ordered_json body;
        if (result) {
            body = {{"ok", true}, {"value", *result}};
        } else {
            body = {{"ok", false}, {"error", result.error().message}};
        }
        JSCValue* value = jsc_value_new_string(context, dump_json(body).c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (property != nullptr && jsc_value_is_string(property)) {
        text = c_text(jsc_value_to_string(property));
    }
    if (property != nullptr) {
        g_object_unref(property);
    }
    return text;
}

class DesktopHost final : public WindowHost, public EventSink, public ServiceWindows {
public:
    explicit DesktopHost(DesktopLaunch& launch) : m_launch(launch), m_config(launch.config) {}

    ~DesktopHost() override {
        if (m_ready) {
            m_ready->fire();
        }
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
        const auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : GTK_WINDOW(it->second->window);
    }
    WebKitWebView* find_view(const std::string& label) override {
        const auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second->view;
    }
    void show_window(const std::string& label) override {
        if (const auto it = m_windows.find(label); it != m_windows.end()) {
            show_window(*it->second);
        }
    }
    Result<void> start_dragging(const std::string& label) override {
        const auto it = m_windows.find(label);
        if (it == m_windows.end()) {
            return fail(fmt::format("window not found: {}", label));
        }
        return begin_move_drag(*it->second);
    }
    void emit_to_window(const std::string& label,
                        const std::string& event,
                        const ordered_json& payload) override {
        deliver(event, payload, label);
    }
    void request_exit(int code, bool restart) override {
        m_restart = restart;
        request_exit(code);
    }

    // EventSink: any thread.
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        post_to_main([this, event = std::string(event), payload, target] {
            deliver(event, payload, target);
        });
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
            config.decorations = false;
            create_window(config);
            if (options.always_on_top) {
                gtk_window_set_keep_above(GTK_WINDOW(m_windows.at(label)->window), TRUE);
            }
            return {};
        });
    }
    Result<void> show(const std::string& label) override {
        return with_window(label, [this](HostWindow& window) { show_window(window); });
    }
    Result<void> unminimize(const std::string& label) override {
        return with_window(
            label, [](HostWindow& window) { gtk_window_deiconify(GTK_WINDOW(window.window)); });
    }
    Result<void> set_focus(const std::string& label) override {
        return with_window(
            label, [](HostWindow& window) { gtk_window_present(GTK_WINDOW(window.window)); });
    }
    Result<bool> is_focused(const std::string& label) override {
        return run_on_main<Result<bool>>([this, label]() -> Result<bool> {
            const auto it = m_windows.find(label);
            if (it == m_windows.end()) {
                return fail(fmt::format("window not found: {}", label));
            }
            return gtk_window_is_active(GTK_WINDOW(it->second->window)) != FALSE;
        });
    }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return with_window(label, [title](HostWindow& window) {
            gtk_window_set_title(GTK_WINDOW(window.window), title.c_str());
        });
    }
    void on_destroyed(const std::string& label, std::function<void()> handler) override {
        run_on_main<bool>([this, label, handler = std::move(handler)]() mutable {
            const auto it = m_windows.find(label);
            if (it != m_windows.end()) {
                it->second->on_destroyed.push_back(std::move(handler));
            }
            return true;
        });
    }
    void run_on_ui(const std::function<void()>& work) override {
        run_on_main<bool>([&work] {
            work();
            return true;
        });
    }

private:
    AppContext& app() { return m_backend->app(); }
    workspace::OpenedFileQueue& opened_files() {
        return *app().states.get<workspace::OpenedFileQueue>();
    }
    Result<void> with_window(const std::string& label, std::function<void(HostWindow&)> action) {
        return run_on_main<Result<void>>([this, label, action]() -> Result<void> {
            const auto it = m_windows.find(label);
            if (it == m_windows.end()) {
                return fail(fmt::format("window not found: {}", label));
            }
            action(*it->second);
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
    void handle_second_instance(const std::vector<std::string>& arguments,
                                const fs::path& working_folder);

    void create_web_context();
    HostWindow& create_window(const WindowConfig& config);
    void show_window(HostWindow& window);
    Result<void> begin_move_drag(HostWindow& window);
    void report_size(HostWindow& window);
    void deliver(const std::string& event,
                 const ordered_json& payload,
                 const std::optional<std::string>& target);
    int listen_app_once(std::string event, std::function<void()> handler);
    void unlisten_app(int id);

    void on_bridge_message(HostWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_window_destroyed(HostWindow& window);
    gboolean on_delete(HostWindow& window);

    void request_exit(int code);
    void handle_exit_requested();
    void remember_geometry(HostWindow& window);
    void save_geometry();
    void fatal(const std::string& message);

    void start_test_control();
    void on_test_line(const std::string& line);
    void test_output(const ordered_json& line);

    static gboolean on_view_press(GtkWidget* widget, GdkEventButton* event, gpointer data);

    DesktopLaunch& m_launch;
    const AppConfig& m_config;
    GtkApplication* m_application = nullptr;
    WebKitWebContext* m_context = nullptr;
    SchemeContext m_scheme{};
    std::map<std::string, std::unique_ptr<HostWindow>> m_windows;
    std::map<std::string, WindowGeometry> m_geometry;
    std::map<std::string, std::vector<std::pair<int, std::function<void()>>>> m_app_listeners;
    int m_next_listener = 1;
    std::shared_ptr<ReadySignal> m_ready;
    bool m_started = false;
    bool m_exit_requested = false;
    int m_exit_code = 0;
    bool m_test_control = false;
    bool m_restart = false;
    // The host services behind "plugin:" calls; destroyed before the runtime stops.
    host::EventHub m_hub;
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
    m_context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    for (const auto scheme : {APP_SCHEME, ASSET_SCHEME}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    m_scheme.assets = &m_launch.assets;
    m_scheme.policy = content_security_policy(m_config, APP_ORIGIN);
    webkit_web_context_register_uri_scheme(
        m_context, std::string(APP_SCHEME).c_str(), serve_app_page, &m_scheme, nullptr);
    webkit_web_context_register_uri_scheme(
        m_context, std::string(ASSET_SCHEME).c_str(), serve_local_file, nullptr, nullptr);
}

HostWindow& DesktopHost::create_window(const WindowConfig& config) {
    auto owned = std::make_unique<HostWindow>();
    HostWindow& window = *owned;
    window.host = this;
    window.label = config.label;
    window.token = random_token();

    window.manager = webkit_user_content_manager_new();
    const std::string source = bridge_script(config.label, window.token);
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
    g_signal_connect(window.manager,
                     "script-message-with-reply-received::vellaris",
                     G_CALLBACK(+[](WebKitUserContentManager*,
                                    JSCValue* value,
                                    WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         auto* target = static_cast<HostWindow*>(data);
                         target->host->on_bridge_message(*target, value, reply);
                         return TRUE;
                     }),
                     &window);

    window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                               "web-context",
                                               m_context,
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
    window.normal.width = config.width;
    window.normal.height = config.height;
    if (!geometry_denied(config.label)) {
        if (const auto it = m_geometry.find(config.label); it != m_geometry.end()) {
            const WindowGeometry& saved = it->second;
            gtk_window_set_default_size(gtk_window,
                                        std::max(saved.width, config.min_width),
                                        std::max(saved.height, config.min_height));
            gtk_window_move(gtk_window, saved.x, saved.y);
            if (saved.maximized) {
                gtk_window_maximize(gtk_window);
            }
            if (saved.fullscreen) {
                gtk_window_fullscreen(gtk_window);
            }
            window.normal = saved;
        }
    }
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    gtk_widget_show(GTK_WIDGET(window.view));
    gtk_application_add_window(m_application, gtk_window);

    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_view_press), &window);
    g_signal_connect(window.window,
                     "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* target = static_cast<HostWindow*>(data);
                         return target->host->on_delete(*target);
                     }),
                     &window);
    g_signal_connect(window.window,
                     "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* target = static_cast<HostWindow*>(data);
                         target->host->on_window_destroyed(*target);
                     }),
                     &window);
    g_signal_connect(window.window,
                     "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* target = static_cast<HostWindow*>(data);
                         if (!target->maximized && !target->fullscreen) {
                             GtkWindow* gtk = GTK_WINDOW(target->window);
                             gtk_window_get_position(gtk, &target->normal.x, &target->normal.y);
                             gtk_window_get_size(
                                 gtk, &target->normal.width, &target->normal.height);
                         }
                         target->host->report_size(*target);
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.window,
                     "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         auto* target = static_cast<HostWindow*>(data);
                         const auto state = event->new_window_state;
                         target->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                         target->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.view,
                     "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto* target = static_cast<HostWindow*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && target->host->m_test_control) {
                             const char* uri = webkit_web_view_get_uri(view);
                             target->host->test_output({{"event", "loaded"},
                                                        {"window", target->label},
                                                        {"uri", uri == nullptr ? "" : uri}});
                         }
                     }),
                     &window);

    // Focus changes reach the window's own page.
    g_signal_connect(window.window,
                     "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* target = static_cast<HostWindow*>(data);
                         target->host->deliver(
                             std::string(host::WINDOW_FOCUS_EVENT), nullptr, target->label);
                         return FALSE;
                     }),
                     &window);
    g_signal_connect(window.window,
                     "focus-out-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* target = static_cast<HostWindow*>(data);
                         target->host->deliver(
                             std::string(host::WINDOW_BLUR_EVENT), nullptr, target->label);
                         return FALSE;
                     }),
                     &window);
    // Events the host services raise for this window (file watches) reach its page.
    (void)m_hub.attach_window(
        config.label,
        [this, label = config.label](
            const std::string& event, std::uint64_t /*listener*/, const ordered_json& payload) {
            post_to_main([this, label, event, payload] { deliver(event, payload, label); });
        });

    std::string page = config.url;
    // The interface's route table knows its entry document as "/".
    if (page == "index.html" || page == "/index.html") {
        page.clear();
    }
    while (!page.empty() && page.front() == '/') {
        page.erase(page.begin());
    }
    webkit_web_view_load_uri(window.view, fmt::format("{}/{}", APP_ORIGIN, page).c_str());
    if (config.visible) {
        show_window(window);
    }
    m_windows.emplace(config.label, std::move(owned));
    return window;
}

gboolean DesktopHost::on_view_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->last_press = PressPoint{event->button, event->x_root, event->y_root, event->time};
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || window->maximized ||
        window->fullscreen) {
        return FALSE;
    }
    // Without native decorations the window's outer band resizes it.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const bool left = event->x < RESIZE_BORDER;
    const bool right = event->x >= width - RESIZE_BORDER;
    const bool top = event->y < RESIZE_BORDER;
    const bool bottom = event->y >= height - RESIZE_BORDER;
    GdkWindowEdge edge{};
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
    gtk_window_begin_resize_drag(GTK_WINDOW(window->window),
                                 edge,
                                 static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
}

void DesktopHost::show_window(HostWindow& window) {
    gtk_widget_show(window.window);
    gtk_window_present(GTK_WINDOW(window.window));
    if (m_test_control) {
        test_output({{"event", "shown"}, {"window", window.label}});
    }
    if (window.painted) {
        return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window.window);
    if (clock == nullptr) {
        return;
    }
    struct PaintWatch {
        DesktopHost* host;
        std::string label;
        gulong handler = 0;
    };
    auto* watch = new PaintWatch{this, window.label};
    watch->handler = g_signal_connect_data(
        clock,
        "after-paint",
        G_CALLBACK(+[](GdkFrameClock* frame_clock, gpointer data) {
            auto* paint = static_cast<PaintWatch*>(data);
            const auto it = paint->host->m_windows.find(paint->label);
            if (it != paint->host->m_windows.end() && !it->second->painted) {
                it->second->painted = true;
                if (paint->host->m_test_control) {
                    paint->host->test_output({{"event", "first-paint"},
                                              {"window", paint->label},
                                              {"ms", milliseconds_since_process_start()}});
                }
            }
            g_signal_handler_disconnect(frame_clock, paint->handler);
        }),
        watch,
        +[](gpointer data, GClosure*) { delete static_cast<PaintWatch*>(data); },
        GConnectFlags{});
}

Result<void> DesktopHost::begin_move_drag(HostWindow& window) {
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

void DesktopHost::report_size(HostWindow& window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
    if (width == window.reported_width && height == window.reported_height) {
        return;
    }
    window.reported_width = width;
    window.reported_height = height;
    // Pages read sizes in device pixels.
    const int scale = gtk_widget_get_scale_factor(window.window);
    deliver(std::string(host::WINDOW_RESIZE_EVENT),
            {{"width", width * scale}, {"height", height * scale}},
            window.label);
}

void DesktopHost::on_window_destroyed(HostWindow& window) {
    m_hub.detach_window(window.label);
    for (auto& handler : window.on_destroyed) {
        handler();
    }
    g_signal_handlers_disconnect_by_data(window.manager, &window);
    g_object_unref(window.manager);
    const auto it = m_windows.find(window.label);
    if (it != m_windows.end() && it->second.get() == &window) {
        // Deleted later: GTK still runs this window's handlers while it unwinds.
        HostWindow* released = it->second.release();
        m_windows.erase(it);
        post_to_main([released] { delete released; });
    }
}

gboolean DesktopHost::on_delete(HostWindow& window) {
    deliver(std::string(host::WINDOW_CLOSE_REQUESTED_EVENT), nullptr, window.label);
    remember_geometry(window);
    if (window.label == "main") {
        // Closing the main window ends the application, other windows or not:
        // the tray icon goes first, then the exit request saves the session
        // while `main` still exists.
        if (auto* tray = app().states.get<VellarisTray>()) {
            if (auto guard = tray->tray.lock()) {
                (*guard)->reset();
            }
        }
        request_exit(0);
    }
    return FALSE;
}

// ---------------------------------------------------------------- bridge

void DesktopHost::on_bridge_message(HostWindow& window,
                                    JSCValue* value,
                                    WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply),
                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    const auto answer_now = [&pending](const Result<ordered_json>& result) {
        pending->answer(result);
    };
    // The label is the window whose manager took the message; only the
    // script injected into this application's own pages knows the token.
    if (!jsc_value_is_object(value) || string_property(value, "token") != window.token ||
        !is_app_page(window.view)) {
        answer_now(fail("The bridge answers only the application's own pages"));
        return;
    }
    const auto kind = string_property(value, "kind");
    if (kind == "invoke") {
        const auto name = string_property(value, "name");
        const auto args_text = string_property(value, "args");
        if (!name || !args_text) {
            answer_now(fail("Malformed bridge message: invoke needs a name and arguments"));
            return;
        }
        auto args = parse_json(*args_text);
        if (!args) {
            answer_now(fail(fmt::format("Malformed bridge message: {}", args.error().message)));
            return;
        }
        auto reply_later = [pending](Result<ordered_json> result) {
            if (on_main_thread()) {
                pending->answer(result);
                return;
            }
            post_to_main([pending, result = std::move(result)] { pending->answer(result); });
        };
        m_backend->call(
            Invocation{*name, std::move(*args), window.label, Reply(std::move(reply_later)), {}});
        return;
    }
    if (kind == "emit") {
        const auto event = string_property(value, "event");
        const auto payload_text = string_property(value, "payload");
        if (!event || !payload_text) {
            answer_now(fail("Malformed bridge message: emit needs an event and a payload"));
            return;
        }
        auto payload = parse_json(*payload_text);
        if (!payload) {
            answer_now(fail(fmt::format("Malformed bridge message: {}", payload.error().message)));
            return;
        }
        deliver(*event, to_ordered(payload->root), string_property(value, "target"));
        answer_now(nullptr);
        return;
    }
    if (kind == "show") {
        show_window(window);
        answer_now(nullptr);
        return;
    }
    if (kind == "drag") {
        auto started = begin_move_drag(window);
        answer_now(started ? Result<ordered_json>(nullptr) : tl::make_unexpected(started.error()));
        return;
    }
    answer_now(
        fail(fmt::format("Malformed bridge message: unknown kind {}", kind.value_or("(none)"))));
}

void DesktopHost::deliver(const std::string& event,
                          const ordered_json& payload,
                          const std::optional<std::string>& target) {
    const std::string script = fmt::format("window.{0} && window.{0}({1}, {2});",
                                           DELIVER_FUNCTION,
                                           dump_json(ordered_json(event)),
                                           dump_json(payload));
    for (const auto& [label, window] : m_windows) {
        if (target && *target != label) {
            continue;
        }
        if (!is_app_page(window->view)) {
            continue;
        }
        webkit_web_view_evaluate_javascript(
            window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (target) {
        return;
    }
    const auto it = m_app_listeners.find(event);
    if (it == m_app_listeners.end()) {
        return;
    }
    auto listeners = std::move(it->second);
    m_app_listeners.erase(it);
    for (auto& [id, handler] : listeners) {
        handler();
    }
}

int DesktopHost::listen_app_once(std::string event, std::function<void()> handler) {
    const int id = m_next_listener++;
    m_app_listeners[std::move(event)].emplace_back(id, std::move(handler));
    return id;
}

void DesktopHost::unlisten_app(int id) {
    for (auto& [event, listeners] : m_app_listeners) {
        std::erase_if(listeners, [id](const auto& entry) { return entry.first == id; });
    }
}

// ---------------------------------------------------------------- start-up

int DesktopHost::on_command_line(GApplication* /*application*/,
                                 GApplicationCommandLine* command_line,
                                 gpointer data) {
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

void DesktopHost::start_primary(const std::vector<std::string>& arguments) {
    m_test_control = [] {
        const char* value = std::getenv("VELLARIS_TEST_CONTROL");  // NOLINT(concurrency-mt-unsafe)
        return value != nullptr && std::string_view(value) == "1";
    }();
    m_services = std::make_unique<GtkDesktopServices>(*this);
    auto backend =
        m_launch.make_backend(DesktopParts{m_launch.data_dir, *this, *this, m_hub, *m_services});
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
    if (m_test_control) {
        start_test_control();
        test_output({{"event", "ready"}});
    }
}

Result<void> DesktopHost::setup_app(const std::vector<std::string>& arguments) {
    // 1. Markdown files among the start-up arguments.
    workspace::handle_opened_files(
        opened_files(), app().events, workspace::startup_file_arguments(arguments));

    // 2. The URL scheme, at every start.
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

    // 3. The primary window.
    if (m_windows.empty()) {
        return fail("❌ No windows available for titlebar setup!");
    }
    const std::string primary = m_windows.contains("main") ? "main" : m_windows.begin()->first;

    // 4. The tray start-up waits for the main window's announcement.
    start_tray_wait();

    // 5. The primary window's handlers: its registry entries and watcher go
    // when it is destroyed; closing `main` ends the application (on_delete).
    attach_window_cleanup(app(), primary);

    // 6. The main window's saved route.
    restore_main_route();
    return {};
}

void DesktopHost::start_tray_wait() {
    m_ready = std::make_shared<ReadySignal>();
    auto ready = m_ready;
    const int listener =
        listen_app_once(std::string(MAIN_WINDOW_READY), [ready] { ready->fire(); });
    // A blocking-pool thread, not an async worker, sits out the wait.
    app().runtime.spawn_blocking([this, ready, listener] {
        ready->wait_for(TRAY_START_WAIT);
        post_to_main([this, listener] {
            unlisten_app(listener);
            // FIXME: build the tray here once the tray lands.
        });
    });
}

void DesktopHost::restore_main_route() {
    auto entries = read_workspace_window_session(m_launch.data_dir);
    if (!entries) {
        std::fprintf(stderr,
                     "[vellaris] Failed to restore workspace windows: %s\n",
                     entries.error().message.c_str());
        return;
    }
    const auto route = saved_main_window_route(*entries);
    const auto it = m_windows.find("main");
    if (!route || it == m_windows.end()) {
        return;
    }
    const char* current = webkit_web_view_get_uri(it->second->view);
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
    webkit_web_view_load_uri(it->second->view, target->c_str());
}

void DesktopHost::handle_second_instance(const std::vector<std::string>& arguments,
                                         const fs::path& working_folder) {
    if (const auto it = m_windows.find("main"); it != m_windows.end()) {
        gtk_window_present(GTK_WINDOW(it->second->window));
        gtk_window_deiconify(GTK_WINDOW(it->second->window));
    }
    const workspace::SecondLaunch launch = workspace::plan_second_launch(arguments, working_folder);
    if (launch.deep_link) {
        app().states.get<host::DeepLinks>()->set({*launch.deep_link});
        deliver(std::string(workspace::NEW_URL_EVENT),
                ordered_json::array({*launch.deep_link}),
                std::nullopt);
    }
    workspace::handle_opened_files(opened_files(), app().events, launch.files);
}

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
        open.push_back({label, uri == nullptr ? std::nullopt : std::optional<std::string>(uri)});
    }
    auto* registry = app().states.get<WorkspaceWindowState>();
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

void DesktopHost::remember_geometry(HostWindow& window) {
    if (geometry_denied(window.label) || window.normal.width <= 0 || window.normal.height <= 0) {
        return;
    }
    WindowGeometry geometry = window.normal;
    geometry.maximized = window.maximized;
    geometry.fullscreen = window.fullscreen;
    m_geometry[window.label] = geometry;
}

void DesktopHost::save_geometry() {
    if (auto saved = replace_file_atomically(m_launch.data_dir / WINDOW_STATE_FILE,
                                             window_geometry_text(m_geometry));
        !saved) {
        std::fprintf(stderr,
                     "[vellaris] Failed to save window geometry: %s\n",
                     saved.error().message.c_str());
    }
}

int DesktopHost::run() {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    const std::string bus_name = single_instance_bus_name(m_config.identifier);
    GError* error = nullptr;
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
    argv.push_back(nullptr);
    const int status = g_application_run(
        G_APPLICATION(m_application), static_cast<int>(argv.size() - 1), argv.data());
    for (auto& [label, window] : m_windows) {
        g_signal_handlers_disconnect_by_data(window->window, window.get());
    }
    while (!m_windows.empty()) {
        auto it = m_windows.begin();
        std::unique_ptr<HostWindow> window = std::move(it->second);
        m_windows.erase(it);
        for (auto& handler : window->on_destroyed) {
            handler();
        }
        g_signal_handlers_disconnect_by_data(window->manager, window.get());
        gtk_widget_destroy(window->window);
        g_object_unref(window->manager);
    }
    g_object_unref(m_application);
    // A second launch never started here: its status is the first instance's answer.
    return m_started ? m_exit_code : status;
}

// ---------------------------------------------------------------- test control

void DesktopHost::test_output(const ordered_json& line) {
    const std::string text = dump_json(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void DesktopHost::start_test_control() {
    GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(
        channel,
        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        +[](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
            gchar* line = nullptr;
            gsize length = 0;
            const GIOStatus status =
                g_io_channel_read_line(source, &line, &length, nullptr, nullptr);
            if (status != G_IO_STATUS_NORMAL) {
                g_free(line);
                return status == G_IO_STATUS_AGAIN ? TRUE : FALSE;
            }
            static_cast<DesktopHost*>(data)->on_test_line(std::string(line, length));
            g_free(line);
            return TRUE;
        },
        this);
    g_io_channel_unref(channel);
}

void DesktopHost::on_test_line(const std::string& line) {
    auto document = parse_json(line);
    if (!document || !document->root.is_object()) {
        test_output({{"err", "bad control line"}});
        return;
    }
    const json& request = document->root;
    const json id = request.value("id", json());
    const std::string op = request.value("op", "");
    const std::string label = request.value("window", "main");
    const auto answer = [this, id](const Result<ordered_json>& result) {
        if (result) {
            test_output({{"id", id}, {"ok", *result}});
        } else {
            test_output({{"id", id}, {"err", result.error().message}});
        }
    };
    const auto it = m_windows.find(label);
    HostWindow* window = it == m_windows.end() ? nullptr : it->second.get();
    if (op == "windows") {
        ordered_json list = ordered_json::array();
        for (const auto& [name, entry] : m_windows) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(entry->window), &width, &height);
            const char* uri = webkit_web_view_get_uri(entry->view);
            list.push_back(
                {{"label", name},
                 {"visible", gtk_widget_get_visible(entry->window) != FALSE},
                 {"active", gtk_window_is_active(GTK_WINDOW(entry->window)) != FALSE},
                 {"decorated", gtk_window_get_decorated(GTK_WINDOW(entry->window)) != FALSE},
                 {"width", width},
                 {"height", height},
                 {"uri", uri == nullptr ? "" : uri}});
        }
        answer(list);
        return;
    }
    if (op == "open") {
        AppWindowOptions options;
        options.title = label;
        options.width = 800;
        options.height = 700;
        options.min_width = 480;
        options.min_height = 640;
        auto built = build_window(label, request.value("route", "/"), options);
        answer(built ? Result<ordered_json>(nullptr) : tl::make_unexpected(built.error()));
        return;
    }
    if (op == "set_workspace") {
        auto* registry = app().states.get<WorkspaceWindowState>();
        auto done = register_workspace_window(*registry, label, request.value("uuid", ""));
        answer(done ? Result<ordered_json>(nullptr) : tl::make_unexpected(done.error()));
        return;
    }
    if (window == nullptr) {
        answer(fail(fmt::format("window not found: {}", label)));
        return;
    }
    if (op == "close") {
        gtk_window_close(GTK_WINDOW(window->window));
        answer(nullptr);
        return;
    }
    if (op == "present") {
        gtk_window_present(GTK_WINDOW(window->window));
        answer(nullptr);
        return;
    }
    if (op == "load_html") {
        webkit_web_view_load_html(
            window->view, request.value("html", "").c_str(), request.value("base", "").c_str());
        answer(nullptr);
        return;
    }
    struct Pending {
        DesktopHost* host;
        json id;
        std::string path;
    };
    if (op == "eval") {
        const std::string body = request.value("script", "");
        webkit_web_view_call_async_javascript_function(
            window->view,
            body.c_str(),
            -1,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* failure = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &failure);
                if (value == nullptr) {
                    pending->host->test_output(
                        {{"id", pending->id},
                         {"err", failure != nullptr ? failure->message : "failed"}});
                    g_clear_error(&failure);
                    return;
                }
                const std::string text = c_text(jsc_value_to_json(value, 0));
                g_object_unref(value);
                auto parsed = parse_json(text.empty() ? "null" : text);
                pending->host->test_output(
                    {{"id", pending->id},
                     {"ok", parsed ? to_ordered(parsed->root) : ordered_json(text)}});
            },
            new Pending{this, id, {}});
        return;
    }
    if (op == "snapshot") {
        webkit_web_view_get_snapshot(
            window->view,
            WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* failure = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
                if (surface == nullptr) {
                    pending->host->test_output(
                        {{"id", pending->id},
                         {"err", failure != nullptr ? failure->message : "failed"}});
                    g_clear_error(&failure);
                    return;
                }
                const auto status = cairo_surface_write_to_png(surface, pending->path.c_str());
                cairo_surface_destroy(surface);
                pending->host->test_output(
                    {{"id", pending->id}, {"ok", status == CAIRO_STATUS_SUCCESS}});
            },
            new Pending{this, id, request.value("path", "")});
        return;
    }
    answer(fail(fmt::format("unknown op {}", op)));
}

}  // namespace

int run_desktop(DesktopLaunch launch) {
    bool restart = false;
    int status = 0;
    {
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
        std::fprintf(stderr, "[vellaris] Failed to restart: %s\n", std::strerror(errno));
    }
    return status;
}

}  // namespace vellaris::windows::gtk
