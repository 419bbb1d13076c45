#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {

/// Runs file work (returning Result<T>) on the blocking pool and waits. The
/// work's own failure is its text; a job that cannot run to its end answers
/// "background task failed".
template <class T, class F>
Result<T> run_on_blocking_pool(Runtime& runtime, F work) {
    // The work's failure travels inside; the outer one means the job never finished.
    auto outcome = runtime.run_blocking(
        [work = std::move(work)]() { return Result<Result<T>>(tl::in_place, work()); });
    if (!outcome) {
        return fail("background task failed");
    }
    return std::move(*outcome);
}

Result<FileMetadata> read_file_metadata_blocking(Runtime& runtime,
                                                 const std::filesystem::path& path);

Result<std::string> read_whole_file_blocking(Runtime& runtime, const std::filesystem::path& path);

}  // namespace vellaris::workspace
