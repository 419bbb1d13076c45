/*
 * Brings a file from elsewhere into a workspace and describes the copy. The work runs as one job
 * on the blocking pool: make sure the target folder exists, pick a free name, copy, then read the
 * entry of the new file. The first step that fails ends the sequence and its error is the answer.
 */
#include "workspace/imports.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/os_error.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/file_ops.hpp"

namespace vellaris::workspace {
namespace {

// An empty extension counts as none, so no dot is left at the end. With n = 2, "scan" and "pdf"
// give "scan (2).pdf" for media and "scan-2.pdf" for other files.
std::string numbered_name(ImportKind kind, const FileNameParts& parts, std::uint64_t n) {
    const bool has_extension = parts.extension && !parts.extension->empty();
    if (kind == ImportKind::Media) {
        return has_extension ? fmt::format("{} ({}).{}", parts.stem, n, *parts.extension)
                             : fmt::format("{} ({})", parts.stem, n);
    }
    return has_extension ? fmt::format("{}-{}.{}", parts.stem, n, *parts.extension)
                         : fmt::format("{}-{}", parts.stem, n);
}

Result<std::filesystem::path>
copy_in(ImportKind kind, const std::string& file_path, const std::filesystem::path& workspace) {
    const std::filesystem::path folder =
        workspace / (kind == ImportKind::Media ? ".attachments" : ".files");
    auto exists = path_exists(folder);
    if (!exists) {
        return tl::make_unexpected(exists.error());
    }
    if (!*exists) {
        std::error_code error;
        // Creates missing parents too, so a workspace folder that does not exist yet is made along
        // with it.
        std::filesystem::create_directories(folder, error);
        if (error) {
            return fail(os_error_text(error));
        }
    }
    auto name = last_path_name(file_path);
    if (!name) {
        return fail("Source path has no file name");
    }
    const FileNameParts parts = split_file_name(*name);
    // Number 0 stands for the file's own name, unchanged; numbered names start at 1.
    auto target = first_free_path(
        folder,
        [&](std::uint64_t n) { return n == 0 ? *name : numbered_name(kind, parts, n); },
        ProbeFailure::Fails);
    if (!target) {
        return target;
    }
    // The name is only known to have been free when it was probed. If the copy fails, its error is
    // returned and no further name is tried.
    auto copied = copy_file_new(file_path, *target);
    if (!copied) {
        return tl::make_unexpected(copied.error());
    }
    return target;
}

}  // namespace

Result<FileEntry> import_into_workspace(Runtime& runtime,
                                        ImportKind kind,
                                        const std::string& file_path,
                                        const std::string& workspace_path) {
    // The job captures this local and the arguments by reference, so they must stay alive until
    // the job has finished.
    const std::filesystem::path workspace(workspace_path);
    // One hop to the blocking pool for the whole sequence of file operations.
    return run_on_blocking_pool<FileEntry>(runtime, [&]() -> Result<FileEntry> {
        auto target = copy_in(kind, file_path, workspace);
        if (!target) {
            return tl::make_unexpected(target.error());
        }
        return read_file_entry(*target, workspace).map([](auto pair) { return pair.first; });
    });
}

}  // namespace vellaris::workspace
