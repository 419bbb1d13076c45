#include "host/desktop_helpers.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "host/system_opener.hpp"
#include "lib/one_shot.hpp"
#include "lib/url_text.hpp"
#include "lib/window_host.hpp"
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

/// A link's box on the exported page; read for its types only (no link
/// annotations are written).
struct LinkInfo {
    std::string url;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    static constexpr std::string_view NAME = "LinkInfo";
    static constexpr auto FIELDS = std::make_tuple(field("url", &LinkInfo::url),
                                                   field("x", &LinkInfo::x),
                                                   field("y", &LinkInfo::y),
                                                   field("width", &LinkInfo::width),
                                                   field("height", &LinkInfo::height));
};

struct ExportPdfNativeArgs {
    std::string output_path;
    std::optional<std::string> page_size;
    std::optional<double> content_height;
    std::optional<double> content_width;
    std::optional<std::vector<LinkInfo>> links;
    std::optional<bool> preserve_print_dom;
    static constexpr auto FIELDS =
        std::make_tuple(field("outputPath", &ExportPdfNativeArgs::output_path),
                        field("pageSize", &ExportPdfNativeArgs::page_size),
                        field("contentHeight", &ExportPdfNativeArgs::content_height),
                        field("contentWidth", &ExportPdfNativeArgs::content_width),
                        field("links", &ExportPdfNativeArgs::links),
                        field("preservePrintDom", &ExportPdfNativeArgs::preserve_print_dom));
};

/// `path` made absolute lexically against the working folder, never resolved.
std::string absolute_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

/// The page's paper: "letter" and "legal" by name, A4 for "a4", "single" and
/// anything else.
PaperSize paper_size(const std::optional<std::string>& page_size) {
    if (page_size == "letter") {
        return PaperSize::Letter;
    }
    if (page_size == "legal") {
        return PaperSize::Legal;
    }
    return PaperSize::A4;
}

Result<std::nullptr_t> show_in_folder(CommandCall& call, const ShowInFolderArgs& args) {
    // A file URI needs an absolute path: made so lexically, never resolved
    // or tested, since the file manager shows what it finds.
    const std::string path = absolute_path(args.path);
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

/// The web view of the calling window writes the file; the command waits for
/// its one message on the blocking pool, without a time limit: the window
/// going away ends the wait.
Result<void> export_pdf_native(CommandCall& call, const ExportPdfNativeArgs& args) {
    // GTK's file printer writes "output.pdf" into a folder named without a
    // file, and would answer success for a file nobody asked for.
    const std::string output_path = absolute_path(args.output_path);
    if (args.output_path.empty() || std::filesystem::path(output_path).filename().empty()) {
        return fail(fmt::format("PrintToPdf failed: the output path names no file: \"{}\"",
                                args.output_path));
    }
    // A missing folder is answered before WebKit prints: its print job's
    // failure answer for one has been seen never to arrive on a loaded machine.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(output_path).parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
        return fail(fmt::format("PrintToPdf failed: the output folder does not exist: \"{}\"",
                                folder.string()));
    }
    auto [sender, receiver] = one_shot_channel<Result<void>>();
    if (auto started = call.app.windows().print_to_pdf(
            call.window_label, output_path, paper_size(args.page_size), std::move(sender));
        !started) {
        return started;
    }
    if (auto message = receiver.receive()) {
        return *message;
    }
    return fail(fmt::format("PDF export channel error: {}", CLOSED_CHANNEL_TEXT));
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
    table.add_async<ExportPdfNativeArgs>(
        "export_pdf_native", export_pdf_native, {.blocking = true});
    table.add_sync<MergePdfFilesArgs>("merge_pdf_files",
                                      [](CommandCall&, const MergePdfFilesArgs&) -> Result<void> {
                                          return fail("merge_pdf_files is only supported on macOS");
                                      });
}

}  // namespace vellaris::host
