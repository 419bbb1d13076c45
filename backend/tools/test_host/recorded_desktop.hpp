#pragma once

#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "host/desktop_services.hpp"
#include "page_windows.hpp"

namespace vellaris::test_host {

/// The window system as stubs that answer what a quiet desktop would (the
/// call log records every call). Focus is the page windows' own; dialogs
/// answer what the test queued, in order, and as cancelled once none is left.
class RecordedDesktop final : public host::DesktopServices {
public:
    explicit RecordedDesktop(PageWindows& windows) : m_windows(windows) {}

    bool handles(std::string_view service) const override;
    void call(const host::PluginName& name,
              const Args& args,
              const std::string& window_label,
              std::function<void(Result<ordered_json>)> reply) override;

    /// Queues answers for the next "open" and "save" dialogs: a path, a list
    /// of paths, or null for cancel. Answers an error, queuing nothing, when
    /// one is of another shape.
    Result<void> queue_dialog_answers(const json& answers);

private:
    Result<ordered_json>
    answer(const host::PluginName& name, const Args& args, const std::string& window_label);
    Result<ordered_json> dialog_answer(const std::string& command);

    PageWindows& m_windows;
    std::mutex m_mutex;
    std::deque<ordered_json> m_dialog_answers;
    std::string m_clipboard;
    std::set<std::string> m_shortcuts;
};

}  // namespace vellaris::test_host
