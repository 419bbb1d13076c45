#include "markdown/references/mention_convert.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/atomic_file.hpp"
#include "lib/os_error.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/references/references.hpp"
#include "markdown/references/unicode_scan.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"
#include "workspace/text.hpp"

namespace vellaris::markdown {
namespace {

ConvertMentionResult stale() {
    return {false, "stale", std::nullopt};
}

// The byte offset of code point `count` of `line`, or npos past its end.
std::size_t byte_offset_of(std::string_view line, std::uint64_t count) {
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (offset >= line.size()) {
            return std::string_view::npos;
        }
        offset += utf8_length_at(line, offset);
    }
    return offset;
}

std::string temp_file_name(const std::filesystem::path& note) {
    const std::string name = note.filename().string();
    return fmt::format(".{}.tmp",
                       name.empty() || !workspace::is_valid_utf8(name) ? "convert" : name);
}

}  // namespace

Result<void> replace_note_through_temp_file(const std::filesystem::path& note,
                                            std::string_view text) {
    const std::filesystem::path folder = note.parent_path();
    const std::filesystem::path temp = folder / temp_file_name(note);
    struct stat original {};
    const mode_t mode = ::stat(note.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0644;
    // O_NOFOLLOW: a link planted under the temporary name must not redirect the write.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return fail(fmt::format("tmp write: {}", os_error_text(errno)));
    }
    auto written = write_all(fd, text);
    if (written && ::fchmod(fd, mode) != 0) {
        written = fail(os_error_text(errno));
    }
    if (written && ::fsync(fd) != 0) {
        written = fail(os_error_text(errno));
    }
    if (::close(fd) != 0 && written) {
        written = fail(os_error_text(errno));
    }
    if (!written) {
        ::unlink(temp.c_str());
        return fail(fmt::format("tmp write: {}", written.error().message));
    }
    if (::rename(temp.c_str(), note.c_str()) != 0) {
        return fail(fmt::format("rename: {}", os_error_text(errno)));
    }
    const int folder_fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

std::optional<ConvertMentionResult> invalid_mention_range(const ConvertMentionRequest& request) {
    if (request.line == 0 || request.length == 0) {
        return ConvertMentionResult{false, "invalid_range", std::nullopt};
    }
    return std::nullopt;
}

Result<ConvertMentionResult> convert_mention_in_file(const ConvertMentionRequest& request) {
    if (auto invalid = invalid_mention_range(request)) {
        return *invalid;
    }
    auto note = workspace::resolve_workspace_path(request.workspace_root, request.source_id);
    if (!note) {
        return tl::make_unexpected(note.error());
    }
    auto read = workspace::read_whole_file(*note);
    if (!read) {
        return fail(fmt::format("read failed: {}", read.error().message));
    }
    const std::string& text = *read;
    if (!workspace::is_valid_utf8(text)) {
        return fail("read failed: the file is not valid UTF-8");
    }

    const LineIndex index = build_line_index(text);
    if (request.line > index.starts.size()) {
        return stale();
    }
    const std::string_view line = index.line_text(request.line - 1);
    const std::size_t from = byte_offset_of(line, request.col);
    const std::size_t to =
        from == std::string_view::npos ? from : byte_offset_of(line.substr(from), request.length);
    if (from == std::string_view::npos || to == std::string_view::npos) {
        return stale();
    }
    const std::string_view current = line.substr(from, to);
    if (text::to_lowercase(current) !=
        text::to_lowercase(workspace::trim_white_space(request.expected_text))) {
        return stale();
    }

    std::string_view target = request.target_id;
    while (target.ends_with(".md")) {
        target.remove_suffix(3);
    }
    const std::size_t line_start = index.starts[request.line - 1];
    std::string updated;
    updated.reserve(text.size() + target.size() + 4);
    updated.append(text, 0, line_start + from);
    updated += "[[";
    updated += target;
    updated += "]]";
    updated.append(text, line_start + from + to);

    if (!note->has_parent_path()) {
        return fail("source has no parent");
    }
    if (auto written = replace_note_through_temp_file(*note, updated); !written) {
        return tl::make_unexpected(written.error());
    }
    return ConvertMentionResult{true, std::nullopt, request.col};
}

ordered_json to_json(const ConvertMentionResult& result) {
    ordered_json out;
    out["success"] = result.success;
    if (result.error) {
        out["error"] = *result.error;
    }
    if (result.new_col) {
        out["newCol"] = *result.new_col;
    }
    return out;
}

}  // namespace vellaris::markdown
