/*
 * Splits a note's text into the frontmatter between its opening fences and the body after them.
 * The two readers differ only in where the bytes are read, on the calling thread or through the
 * runtime, and then share one decode and split path.
 */
#include "workspace/raw_read.hpp"

#include "lib/regex.hpp"
#include "lib/text.hpp"
#include "workspace/blocking_io.hpp"

namespace vellaris::workspace {
namespace {

const Regex& frontmatter_regex() {
    // The lazy group stops at the first closing fence and needs at least one character.
    // "---\ntitle: A\n---\nBody" captures "title: A" and the match ends just before "Body".
    static const Regex regex(R"(^\x{FEFF}?---\s*\n([\s\S]+?)\r?\n---(?:\r?\n)?)",
                             "Failed to compile frontmatter regex");
    return regex;
}

}  // namespace

SplitFile split_file_frontmatter(std::string text) {
    const auto match = frontmatter_regex().find(text);
    if (!match) {
        return {std::nullopt, std::move(text)};
    }
    SplitFile split;
    split.frontmatter = to_lf_line_ends(match->group(text, 1));
    // Only the frontmatter has its line ends converted; the body keeps its own.
    split.body = text.substr(match->end);
    return split;
}

Result<SplitFile> read_and_split_file_now(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    return split_file_frontmatter(decode_utf8_lossy(std::move(*bytes)));
}

Result<SplitFile> read_and_split_file(Runtime& runtime, const std::filesystem::path& path) {
    auto bytes = read_whole_file_blocking(runtime, path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    return split_file_frontmatter(decode_utf8_lossy(std::move(*bytes)));
}

}  // namespace vellaris::workspace
