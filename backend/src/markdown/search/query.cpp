/*
 * Turns a search request into a TextSearchJob whose patterns are all compiled up front.
 * prepare_text_search looks for a property form and a leading "#", and splits the query into terms
 * only if neither applies and regex mode is off. Two or more terms give one regex each plus their
 * alternation, a property query compiles nothing, and anything else gets a single line matcher. A
 * pattern that does not compile ends the preparation with an error.
 */
#include "markdown/search/query.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "markdown/search/unicode.hpp"

namespace vellaris::markdown::search {
namespace {

// The body of one term: escaped, and in word boundaries when asked or when
// the term is so short that it would match inside most words.
std::string term_body(std::string_view term, bool match_whole) {
    // Escaping comes first so that the boundaries added below stay regex syntax: "a.b" becomes
    // "a\.b", then "\ba\.b\b".
    std::string body = escape_pattern(term);
    if (match_whole || is_short_word(term)) {
        return fmt::format("\\b{}\\b", body);
    }
    return body;
}

// Has to open the whole pattern: "(?i)" at any later index makes UserPattern go without its
// whole-text finder.
std::string_view case_prefix(bool case_sensitive) {
    return case_sensitive ? "" : "(?i)";
}

struct PropertyForm {
    std::string key;
    std::string value;
};

// The first colon splits key from value, so "[time: 10:30]" gives "time" and "10:30", and "[:]"
// gives two empty strings. The size test stands first because front() and back() need a non-empty
// view.
std::optional<PropertyForm> read_property_form(std::string_view query) {
    if (query.size() < 2 || query.front() != '[' || query.back() != ']' ||
        query.find(':') == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view inner = query.substr(1, query.size() - 2);
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos) {
        // The only colon was one of the brackets' neighbours outside: "[:]"
        // keeps it inside, so this cannot happen for a query holding ":".
        return std::nullopt;
    }
    return PropertyForm{std::string(trim_white_space(inner.substr(0, colon))),
                        std::string(trim_white_space(inner.substr(colon + 1)))};
}

}  // namespace

// Collects bytes in `current` until a quote mark, or a blank outside quotes, ends the term: `a "b
// c"d` gives "a", "b c" and "d". Without a closing quote the rest of the query is one term.
// Repeated terms are kept.
std::vector<std::string> split_query_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string current;
    bool quoted = false;
    const auto close = [&] {
        const std::string_view trimmed = trim_white_space(current);
        // Adjacent separators and phrases of blanks alone end up here with nothing, so no term is
        // empty.
        if (!trimmed.empty()) {
            terms.emplace_back(trimmed);
        }
        current.clear();
    };
    std::size_t offset = 0;
    while (offset < query.size()) {
        if (query[offset] == '"') {
            close();
            quoted = !quoted;
            ++offset;
            continue;
        }
        if (const std::size_t blank = white_space_length_at(query, offset)) {
            if (quoted) {
                current.append(query, offset, blank);
            } else {
                close();
            }
            offset += blank;
            continue;
        }
        current += query[offset];
        ++offset;
    }
    close();
    return terms;
}

Result<UserPattern>
build_search_regex(std::string_view term, bool case_sensitive, bool match_whole) {
    auto compiled = UserPattern::compile(
        fmt::format("{}{}", case_prefix(case_sensitive), term_body(term, match_whole)));
    if (!compiled) {
        return fail(fmt::format("Invalid search term: {}", compiled.error().message));
    }
    return compiled;
}

Result<std::optional<TextSearchJob>> prepare_text_search(TextSearchRequest request) {
    if (request.query.empty()) {
        return std::optional<TextSearchJob>();
    }
    TextSearchJob job;
    if (request.context_lines) {
        job.context_lines = std::min(*request.context_lines, MAX_CONTEXT_LINES);
    }
    const std::string& query = request.query;
    if (auto property = read_property_form(query)) {
        job.is_property_query = true;
        job.property_key = std::move(property->key);
        job.property_value = std::move(property->value);
    }
    // A tag query still reaches the last branch below, so a line matcher for the text including
    // its "#" is compiled too.
    if (query.front() == '#') {
        job.is_tag_query = true;
        job.tag = query.substr(1);
    }
    std::vector<std::string> terms;
    if (!job.is_property_query && !job.is_tag_query && !request.use_regex) {
        terms = split_query_terms(query);
    }
    // A lone quoted phrase loses its quotes, so `"foo bar"` searches for foo bar; any other query
    // stays as typed, outer blanks included.
    job.query_text =
        terms.size() == 1 && query.find('"') != std::string::npos ? terms.front() : query;

    if (job.is_property_query) {
        // Property queries compare frontmatter values; nothing to compile.
    } else if (terms.size() >= 2) {
        job.is_multi_term = true;
        std::string bodies;
        for (const std::string& term : terms) {
            auto regex = build_search_regex(term, request.case_sensitive, request.match_whole);
            if (!regex) {
                return tl::make_unexpected(regex.error());
            }
            job.term_regexes.push_back(std::move(*regex));
            if (!bodies.empty()) {
                bodies += '|';
            }
            bodies += term_body(term, request.match_whole);
        }
        // Finds a hit if any one term does. For `ab foo`, ignoring case and without whole words,
        // it reads "(?i)(?:\bab\b|foo)".
        auto combined = UserPattern::compile(
            fmt::format("{}(?:{})", case_prefix(request.case_sensitive), bodies));
        if (!combined) {
            return fail(fmt::format("Invalid search terms: {}", combined.error().message));
        }
        job.combined_regex = std::move(*combined);
    } else {
        std::string pattern;
        if (request.use_regex) {
            // The group makes both boundaries hold for every alternative; "\ba|b\b" would bind
            // each to one side only.
            pattern =
                request.match_whole ? fmt::format("\\b(?:{})\\b", job.query_text) : job.query_text;
        } else {
            // Unlike in a multi-term query, a short term gets no boundaries of its own here: "a"
            // alone also matches inside words.
            pattern = escape_pattern(job.query_text);
            if (request.match_whole) {
                pattern = fmt::format("\\b{}\\b", pattern);
            }
        }
        auto matcher =
            UserPattern::compile(fmt::format("{}{}", case_prefix(request.case_sensitive), pattern));
        if (!matcher) {
            return fail(fmt::format("Invalid regex pattern: {}", matcher.error().message));
        }
        job.line_matcher = std::move(*matcher);
    }

    job.root_dir = std::move(request.root_dir);
    job.search_scope = request.search_scope.value_or("all");
    // A blank folder counts as none; any other is kept untrimmed.
    if (request.search_folder && !trim_white_space(*request.search_folder).empty()) {
        job.search_folder = std::move(request.search_folder);
    }
    job.exclude_search_scope = request.exclude_search_scope.value_or(false);
    job.index_context = std::move(request.index_context);
    job.case_sensitive = request.case_sensitive;
    job.match_whole = request.match_whole;
    return std::optional<TextSearchJob>(std::move(job));
}

}  // namespace vellaris::markdown::search
