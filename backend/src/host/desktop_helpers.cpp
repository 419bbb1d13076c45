#include "host/desktop_helpers.hpp"

#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "host/system_opener.hpp"
#include "lib/url_text.hpp"
#include "platform/device_name.hpp"

namespace vellaris::host {
namespace {

struct ShowInFolderArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &ShowInFolderArgs::path));
};

struct OpenEmailClientArgs {
    std::string subject;
    std::string body;
    static constexpr auto FIELDS = std::make_tuple(field("subject", &OpenEmailClientArgs::subject),
                                                   field("body", &OpenEmailClientArgs::body));
};

struct MergePdfFilesArgs {
    std::vector<std::string> input_paths;
    std::string output_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("inputPaths", &MergePdfFilesArgs::input_paths),
                        field("outputPath", &MergePdfFilesArgs::output_path));
};

Result<std::nullptr_t> show_in_folder(CommandCall& call, const ShowInFolderArgs& args) {
    // A file URI needs an absolute path: made so lexically, never resolved
    // or tested, since the file manager shows what it finds.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(args.path, error);
    const std::string path = error ? args.path : absolute.lexically_normal().string();
    // The file manager's D-Bus call is awaited: it waits on the blocking pool
    // and the command answers at once, whatever it finds.
    call.app.runtime.spawn_blocking([path] {
        if (auto shown = reveal_in_file_manager(path); !shown) {
            std::fprintf(stderr,
                         "[vellaris] Failed to show %s in the file manager: %s\n",
                         path.c_str(),
                         shown.error().message.c_str());
        }
    });
    return nullptr;
}

Result<void> open_email_client(CommandCall&, const OpenEmailClientArgs& args) {
    // The URL goes to the opener as one argument of a program started without
    // a shell: "&", ";", quotes and the rest reach the mail program as written.
    auto started = launch_with_system(build_mailto_url(args.subject, args.body));
    if (!started) {
        return fail(fmt::format("Failed to open email client: {}", started.error().os_error));
    }
    return {};
}

}  // namespace

std::string build_mailto_url(std::string_view subject, std::string_view body) {
    return fmt::format("mailto:?subject={}&body={}", percent_encode(subject), percent_encode(body));
}

void register_desktop_helper_commands(CommandTable& table) {
    table.add_sync<ShowInFolderArgs>("show_in_folder", show_in_folder);
    table.add_async<OpenEmailClientArgs>("open_email_client", open_email_client);
    table.add_sync<NoArgs>("get_preferred_device_name", [](CommandCall&, const NoArgs&) {
        return Result<std::string>(platform::preferred_device_name());
    });
    table.add_sync<MergePdfFilesArgs>("merge_pdf_files",
                                      [](CommandCall&, const MergePdfFilesArgs&) -> Result<void> {
                                          return fail("merge_pdf_files is only supported on macOS");
                                      });
}

}  // namespace vellaris::host
