#pragma once

// Backlinks and mentions of one note: a note's text is scanned for wiki links
// to the note and for its title as a whole word, each hit with its place and
// a few lines of context.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "markdown/references/link_scan.hpp"

namespace vellaris::markdown {

/// The `options` argument of `fetch_references`, as the interface sends it.
struct FetchReferencesOptions {
    bool include_linked = true;
    bool include_mentions = true;
    std::optional<std::uint64_t> max_hits_per_file;
    std::optional<std::uint64_t> block_line_budget;

    static constexpr std::string_view NAME = "FetchReferencesOptions";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(
        defaulted_field("includeLinked", &FetchReferencesOptions::include_linked),
        defaulted_field("includeMentions", &FetchReferencesOptions::include_mentions),
        defaulted_field("maxHitsPerFile", &FetchReferencesOptions::max_hits_per_file),
        defaulted_field("blockLineBudget", &FetchReferencesOptions::block_line_budget));
};

/// The options with their defaults applied and zero limits raised to one.
struct ReferenceOptions {
    bool include_linked = true;
    bool include_mentions = true;
    std::size_t max_hits_per_file = 32;
    std::size_t block_line_budget = 10;
};

ReferenceOptions resolve_reference_options(const std::optional<FetchReferencesOptions>& given);

/// What one call looks for, prepared once for every file.
struct ReferenceQuery {
    std::string target_id;
    NormalizedTarget target;
    /// The target id without "#heading" and trailing ".md": the file skipped.
    std::string own_id;
    /// The title in lower case, as code points.
    std::u32string title;
    bool title_is_ascii = true;
    ReferenceOptions options;
};

ReferenceQuery make_reference_query(std::string_view target_id,
                                    std::string_view title,
                                    const ReferenceOptions& options);

/// Where lines start in a text ("\n" ends a line), for finding a byte's line.
struct LineIndex {
    std::string_view text;
    std::vector<std::size_t> starts;

    /// The 0-based line holding `offset`.
    std::size_t line_of(std::size_t offset) const;
    /// Line `line` without its "\n".
    std::string_view line_text(std::size_t line) const;
};

LineIndex build_line_index(std::string_view text);

struct ReferenceHit {
    bool linked = false;  ///< "linked", else "mention"
    std::size_t line = 0;
    std::size_t col = 0;
    std::size_t length = 0;
    std::string block;
    std::size_t range_start = 0;
    std::size_t range_end = 0;
    bool in_frontmatter = false;
};

/// Appends the hit for the bytes [start, end) of the indexed text.
void make_reference_hit(std::vector<ReferenceHit>& hits,
                        const LineIndex& index,
                        std::size_t start,
                        std::size_t end,
                        bool linked,
                        bool in_frontmatter,
                        std::size_t block_line_budget);

/// The hits of one note's text in finding order: frontmatter links, body
/// links, then mentions, at most `max_hits_per_file` in all.
std::vector<ReferenceHit> scan_note_references(std::string_view text, const ReferenceQuery& query);

struct ReferenceFile {
    std::string source_id;
    std::string category;
    std::uint64_t modified_at = 0;
    std::vector<ReferenceHit> hits;
};

struct ReferencesResult {
    std::vector<ReferenceFile> linked;
    std::vector<ReferenceFile> mentions;
    std::uint64_t linked_hits = 0;
    std::uint64_t mention_hits = 0;
};

/// Whether the note at workspace-relative `id` is the one the query is about
/// (its own file is never scanned).
bool is_own_note(const ReferenceQuery& query, std::string_view id);

/// Adds one file's hits to the answer, split into its linked and mention
/// lists; a file without hits adds nothing.
void add_reference_file(ReferencesResult& result,
                        ReferenceFile base,
                        std::vector<ReferenceHit> hits);

ordered_json to_json(const ReferenceHit& hit);
ordered_json to_json(const ReferenceFile& file);
ordered_json to_json(const ReferencesResult& result);

}  // namespace vellaris::markdown
