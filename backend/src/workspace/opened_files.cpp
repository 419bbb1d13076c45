/*
 * Sorts launch arguments and opened-file texts into deep links and Markdown files, and finds the
 * workspace an opened file belongs to. is_markdown_file_argument judges by the text alone and
 * serves as the filter for the queue, the first launch and a second launch.
 * resolve_markdown_file_url goes to the disk and demands an existing regular file;
 * classify_opened_file builds on it. Accepted texts wait unchanged in the locked OpenedFileQueue,
 * an event announces them, and take_opened_file_urls hands them out and empties the queue.
 */
#include "workspace/opened_files.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "lib/url_text.hpp"

namespace vellaris::workspace {

namespace {

namespace fs = std::filesystem;

// Matches "C:\x" and "C:/x". A separator must follow the colon, so "C:" and "C:x" do not count.
bool is_drive_path(std::string_view text) {
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return text.size() >= 3 && letter(text[0]) && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

// The last name of a path by the platform's rules: "." parts and trailing
// separators do not count, and a path ending in ".." has none.
std::optional<std::string> final_component(const std::string& path) {
    // For "/a/b.md/." the parts are "", "a", "b.md" and ".", so "b.md" is kept. Only the final
    // kept part is tested for "..", so "../b.md" still yields "b.md".
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
        }
        start = end + 1;
    }
    if (!last || *last == "..") {
        return std::nullopt;
    }
    return last;
}

// Folds only A to Z, so the result does not depend on the locale and the bytes of non-ASCII
// letters must match exactly.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Only the text after the last dot counts: "a.MD" and "a.markdown" pass, "a.md.txt" does not, and
// a bare ".md" is a name without an extension.
bool has_markdown_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    return equals_ascii_case_insensitive(extension, "md") ||
           equals_ascii_case_insensitive(extension, "markdown");
}

// The root counts as a component, so "/home/a" has 3. classify_opened_file uses the number to
// compare how deep workspace folders lie.
std::size_t component_count(const fs::path& path) {
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// The rest of `file` below `folder`, compared component by component.
std::optional<fs::path> relative_below(const fs::path& folder, const fs::path& file) {
    // Whole components are compared, so "/w/notes2/a.md" is not below "/w/notes", as a text prefix
    // would suggest. Both paths should be canonical, since a "..", a link or a trailing separator
    // would spoil the match.
    auto folder_it = folder.begin();
    auto file_it = file.begin();
    for (; folder_it != folder.end(); ++folder_it, ++file_it) {
        if (file_it == file.end() || *folder_it != *file_it) {
            return std::nullopt;
        }
    }
    fs::path rest;
    for (; file_it != file.end(); ++file_it) {
        rest /= *file_it;
    }
    // Nothing is left over when both paths are equal, and a folder does not count as lying below
    // itself.
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

}  // namespace

bool is_deep_link(std::string_view text) {
    return text.starts_with("vellaris://") || text.starts_with("vellaris-staging://");
}

Result<fs::path> file_argument_to_path(std::string_view text) {
    // Tested before URL parsing, which could take the drive letter for a scheme.
    if (is_drive_path(text)) {
        return fs::path(text);
    }
    const auto url = parse_url(text);
    // Text that is no URL is used as a path exactly as given, relative or not. Percent-decoding
    // applies to file URLs only, so a plain "a%20b.md" keeps its percent sign.
    if (!url) {
        return fs::path(text);
    }
    if (url->scheme != "file") {
        return fail(fmt::format("Unsupported URL scheme: {}", url->scheme));
    }
    // Only a local host names a file of this machine.
    const std::string host = url->authority.value_or("");
    if (!host.empty() && host != "localhost") {
        return fail("Could not convert file URL to a local path");
    }
    const std::string decoded = percent_decode(url->path);
    // The checks follow the decoding because "%00" turns into a NUL only there, and system calls
    // would end the path at it. A path without a leading slash is refused as well.
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) {
        return fail("Could not convert file URL to a local path");
    }
    return fs::path(decoded);
}

bool is_markdown_file_argument(std::string_view text) {
    // Deep links are ruled out first, because one that ends in "a.md" would otherwise pass the
    // name test below.
    if (is_deep_link(text)) {
        return false;
    }
    const auto path = file_argument_to_path(text);
    // Text that cannot be converted, such as a URL with another scheme, is judged by its raw form.
    // It can still count as Markdown here, and resolve_markdown_file_url is where it meets an
    // error.
    const std::string as_text = path ? path->string() : std::string(text);
    const auto name = final_component(as_text);
    return name && has_markdown_extension(*name);
}

Result<fs::path> resolve_markdown_file_url(std::string_view text) {
    auto path = file_argument_to_path(text);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    std::error_code error;
    // Follows links and fails when the file does not exist, so the checks below apply to the real
    // file.
    const fs::path canonical = fs::canonical(*path, error);
    if (error) {
        return fail(fmt::format("Could not open {}: {}", path->string(), os_error_text(error)));
    }
    const auto status = fs::status(canonical, error);
    if (error || !fs::is_regular_file(status)) {
        return fail("Only files can be opened as external documents");
    }
    // The resolved name decides: a link "note.md" to "data.bin" is refused, while a link "x" to
    // "note.md" is accepted.
    if (!has_markdown_extension(canonical.filename().string())) {
        return fail("Vellaris can only open Markdown documents");
    }
    return canonical;
}

Result<std::optional<OpenedFileClassification>>
classify_opened_file(std::string_view file_url, const std::vector<KnownWorkspace>& workspaces) {
    const auto file = resolve_markdown_file_url(file_url);
    if (!file) {
        return tl::make_unexpected(file.error());
    }
    // With nested workspaces the deepest one wins: for "/w" (2 components) and "/w/sub" (3), the
    // file "/w/sub/a.md" goes to the second with the id "a.md". At equal depth the earlier entry
    // stays.
    const KnownWorkspace* best = nullptr;
    std::size_t best_depth = 0;
    fs::path best_relative;
    for (const KnownWorkspace& workspace : workspaces) {
        std::error_code error;
        // The folder is resolved like the file, so a workspace reached through a link still
        // matches. One that is missing or no folder is skipped and does not fail the search.
        const fs::path folder = fs::canonical(workspace.path, error);
        if (error || !fs::is_directory(folder, error) || error) {
            continue;
        }
        auto relative = relative_below(folder, *file);
        if (!relative) {
            continue;
        }
        const std::size_t depth = component_count(folder);
        if (best == nullptr || depth > best_depth) {
            best = &workspace;
            best_depth = depth;
            best_relative = std::move(*relative);
        }
    }
    if (best == nullptr) {
        // A valid file outside the given workspaces is a success without a value, which callers
        // can tell apart from an error.
        return std::optional<OpenedFileClassification>();
    }
    return OpenedFileClassification{best->uuid, decode_utf8_lossy(best_relative.string())};
}

ordered_json to_json(const OpenedFileClassification& found) {
    return {{"workspaceUuid", found.workspace_uuid}, {"fileId", found.file_id}};
}

void handle_opened_files(OpenedFileQueue& queue,
                         EventSink& events,
                         const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        if (is_markdown_file_argument(text)) {
            kept.push_back(text);
        }
    }
    if (kept.empty()) {
        return;
    }
    // A poisoned queue loses the texts, but windows still hear of them.
    if (auto guard = queue.urls.lock()) {
        (*guard)->insert((*guard)->end(), kept.begin(), kept.end());
    }
    ordered_json payload = ordered_json::array();
    for (const auto& text : kept) {
        payload.push_back(text);
    }
    // Sent after the texts are queued, so a listener that responds by taking the queue finds them.
    // The lock is already released, since the guard ended with its if statement.
    events.emit(OPENED_FILES_EVENT, payload, std::nullopt);
}

std::vector<std::string> startup_file_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    // Starts at 1 because argument 0 is by convention the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (is_markdown_file_argument(arguments[i])) {
            files.push_back(arguments[i]);
        }
    }
    return files;
}

std::optional<std::string> first_deep_link(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (is_deep_link(argument)) {
            return argument;
        }
    }
    return std::nullopt;
}

SecondLaunch plan_second_launch(const std::vector<std::string>& arguments,
                                const fs::path& working_folder) {
    SecondLaunch launch;
    launch.deep_link = first_deep_link(arguments);
    for (const auto& argument : arguments) {
        if (!is_markdown_file_argument(argument)) {
            continue;
        }
        const bool is_url = !is_drive_path(argument) && parse_url(argument).has_value();
        const fs::path as_path(argument);
        // Relative paths belong to the folder the second launch was started in: with "/home/u",
        // "a.md" becomes "/home/u/a.md". URLs and absolute paths stay as they are, and so does a
        // relative path when that folder is empty.
        if (is_url || as_path.is_absolute() || working_folder.empty()) {
            launch.files.push_back(argument);
        } else {
            launch.files.push_back((working_folder / as_path).string());
        }
    }
    return launch;
}

Result<std::vector<std::string>> take_opened_file_urls(OpenedFileQueue& queue) {
    auto guard = queue.urls.lock();
    // Here a poisoned lock is an error for the caller, whereas handle_opened_files carries on
    // without queueing.
    if (!guard) {
        return fail(fmt::format("Opened file queue lock poisoned: {}", guard.error().message));
    }
    // The swap takes the texts and empties the queue in one step under the lock, so a queued text
    // is handed out once and nothing added later is lost.
    std::vector<std::string> taken;
    taken.swap(**guard);
    return taken;
}

}  // namespace vellaris::workspace
