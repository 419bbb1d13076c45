/*
 * Decides whether one note answers a search job and builds the HTML records shown for it. The
 * title is tested first; a property query then looks only at the frontmatter, while other queries
 * may add a record for the tags and go on to the lines. A multi-term query needs each term in the
 * title or the text before the combined pattern is run. Both ways of walking the lines feed
 * DocumentScan, which goes on counting in the shared DocumentHits once it stops storing records.
 * Without a record or a title hit the answer is an empty optional; a failing pattern gives an
 * error instead.
 */
#include "markdown/search/matching.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/search/frontmatter.hpp"
#include "markdown/search/lines.hpp"

namespace vellaris::markdown::search {
namespace {

// All four are ASCII, so a byte test cannot hit the middle of a longer UTF-8 character.
bool is_sentence_mark(char c) {
    return c == '!' || c == '.' || c == ';' || c == '?';
}

// Gives at least 1, even on a stray byte, so loops that step by it move forward.
std::size_t character_length(std::string_view text, std::size_t offset) {
    std::size_t length = 1;
    while (offset + length < text.size() &&
           (static_cast<unsigned char>(text[offset + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

tl::unexpected<Error> pattern_failure(const Error& error) {
    return fail(fmt::format("Invalid regex pattern: {}", error.message));
}

// The marked snippet of the hit [start, end) of `line`: from just after the
// nearest sentence mark before it to just after the first one behind it.
std::string marked_snippet(std::string_view line, Span hit) {
    std::size_t begin = 0;
    for (std::size_t i = hit.start; i > 0; --i) {
        if (is_sentence_mark(line[i - 1])) {
            // Starts on the mark itself and then skips marks and white space, so a run such as "?!
            // " is left out as a whole. For "cat" in "Hi. My cat." begin goes from 2 to 4, and the
            // snippet starts at "My".
            begin = i - 1;
            while (begin < hit.start) {
                if (is_sentence_mark(line[begin])) {
                    ++begin;
                } else if (const std::size_t blank = white_space_length_at(line, begin)) {
                    begin += blank;
                } else {
                    break;
                }
            }
            // Keeps begin from passing the hit, where the length hit.start - begin would wrap
            // around to a huge number.
            begin = std::min(begin, hit.start);
            break;
        }
    }
    std::size_t finish = hit.end;
    // The limit counts characters, not bytes, and applies when no sentence mark comes sooner.
    for (std::size_t count = 0; finish < line.size() && count < SNIPPET_TAIL; ++count) {
        if (is_sentence_mark(line[finish])) {
            ++finish;
            // Takes the character behind the mark as well, whole even if it has several bytes:
            // after "cat" in "cat. Dogs" the snippet ends with the blank.
            if (finish < line.size()) {
                finish += character_length(line, finish);
            }
            break;
        }
        finish += character_length(line, finish);
    }
    std::string out = "<span>";
    // The three parts are escaped one by one, so text from the note cannot add elements while the
    // tags around the hit stay intact.
    append_escaped_html(out, line.substr(begin, hit.start - begin));
    out += "<mark>";
    append_escaped_html(out, line.substr(hit.start, hit.end - hit.start));
    out += "</mark>";
    append_escaped_html(out, line.substr(hit.end, finish - hit.end));
    out += "</span>";
    return out;
}

bool title_has_word(std::string_view title, std::string_view word) {
    std::size_t offset = 0;
    while (offset < title.size()) {
        std::size_t end = offset;
        while (end < title.size() && white_space_length_at(title, end) == 0) {
            end += character_length(title, end);
        }
        // Words are split at white space only, so "cat" is not found in "cat, dog", where the
        // piece is "cat,". A query with a blank inside cannot equal a single piece.
        if (end > offset && title.substr(offset, end - offset) == word) {
            return true;
        }
        offset = end;
        while (const std::size_t blank = white_space_length_at(title, offset)) {
            offset += blank;
        }
    }
    return false;
}

/// The per-note state of one match: records, counter and the lines, split
/// only when context is wanted.
class DocumentScan {
public:
    // Keeps a view of the text and a reference to the hits, so both must outlive the scan. Context
    // is capped at ten lines on each side, and a missing setting means none.
    DocumentScan(const TextSearchJob& job, std::string_view text, DocumentHits& hits)
        : m_text(text), m_hits(hits),
          m_context(job.context_lines ? std::min<std::uint64_t>(*job.context_lines, 10) : 0) {}

    Result<void> scan_line(const UserPattern& pattern, LineBounds bounds, std::size_t index) {
        const std::string_view line = m_text.substr(bounds.start, bounds.end - bounds.start);
        auto done = pattern.for_each_match(line, [&](Span hit) {
            // Past the limit only the counter grows, so total can exceed the number of stored
            // records.
            if (m_hits.results.size() < MAX_RECORDS) {
                add_record(line, hit, index);
            }
            ++m_hits.total;
        });
        if (!done) {
            return pattern_failure(done.error());
        }
        return {};
    }

private:
    void add_record(std::string_view line, Span hit, std::size_t index) {
        SearchMatch record;
        record.line = index + 1;
        record.text = marked_snippet(line, hit);
        // The number of hits counted before this one, which is why total is raised only after the
        // record is added. After a tags record, the first line hit gets position 1.
        record.position = m_hits.total;
        if (m_context > 0) {
            // Splits the text on the first record that needs context and keeps the lines for later
            // ones.
            if (m_lines.empty()) {
                LineCursor cursor(m_text);
                LineBounds bounds;
                while (cursor.next_bounds(bounds)) {
                    m_lines.push_back(bounds);
                }
            }
            // Avoids an unsigned wrap near the top: line index 1 with a context of 3 starts at 0,
            // and last is at most 5.
            const std::size_t first = index >= m_context ? index - m_context : 0;
            const std::size_t last = std::min(m_lines.size(), index + 1 + m_context);
            for (std::size_t i = first; i < index; ++i) {
                record.context_before.push_back(escape_html_text(line_text(i)));
            }
            for (std::size_t i = index + 1; i < last; ++i) {
                record.context_after.push_back(escape_html_text(line_text(i)));
            }
        }
        m_hits.results.push_back(std::move(record));
    }

    std::string_view line_text(std::size_t index) const {
        return m_text.substr(m_lines[index].start, m_lines[index].end - m_lines[index].start);
    }

    std::string_view m_text;
    DocumentHits& m_hits;
    std::size_t m_context;
    std::vector<LineBounds> m_lines;
};

// Every line with a hit of `pattern`, in order.
Result<void> scan_lines(const UserPattern& pattern, std::string_view text, DocumentScan& scan) {
    // The whole-text search reaches candidate lines without a call per line.
    // A "\r" kept inside a line would look like a line end to it, so such
    // texts go line by line.
    if (pattern.has_text_finder() && text.find('\r') == std::string_view::npos) {
        std::size_t position = 0;
        // Marks how far line breaks are counted; index is the line number at that place, and the
        // two must move together.
        std::size_t counted = 0;
        std::size_t index = 0;
        while (position < text.size()) {
            auto found = pattern.find_in_text(text, position);
            if (!found) {
                return pattern_failure(found.error());
            }
            if (!*found) {
                break;
            }
            // Only the start is used: it picks the line, and scan_line then searches that line
            // again by itself.
            const std::size_t start = (*found)->start;
            if (start >= text.size() && text.back() == '\n') {
                break;  // the end after a final line break starts no line
            }
            const LineBounds bounds = line_around(text, std::min(start, text.size()));
            // Counts only from the last counted line start, so no stretch is read twice. In
            // "a\nb\nc" a hit in "c" has its line start at 4, two breaks in, and gets index 2.
            index += static_cast<std::size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                           text.begin() + static_cast<std::ptrdiff_t>(bounds.start),
                           '\n'));
            counted = bounds.start;
            if (auto scanned = scan.scan_line(pattern, bounds, index); !scanned) {
                return scanned;
            }
            // Moves on to the next line, so a line with several hits is scanned once and the loop
            // is sure to advance.
            position = next_line_start(text, bounds.end);
        }
        return {};
    }
    LineCursor cursor(text);
    LineBounds bounds;
    for (std::size_t index = 0; cursor.next_bounds(bounds); ++index) {
        if (auto scanned = scan.scan_line(pattern, bounds, index); !scanned) {
            return scanned;
        }
    }
    return {};
}

}  // namespace

Result<std::optional<DocumentHits>>
match_document(const TextSearchJob& job, std::string_view title, std::string_view text) {
    DocumentHits hits;
    std::vector<bool> term_in_title;
    if (job.is_multi_term) {
        hits.in_title = true;
        for (const UserPattern& term : job.term_regexes) {
            auto found = term.is_match(title);
            if (!found) {
                return pattern_failure(found.error());
            }
            // Keeps the order of term_regexes, since the text check below reads it by the same
            // index.
            term_in_title.push_back(*found);
            hits.in_title = hits.in_title && *found;
        }
    } else {
        // Only the title is lowered here, so query_text must already be in lower case when case is
        // ignored. The lowered string has to live as long as the view on it below.
        const std::string lowered = job.case_sensitive ? std::string() : text::to_lowercase(title);
        const std::string_view compared = job.case_sensitive ? title : std::string_view(lowered);
        hits.in_title = job.match_whole ? title_has_word(compared, job.query_text)
                                        : compared.find(job.query_text) != std::string_view::npos;
    }

    if (job.is_property_query) {
        if (job.property_key && job.property_value) {
            if (const auto block = extract_frontmatter_block(text)) {
                if (const auto hit = match_frontmatter_entry(*block,
                                                             *job.property_key,
                                                             *job.property_value,
                                                             job.case_sensitive,
                                                             false)) {
                    SearchMatch record;
                    record.text = "<span><mark>";
                    append_escaped_html(record.text, *job.property_key);
                    record.text += "</mark>: ";
                    // List text arrives escaped item by item, and a second pass would show the
                    // entities themselves; a single value arrives plain.
                    if (hit->is_list) {
                        record.text += hit->value_text;
                    } else {
                        append_escaped_html(record.text, hit->value_text);
                    }
                    record.text += "</span>";
                    hits.results.push_back(std::move(record));
                    hits.total = 1;
                }
            }
        }
    } else {
        if (job.is_tag_query && job.tag) {
            if (const auto block = extract_frontmatter_block(text)) {
                if (const auto hit = match_frontmatter_entry(
                        *block, "tags", *job.tag, job.case_sensitive, true)) {
                    SearchMatch record;
                    record.text = "<span>tags: ";
                    if (hit->is_list) {
                        record.text += hit->value_text;
                    } else {
                        append_escaped_html(record.text, hit->value_text);
                    }
                    record.text += "</span>";
                    hits.results.push_back(std::move(record));
                    // Counts the tags record as the first hit; the line scan below adds to this
                    // total.
                    hits.total = 1;
                }
            }
        }
        if (job.is_multi_term) {
            for (std::size_t i = 0; i < job.term_regexes.size(); ++i) {
                // A term found in the title need not occur in the text: for "cat" and "dog" with
                // the title "Cat care", only "dog" may still be missing.
                if (term_in_title[i]) {
                    continue;
                }
                auto found = job.term_regexes[i].is_match(text);
                if (!found) {
                    return pattern_failure(found.error());
                }
                if (!*found) {
                    // A term in neither place rules the note out, even if a tags record was
                    // already stored.
                    return std::optional<DocumentHits>();
                }
            }
        }
        const UserPattern* pattern = nullptr;
        if (job.is_multi_term) {
            pattern = job.combined_regex ? &*job.combined_regex : nullptr;
        } else {
            pattern = job.line_matcher ? &*job.line_matcher : nullptr;
        }
        // Without a pattern no line is searched, and the title or a tags record decides alone.
        if (pattern != nullptr) {
            DocumentScan scan(job, text, hits);
            if (auto scanned = scan_lines(*pattern, text, scan); !scanned) {
                return tl::make_unexpected(scanned.error());
            }
        }
    }

    // A note found by its title alone is returned with an empty record list.
    if (hits.results.empty() && !hits.in_title) {
        return std::optional<DocumentHits>();
    }
    return std::optional<DocumentHits>(std::move(hits));
}

}  // namespace vellaris::markdown::search
