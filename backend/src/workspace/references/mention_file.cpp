#include "workspace/references/mention_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::size_t NAME_MAX_BYTES = 255;

std::atomic<unsigned> g_temp_counter{0};

// ".{name}.tmp-{pid}-{n}": unique per call, so two conversions of one note
// never write one temporary file, and a file the user keeps under a fixed
// name is never truncated. A name too long to carry the suffix, missing or
// not valid UTF-8 gives way to "convert".
std::string temp_file_name(const std::filesystem::path& note) {
    const std::string suffix = fmt::format(".tmp-{}-{}", ::getpid(), g_temp_counter++);
    const std::string name = note.filename().string();
    const bool usable =
        !name.empty() && is_valid_utf8(name) && 1 + name.size() + suffix.size() <= NAME_MAX_BYTES;
    return fmt::format(".{}{}", usable ? name : "convert", suffix);
}

}  // namespace

Result<void> replace_note_through_temp_file(const std::filesystem::path& note,
                                            std::string_view text) {
    const std::filesystem::path folder = note.parent_path();
    const std::filesystem::path temp = folder / temp_file_name(note);
    struct stat original {};
    const mode_t mode = ::stat(note.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0644;
    // O_EXCL: neither an existing file nor a link planted under the temporary
    // name is written through.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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
    // Until the folder is flushed, a power cut can bring the old note back.
    if (auto flushed = sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
        !flushed) {
        return fail(fmt::format("rename: {}", flushed.error().message));
    }
    return {};
}

Result<markdown::ConvertMentionResult>
convert_mention_in_file(const markdown::ConvertMentionRequest& request) {
    if (auto invalid = markdown::invalid_mention_range(request)) {
        return *invalid;
    }
    auto note = resolve_workspace_path(request.workspace_root, request.source_id);
    if (!note) {
        return tl::make_unexpected(note.error());
    }
    auto read = read_whole_file(*note);
    if (!read) {
        return fail(fmt::format("read failed: {}", read.error().message));
    }
    if (!is_valid_utf8(*read)) {
        return fail("read failed: the file is not valid UTF-8");
    }
    auto updated = markdown::link_mention(*read, request);
    if (!updated) {
        return markdown::stale_mention();
    }
    if (!note->has_parent_path()) {
        return fail("source has no parent");
    }
    if (auto written = replace_note_through_temp_file(*note, *updated); !written) {
        return tl::make_unexpected(written.error());
    }
    return markdown::ConvertMentionResult{true, std::nullopt, request.col};
}

}  // namespace vellaris::workspace
