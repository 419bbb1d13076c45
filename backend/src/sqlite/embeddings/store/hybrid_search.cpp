// Hybrid search: the query is embedded under the engine lock, then the
// keyword ranking (FTS5, bm25) and the vector ranking (sqlite-vec) are fused
// by reciprocal rank, and each fused chunk becomes a hit widened with its
// neighbouring chunks and given a small bonus for the query's words in it.

#include "sqlite/embeddings/store/hybrid_search.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "lib/text/unicode_properties.hpp"
#include "lib/try.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

/// The most characters a widened hit's texts hold together.
constexpr std::size_t WIDENED_CHARACTERS = 8000;
// It is added once for each ranking that puts a chunk first. A plain first place is worth 1/61,
// about 0.016, so with the bonus it gives about 0.066, more than two second places together, which
// give 2/62, about 0.032.
constexpr float FIRST_PLACE_BONUS = 0.05F;
// This bonus is scaled by the share of the query's words that are found, while the phrase bonus
// below is given whole or not at all. Together they reach 0.08 at most, which is enough to lift a
// chunk above one that leads a single ranking by about 0.066.
constexpr float WORD_BONUS = 0.04F;
constexpr float PHRASE_BONUS = 0.04F;

// Puts the failing step in front of the cause's message, so that the caller reads both, as in
// "Failed fts row: ...".
tl::unexpected<Error> failed(std::string_view what, const Error& error) {
    return fail(fmt::format("{}: {}", what, error.message));
}

// SQLite's integers are signed, and it takes a negative LIMIT as no limit at all. Without the cap,
// a count above the signed range would turn negative in the cast and lift the bound.
std::int64_t sql_count(std::uint64_t count) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

/// Unicode scalar values, not bytes: the limit is the interface's text length.
std::size_t character_count(std::string_view text) {
    // In UTF-8 each byte of the form 10xxxxxx continues a character, so counting the other bytes
    // counts the characters. "né" is the three bytes 6E C3 A9 and counts as 2.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

/// The pieces of `text` between runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    // The pieces are views into `text`, so the text they came from has to outlive them.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t blank = white_space_length_at(text, at)) {
            // Nothing is pushed for an empty piece, so leading blanks and runs of blanks yield no
            // empty words: " a  b" gives "a" and "b".
            if (at > start) {
                words.push_back(text.substr(start, at - start));
            }
            at += blank;
            start = at;
        } else {
            ++at;
        }
    }
    if (start < text.size()) {
        words.push_back(text.substr(start));
    }
    return words;
}

std::optional<std::int64_t> to_seconds(const std::optional<std::int64_t>& milliseconds) {
    if (!milliseconds) {
        return std::nullopt;
    }
    return *milliseconds / 1000;
}

// `position` counts from 0. Position 0 gives 1/61 + 0.05, about 0.0664, position 1 gives 1/62,
// about 0.0161, and later places fall off slowly from there.
float rank_contribution(std::size_t position) {
    const float place = (static_cast<float>(position) + 60.0F) + 1.0F;
    return 1.0F / place + (position == 0 ? FIRST_PLACE_BONUS : 0.0F);
}

/// Binds the neighbour lookup and reads all its rows.
Result<std::vector<ChunkText>> read_neighbour_rows(Statement& statement,
                                                   std::string_view workspace_id,
                                                   std::string_view hash,
                                                   std::int64_t first,
                                                   std::int64_t last) {
    // The values go in the order of the placeholders in the statement that `expand` prepares. The
    // statement is not reset here on any path; `expand` does that after each call.
    if (auto bound = statement.bind_all(workspace_id, hash, first, last); !bound) {
        return failed("Failed to query expanded chunks", bound.error());
    }
    // The columns are read by index, 0 for seq and 1 for text, and must follow the SELECT in
    // `expand`. A row that cannot be read fails the whole lookup.
    auto rows = statement.all_rows([](Statement& row) -> Result<ChunkText> {
        return ChunkText{TRY(row.integer(0)), TRY(row.text(1))};
    });
    if (!rows) {
        return failed("Failed to read expanded chunk", rows.error());
    }
    return rows;
}

}  // namespace

std::uint64_t settle_limit(const std::optional<std::uint64_t>& limit, std::uint64_t fallback) {
    if (!limit) {
        return fallback;
    }
    // An explicit 0 still asks for one hit, so the LIMIT clauses and the final cut in
    // `hybrid_search` work with at least 1.
    return std::max<std::uint64_t>(*limit, 1);
}

std::uint64_t triple_limit(std::uint64_t limit) {
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    // The comparison comes before the multiplication because an unsigned product wraps silently,
    // and a huge limit could then become a tiny one.
    return limit > LARGEST / 3 ? LARGEST : limit * 3;
}

NoteFilters settle_filters(const EmbeddingSearchRequest& request) {
    // The lists and the times are placed by position, in the order of the fields of `NoteFilters`.
    // Neighbouring values share a type, so swapping two of them would still compile and would
    // silently change what is filtered.
    return NoteFilters{request.file_ids.value_or(std::vector<std::string>{}),
                       request.path_prefixes.value_or(std::vector<std::string>{}),
                       request.excluded_file_ids.value_or(std::vector<std::string>{}),
                       request.excluded_path_prefixes.value_or(std::vector<std::string>{}),
                       to_seconds(request.modified_after),
                       to_seconds(request.modified_before),
                       to_seconds(request.created_after),
                       to_seconds(request.created_before)};
}

std::string keyword_match_expression(std::string_view query) {
    // Only letters, digits and blanks remain, so splitting at blanks suffices.
    std::string words;
    // Builds a copy of the query with blanks in place of everything but letters and digits, then
    // quotes its words. The query `foo-bar "baz` becomes `foo bar  baz` and then `"foo" "bar"
    // "baz"`.
    for (std::size_t at = 0; at < query.size();) {
        std::size_t length = 0;
        const char32_t code = text::decode_utf8_at(query, at, length);
        // A length of 0 means that no character could be decoded here. The byte becomes a blank
        // and the loop moves on by one byte, since adding the length of 0 would never end.
        if (length == 0) {
            words += ' ';
            ++at;
            continue;
        }
        if (text::is_alphanumeric(code)) {
            words.append(query.substr(at, length));
        } else {
            words += ' ';
        }
        at += length;
    }
    std::string expression;
    for (std::string_view word : split_white_space(words)) {
        if (!expression.empty()) {
            expression += ' ';
        }
        // No word can hold a quote, because quotes became blanks above, so none needs escaping.
        // FTS5 joins quoted strings that stand side by side with an implicit AND, which is why a
        // match must hold every word.
        expression += '"';
        expression += word;
        expression += '"';
    }
    return expression;
}

BoundQuery keyword_query(std::string_view workspace_id,
                         std::string expression,
                         std::uint64_t limit,
                         const NoteFilters& filters) {
    // The name in bm25() and before MATCH is FTS5's hidden column, which bears the table's name,
    // so it can stand beside the alias cf. The first column builds the "{hash}_{seq}" form that
    // `split_chunk_id` takes apart again. Only chunks whose document is active are joined in.
    BoundQuery query{"SELECT cf.hash || '_' || cf.seq, bm25(embedding_chunks_fts) as score FROM "
                     "embedding_chunks_fts cf JOIN embedding_documents d ON cf.workspace_id = "
                     "d.workspace_id AND cf.hash = d.hash WHERE embedding_chunks_fts MATCH ? AND "
                     "cf.workspace_id = ? AND d.active = 1",
                     {std::move(expression), std::string(workspace_id)}};
    // The placeholders are filled by position, so text and values have to grow in the same order:
    // expression, workspace, filters, limit. The filter clauses extend the WHERE part and must
    // therefore be added before ORDER BY.
    append_filter_clauses(query, "cf.filepath", filters);
    // bm25 gives better matches lower numbers, so ascending order puts the best first.
    query.sql += " ORDER BY score LIMIT ?";
    query.values.emplace_back(sql_count(limit));
    return query;
}

Result<std::vector<std::string>> find_keyword_matches(Connection& connection,
                                                      std::string_view workspace_id,
                                                      std::string_view query,
                                                      std::uint64_t limit,
                                                      const NoteFilters& filters) {
    std::string expression = keyword_match_expression(query);
    if (expression.empty()) {
        return std::vector<std::string>{};
    }
    const BoundQuery bound_query =
        keyword_query(workspace_id, std::move(expression), limit, filters);
    auto statement = connection.prepare(bound_query.sql);
    if (!statement) {
        return failed("Failed to prepare fts query", statement.error());
    }
    if (auto bound = bind_values(*statement, bound_query.values); !bound) {
        return failed("Failed to execute fts query", bound.error());
    }
    std::vector<std::string> ids;
    for (;;) {
        // A step answers an error, true for a row, or false at the end. An error part way through
        // drops the ids gathered so far, so a caller never fuses half a ranking.
        auto more = statement->step();
        if (!more) {
            return failed("Failed fts row", more.error());
        }
        if (!*more) {
            return ids;
        }
        auto id = statement->text(0);
        if (!id) {
            return failed("Failed to read fts chunk id", id.error());
        }
        ids.push_back(std::move(*id));
    }
}

std::vector<FusedEntry> fuse_rankings(const std::vector<std::string>& keyword_ids,
                                      const std::vector<std::string>& vector_ids) {
    std::vector<FusedEntry> entries;
    // The keys are views into the two input lists, which stay unchanged during the call. Views
    // into `entries` would not do, since its strings move when the vector grows.
    std::unordered_map<std::string_view, std::size_t> index_of;
    index_of.reserve(keyword_ids.size() + vector_ids.size());
    for (const auto* ranking : {&keyword_ids, &vector_ids}) {
        for (std::size_t position = 0; position < ranking->size(); ++position) {
            const std::string& id = (*ranking)[position];
            // The index offered is the one the entry gets if it is pushed just below. When the id
            // is already known, `try_emplace` leaves the stored index alone and the score goes to
            // the earlier entry.
            auto [found, added] = index_of.try_emplace(id, entries.size());
            if (added) {
                entries.push_back(FusedEntry{id, 0.0F});
            }
            // A chunk found by both rankings collects both shares. First by keyword and third by
            // vector gives 0.0664 + 1/63, about 0.082, which beats a chunk that is first in one
            // ranking only.
            entries[found->second].score += rank_contribution(position);
        }
    }
    // The sort has to be stable: entries stand in the order of first appearance, and that order
    // settles equal scores.
    std::stable_sort(entries.begin(), entries.end(), [](const FusedEntry& a, const FusedEntry& b) {
        return a.score > b.score;
    });
    return entries;
}

ChunkKey split_chunk_id(std::string_view chunk_id) {
    const std::size_t underscore = chunk_id.find('_');
    if (underscore == std::string_view::npos) {
        // Without an underscore the whole id is taken as the hash, and the chunk as the first one.
        return ChunkKey{std::string(chunk_id), 0};
    }
    std::string_view digits = chunk_id.substr(underscore + 1);
    // One leading "+" is allowed, as a sign; from_chars reads only "-".
    if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') {
        // "+7" reads as 7. "+-7" keeps its plus sign, so the parse below fails and gives 0;
        // stripped, it would have read as -7.
        digits.remove_prefix(1);
    }
    std::int64_t seq = 0;
    // The end is compared as well because `from_chars` stops at the first foreign character
    // without an error: "12x" would read as 12, but here gives 0. A number too large for 64 bits
    // is an error and gives 0 too.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        seq = 0;
    }
    return ChunkKey{std::string(chunk_id.substr(0, underscore)), seq};
}

std::string widen_chunk_text(std::int64_t seq,
                             const std::string& matched,
                             const std::vector<ChunkText>& neighbours) {
    // These point into `neighbours` and are null while no such chunk is found. The row of the
    // matched chunk itself, which the range in `expand` includes, has an equal seq and falls
    // through both tests.
    const std::string* before = nullptr;
    const std::string* after = nullptr;
    for (const ChunkText& neighbour : neighbours) {
        if (neighbour.seq < seq && before == nullptr) {
            before = &neighbour.text;
        } else if (neighbour.seq > seq && after == nullptr) {
            after = &neighbour.text;
        }
    }
    std::size_t characters = character_count(matched);
    // A text that fits is also added to the running total, so each call changes the answer of the
    // next. The blank lines between the texts are not counted.
    const auto fits = [&](const std::string* text) {
        if (text == nullptr) {
            return false;
        }
        const std::size_t more = character_count(*text);
        if (characters + more > WIDENED_CHARACTERS) {
            return false;
        }
        characters += more;
        return true;
    };
    // The order decides which neighbour wins when only one has room. With 3000 characters matched,
    // 4000 before and 2000 after, the one before brings the total to 7000 and the one after is
    // refused at 9000.
    const bool keep_before = fits(before);
    const bool keep_after = fits(after);
    std::string out;
    if (keep_before) {
        out = *before + "\n\n";
    }
    out += matched;
    if (keep_after) {
        out += "\n\n" + *after;
    }
    return out;
}

Result<EmbeddingChunkHit> expand_chunk_hit(Connection& connection,
                                           std::string_view workspace_id,
                                           std::string_view hash,
                                           std::int64_t seq,
                                           float score) {
    // The expander lives for this one call, so its statements are prepared anew each time. Loops
    // should keep one `ChunkHitExpander`, as `hybrid_search` does.
    return ChunkHitExpander(connection).expand(workspace_id, hash, seq, score);
}

Result<EmbeddingChunkHit> ChunkHitExpander::expand(std::string_view workspace_id,
                                                   std::string_view hash,
                                                   std::int64_t seq,
                                                   float score) {
    EmbeddingChunkHit hit = TRY(m_fetcher.fetch(workspace_id, hash, seq, score));
    // Raising seq to 1 before subtracting keeps the range from going below 0 and the subtraction
    // from overflowing. Seq 5 looks up 4 to 6, and seq 0 looks up 0 to 1.
    const std::int64_t first = std::max<std::int64_t>(seq, 1) - 1;
    // Adding 1 to the largest value would be signed overflow, which is undefined, and a seq can
    // come from a parsed id.
    const std::int64_t last = seq == std::numeric_limits<std::int64_t>::max() ? seq : seq + 1;
    if (!m_neighbours) {
        auto prepared = m_connection.prepare("SELECT seq, text FROM embedding_content_chunks WHERE "
                                             "workspace_id = ? AND hash = ? AND seq >= ? AND seq "
                                             "<= ? ORDER BY seq");
        if (!prepared) {
            return failed("Failed to prepare expanded chunk lookup", prepared.error());
        }
        m_neighbours.emplace(std::move(*prepared));
    }
    auto rows = read_neighbour_rows(*m_neighbours, workspace_id, hash, first, last);
    // The reset comes before the error check so that it happens on failure too. SQLite refuses to
    // bind a statement that was stepped and not reset, so one failed lookup would otherwise spoil
    // the following hits.
    m_neighbours->reset();
    if (!rows) {
        return tl::make_unexpected(rows.error());
    }
    // The matched chunk as fetched: the hit's own text is never dropped.
    hit.content = widen_chunk_text(seq, hit.content, *rows);
    return hit;
}

float keyword_bonus(std::string_view query, const EmbeddingChunkHit& hit) {
    // The words below are views into this string, so it has to stay alive and unchanged until the
    // end.
    const std::string lowered = text::to_lowercase(query);
    std::vector<std::string_view> words = split_white_space(lowered);
    // The size is in bytes, not characters: "of" and a lone "é" go, while a single character of
    // three bytes stays.
    std::erase_if(words, [](std::string_view word) { return word.size() <= 2; });
    // This avoids a division by zero below. It also means that a query made only of short words
    // gets no phrase bonus, even when the hit contains it.
    if (words.empty()) {
        return 0.0F;
    }
    std::string haystack = text::to_lowercase(hit.content);
    if (hit.title) {
        // The line break keeps a word from matching across the end of one field and the start of
        // the next.
        haystack += '\n';
        haystack += text::to_lowercase(*hit.title);
    }
    if (hit.heading) {
        haystack += '\n';
        haystack += text::to_lowercase(*hit.heading);
    }
    const auto found = static_cast<std::size_t>(
        std::count_if(words.begin(), words.end(), [&](std::string_view word) {
            // This is a substring search, so "art" is found in "start". The content is already
            // widened here, so words in the neighbouring chunks count as well, and a word repeated
            // in the query counts each time.
            return haystack.find(word) != std::string::npos;
        }));
    // Two of three words found give 2/3 × 0.04, about 0.027. The whole query found as one piece
    // raises that to about 0.067.
    float bonus = static_cast<float>(found) / static_cast<float>(words.size()) * WORD_BONUS;
    // The phrase is the entire lowered query, short words and inner blanks included, without its
    // outer blanks.
    if (haystack.find(trim_white_space(lowered)) != std::string::npos) {
        bonus += PHRASE_BONUS;
    }
    return bonus;
}

Result<std::vector<float>> embed_query(Locked<EmbeddingEngineState>& engine,
                                       const std::string& query) {
    auto state = engine.lock();
    if (!state) {
        return failed("Failed to lock embedding engine", state.error());
    }
    // The last argument marks the text as a query; the indexer passes false for the chunks of
    // notes.
    auto vectors = embed_texts(**state, {query}, true);
    if (!vectors) {
        return failed("Failed to embed query", vectors.error());
    }
    // `front()` on an empty list is undefined, so an answer without vectors has to become an error
    // first.
    if (vectors->empty()) {
        return fail("No embedding generated");
    }
    return std::move(vectors->front());
}

Result<std::vector<EmbeddingChunkHit>> hybrid_search(Connection& connection,
                                                     std::string_view workspace_id,
                                                     const EmbeddingSearchRequest& request,
                                                     Locked<EmbeddingEngineState>& engine) {
    const std::uint64_t limit = settle_limit(request.limit, 20);
    const NoteFilters filters = settle_filters(request);
    // This runs before either ranking, so a failure to embed ends the search without a
    // keyword-only answer, and the engine is free again while the database is read.
    const std::vector<float> vector = TRY(embed_query(engine, request.query));

    const std::vector<std::string> keyword_ids =
        TRY(find_keyword_matches(connection, workspace_id, request.query, limit, filters));
    const std::vector<VectorNeighbour> neighbours = TRY(find_vector_neighbours(
        connection, workspace_id, vector, request.model_name, limit, filters));
    // Only the order of the neighbours goes into the fusion, because bm25 scores and vector
    // distances are not on one scale.
    std::vector<std::string> vector_ids;
    vector_ids.reserve(neighbours.size());
    for (const VectorNeighbour& neighbour : neighbours) {
        vector_ids.push_back(neighbour.chunk_id);
    }

    const std::vector<FusedEntry> fused = fuse_rankings(keyword_ids, vector_ids);
    // More candidates than `limit` are expanded, because the bonus may reorder them and some may
    // drop out. With a limit of 20, at most 60 are tried. The cast cannot lose anything, as the
    // result is no larger than `fused.size()`.
    const std::size_t taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(fused.size(), triple_limit(limit)));
    std::vector<EmbeddingChunkHit> hits;
    ChunkHitExpander expander(connection);
    for (std::size_t i = 0; i < taken; ++i) {
        const ChunkKey key = split_chunk_id(fused[i].chunk_id);
        auto hit = expander.expand(workspace_id, key.hash, key.seq, fused[i].score);
        if (!hit) {
            continue;  // a chunk gone since the rankings were read is left out
        }
        // This needs the widened content, so it can only follow the expansion. It also breaks the
        // fused order, which is why the hits are sorted again below.
        hit->score += keyword_bonus(request.query, *hit);
        hits.push_back(std::move(*hit));
    }
    std::stable_sort(
        hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    // The cut comes after the second sort, so a chunk fused below the limit can still enter the
    // answer through its bonus.
    if (hits.size() > limit) {
        hits.resize(static_cast<std::size_t>(limit));
    }
    return hits;
}

}  // namespace vellaris::sqlite::embeddings
