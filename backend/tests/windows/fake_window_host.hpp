/*
 * Keeps windows as entries of a map keyed by label, so window logic can run without a display and
 * a test can read the outcome straight from the fields. Window operations take `mutex`, look the
 * label up and then change the record or return a failure. A record starts in build_window, hidden
 * and unfocused, and ends in destroy, which then runs the handlers collected by on_destroyed. A
 * second mutex, `ui`, serialises the work given to run_on_ui. Setting build_error or
 * navigate_error makes the matching call fail on demand.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/events.hpp"
#include "lib/window_host.hpp"
#include "support/recording_events.hpp"

namespace vellaris::testing {

/// Windows as plain records, for the window commands' logic. Real windows are
/// exercised by the desktop host's own tests under Xvfb.
class FakeWindowHost final : public WindowHost {
public:
    struct Window {
        std::string route;
        AppWindowOptions options;
        bool visible = false;
        bool focused = false;
        bool on_top = false;
        std::string title;
        std::string url;  ///< the page's address: ORIGIN and the route, until navigated
        int loads = 0;    ///< page loads: the first, then one per navigation
        // Handlers add up: registering a second one keeps the first, and destroy runs them in the
        // order they were added.
        std::vector<std::function<void()>> on_destroyed;
    };

    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex);
        std::vector<std::string> labels;
        // std::map iterates by key, so labels come out sorted, not in the order the windows were
        // built.
        for (const auto& [label, window] : windows) {
            labels.push_back(label);
        }
        return labels;
    }
    bool window_exists(const std::string& label) override {
        std::lock_guard lock(mutex);
        return windows.contains(label);
    }
    Result<void> build_window(const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options) override {
        std::lock_guard lock(mutex);
        // A set build_error wins over the duplicate check, and both return before the map is
        // touched, so a failed build leaves no record behind.
        if (!build_error.empty()) {
            return fail(build_error);
        }
        if (windows.contains(label)) {
            return fail("a window labelled " + label + " already exists");
        }
        Window& window = windows[label];
        window.route = route;
        window.url = ORIGIN + route;
        window.loads = 1;
        window.options = options;
        return {};
    }
    Result<void> show(const std::string& label) override {
        return with(label, [](Window& window) { window.visible = true; });
    }
    Result<void> hide(const std::string& label) override {
        return with(label, [](Window& window) { window.visible = false; });
    }
    Result<void> unminimize(const std::string& label) override {
        // Records hold no minimised state, so this does no more than check that the label exists.
        return with(label, [](Window&) {});
    }
    Result<void> set_focus(const std::string& label) override {
        std::lock_guard lock(mutex);
        // Checked before the loop, so that focusing an unknown label fails without taking the
        // focus from the window that has it.
        if (!windows.contains(label)) {
            return fail("no such window");
        }
        // Focus is exclusive: setting one window clears the flag on the others in the same locked
        // pass.
        for (auto& [other, window] : windows) {
            window.focused = other == label;
        }
        return {};
    }
    Result<bool> is_focused(const std::string& label) override {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) {
            return fail("no such window");
        }
        return it->second.focused;
    }
    Result<bool> is_visible(const std::string& label) override {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) {
            return fail("no such window");
        }
        return it->second.visible;
    }
    Result<void> set_always_on_top(const std::string& label, bool on_top) override {
        return with(label, [on_top](Window& window) { window.on_top = on_top; });
    }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return with(label, [&title](Window& window) { window.title = title; });
    }
    Result<std::string> current_url(const std::string& label) override {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) {
            return fail("no such window");
        }
        return it->second.url;
    }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        std::lock_guard lock(mutex);
        // Tested before the label, so a set navigate_error is reported even for a window that does
        // not exist, and url and loads stay as they were.
        if (!navigate_error.empty()) {
            return fail(navigate_error);
        }
        const auto it = windows.find(label);
        if (it == windows.end()) {
            return fail("no such window");
        }
        // Only url follows a navigation; route keeps the value given at build time. The first
        // navigation takes loads from 1 to 2.
        it->second.url = url;
        ++it->second.loads;
        return {};
    }
    Result<void> notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        notifications.emplace_back(title, body);
        return {};
    }
    void on_destroyed(const std::string& label, std::function<void()> handler) override {
        std::lock_guard lock(mutex);
        windows[label].on_destroyed.push_back(std::move(handler));
    }
    /// One UI thread: the work of one window command at a time.
    void run_on_ui(const std::function<void()>& work) override {
        // A lock apart from `mutex`, so the work can call this host's other methods. It must not
        // call run_on_ui again on the same thread, since std::mutex is not recursive.
        std::lock_guard lock(ui);
        work();
    }
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    Result<void> print_to_pdf(const std::string& /*label*/,
                              const std::string& /*output_path*/,
                              PaperSize /*paper*/,
                              PdfPrintSender /*done*/) override {
        return fail("this host does not print");
    }

    /// Closes a window the way the user would: its destroyed handlers run.
    void destroy(const std::string& label) {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(mutex);
            // The handlers are moved out before the record is erased, as they live inside it. With
            // an unknown label, operator[] makes an empty record that the erase removes again, so
            // nothing runs and nothing is left.
            handlers = std::move(windows[label].on_destroyed);
            windows.erase(label);
        }
        // Run with `mutex` released: a handler may call back into this host without deadlock, and
        // it already finds the label gone.
        for (auto& handler : handlers) {
            handler();
        }
    }

    static constexpr const char* ORIGIN = "vellaris-ui://localhost";

    std::mutex mutex;
    std::mutex ui;
    std::map<std::string, Window> windows;
    // While not empty, this text is the failure that build_window returns; it stays in force until
    // the test clears it.
    std::string build_error;
    std::string navigate_error;
    std::vector<std::pair<std::string, std::string>> notifications;

private:
    // Shared path of the simple setters: finds the record and applies the change under `mutex`.
    // The callable must therefore not call a locking method of this host.
    template <class F>
    Result<void> with(const std::string& label, F change) {
        std::lock_guard lock(mutex);
        const auto it = windows.find(label);
        if (it == windows.end()) {
            return fail("no such window");
        }
        change(it->second);
        return {};
    }
};

}  // namespace vellaris::testing
