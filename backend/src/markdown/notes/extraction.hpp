#pragma once

// What the back end learns from a note's text: the frontmatter split, the
// stretches where links and tags do not count (code and Markdown links), and
// the extractors for wiki links, images, tags and tasks. Fixed patterns and
// byte scans, no Markdown parse: the same text always yields the same answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "markdown/notes/content_stats.hpp"

namespace vellaris::markdown {

/// A note's task lines, whole, in text order.
struct TaskLists {
    std::vector<std::string> complete;
    std::vector<std::string> incomplete;

    bool operator==(const TaskLists&) const = default;
};

ordered_json to_json(const TaskLists& tasks);

/// A half-open range of byte offsets.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const ByteRange&) const = default;
};

/// A text split at its frontmatter block.
struct FrontmatterSplit {
    /// The lines between the fences, unparsed, with LF line ends.
    std::optional<std::string> frontmatter;
    std::string_view body;  ///< a view into the split text
};

/// Splits off a leading frontmatter block (a byte-order mark before it is
/// part of the block); without one the body is the whole text.
FrontmatterSplit split_frontmatter(std::string_view text);

/// Fenced stretches between runs of three backticks and inline code spans.
std::vector<ByteRange> code_block_ranges(std::string_view text);

/// Inline Markdown links and images, "[text](target)" and "![alt](target)",
/// in the order the scan finds them (an inner link before the one around it).
std::vector<ByteRange> markdown_link_ranges(std::string_view text);

/// Wiki-link targets outside code and Markdown links, in text order with
/// duplicates; a target without a kept extension gets ".md".
std::vector<std::string> extract_wikilinks(std::string_view text,
                                           const std::vector<std::string>& custom_extensions);

/// The http and https addresses of images outside code, in text order.
std::vector<std::string> extract_image_links(std::string_view text);

/// Inline tag names without "#", outside code and Markdown links, in text order.
std::vector<std::string> extract_inline_tags(std::string_view text);

/// Task lines outside fenced blocks, whole, split by their state.
TaskLists extract_tasks(std::string_view text);

/// The body's wiki links, then the frontmatter's and the body's image
/// addresses that are not already listed.
std::vector<std::string> collect_note_links(std::string_view body,
                                            std::optional<std::string_view> frontmatter,
                                            const std::vector<std::string>& custom_extensions);

/// A body's links, as `collect_note_links` lists them, and its inline tags,
/// as `extract_inline_tags` lists them.
struct LinksAndTags {
    std::vector<std::string> links;
    std::vector<std::string> tags;
};

/// `collect_note_links` and `extract_inline_tags` of one body, its code and
/// link ranges found once for both.
LinksAndTags collect_links_and_tags(std::string_view body,
                                    std::optional<std::string_view> frontmatter,
                                    const std::vector<std::string>& custom_extensions);

/// Everything a note read reports about the note's text.
struct NoteExtract {
    std::optional<std::string> frontmatter;
    std::string body;
    std::vector<std::string> links;
    TaskLists tasks;
    std::vector<std::string> tags;
    ContentStats stats;
};

/// Splits the note and extracts from its body (and the frontmatter's links).
NoteExtract extract_note(std::string_view text, const std::vector<std::string>& custom_extensions);

}  // namespace vellaris::markdown
