#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/desktop_services.hpp"

namespace vellaris::test_host {

/// The window system as recorded stubs: every call is remembered (the tests
/// read the record back), and each answers what a quiet desktop would.
class RecordedDesktop final : public host::DesktopServices {
public:
    bool handles(std::string_view service) const override;
    void call(const host::PluginName& name,
              const Args& args,
              const std::string& window_label,
              std::function<void(Result<ordered_json>)> reply) override;

    /// Every call so far: {window, call, args}.
    ordered_json record();

private:
    Result<ordered_json> answer(const host::PluginName& name, const Args& args);

    std::mutex m_mutex;
    ordered_json m_record = ordered_json::array();
    std::string m_clipboard;
    std::set<std::string> m_shortcuts;
};

}  // namespace vellaris::test_host
