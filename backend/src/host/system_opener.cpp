/*
 * Hands files and URLs to the desktop through helper programs. Opening starts a detached child and
 * reports only whether it could be started. Revealing waits for a D-Bus call to finish, and opens
 * the parent folder when that call does not succeed.
 */
#include "host/system_opener.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "lib/url_text.hpp"
#include "platform/child_process.hpp"

namespace vellaris::host {

using platform::run_to_completion;
namespace {

// A file URI with every byte outside the unreserved set percent-encoded, so
// the GVariant text below never meets a quote.
std::string file_uri(const std::string& path) {
    return "file://" + percent_encode(path, "/");
}

}  // namespace

tl::expected<void, platform::StartFailure> launch_with_system(const std::string& target) {
    // Only a failed start leads to the second helper; what gio does once it runs is not seen here.
    if (auto started = platform::start_child_detached("gio", {"open", "--", target}); started) {
        return started;
    }
    // xdg-open takes exactly one argument and no options after it.
    return platform::start_child_detached("xdg-open", {target});
}

Result<void> open_with_system(const std::string& target) {
    auto started = launch_with_system(target);
    if (!started) {
        return fail(fmt::format(
            "Failed to start {}: {}", started.error().program, started.error().os_error));
    }
    return {};
}

Result<void> reveal_in_file_manager(const std::string& path) {
    const std::filesystem::path item(path);
    if (!item.is_absolute()) {
        return fail(fmt::format("Not an absolute path: {}", path));
    }
    // ShowItems takes an array of URIs, written here as GVariant text with a single element.
    auto shown = run_to_completion("gdbus",
                                   {"call",
                                    "--session",
                                    "--dest",
                                    "org.freedesktop.FileManager1",
                                    "--object-path",
                                    "/org/freedesktop/FileManager1",
                                    "--method",
                                    "org.freedesktop.FileManager1.ShowItems",
                                    fmt::format("['{}']", file_uri(path)),
                                    ""},
                                   {});
    // A helper that could not start and one that ended without exit code 0 are treated alike: the
    // folder is opened, with nothing selected.
    if (shown && shown->code == 0) {
        return {};
    }
    return open_with_system(item.parent_path().string());
}

}  // namespace vellaris::host
