/*
 * Replaces one mention in a note's text with a wiki link, provided that the text at the requested
 * place still reads as expected. link_mention turns the line, column and length of the request,
 * counted in code points, into byte offsets, compares what stands there, and builds the new text.
 * An empty result means that the request no longer fits the text. invalid_mention_range and
 * stale_mention supply the failure answers, and to_json writes a result out.
 */
#include "markdown/references/mention_convert.hpp"

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/references/references.hpp"
#include "markdown/references/unicode_scan.hpp"

namespace vellaris::markdown {
namespace {

// The byte offset of code point `count` of `line`, or npos past its end.
std::size_t byte_offset_of(std::string_view line, std::uint64_t count) {
    // A count that lands exactly on the line's end is valid and gives line.size(), so a mention
    // may reach the end of its line. In "éa", two code points give byte offset 3.
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (offset >= line.size()) {
            return std::string_view::npos;
        }
        offset += utf8_length_at(line, offset);
    }
    return offset;
}

}  // namespace

std::optional<ConvertMentionResult> invalid_mention_range(const ConvertMentionRequest& request) {
    // An empty optional means that the range is acceptable so far, not that an answer was found.
    if (request.line == 0 || request.length == 0) {
        return ConvertMentionResult{false, "invalid_range", std::nullopt};
    }
    return std::nullopt;
}

ConvertMentionResult stale_mention() {
    return {false, "stale", std::nullopt};
}

std::optional<std::string> link_mention(std::string_view text,
                                        const ConvertMentionRequest& request) {
    const LineIndex index = build_line_index(text);
    if (request.line == 0 || request.line > index.starts.size()) {
        return std::nullopt;
    }
    const std::string_view line = index.line_text(request.line - 1);
    const std::size_t from = byte_offset_of(line, request.col);
    // Counted from `from`, so `to` is the mention's length in bytes and not an offset in the line.
    const std::size_t to =
        from == std::string_view::npos ? from : byte_offset_of(line.substr(from), request.length);
    if (from == std::string_view::npos || to == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view current = line.substr(from, to);
    // Differences in case are accepted. Only the expected text is trimmed, so a range that takes
    // in surrounding spaces does not match.
    if (text::to_lowercase(current) !=
        text::to_lowercase(trim_white_space(request.expected_text))) {
        return std::nullopt;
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
    // The link holds the target id alone; the mention's own wording is dropped, not kept as an
    // alias.
    updated.append(text, line_start + from + to);
    return updated;
}

ordered_json to_json(const ConvertMentionResult& result) {
    ordered_json out;
    out["success"] = result.success;
    // Absent fields are left out of the object instead of being written as null.
    if (result.error) {
        out["error"] = *result.error;
    }
    if (result.new_col) {
        out["newCol"] = *result.new_col;
    }
    return out;
}

}  // namespace vellaris::markdown
