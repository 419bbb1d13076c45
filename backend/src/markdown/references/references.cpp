/*
 * Finds wiki links to a note and plain-text mentions of its title in another text, and packs them
 * with surrounding lines for JSON output. make_reference_query prepares the target, and
 * scan_note_references runs it over one text: frontmatter links, then body links, then mentions,
 * until the hit cap is reached. Each find goes through make_reference_hit, which turns byte
 * offsets into line and code point positions and selects the context block. add_reference_file
 * then divides a note's hits between the linked and mention lists and keeps the totals that
 * to_json reports.
 */
#include "markdown/references/references.hpp"

#include <algorithm>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/references/unicode_scan.hpp"

namespace vellaris::markdown {
namespace {

// Repeated suffixes all go, in the same way as in normalize_link_target, but the case of the id is
// kept.
std::string_view without_md_suffixes(std::string_view id) {
    while (id.ends_with(".md")) {
        id.remove_suffix(3);
    }
    return id;
}

// ---- context blocks ------------------------------------------------------

std::string_view strip_leading(std::string_view line) {
    std::size_t start = 0;
    // The loop ends when the length is 0, which means that no white space starts at this offset.
    while (const std::size_t length = white_space_length_at(line, start)) {
        start += length;
    }
    return line.substr(start);
}

bool is_blank(std::string_view line) {
    return strip_leading(line).empty();
}

// Measured in bytes, so a tab counts as one. The value serves only to compare lines with each
// other.
std::size_t indentation(std::string_view line) {
    return line.size() - strip_leading(line).size();
}

// Expects a line without its indentation. "- x" and "10. x" are markers; "-x" and "1) x" are not,
// since the space after the sign or the dot is required.
bool is_list_marker(std::string_view stripped) {
    if (stripped.size() >= 2 && (stripped[0] == '*' || stripped[0] == '+' || stripped[0] == '-') &&
        stripped[1] == ' ') {
        return true;
    }
    std::size_t digits = 0;
    while (digits < stripped.size() && stripped[digits] >= '0' && stripped[digits] <= '9') {
        ++digits;
    }
    return digits > 0 && stripped.substr(digits).starts_with(". ");
}

// Lines that end a paragraph when it grows from a hit: headings, quotes, list items and a bare
// "---".
bool is_boundary(std::string_view line) {
    const std::string_view stripped = strip_leading(line);
    return stripped.starts_with('#') || stripped.starts_with('>') || is_list_marker(stripped) ||
           stripped == "---";
}

// Line numbers from 0, both inclusive, so a block of one line has top equal to bottom.
struct BlockLines {
    std::size_t top;
    std::size_t bottom;
};

void centred_cut(BlockLines& block, std::size_t hit, std::size_t budget) {
    while (block.bottom - block.top + 1 > budget) {
        const std::size_t above = hit - block.top;
        const std::size_t below = block.bottom - hit;
        if (above > 0 && above >= below) {
            ++block.top;
        } else if (below > 0) {
            --block.bottom;
        } else {
            break;
        }
    }
}

// Extends the block up and down from the hit while `keep` accepts the neighbouring line. The hit
// line is not tested, so it is in the block whatever it contains.
template <class Keep>
BlockLines grow(const LineIndex& index, std::size_t hit, Keep keep) {
    BlockLines block{hit, hit};
    while (block.top > 0 && keep(index.line_text(block.top - 1))) {
        --block.top;
    }
    while (block.bottom + 1 < index.starts.size() && keep(index.line_text(block.bottom + 1))) {
        ++block.bottom;
    }
    return block;
}

BlockLines context_lines(const LineIndex& index, std::size_t hit, std::size_t budget) {
    const std::string_view line = index.line_text(hit);
    const std::string_view stripped = strip_leading(line);
    // A heading is its own context; the text below it is not added.
    if (stripped.starts_with('#')) {
        return {hit, hit};
    }
    if (is_list_marker(stripped)) {
        const std::size_t own = indentation(line);
        BlockLines block{hit, hit};
        while (block.bottom + 1 < index.starts.size()) {
            const std::string_view next = index.line_text(block.bottom + 1);
            // An item owns the lines directly below it that are indented deeper, nested items
            // included. A blank line or one at the same or smaller depth ends it.
            if (is_blank(next) || indentation(next) <= own) {
                break;
            }
            ++block.bottom;
        }
        block.bottom = std::min(block.bottom, hit + budget - 1);
        return block;
    }
    BlockLines block =
        stripped.starts_with('>')
            ? grow(index,
                   hit,
                   [](std::string_view l) {
                       return !is_blank(l) && strip_leading(l).starts_with('>');
                   })
            : grow(index, hit, [](std::string_view l) { return !is_blank(l) && !is_boundary(l); });
    centred_cut(block, hit, budget);
    return block;
}

// ---- the per-note scan ----------------------------------------------------

bool in_any_range(const std::vector<ByteRange>& ranges, std::size_t position) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& r) {
        return r.start <= position && position < r.end;
    });
}

// Whether the candidate [start, end) of the body sits inside a wiki link on its line.
bool inside_wikilink(std::string_view body, std::size_t start, std::size_t end) {
    const std::size_t line_start = [&] {
        const std::size_t newline =
            start == 0 ? std::string_view::npos : body.rfind('\n', start - 1);
        return newline == std::string_view::npos ? 0 : newline + 1;
    }();
    const std::string_view before = body.substr(line_start, start - line_start);
    const std::size_t open = before.rfind("[[");
    if (open == std::string_view::npos) {
        return false;
    }
    // The last "[[" before the candidate counts only if nothing has closed it yet: in "[[A]] plan"
    // the candidate "plan" is outside, in "[[A|my plan]]" it is inside.
    if (before.find("]]", open + 2) != std::string_view::npos) {
        return false;
    }
    const std::size_t newline = body.find('\n', end);
    const std::string_view after =
        body.substr(end, (newline == std::string_view::npos ? body.size() : newline) - end);
    return after.find("]]") != std::string_view::npos;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Byte offsets into the body, with `end` just past the last byte.
struct Candidate {
    std::size_t start;
    std::size_t end;
};

// Whole-word occurrences of an ASCII lower-cased title. Exact for any body
// without a Kelvin sign, the one character outside ASCII whose lower-case form
// is a single ASCII letter: elsewhere only ASCII characters can match.
template <class Emit>
void ascii_candidates(std::string_view body, const std::string& title, Emit emit) {
    // Lower-casing ASCII letters leaves every byte in place, so offsets found in `lowered` are
    // also valid in `body`, where the word limits are checked. The title must not be empty,
    // because the search continues from the end of an accepted match.
    const std::string lowered = ascii_lowercase(body);
    std::size_t pos = lowered.find(title);
    while (pos != std::string::npos) {
        const std::size_t end = pos + title.size();
        const bool word = !is_word_character_before(body, pos) && !is_word_character_at(body, end);
        if (word) {
            // emit returns false when no more hits are wanted, which ends the scan.
            if (!emit(Candidate{pos, end})) {
                return;
            }
            // Goes on after an accepted word, so matches do not overlap. A rejected one is retried
            // from the next byte, as a whole word may begin inside it.
            pos = lowered.find(title, end);
        } else {
            pos = lowered.find(title, pos + 1);
        }
    }
}

// One code point of the lower-cased body, tied to the source character it came from. A lower-case
// form can have another byte length or several code points, so offsets in lower-cased text would
// not fit the body.
struct LowerEntry {
    std::size_t offset;  // of the source character
    char32_t code;
    bool first;  // the first code point of its source character's lower-case form
};

// Whole-word occurrences of the lower-cased title in any body.
template <class Emit>
void unicode_candidates(std::string_view body, const std::u32string& title, Emit emit) {
    std::vector<LowerEntry> entries;
    entries.reserve(body.size());
    std::size_t offset = 0;
    while (offset < body.size()) {
        const std::size_t length = utf8_length_at(body, offset);
        append_lowercase_code_points(body.substr(offset, length), [&](char32_t code, bool first) {
            entries.push_back({offset, code, first});
        });
        offset += length;
    }
    const std::size_t n = title.size();
    std::size_t i = 0;
    // The title must not be empty: an accepted match advances by its length, and a length of 0
    // would never end the loop.
    while (i + n <= entries.size()) {
        bool accepted = false;
        if (entries[i].first) {
            std::size_t k = 0;
            while (k < n && entries[i + k].code == title[k]) {
                ++k;
            }
            // The match must also end where a source character ends. If a character lower-cases to
            // "i" plus a combining dot, the title "i" must not match its first half, since no byte
            // offset in the body lies between the two.
            if (k == n && (i + n == entries.size() || entries[i + n].first)) {
                const std::size_t start = entries[i].offset;
                // The end is the offset of the next source character, which takes in the whole of
                // the last matched one whatever its byte length.
                const std::size_t end =
                    i + n == entries.size() ? body.size() : entries[i + n].offset;
                if (!is_word_character_before(body, start) && !is_word_character_at(body, end)) {
                    accepted = true;
                    if (!emit(Candidate{start, end})) {
                        return;
                    }
                }
            }
        }
        i += accepted ? n : 1;
    }
}

}  // namespace

ReferenceOptions resolve_reference_options(const std::optional<FetchReferencesOptions>& given) {
    ReferenceOptions options;
    if (!given) {
        return options;
    }
    options.include_linked = given->include_linked;
    options.include_mentions = given->include_mentions;
    // An absent limit keeps the default, and a given 0 is raised to 1, so the scan can report at
    // least one hit and a block has at least one line.
    options.max_hits_per_file =
        std::max<std::size_t>(1, given->max_hits_per_file.value_or(options.max_hits_per_file));
    options.block_line_budget =
        std::max<std::size_t>(1, given->block_line_budget.value_or(options.block_line_budget));
    return options;
}

ReferenceQuery make_reference_query(std::string_view target_id,
                                    std::string_view title,
                                    const ReferenceOptions& options) {
    ReferenceQuery query;
    query.target_id = target_id;
    query.target = normalize_link_target(target_id);
    // The heading is cut off here but stays in `target`: "Plan.md#Goals" gives the own id "Plan",
    // while links are still matched against the heading.
    query.own_id = without_md_suffixes(target_id.substr(0, target_id.find('#')));
    append_lowercase_code_points(title, [&](char32_t code, bool /*first*/) {
        query.title.push_back(code);
        // Judged after lower-casing, as the scan compares lower-case forms. A title whose capital
        // lies outside ASCII can still count as ASCII here.
        query.title_is_ascii = query.title_is_ascii && code < 0x80;
    });
    query.options = options;
    return query;
}

LineIndex build_line_index(std::string_view text) {
    // The first line always starts at 0, so even an empty text has one line. A text that ends in a
    // newline gets a last, empty line.
    LineIndex index{text, {0}};
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos;
         pos = text.find('\n', pos + 1)) {
        index.starts.push_back(pos + 1);
    }
    return index;
}

std::size_t LineIndex::line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                    starts.begin()) -
           1;
}

std::string_view LineIndex::line_text(std::size_t line) const {
    const std::size_t start = starts[line];
    // The next line's start minus 1 leaves out the newline; the last line has none and runs to the
    // end of the text.
    const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    return text.substr(start, end - start);
}

void make_reference_hit(std::vector<ReferenceHit>& hits,
                        const LineIndex& index,
                        std::size_t start,
                        std::size_t end,
                        bool linked,
                        bool in_frontmatter,
                        std::size_t block_line_budget) {
    const std::string_view text = index.text;
    const std::size_t line = index.line_of(start);
    // The budget is raised to 1 here too, because context_lines computes the last line of a list
    // item from it and relies on that minimum.
    const BlockLines block =
        context_lines(index, line, std::max<std::size_t>(1, block_line_budget));
    const std::size_t block_start = index.starts[block.top];
    const std::string_view last = index.line_text(block.bottom);
    // `last` is a view into the same text, so the distance between the two pointers is its byte
    // offset.
    const std::size_t block_end = static_cast<std::size_t>(last.data() - text.data()) + last.size();

    ReferenceHit hit;
    hit.linked = linked;
    // The index counts lines from 0, the hit from 1.
    hit.line = line + 1;
    // Columns, lengths and ranges are in code points, not bytes. In "é [[A]]" the link starts at
    // byte 3 but has column 2 and length 5.
    hit.col = code_point_count(text.substr(index.starts[line], start - index.starts[line]));
    hit.length = code_point_count(text.substr(start, end - start));
    hit.block = text.substr(block_start, block_end - block_start);
    // Relative to the block and not to the line, so that the match can be marked inside the
    // returned block text.
    hit.range_start = code_point_count(text.substr(block_start, start - block_start));
    hit.range_end = hit.range_start + hit.length;
    hit.in_frontmatter = in_frontmatter;
    hits.push_back(std::move(hit));
}

std::vector<ReferenceHit> scan_note_references(std::string_view text, const ReferenceQuery& query) {
    std::vector<ReferenceHit> hits;
    if (text.empty()) {
        return hits;
    }
    const ReferenceOptions& options = query.options;
    const std::size_t cap = std::max<std::size_t>(1, options.max_hits_per_file);
    const std::size_t budget = options.block_line_budget;
    std::optional<LineIndex> index_storage;
    // The line index is built for the first hit only, so a text without references is scanned
    // without it.
    const auto index = [&]() -> const LineIndex& {
        if (!index_storage) {
            index_storage = build_line_index(text);
        }
        return *index_storage;
    };
    // Expects offsets into the whole text, so callers that scan the body add body_start. The
    // return value tells whether there is room for another hit; on false the caller must stop.
    const auto add = [&](std::size_t start, std::size_t end, bool linked, bool in_frontmatter) {
        make_reference_hit(hits, index(), start, end, linked, in_frontmatter, budget);
        return hits.size() < cap;
    };

    const std::size_t body_start = frontmatter_body_offset(text);
    const std::string_view body = text.substr(body_start);

    if (options.include_linked && body_start > 0) {
        const std::string_view frontmatter = text.substr(0, body_start);
        std::vector<std::string_view> targets;
        std::size_t pos = frontmatter.find("[[");
        while (pos != std::string_view::npos) {
            const std::size_t close = frontmatter.find("]]", pos + 2);
            if (close == std::string_view::npos) {
                pos = frontmatter.find("[[", pos + 1);
                continue;
            }
            const std::string_view inner = frontmatter.substr(pos + 2, close - pos - 2);
            // A newline or another "[" before the closing brackets means that this is not one
            // plain link, and its target is not collected.
            if (inner.find_first_of("\n[") == std::string_view::npos) {
                const std::string_view target = trim_white_space(inner.substr(0, inner.find('|')));
                if (!target.empty()) {
                    targets.push_back(target);
                }
            }
            pos = frontmatter.find("[[", close + 2);
        }
        for (const std::string_view target : targets) {
            if (!wikilink_target_matches(target, query.target)) {
                continue;
            }
            // Placed at the first link that names this target.
            const NormalizedTarget wanted = normalize_link_target(target);
            for (std::size_t open = frontmatter.find("[["); open != std::string_view::npos;
                 open = frontmatter.find("[[", open + 1)) {
                const std::size_t close = frontmatter.find("]]", open + 2);
                if (close == std::string_view::npos) {
                    break;
                }
                const std::string_view inner = frontmatter.substr(open + 2, close - open - 2);
                if (inner.find('\n') != std::string_view::npos) {
                    continue;
                }
                if (wikilink_target_matches(trim_white_space(inner.substr(0, inner.find('|'))),
                                            wanted)) {
                    if (!add(open, close + 2, true, true)) {
                        return hits;
                    }
                    break;
                }
            }
        }
    }

    std::vector<ByteRange> code_ranges;
    bool code_ready = false;
    // Shared by the link and mention passes and computed at the first use, so a body with neither
    // a "[[" nor a title match is not scanned for code.
    const auto code = [&]() -> const std::vector<ByteRange>& {
        if (!code_ready) {
            code_ranges = code_span_ranges(body);
            code_ready = true;
        }
        return code_ranges;
    };

    if (options.include_linked && body.size() >= 2) {
        std::size_t pos = body.find("[[");
        while (pos != std::string_view::npos) {
            // Tested before looking for the closing brackets, so that a "[[" written in code does
            // not pair up with a "]]" further on.
            if (in_sorted_ranges(code(), pos)) {
                pos = body.find("[[", pos + 2);
                continue;
            }
            const std::size_t close = body.find("]]", pos + 2);
            if (close == std::string_view::npos) {
                pos = body.find("[[", pos + 1);
                continue;
            }
            const std::string_view inner = body.substr(pos + 2, close - pos - 2);
            if (inner.find('\n') == std::string_view::npos &&
                wikilink_target_matches(trim_white_space(inner.substr(0, inner.find('|'))),
                                        query.target)) {
                if (!add(body_start + pos, body_start + close + 2, true, false)) {
                    return hits;
                }
            }
            pos = body.find("[[", close + 2);
        }
    }

    // Mentions come last and use only the room that links have left under the cap. The check for
    // an empty title is required by both candidate searches.
    if (options.include_mentions && !query.title.empty() && hits.size() < cap) {
        std::vector<ByteRange> link_ranges;
        bool links_ready = false;
        const auto emit = [&](Candidate candidate) {
            // Markdown links are located only once a candidate exists, which saves the work for
            // texts that do not contain the title.
            if (!links_ready) {
                link_ranges = markdown_link_ranges(body);
                links_ready = true;
            }
            if (in_sorted_ranges(code(), candidate.start) ||
                in_any_range(link_ranges, candidate.start) ||
                inside_wikilink(body, candidate.start, candidate.end)) {
                // True keeps the search going: a title inside code, a Markdown link or a wiki link
                // is passed over without using up the cap.
                return true;
            }
            return add(body_start + candidate.start, body_start + candidate.end, false, false);
        };
        constexpr std::string_view KELVIN_SIGN = "\xE2\x84\xAA";
        // The byte search is exact only for an ASCII title in a body without the Kelvin sign. With
        // the sign in the body, even an ASCII title takes the code point route below.
        if (query.title_is_ascii && body.find(KELVIN_SIGN) == std::string_view::npos) {
            const std::string title(query.title.begin(), query.title.end());
            ascii_candidates(body, title, emit);
        } else if (is_ascii(body)) {
            // Nothing ASCII lower-cases to anything else.
        } else if (text::to_lowercase(body).find(to_utf8(query.title)) != std::string::npos) {
            unicode_candidates(body, query.title, emit);
        }
    }
    return hits;
}

bool is_own_note(const ReferenceQuery& query, std::string_view id) {
    // The comparison is exact, case included, and `id` is expected without a heading, as own_id
    // has none.
    return without_md_suffixes(id) == query.own_id;
}

void add_reference_file(ReferencesResult& result,
                        ReferenceFile base,
                        std::vector<ReferenceHit> hits) {
    if (hits.empty()) {
        return;
    }
    // The partition is stable, so linked hits and mentions each keep the order in which the scan
    // found them.
    const auto split = std::stable_partition(
        hits.begin(), hits.end(), [](const ReferenceHit& hit) { return hit.linked; });
    if (split != hits.begin()) {
        // Copied, not moved, because the same note may also need an entry among the mentions. It
        // then appears in both lists, with its hits divided between them.
        ReferenceFile linked = base;
        linked.hits.assign(std::make_move_iterator(hits.begin()), std::make_move_iterator(split));
        result.linked_hits += linked.hits.size();
        result.linked.push_back(std::move(linked));
    }
    if (split != hits.end()) {
        ReferenceFile mentions = std::move(base);
        mentions.hits.assign(std::make_move_iterator(split), std::make_move_iterator(hits.end()));
        result.mention_hits += mentions.hits.size();
        result.mentions.push_back(std::move(mentions));
    }
}

ordered_json to_json(const ReferenceHit& hit) {
    ordered_json out;
    out["kind"] = hit.linked ? "linked" : "mention";
    out["line"] = hit.line;
    out["col"] = hit.col;
    out["length"] = hit.length;
    out["block"] = hit.block;
    // A pair of start and end in code points, relative to "block", with the end exclusive.
    out["matchRange"] = ordered_json::array({hit.range_start, hit.range_end});
    out["inFrontmatter"] = hit.in_frontmatter;
    return out;
}

// Hits are written in the order in which they are stored.
ordered_json to_json(const ReferenceFile& file) {
    ordered_json out;
    out["sourceId"] = file.source_id;
    out["category"] = file.category;
    out["modifiedAt"] = file.modified_at;
    ordered_json hits = ordered_json::array();
    for (const ReferenceHit& hit : file.hits) {
        hits.push_back(to_json(hit));
    }
    out["hits"] = std::move(hits);
    return out;
}

ordered_json to_json(const ReferencesResult& result) {
    const auto files = [](const std::vector<ReferenceFile>& list) {
        ordered_json out = ordered_json::array();
        for (const ReferenceFile& file : list) {
            out.push_back(to_json(file));
        }
        return out;
    };
    ordered_json out;
    out["linked"] = files(result.linked);
    out["mentions"] = files(result.mentions);
    // File counts are the list lengths, so a note with both kinds of hit counts once under each.
    // Hit counts are the sums kept by add_reference_file.
    out["totals"] = ordered_json{{"linkedFiles", result.linked.size()},
                                 {"linkedHits", result.linked_hits},
                                 {"mentionFiles", result.mentions.size()},
                                 {"mentionHits", result.mention_hits}};
    return out;
}

}  // namespace vellaris::markdown
