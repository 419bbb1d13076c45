#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace vellaris::workspace {

/// A file's text split at its frontmatter block.
struct SplitFile {
    std::optional<std::string> frontmatter;  ///< the lines between the fences
    std::string body;
};

/// Splits text at a leading frontmatter block (the raw reads' own copy of
/// the note frontmatter rule).
SplitFile split_file_frontmatter(std::string text);

/// Reads a whole file on the calling thread, decodes it as UTF-8 (invalid
/// sequences become U+FFFD) and splits off its frontmatter: for work that
/// already runs off the async workers.
Result<SplitFile> read_and_split_file_now(const std::filesystem::path& path);

/// Reads a whole file on the blocking pool, decodes it as UTF-8 (invalid
/// sequences become U+FFFD) and splits off its frontmatter. Failures answer
/// the system's error text.
Result<SplitFile> read_and_split_file(Runtime& runtime, const std::filesystem::path& path);

}  // namespace vellaris::workspace
