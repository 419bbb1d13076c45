/*
 * Starts the desktop application. It checks that the embedded interface has its page, resolves and
 * creates the data directory, and then hands a launch description to the GTK host, whose status
 * becomes the exit code. The back end is not built here directly but inside the launch callback,
 * from the event sink, windows, hub and services that the callback is given. A check that fails
 * prints one message and returns before the host starts.
 */
#include <cstdio>

#include "app/backend.hpp"
#include "app/program.hpp"
#include "host/app_config.hpp"
#include "lib/app_identity.hpp"
#include "windows/gtk/assets/asset_table.hpp"
#include "windows/gtk/desktop_host.hpp"

namespace vellaris::app {
namespace {

// A start-up that cannot go on ends like a failed assertion would.
constexpr int FATAL_STATUS = 101;

}  // namespace

int run(const std::vector<std::string>& arguments) {
    const windows::gtk::EmbeddedAssets& assets = windows::gtk::embedded_assets();
    if (assets.find("/index.html") == nullptr) {
        std::fprintf(stderr,
                     "[vellaris] The generated application context failed during its creation: "
                     "the embedded interface has no /index.html\n");
        return FATAL_STATUS;
    }
    auto data_dir = application_data_dir(std::nullopt);
    if (!data_dir) {
        std::fprintf(stderr, "%s\n", data_dir.error().message.c_str());
        return FATAL_STATUS;
    }
    if (auto created = create_application_data_dir(*data_dir); !created) {
        std::fprintf(stderr, "%s\n", created.error().message.c_str());
        return FATAL_STATUS;
    }
    windows::gtk::DesktopLaunch launch{
        arguments,
        app_config(),
        assets,
        *data_dir,
        [](const windows::gtk::DesktopParts& parts) -> Result<std::unique_ptr<CommandPort>> {
            auto backend = Backend::create(BackendOptions{
                parts.data_dir, &parts.events, &parts.windows, &parts.hub, &parts.desktop});
            if (!backend) {
                return tl::make_unexpected(backend.error());
            }
            // The callback answers the port interface, so the owning pointer to the concrete back
            // end is moved into one of the base type.
            return std::unique_ptr<CommandPort>(std::move(*backend));
        }};
    return windows::gtk::run_desktop(std::move(launch));
}

}  // namespace vellaris::app
