/*
 * Creates, adopts, checks and deletes workspace folders on disk, and looks after the .gitignore
 * and .git inside them. The public functions build a path, test it with a stat-based check and
 * pass the work to small helpers, which turn a failed system call into a Result with the system's
 * text; most callers put their own context in front of that text. .gitignore content is written
 * through write_file_in_place and read through read_text_file, which take any path. Nothing is
 * remembered between calls, so an answer describes the disk at that moment only.
 */
#include "workspace/workspace_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/remove_tree.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::string_view DAILY_FOLDER = "Daily";
constexpr std::string_view DROPPED_GIT_IGNORE_LINE = "/.vellaris";

// Follows links, so a dangling link reads as absent, and so does a path whose parent folder cannot
// be searched. A path that unusable_path_text objects to never reaches stat.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return unusable_path_text(path).empty() && ::stat(path.c_str(), &info) == 0;
}

Result<void> make_folder(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    // Makes one level only and fails when anything already has this name. The process's umask
    // narrows the 0777.
    if (::mkdir(path.c_str(), 0777) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

// Creates the file when it is missing, leaving an existing one as it is.
Result<void> touch_file(const std::filesystem::path& file) {
    if (auto text = unusable_path_text(file); !text.empty()) {
        return fail(std::move(text));
    }
    // Without O_TRUNC existing text is kept, and without O_EXCL a file that appeared since the
    // caller's check is accepted too.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return fail(os_error_text(errno));
    }
    ::close(descriptor);
    return {};
}

std::filesystem::path git_ignore_path(const std::string& path) {
    return std::filesystem::path(path) / ".gitignore";
}

// Creating the file before the read lets a missing .gitignore answer as empty text; the two
// prefixes tell which of the steps failed.
Result<std::string> read_existing_git_ignore(const std::filesystem::path& file) {
    if (!metadata_readable(file)) {
        if (auto created = touch_file(file); !created) {
            return fail("Failed to create .gitignore file: " + created.error().message);
        }
    }
    auto text = read_text_file(file);
    if (!text) {
        return fail("Failed to read .gitignore file: " + text.error().message);
    }
    return text;
}

}  // namespace

Result<WorkspaceInfo> create_workspace(const std::string& name, const std::string& path) {
    // An absolute name stands for itself, as in any path join.
    const std::filesystem::path folder = std::filesystem::path(path) / name;
    // mkdir refuses a name that is taken, so this call is also the check that the workspace is
    // new.
    if (auto made = make_folder(folder); !made) {
        return fail("Failed to create workspace directory: " + made.error().message);
    }
    if (auto made = make_folder(folder / DAILY_FOLDER); !made) {
        return fail("Failed to create Daily directory: " + made.error().message);
    }
    return WorkspaceInfo{name, new_uuid_v4(), folder.native()};
}

Result<WorkspaceInfo> create_workspace_existing_dir(const std::string& name,
                                                    const std::string& path) {
    const std::filesystem::path daily = std::filesystem::path(path) / DAILY_FOLDER;
    // Anything called "Daily" counts, a plain file too. When `path` itself is missing the check
    // fails as well, and make_folder then reports it, since mkdir makes no parents.
    if (!metadata_readable(daily)) {
        if (auto made = make_folder(daily); !made) {
            return fail("Failed to create Daily directory: " + made.error().message);
        }
    }
    return WorkspaceInfo{name, new_uuid_v4(), path};
}

// The reason for a failure is dropped here; the caller learns only that something went wrong.
bool delete_workspace(const std::string& path) {
    return remove_folder_tree(path).has_value();
}

bool check_workspace_exists(const std::string& path) {
    return metadata_readable(path);
}

// Stricter than check_workspace_exists, which accepts a plain file. A link to a folder passes,
// because stat looks at its target.
bool check_directory_exists(const std::string& path) {
    struct stat info {};
    return unusable_path_text(path).empty() && ::stat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

// The caller starts `position` at 0 and passes the same variable again. With "a\r\n/.vellaris\nb"
// the first call answers "a" and moves to 3; the second skips the dropped line, moving to 14,
// answers "b" and stops at 15, the text's size; the third answers none.
std::optional<std::string> next_git_ignore_line(std::string_view text, std::size_t& position) {
    while (position < text.size()) {
        // On a last line without "\n", find gives npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find('\n', position), text.size());
        std::string_view line = text.substr(position, end - position);
        position = end < text.size() ? end + 1 : end;
        // A "\r" is part of the line end only when "\n" follows; at the very end of the text it
        // stays in the line.
        if (end < text.size() && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line != DROPPED_GIT_IGNORE_LINE) {
            return std::string(line);
        }
    }
    return std::nullopt;
}

Result<bool> create_git_ignore_file(const std::string& path) {
    const std::filesystem::path file = path + "/.gitignore";
    if (!metadata_readable(file)) {
        if (auto written = write_file_in_place(file, GIT_IGNORE_DEFAULTS); !written) {
            return fail("Failed to create .gitignore file: " + written.error().message);
        }
        return true;
    }
    // Text that cannot be read stays as it is: it counts as empty, and empty
    // text has nothing to drop.
    const std::string text = read_text_file(file).value_or(std::string());
    std::string cleaned;
    std::size_t position = 0;
    bool first = true;
    while (auto line = next_git_ignore_line(text, position)) {
        // A flag rather than a test for empty `cleaned`: for "\na" the first line is empty, and
        // its separator must still be written.
        if (!first) {
            cleaned += '\n';
        }
        cleaned += *line;
        first = false;
    }
    // Line ends count as a difference too: "a\n" is rewritten as "a" although no line was dropped.
    if (cleaned != text) {
        if (auto written = write_file_in_place(file, cleaned); !written) {
            return fail("Failed to write .gitignore file: " + written.error().message);
        }
    }
    return true;
}

Result<std::string> read_git_ignore(const std::string& path) {
    return read_existing_git_ignore(git_ignore_path(path));
}

Result<std::string> update_git_ignore(const std::string& path, const std::string& content) {
    const std::filesystem::path file = git_ignore_path(path);
    if (!metadata_readable(file)) {
        if (auto created = touch_file(file); !created) {
            return fail("Failed to create .gitignore file: " + created.error().message);
        }
    }
    if (auto written = write_file_in_place(file, content); !written) {
        return fail("Failed to write .gitignore file: " + written.error().message);
    }
    // Reading back means that content which is not UTF-8 is written and then answered with a read
    // error.
    return read_existing_git_ignore(file);
}

bool delete_git_folder(const std::string& path) {
    const std::filesystem::path git = std::filesystem::path(path) / ".git";
    struct stat info {};
    // lstat sees a link itself, so a dangling .git link still counts as present. Without any .git
    // the answer is true and the .gitignore is left alone.
    if (!unusable_path_text(git).empty() || ::lstat(git.c_str(), &info) != 0) {
        return true;
    }
    if (auto removed = remove_entry(git); !removed) {
        std::fprintf(stderr, "Failed to delete .git entry: %s\n", removed.error().message.c_str());
        return false;
    }
    const std::filesystem::path ignore = git_ignore_path(path);
    if (!metadata_readable(ignore)) {
        return true;
    }
    // Reached only once .git is gone, so a failed removal above keeps the .gitignore. For a link,
    // unlink removes the link and not its target.
    if (::unlink(ignore.c_str()) != 0) {
        std::fprintf(
            stderr, "Failed to delete .gitignore file: %s\n", os_error_text(errno).c_str());
        return false;
    }
    return true;
}

Result<void> write_file_in_place(const std::filesystem::path& file, std::string_view content) {
    if (auto text = unusable_path_text(file); !text.empty()) {
        return fail(std::move(text));
    }
    // Not truncated first: a crash between a truncation and the write would
    // leave the file empty. The old text stays whole until the new one is
    // written over it, and both are flushed before the answer.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    // A file may allow writing but not reading; write-only access is then enough.
    if (!fd.valid() && errno == EACCES) {
        fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    }
    // errno still belongs to whichever open ran last, so it has to be read before any other call
    // can change it.
    const bool creating = !fd.valid() && errno == ENOENT;
    if (creating) {
        fd = UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    }
    if (!fd.valid()) {
        return fail(os_error_text(errno));
    }
    if (auto written = overwrite_in_place(fd.get(), content); !written) {
        return written;
    }
    if (auto closed = fd.close(); !closed) {
        return closed;
    }
    // A new file's name lives in its folder, which needs its own flush to survive a crash. A bare
    // file name has an empty parent path, hence ".".
    if (creating) {
        return sync_folder(file.parent_path().empty() ? std::filesystem::path(".")
                                                      : file.parent_path());
    }
    return {};
}

Result<std::string> read_text_file(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes) {
        return bytes;
    }
    if (!is_valid_utf8(*bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return bytes;
}

}  // namespace vellaris::workspace
