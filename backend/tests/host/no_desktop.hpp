#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/desktop_services.hpp"

namespace vellaris::testing {

/// Desktop services of a host without windows: every call fails with "no desktop".
class NoDesktop final : public host::DesktopServices {
public:
    bool handles(std::string_view /*service*/) const override { return false; }
    void call(const host::PluginName& /*name*/,
              const Args& /*args*/,
              const std::string& /*window*/,
              std::function<void(Result<ordered_json>)> reply) override {
        reply(fail("no desktop"));
    }
};

}  // namespace vellaris::testing
