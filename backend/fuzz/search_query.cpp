// Search queries: the words and patterns of a text search, a user's own
// pattern run over a text under its limits, and the keyword search's FTS5
// expression, which must always be one SQLite accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "fuzz_input.hpp"
#include "lib/text.hpp"
#include "markdown/search/query.hpp"
#include "markdown/search/user_pattern.hpp"
#include "sqlite/embeddings/store/hybrid_search.hpp"

using namespace vellaris;
using markdown::search::UserPattern;

namespace {

sqlite3* keyword_table() {
    static sqlite3* database = [] {
        sqlite3* opened = nullptr;
        if (sqlite3_open(":memory:", &opened) != SQLITE_OK ||
            sqlite3_exec(opened,
                         "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='porter unicode61');"
                         "INSERT INTO t VALUES('hello wörld and or not near 日本語');",
                         nullptr,
                         nullptr,
                         nullptr) != SQLITE_OK) {
            std::abort();
        }
        return opened;
    }();
    return database;
}

void check_keyword_expression(std::string_view query) {
    const std::string expression = sqlite::embeddings::keyword_match_expression(query);
    if (expression.empty()) {
        return;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            keyword_table(), "SELECT rowid FROM t WHERE t MATCH ?", -1, &statement, nullptr) !=
        SQLITE_OK) {
        std::abort();
    }
    sqlite3_bind_text(
        statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    int step = SQLITE_ROW;
    while (step == SQLITE_ROW) {
        step = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    const bool case_sensitive = (flags & 1) != 0;
    const bool whole = (flags & 2) != 0;
    // A query arrives as a JSON string: valid UTF-8. The subject is a note's line.
    const std::string query = decode_utf8_lossy(std::string(input.part()));
    const std::string subject = decode_utf8_lossy(std::string(input.rest()));

    check_keyword_expression(query);
    for (const std::string& term : markdown::search::split_query_terms(query)) {
        auto literal = markdown::search::build_search_regex(term, case_sensitive, whole);
        if (!literal) {
            std::abort();
        }
        (void)literal->for_each_match(subject, [](markdown::search::Span) {});
    }
    // A text written as a pattern matches that text (long texts pass the
    // engine's pattern size).
    if (subject.size() > 1000) {
        return 0;
    }
    auto escaped = UserPattern::compile(markdown::search::escape_pattern(subject));
    if (!escaped) {
        std::abort();
    }
    if (auto matched = escaped->is_match(subject); matched && !*matched) {
        std::abort();
    }
    if (auto pattern = UserPattern::compile(query)) {
        (void)pattern->for_each_match(subject, [](markdown::search::Span) {});
        if (pattern->has_text_finder()) {
            (void)pattern->find_in_text(subject, 0);
        }
    }
    return 0;
}
