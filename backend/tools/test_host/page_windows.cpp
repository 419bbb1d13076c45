/*
 * Keeps the labelled windows of a host without a real desktop as entries in one map, so window
 * commands change fields there instead of anything on a screen. Page connections and window
 * commands meet in that map and in the single focus label, both guarded by m_mutex. Commands that
 * change or build a window settle their outcome under that lock, release it, and only then write
 * to the call log or send focus events. Destroying a window additionally holds m_ui, taken before
 * m_mutex, while the window's handlers run.
 */
#include "page_windows.hpp"

#include <fmt/format.h>

#include "host/desktop_services.hpp"

namespace vellaris::test_host {
namespace {

// Returning the bare unexpected value lets the same helper serve results of any type: void in
// close, bool in is_focused, text in current_url.
tl::unexpected<Error> missing(const std::string& label) {
    return fail("window not found: " + label);
}

}  // namespace

// Runs for built and unbuilt labels alike: the lookup creates an entry when the label is new and
// otherwise keeps the route, title and handlers already there.
void PageWindows::page_connected(const std::string& label) {
    bool take_focus = false;
    {
        std::lock_guard lock(m_mutex);
        Window& window = m_windows[label];
        // An empty route with no page yet marks an entry that build_window did not give a route. A
        // window built with a route stays hidden here until show is called.
        if (!window.page && window.route.empty()) {
            // A page the test opened without a build: a shown window of its own.
            window.visible = true;
        }
        window.page = true;
        // The first window of an idle desktop has the focus, as at start.
        if (!m_focused) {
            // With no focus held, connecting "main" focuses it; a later "notes" leaves the focus
            // where it is. No blur is due, because no window loses anything.
            m_focused = label;
            take_focus = true;
        }
    }
    if (take_focus) {
        m_events.emit_to_window(label, std::string(host::WINDOW_FOCUS_EVENT), nullptr);
    }
}

// The flag limits this to entries that have a page. If the test closes "notes" and it is built
// again before the old page's leaving is reported, the new entry has no page yet and survives.
void PageWindows::page_left(const std::string& label) {
    destroy(label, true);
}

Result<void> PageWindows::close(const std::string& label) {
    if (!window_exists(label)) {
        return missing(label);
    }
    // The existence check has released its lock by now, so destroy looks the label up again and
    // simply returns if the window went in between.
    destroy(label, false);
    return {};
}

void PageWindows::destroy(const std::string& label, bool only_if_page) {
    // Held until the last handler returns, so work passed to run_on_ui from another thread waits
    // for the whole teardown.
    std::lock_guard ui(m_ui);
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(label);
        if (found == m_windows.end() || (only_if_page && !found->second.page)) {
            return;
        }
        // The handlers must be moved out before the erase, which destroys the entry that owns
        // them. They run after m_mutex is released, because a handler that asks for window_exists
        // or closes another window locks that non-recursive mutex again.
        handlers = std::move(found->second.on_destroyed);
        m_windows.erase(found);
        if (m_focused == label) {
            // No other window inherits the focus. It stays empty until set_focus is called or the
            // next page connects.
            m_focused.reset();
        }
    }
    m_log.note(label, "window-host|destroyed", ordered_json::object(), {});
    for (auto& handler : handlers) {
        handler();
    }
}

// Labels come out in the map's sorted order, not in the order the windows were created.
std::vector<std::string> PageWindows::window_labels() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) {
        labels.push_back(label);
    }
    return labels;
}

bool PageWindows::window_exists(const std::string& label) {
    std::lock_guard lock(m_mutex);
    return m_windows.contains(label);
}

Result<void> PageWindows::build_window(const std::string& label,
                                       const std::string& route,
                                       const AppWindowOptions& options) {
    ordered_json args = ordered_json::object();
    args["label"] = label;
    args["route"] = route;
    args["options"] = {{"title", options.title},
                       {"width", options.width},
                       {"height", options.height},
                       {"minWidth", options.min_width},
                       {"minHeight", options.min_height},
                       {"alwaysOnTop", options.always_on_top}};
    Result<void> outcome;
    {
        // The duplicate check and the insert share one lock, so of two simultaneous builds of the
        // same label exactly one succeeds.
        std::lock_guard lock(m_mutex);
        if (m_windows.contains(label)) {
            outcome = fail(fmt::format("A window labelled \"{}\" already exists", label));
        } else {
            // The two false values are page and visible: a built window has no page and is not
            // shown until page_connected and show say otherwise.
            m_windows[label] = Window{route, options.title, false, false, {}};
        }
    }
    // A refused build is logged too, with its failure as the outcome.
    m_log.note(label, "window-host|build_window", args, outcome);
    return outcome;
}

// The change runs while m_mutex is held, so it may only touch the Window it is given; calling
// another locking method of this class from it would deadlock. An empty change means the call just
// checks that the window exists and is logged. Calls for missing windows are logged with their
// error.
Result<void> PageWindows::recorded(const std::string& label,
                                   const std::string& call,
                                   const ordered_json& args,
                                   const std::function<void(Window&)>& change) {
    Result<void> outcome;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(label);
        if (found == m_windows.end()) {
            outcome = missing(label);
        } else if (change) {
            change(found->second);
        }
    }
    m_log.note(label, call, args, outcome);
    return outcome;
}

Result<void> PageWindows::show(const std::string& label) {
    return recorded(label, "window-host|show", ordered_json::object(), [](Window& window) {
        window.visible = true;
    });
}

Result<void> PageWindows::hide(const std::string& label) {
    return recorded(label, "window-host|hide", ordered_json::object(), [](Window& window) {
        window.visible = false;
    });
}

Result<void> PageWindows::unminimize(const std::string& label) {
    return recorded(label, "window-host|unminimize", ordered_json::object());
}

Result<void> PageWindows::set_focus(const std::string& label) {
    // Holds one of three things after the lock: nothing when no window had the focus, another
    // label when that window loses it, or the requested label itself as the mark for "no change".
    std::optional<std::string> blurred;
    Result<void> outcome;
    {
        std::lock_guard lock(m_mutex);
        if (!m_windows.contains(label)) {
            outcome = missing(label);
        } else if (m_focused != label) {
            blurred = m_focused;
            m_focused = label;
        } else {
            // Already focused: nothing changes, nothing is raised.
            blurred = label;
        }
    }
    m_log.note(label, "window-host|set_focus", ordered_json::object(), outcome);
    if (!outcome || blurred == label) {
        return outcome;
    }
    // Moving from "main" to "notes" sends blur to "main" first and then focus to "notes". Both go
    // out after m_mutex is released, so the hub is never called under it.
    if (blurred) {
        m_events.emit_to_window(*blurred, std::string(host::WINDOW_BLUR_EVENT), nullptr);
    }
    m_events.emit_to_window(label, std::string(host::WINDOW_FOCUS_EVENT), nullptr);
    return outcome;
}

Result<bool> PageWindows::is_focused(const std::string& label) {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(label)) {
        return missing(label);
    }
    // An empty m_focused compares unequal to every label, so this is false for all windows while
    // none has the focus.
    return m_focused == label;
}

Result<bool> PageWindows::is_visible(const std::string& label) {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return missing(label);
    }
    return found->second.visible;
}

// Only the log shows this request; the window entry keeps no such flag.
Result<void> PageWindows::set_always_on_top(const std::string& label, bool on_top) {
    return recorded(label, "window-host|set_always_on_top", {{"value", on_top}});
}

Result<void> PageWindows::set_title(const std::string& label, const std::string& title) {
    return recorded(label, "window-host|set_title", {{"title", title}}, [&title](Window& window) {
        window.title = title;
    });
}

// Gives the route from build_window or the last navigate. It is empty for a window that exists
// only because its page connected.
Result<std::string> PageWindows::current_url(const std::string& label) {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return missing(label);
    }
    return found->second.route;
}

// Changes the recorded route only; no event goes to the page.
Result<void> PageWindows::navigate(const std::string& label, const std::string& url) {
    return recorded(label, "window-host|navigate", {{"url", url}}, [&url](Window& window) {
        window.route = url;
    });
}

// A notification belongs to no window, so it is logged under an empty label and cannot fail for a
// missing one.
Result<void> PageWindows::notify(const std::string& title, const std::string& body) {
    m_log.note("", "window-host|notify", {{"title", title}, {"body", body}}, {});
    return {};
}

// For an unknown label the handler is dropped without being called. Otherwise handlers run in the
// order they were added, once, when the window is destroyed.
void PageWindows::on_destroyed(const std::string& label, std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found != m_windows.end()) {
        found->second.on_destroyed.push_back(std::move(handler));
    }
}

// The work runs on the calling thread and is finished when this returns; it is not queued.
void PageWindows::run_on_ui(const std::function<void()>& work) {
    std::lock_guard ui(m_ui);
    work();
}

// Fails in either case, and the returned error is the only signal: the done callback is not
// called.
Result<void> PageWindows::print_to_pdf(const std::string& label,
                                       const std::string& /*output_path*/,
                                       PaperSize /*paper*/,
                                       PdfPrintSender /*done*/) {
    if (!window_exists(label)) {
        return missing(label);
    }
    return fail("this host does not print");
}

}  // namespace vellaris::test_host
