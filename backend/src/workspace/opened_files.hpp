#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/events.hpp"
#include "lib/locked.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

/// Argument texts that name Markdown files to open, in arrival order, until
/// the interface takes them.
struct OpenedFileQueue {
    Locked<std::vector<std::string>> urls{"opened file queue"};
};

/// One workspace as the interface knows it.
struct KnownWorkspace {
    std::string uuid;
    std::string path;
    static constexpr std::string_view NAME = "KnownWorkspace";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("uuid", &KnownWorkspace::uuid), field("path", &KnownWorkspace::path));
};

/// The workspace that holds an opened file, and the file's path inside it.
struct OpenedFileClassification {
    std::string workspace_uuid;
    std::string file_id;
};

ordered_json to_json(const OpenedFileClassification& found);

/// What a second launch hands to the running instance.
struct SecondLaunch {
    std::optional<std::string> deep_link;
    std::vector<std::string> files;
};

inline constexpr std::string_view OPENED_FILES_EVENT = "vellaris://opened-files";
inline constexpr std::string_view NEW_URL_EVENT = "deep-link://new-url";

/// True for "vellaris://…" and "vellaris-staging://…" (case-sensitive).
bool is_deep_link(std::string_view text);

/// True when the text names a Markdown file (a path or a URL); the file need not exist.
bool is_markdown_file_argument(std::string_view text);

/// A path, a file URL or a drive path as a local path; other URLs are refused.
Result<std::filesystem::path> file_argument_to_path(std::string_view text);

/// The canonical path of an existing Markdown file named by a path or a file URL.
Result<std::filesystem::path> resolve_markdown_file_url(std::string_view text);

/// The innermost workspace holding `file_url`, or nothing.
Result<std::optional<OpenedFileClassification>>
classify_opened_file(std::string_view file_url, const std::vector<KnownWorkspace>& workspaces);

/// Queues the Markdown texts among `texts` and raises the opened-files event.
void handle_opened_files(OpenedFileQueue& queue,
                         EventSink& events,
                         const std::vector<std::string>& texts);

/// The Markdown arguments of the first launch (argument 0 excluded).
std::vector<std::string> startup_file_arguments(const std::vector<std::string>& arguments);

/// The first deep link among the arguments, argument 0 included.
std::optional<std::string> first_deep_link(const std::vector<std::string>& arguments);

/// Sorts a second launch's arguments into its first deep link and its Markdown
/// files. Relative local paths are joined with the launch's working folder so
/// the running instance, whose folder differs, opens the file that was meant.
SecondLaunch plan_second_launch(const std::vector<std::string>& arguments,
                                const std::filesystem::path& working_folder);

/// Empties the queue; the texts in arrival order.
Result<std::vector<std::string>> take_opened_file_urls(OpenedFileQueue& queue);

}  // namespace vellaris::workspace
