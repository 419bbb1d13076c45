#include "workspace/raw_read.hpp"

#include "workspace/blocking_io.hpp"
#include "workspace/fixed_regex.hpp"
#include "workspace/text.hpp"

namespace vellaris::workspace {
namespace {

const FixedRegex& frontmatter_regex() {
    static const FixedRegex regex(R"(^---\s*\n([\s\S]+?)\n---\n?)",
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
    split.frontmatter = std::string(match->group(text, 1));
    split.body = text.substr(match->end);
    return split;
}

Result<SplitFile> read_and_split_file(Runtime& runtime, const std::filesystem::path& path) {
    auto bytes = read_whole_file_blocking(runtime, path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    return split_file_frontmatter(decode_utf8_lossy(std::move(*bytes)));
}

}  // namespace vellaris::workspace
