#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_log.hpp"
#include "host/event_hub.hpp"
#include "lib/window_host.hpp"

namespace vellaris::test_host {

/// The loopback host's windows: a window exists from `build_window` (the
/// test then opens a page with its label at the recorded route) or from the
/// moment a page with its label connects, until that page leaves or the test
/// closes it. One window has the focus at a time; a change raises
/// "window://blur" and "window://focus" on the pages concerned. What the
/// window commands ask is recorded in the call log as "window-host|…".
class PageWindows final : public WindowHost {
public:
    PageWindows(host::EventHub& events, CallLog& log) : m_events(events), m_log(log) {}

    /// The server's hooks: a page with this label connected, or left.
    void page_connected(const std::string& label);
    void page_left(const std::string& label);
    /// The test closes a window, whether or not a page shows it.
    Result<void> close(const std::string& label);

    std::vector<std::string> window_labels() override;
    bool window_exists(const std::string& label) override;
    Result<void> build_window(const std::string& label,
                              const std::string& route,
                              const AppWindowOptions& options) override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<bool> is_focused(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Result<void> set_always_on_top(const std::string& label, bool on_top) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> current_url(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    void on_destroyed(const std::string& label, std::function<void()> handler) override;
    void run_on_ui(const std::function<void()>& work) override;
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    Result<void> print_to_pdf(const std::string& label,
                              const std::string& output_path,
                              PaperSize paper,
                              PdfPrintSender done) override;

private:
    struct Window {
        std::string route;
        std::string title;
        bool page = false;
        bool visible = false;
        std::vector<std::function<void()>> on_destroyed;
    };

    /// Records `call` for `label`; fails when no such window exists.
    Result<void> recorded(const std::string& label,
                          const std::string& call,
                          const ordered_json& args,
                          const std::function<void(Window&)>& change = {});
    void destroy(const std::string& label, bool only_if_page);

    host::EventHub& m_events;
    CallLog& m_log;
    // Stands in for the desktop's UI thread: window commands and the
    // destroyed handlers run one at a time, and may call back in.
    std::recursive_mutex m_ui;
    std::mutex m_mutex;
    std::map<std::string, Window> m_windows;
    std::optional<std::string> m_focused;
};

}  // namespace vellaris::test_host
