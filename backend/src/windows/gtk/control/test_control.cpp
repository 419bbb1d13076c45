// The test-only control channel, linked into the test build of the
// application (vellaris-test-app) and never into the shipped `vellaris`.
// Requests arrive as JSON lines on standard input; answers ({"id", "ok"} or
// {"id", "err"}) and the host's announcements ({"event", …}) leave as JSON
// lines on standard output.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "windows/gtk/control/control_line.hpp"
#include "windows/gtk/host_control.hpp"

namespace vellaris::windows::gtk {
namespace {

// Takes ownership of a GLib string: copies it, then frees it with g_free. Null becomes an empty
// string.
std::string owned_text(gchar* owned) {
    if (owned == nullptr) {
        return {};
    }
    std::string text(owned);
    g_free(owned);
    return text;
}

/// Milliseconds since this process started, from the kernel's own count.
long long milliseconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so only the last
    // ')' marks where the plain fields start.
    const auto close = content.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skips the ") " after the name, so the first word read is field 3; that is why the loop
    // counts from 3.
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
    // Both times count from boot. With 100 ticks a second, a start at tick 5000 is 50 s; at an
    // uptime of 52.5 s the result is 2500 ms.
    return static_cast<long long>((uptime - static_cast<double>(start_ticks) / ticks) * 1000.0);
}

void write_line(const ordered_json& line) {
    const std::string text = dump_json(line) + "\n";
    // The flush matters because stdout is block-buffered when it is a pipe, and a client waiting
    // for its answer would otherwise not see the line yet.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Runs the channel from the GLib main loop: a watch on standard input hands each line to
// `on_line`, which answers at once or, for `eval` and `snapshot`, from a later callback. Those
// answers can come after the answers to newer requests, so a client has to match them by id.
class StdioControl final : public HostControl {
public:
    explicit StdioControl(ControlledHost& host) : m_host(host) {
        GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
        m_watch = g_io_add_watch(
            channel,
            static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
            +[](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
                gchar* line = nullptr;
                gsize length = 0;
                const GIOStatus status =
                    g_io_channel_read_line(source, &line, &length, nullptr, nullptr);
                if (status != G_IO_STATUS_NORMAL) {
                    g_free(line);
                    // No whole line is there yet, so the watch stays and tries again when more
                    // input comes.
                    if (status == G_IO_STATUS_AGAIN) {
                        return TRUE;
                    }
                    // End of input or a read error. Returning FALSE removes the source, so the id
                    // is cleared first to keep the destructor from removing it a second time.
                    static_cast<StdioControl*>(data)->m_watch = 0;
                    return FALSE;
                }
                static_cast<StdioControl*>(data)->on_line(std::string(line, length));
                g_free(line);
                return TRUE;
            },
            this);
        // The watch holds its own reference to the channel, so this one can go.
        g_io_channel_unref(channel);
    }
    ~StdioControl() override {
        // The watch's callback holds a bare `this`, so it must not outlive the object.
        if (m_watch != 0) {
            g_source_remove(m_watch);
        }
    }
    StdioControl(const StdioControl&) = delete;
    StdioControl& operator=(const StdioControl&) = delete;

    void announce(const ordered_json& event) override {
        // Written before the paint watch is set up, so "shown" comes out ahead of its
        // "first-paint".
        write_line(event);
        if (event.value("event", "") == "shown") {
            watch_first_paint(event.value("window", ""));
        }
    }

private:
    // A success without a value arrives here as null and goes out as "ok": null, so each answer
    // has either `ok` or `err`.
    void answer(const json& id, const Result<ordered_json>& result) {
        ordered_json line = ordered_json::object();
        line["id"] = to_ordered(id);
        if (result) {
            line["ok"] = *result;
        } else {
            line["err"] = result.error().message;
        }
        write_line(line);
    }

    // Reports a window's first painted frame once, by waiting for the next "after-paint" of its
    // frame clock. Nothing is reported for an unknown or already painted window, or for one that
    // has no frame clock yet because its widget isn't realized.
    void watch_first_paint(const std::string& label) {
        HostWindow* window = m_host.host_window(label);
        if (window == nullptr || window->painted) {
            return;
        }
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window->window);
        if (clock == nullptr) {
            return;
        }
        // Keeps the label rather than the window pointer, as the window may be gone by the time a
        // frame is painted; the handler looks it up again.
        struct PaintWatch {
            ControlledHost* host;
            std::string label;
            gulong handler = 0;
        };
        auto* watch = new PaintWatch{&m_host, label};
        watch->handler = g_signal_connect_data(
            clock,
            "after-paint",
            G_CALLBACK(+[](GdkFrameClock* frame_clock, gpointer data) {
                auto* paint = static_cast<PaintWatch*>(data);
                HostWindow* target = paint->host->host_window(paint->label);
                // Tested again here because two "shown" events before the first frame connect two
                // handlers, and only the first may report.
                if (target != nullptr && !target->painted) {
                    target->painted = true;
                    write_line({{"event", "first-paint"},
                                {"window", paint->label},
                                {"ms", milliseconds_since_process_start()}});
                }
                // Has to come last: the closure owns `paint`, and disconnecting gives up the
                // signal's hold on it. The destroy callback below then deletes it.
                g_signal_handler_disconnect(frame_clock, paint->handler);
            }),
            watch,
            +[](gpointer data, GClosure*) { delete static_cast<PaintWatch*>(data); },
            GConnectFlags{});
    }

    ordered_json window_list() {
        ordered_json list = ordered_json::array();
        for (HostWindow* entry : m_host.host_windows()) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(entry->window), &width, &height);
            // Null until the view has a URI; like a missing title, it is listed as an empty
            // string.
            const char* uri = webkit_web_view_get_uri(entry->view);
            const char* title = gtk_window_get_title(GTK_WINDOW(entry->window));
            list.push_back(
                {{"label", entry->label},
                 {"title", title == nullptr ? "" : title},
                 {"visible", gtk_widget_get_visible(entry->window) != FALSE},
                 {"active", gtk_window_is_active(GTK_WINDOW(entry->window)) != FALSE},
                 {"decorated", gtk_window_get_decorated(GTK_WINDOW(entry->window)) != FALSE},
                 {"width", width},
                 {"height", height},
                 {"uri", uri == nullptr ? "" : uri}});
        }
        return list;
    }

    // What an asynchronous operation needs after `on_line` has returned and its request is gone.
    // The callback takes ownership, and `path` is filled for snapshots only.
    struct Pending {
        json id;
        std::string path;
    };

    // Handles one request. The three operations that don't need an existing window come first; the
    // rest share one lookup, so an unknown operation on an unknown window is answered with "window
    // not found".
    void on_line(const std::string& line) {
        const ControlRequest request = parse_control_line(line);
        if (request.error) {
            answer(request.id, fail(*request.error));
            return;
        }
        // Maps a result without a value to JSON null and passes an error through.
        const auto done = [](const Result<void>& result) -> Result<ordered_json> {
            if (!result) {
                return tl::make_unexpected(result.error());
            }
            return nullptr;
        };
        if (request.op == "windows") {
            answer(request.id, window_list());
            return;
        }
        if (request.op == "open") {
            answer(request.id, done(m_host.open_window(request.window, request.route)));
            return;
        }
        if (request.op == "set_workspace") {
            answer(request.id, done(m_host.set_window_workspace(request.window, request.uuid)));
            return;
        }
        HostWindow* window = m_host.host_window(request.window);
        if (window == nullptr) {
            answer(request.id, fail(fmt::format("window not found: {}", request.window)));
            return;
        }
        if (request.op == "close") {
            m_host.close_window(window->label);
            answer(request.id, nullptr);
        } else if (request.op == "present") {
            gtk_window_present(GTK_WINDOW(window->window));
            answer(request.id, nullptr);
        } else if (request.op == "load_html") {
            // Answered as soon as the load is requested; the page may not have finished loading by
            // then.
            webkit_web_view_load_html(window->view, request.html.c_str(), request.base.c_str());
            answer(request.id, nullptr);
        } else if (request.op == "eval") {
            eval(*window, request);
        } else if (request.op == "snapshot") {
            snapshot(*window, request);
        } else {
            answer(request.id, fail(fmt::format("unknown op {}", request.op)));
        }
    }

    // The script is the body of an async function, so it needs `return` to give a value, and a
    // returned promise is awaited. For id 3, "return 1;" is answered with {"id":3,"ok":1}.
    void eval(HostWindow& window, const ControlRequest& request) {
        webkit_web_view_call_async_javascript_function(
            window.view,
            request.script.c_str(),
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
                ordered_json line = ordered_json::object();
                line["id"] = to_ordered(pending->id);
                if (value == nullptr) {
                    // The message is copied into the JSON line before the error that owns it is
                    // freed.
                    line["err"] = failure != nullptr ? failure->message : "failed";
                    g_clear_error(&failure);
                    write_line(line);
                    return;
                }
                const std::string text = owned_text(jsc_value_to_json(value, 0));
                g_object_unref(value);
                // A value with no JSON form, such as undefined, leaves the text empty and is
                // answered as null.
                auto parsed = parse_json(text.empty() ? "null" : text);
                line["ok"] = parsed ? to_ordered(parsed->root) : ordered_json(text);
                write_line(line);
            },
            new Pending{request.id, {}});
    }

    // Captures only the visible part of the page and writes it as a PNG to the request's path.
    void snapshot(HostWindow& window, const ControlRequest& request) {
        webkit_web_view_get_snapshot(
            window.view,
            WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* failure = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
                ordered_json line = ordered_json::object();
                line["id"] = to_ordered(pending->id);
                if (surface == nullptr) {
                    line["err"] = failure != nullptr ? failure->message : "failed";
                    g_clear_error(&failure);
                    write_line(line);
                    return;
                }
                const auto status = cairo_surface_write_to_png(surface, pending->path.c_str());
                cairo_surface_destroy(surface);
                // A PNG that can't be written gives "ok": false; `err` is used only when taking
                // the snapshot itself fails.
                line["ok"] = status == CAIRO_STATUS_SUCCESS;
                write_line(line);
            },
            new Pending{request.id, request.path});
    }

    // Held by reference and also copied as a pointer into paint watches, so the host must outlive
    // both.
    ControlledHost& m_host;
    // Source id of the input watch; 0 once input has ended.
    guint m_watch = 0;
};

}  // namespace

std::unique_ptr<HostControl> start_test_control(ControlledHost& host) {
    return std::make_unique<StdioControl>(host);
}

}  // namespace vellaris::windows::gtk
