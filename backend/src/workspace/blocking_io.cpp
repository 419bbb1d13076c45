/*
 * Runs the two file reads as jobs on the blocking pool while the caller waits; each job captures
 * its own copy of the path.
 */
#include "workspace/blocking_io.hpp"

namespace vellaris::workspace {

Result<FileMetadata> read_file_metadata_blocking(Runtime& runtime,
                                                 const std::filesystem::path& path) {
    return run_on_blocking_pool<FileMetadata>(runtime, [path] { return read_file_metadata(path); });
}

Result<std::string> read_whole_file_blocking(Runtime& runtime, const std::filesystem::path& path) {
    return run_on_blocking_pool<std::string>(runtime, [path] { return read_whole_file(path); });
}

}  // namespace vellaris::workspace
