// The pure rules of semantic search: query expressions, statements, fusion,
// widening and the keyword bonus.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sqlite/embeddings/store/hybrid_search.hpp"
#include "sqlite/embeddings/store/similar_notes.hpp"
#include "sqlite/embeddings/store/vector_neighbours.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite::embeddings {
namespace {

// The fixed part of the vector statement, to which the tests append filters, order and limit. The
// join rebuilds the vector table's key from workspace, hash and seq, as in "ws:h_0". k and the
// workspace act within the neighbour search, while conditions on the joined tables thin out its
// result, so fewer than k rows may remain.
constexpr const char* NEIGHBOUR_BASE =
    "SELECT cv.hash || '_' || cv.seq, v.distance FROM embedding_vectors_vec v JOIN "
    "embedding_content_vectors cv ON v.embedding_id = cv.workspace_id || ':' || cv.hash || '_' || "
    "cv.seq JOIN embedding_documents d ON cv.workspace_id = d.workspace_id AND cv.hash = d.hash "
    "WHERE v.embedding MATCH ? AND k = ? AND v.workspace_id = ? AND cv.model = ? AND "
    "cv.chunker_version = ? AND d.active = 1";
// The fixed part of the keyword statement. FTS5's bm25 gives better matches lower values, so the
// ascending ORDER BY score that the tests append puts the best match first.
constexpr const char* KEYWORD_BASE =
    "SELECT cf.hash || '_' || cf.seq, bm25(embedding_chunks_fts) as score FROM "
    "embedding_chunks_fts cf JOIN embedding_documents d ON cf.workspace_id = d.workspace_id AND "
    "cf.hash = d.hash WHERE embedding_chunks_fts MATCH ? AND cf.workspace_id = ? AND d.active = 1";

// Writes bound values in placeholder order, separated by spaces, with text in quotes and integers
// bare. A number bound as text would therefore show as '4' and not pass for 4.
std::string shown(const std::vector<SqlValue>& values) {
    std::string out;
    for (const SqlValue& value : values) {
        out += out.empty() ? "" : " ";
        out += std::holds_alternative<std::string>(value)
                   ? "'" + std::get<std::string>(value) + "'"
                   : std::to_string(std::get<std::int64_t>(value));
    }
    return out;
}

// Inside double quotes FTS5 takes AND, OR, NOT and NEAR as ordinary words instead of operators.
// Letters, numbers and combining marks make up a word; punctuation, underscores and invalid UTF-8
// bytes end one. A query without words gives an empty expression.
TEST(KeywordMatchExpression, QuotesEveryWordAndDropsEverythingElse) {
    struct Case {
        const char* query;
        const char* expression;
    };
    // In the last case the literal is split after \xff because the b would otherwise be read as a
    // further hex digit of the escape.
    const Case cases[] = {
        {"???", ""},
        {"", ""},
        {" \t\u3000", ""},
        {"AND cats OR", "\"AND\" \"cats\" \"OR\""},
        {"NOT NEAR(a b)", "\"NOT\" \"NEAR\" \"a\" \"b\""},
        {"na\u00efve caf\u00e9\u00b2", "\"na\u00efve\" \"caf\u00e9\u00b2\""},
        {"\"quoted\"*-x_y", "\"quoted\" \"x\" \"y\""},
        {"\u2167 \u0663 \u00bd", "\"\u2167\" \"\u0663\" \"\u00bd\""},             // Nl, Nd, No
        {"\u65e5\u672c\u3002\u0915\u093f", "\"\u65e5\u672c\" \"\u0915\u093f\""},  // Mc kept
        {"a\xff"
         "b",
         "\"a\" \"b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keyword_match_expression(c.query), c.expression);
    }
}

TEST(FuseRankings, AddsReciprocalRanksInFloats) {
    struct Case {
        const char* name;
        std::vector<std::string> keyword;
        std::vector<std::string> vector;
        std::string id;
        float score;
    };
    // Place n in a list is worth 1/(60 + n), and first place earns 0.05 more. First is 1/61 + 0.05
    // = 0.06639344, second 1/62 = 0.016129032 and fourth 1/64 = 0.015625. The two lists add up, so
    // first in both is twice 0.06639344. An id repeated within one list is paid for each place it
    // takes.
    const std::vector<Case> cases = {
        {"first in both", {"a"}, {"a"}, "a", 0.13278688F},
        {"first in one", {"a"}, {}, "a", 0.06639344F},
        {"second in one", {"x", "a"}, {}, "a", 0.016129032F},
        {"fourth of the vector list", {}, {"w", "x", "y", "a"}, "a", 0.015625F},
        {"twice in one list", {"a", "a"}, {}, "a", 0.06639344F + 0.016129032F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        for (const FusedEntry& entry : fuse_rankings(c.keyword, c.vector)) {
            if (entry.chunk_id == c.id) {
                // An exact comparison, so a sum carried out in another precision can fail on the
                // last digit.
                EXPECT_EQ(entry.score, c.score);
                found = true;
            }
        }
        // Without this check an id missing from the result would pass, since the loop would
        // compare nothing.
        EXPECT_TRUE(found);
    }
}

TEST(FuseRankings, SortsByScoreAndKeepsFirstSeenOrderOnTies) {
    // k1 and v1 tie at 1/61 + 0.05, about 0.066. "both" gets 1/62 twice, about 0.032, which does
    // not outweigh a first place. k2 and v2 tie at 1/63. In each tie the keyword entry comes first
    // because that list is read first.
    const auto fused = fuse_rankings({"k1", "both", "k2"}, {"v1", "both", "v2"});
    std::vector<std::string> order;
    order.reserve(fused.size());
    for (const FusedEntry& entry : fused) {
        order.push_back(entry.chunk_id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"k1", "v1", "both", "k2", "v2"}));
}

TEST(SplitChunkId, ReadsTheSeqAfterTheFirstUnderscore) {
    struct Case {
        const char* id;
        const char* hash;
        std::int64_t seq;
    };
    // The rest after the first underscore must be one whole number with at most one sign. Anything
    // else gives seq 0 and keeps the hash: "1_2", an empty rest, a leading space, a double sign,
    // or a number too large for 64 bits. A result of 0 can therefore also mean that no number was
    // read.
    const Case cases[] = {
        {"abc_3", "abc", 3},
        {"abc_+4", "abc", 4},
        {"abc_-2", "abc", -2},
        {"abc_1_2", "abc", 0},
        {"abc", "abc", 0},
        {"abc_", "abc", 0},
        {"abc_+", "abc", 0},
        {"abc_+-1", "abc", 0},
        {"abc_99999999999999999999", "abc", 0},
        {"abc_ 1", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ChunkKey key = split_chunk_id(c.id);
        EXPECT_EQ(key.hash, c.hash);
        EXPECT_EQ(key.seq, c.seq);
    }
}

// The walk the widening replaces: neighbours in seq order, stopping at the
// first that would pass 8000 characters (the first is always kept).
std::string first_fit_walk(const std::vector<ChunkText>& rows) {
    std::string out;
    std::size_t characters = 0;
    for (const ChunkText& row : rows) {
        // The first row passes whatever its length, since characters is still zero: a
        // 9000-character row is kept and the next one stops the walk. The separators are not
        // counted. size() counts bytes, which equals characters for the ASCII rows used here.
        if (characters > 0 && characters + row.text.size() > 8000) {
            break;
        }
        out += (characters > 0 ? "\n\n" : "") + row.text;
        characters += row.text.size();
    }
    return out;
}

TEST(WidenChunkText, KeepsTheMatchedChunkAndNeighboursThatFit) {
    const std::string a(7000, 'a');
    const std::string b(2000, 'b');
    const std::string c(1000, 'c');
    const std::string h(500, 'h');
    const std::string nine(9000, 'n');
    struct Case {
        const char* name;
        std::int64_t seq;
        std::vector<ChunkText> rows;  // the range seq-1..seq+1, matched included
        std::string widened;
        bool walk_agrees;  // the first-fit walk keeps the matched chunk too
    };
    // The matched chunk is charged against the 8000 first, then the previous one, then the next; a
    // neighbour that does not fit is skipped without ending the search. With 7000, 2000 and 1000,
    // the match takes 2000, the previous would make 9000 and is left out, and the next makes 3000
    // and stays. In "the next would pass", 1000 + 7000 uses up the limit before the next is tried.
    // The result stays in seq order.
    const std::vector<Case> cases = {
        {"seq 0 takes the next", 0, {{0, "zero"}, {1, "one"}}, "zero\n\none", true},
        {"seq 5 takes both sides", 5, {{4, "x"}, {5, "y"}, {6, "z"}}, "x\n\ny\n\nz", true},
        {"alone", 2, {{2, "only"}}, "only", true},
        {"last chunk", 3, {{2, "p"}, {3, "q"}}, "p\n\nq", true},
        {"all three fit exactly", 1, {{0, a}, {1, h}, {2, h}}, a + "\n\n" + h + "\n\n" + h, true},
        {"the next would pass", 1, {{0, a}, {1, c}, {2, b}}, a + "\n\n" + c, true},
        {"a long matched chunk stands alone", 0, {{0, nine}, {1, "x"}}, nine, true},
        {"7000 before 2000: the matched chunk and the next",
         1,
         {{0, a}, {1, b}, {2, c}},
         b + "\n\n" + c,
         false},
        {"9000 before: the matched chunk and the next",
         1,
         {{0, nine}, {1, b}, {2, c}},
         b + "\n\n" + c,
         false},
        {"7000 before, the next too long as well", 1, {{0, a}, {1, b}, {2, nine}}, b, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The matched text is passed on its own and is also among the rows, so widening must
        // recognise it by its seq and not add it twice.
        std::string matched;
        for (const ChunkText& row : each.rows) {
            if (row.seq == each.seq) {
                matched = row.text;
            }
        }
        EXPECT_EQ(widen_chunk_text(each.seq, matched, each.rows), each.widened);
        // The walk differs where a long previous chunk uses up the room. For 7000, 2000 and 1000
        // it keeps the 7000 and stops at the 2000, which is the matched chunk itself.
        EXPECT_EQ(first_fit_walk(each.rows) == each.widened, each.walk_agrees);
    }
}

TEST(WidenChunkText, CountsCharactersNotBytes) {
    std::string matched;
    for (int i = 0; i < 4000; ++i) {
        matched += "\u00e9";  // two bytes, one character
    }
    // The match has 4000 characters in 8000 bytes. With 4000 more characters the total is exactly
    // 8000 and the neighbour stays; counted in bytes it would not. One character more makes 8001
    // and the neighbour goes. The rows leave out the match here, so its text comes from the
    // argument.
    EXPECT_EQ(widen_chunk_text(1, matched, {{0, std::string(4000, 'x')}}),
              std::string(4000, 'x') + "\n\n" + matched);
    EXPECT_EQ(widen_chunk_text(1, matched, {{0, std::string(4001, 'x')}}), matched);
}

TEST(KeywordBonus, RewardsTheQueryWordsFoundInTheHit) {
    struct Case {
        const char* query;
        const char* content;
        std::optional<std::string> title;
        std::optional<std::string> heading;
        float bonus;
    };
    // Two parts of up to 0.04 each: the share of query words found in content, title or heading,
    // and the whole trimmed query found as a phrase. Case is ignored, accented letters included.
    // The tab in "spring\ttomatoes" breaks the phrase but not the words, leaving 0.04. Of "spring
    // melons" one word in two is found, giving 0.02. A repeated word counts each time, so "abc abc
    // zzz" scores two thirds. "to be" earns nothing although the phrase is there.
    const Case cases[] = {
        {"tomatoes", "Gardening tips for spring tomatoes", "garden.md", std::nullopt, 0.08F},
        {"to be", "to be or not to be", std::nullopt, std::nullopt, 0.0F},
        {"Spring Tomatoes", "spring\ttomatoes", std::nullopt, std::nullopt, 0.04F},
        {"Spring Tomatoes", "SPRING TOMATOES here", std::nullopt, std::nullopt, 0.08F},
        {"spring melons", "spring tomatoes", std::nullopt, std::nullopt, 0.02F},
        {"  garden  ", "nothing", "Garden", std::nullopt, 0.08F},
        {"heading words", "body", "title", "Heading", 0.02F},
        {"\u00c9t\u00c9 x", "un \u00e9t\u00e9 x", std::nullopt, std::nullopt, 0.08F},
        {"abc abc zzz", "abc", std::nullopt, std::nullopt, 2.0F / 3.0F * 0.04F},
        {"", "anything", std::nullopt, std::nullopt, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EmbeddingChunkHit hit;
        hit.content = c.content;
        hit.title = c.title;
        hit.heading = c.heading;
        EXPECT_FLOAT_EQ(keyword_bonus(c.query, hit), c.bonus);
    }
}

TEST(SettleRequest, LimitsBoundsAndFilters) {
    // An absent limit takes the default given by the caller, and zero is raised to 1 so that a
    // search asks for at least one row.
    EXPECT_EQ(settle_limit(std::nullopt, 20), 20U);
    EXPECT_EQ(settle_limit(0, 20), 1U);
    EXPECT_EQ(settle_limit(5, 20), 5U);
    EXPECT_EQ(settle_limit(std::nullopt, 15), 15U);
    EXPECT_EQ(triple_limit(15), 45U);
    EXPECT_EQ(triple_limit(1), 3U);
    // Three times half the maximum would wrap round in 64 bits to a smaller number, so the result
    // stays at the maximum.
    EXPECT_EQ(triple_limit(std::numeric_limits<std::uint64_t>::max() / 2),
              std::numeric_limits<std::uint64_t>::max());

    EmbeddingSearchRequest request;
    request.file_ids = std::vector<std::string>{"a.md"};
    // Times are divided by 1000 and cut toward zero: 2999 becomes 2, -1500 becomes -1 where
    // rounding down would give -2, and -999 becomes 0.
    request.modified_after = 2999;
    request.modified_before = -1500;
    request.created_after = -999;
    const NoteFilters filters = settle_filters(request);
    EXPECT_EQ(filters.file_ids, std::vector<std::string>{"a.md"});
    // A list that the request leaves out becomes empty, which adds no condition, while a time that
    // is left out stays unset so that it cannot be mistaken for 0.
    EXPECT_TRUE(filters.path_prefixes.empty());
    EXPECT_EQ(filters.modified_after, 2);
    EXPECT_EQ(filters.modified_before, -1);
    EXPECT_EQ(filters.created_after, 0);
    EXPECT_EQ(filters.created_before, std::nullopt);
}

// A score is 1 / (1 + distance), so the distance is 1 / score - 1 and the similarity 2 - 1 /
// score. For 1/1.4 the distance is 0.4 and the similarity 0.6; for 1/3 the distance is 2 and the
// similarity -1. Zero and negative scores match no distance and give 0, which also avoids dividing
// by zero.
TEST(SimilarityOfScore, IsOneMinusTheDistance) {
    EXPECT_FLOAT_EQ(similarity_of_score(1.0F), 1.0F);
    EXPECT_FLOAT_EQ(similarity_of_score(1.0F / 1.4F), 0.6F);
    EXPECT_FLOAT_EQ(similarity_of_score(0.5F), 0.0F);
    EXPECT_FLOAT_EQ(similarity_of_score(1.0F / 3.0F), -1.0F);
    EXPECT_EQ(similarity_of_score(0.0F), 0.0F);
    EXPECT_EQ(similarity_of_score(-1.0F), 0.0F);
}

TEST(QueryVectorJson, WritesShortestFloatsWithWholeNumbersAsReals) {
    EXPECT_EQ(*query_vector_json({0.5F, -0.25F, 1.0F}), "[0.5,-0.25,1.0]");
    // The digits are the fewest that read back as the same float: 0.1F is written 0.1, without the
    // tail it would show as a double.
    EXPECT_EQ(*query_vector_json({0.1F, -3.0F, 1e-5F, 0.0F}), "[0.1,-3.0,1e-05,0.0]");
    EXPECT_EQ(*query_vector_json({}), "[]");
    // JSON has no way to write NaN, so one such value refuses the whole vector instead of
    // producing text that the vector search cannot read.
    const auto refused = query_vector_json({0.5F, std::numeric_limits<float>::quiet_NaN()});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to serialize query embedding: "));
}

TEST(NeighbourQuery, BuildsOnePlaceholderPerValueInTheFixedOrder) {
    const auto bare = vector_neighbour_query("ws", "[1.0]", "m", 20, {});
    EXPECT_EQ(bare.sql, std::string(NEIGHBOUR_BASE) + " ORDER BY v.distance LIMIT ?");
    // In placeholder order: vector, k, workspace, model, chunker version 4, and the limit. k and
    // LIMIT receive the same number.
    EXPECT_EQ(shown(bare.values), "'[1.0]' 20 'ws' 'm' 4 20");

    NoteFilters two_prefixes;
    two_prefixes.path_prefixes = {"a/", "b_"};
    // Several prefixes are joined by OR inside brackets. Without the brackets, OR would bind more
    // loosely than the ANDs before it and let rows past the workspace and active conditions.
    const auto prefixed = vector_neighbour_query("ws", "[1.0]", "m", 3, two_prefixes);
    EXPECT_EQ(prefixed.sql,
              std::string(NEIGHBOUR_BASE) +
                  " AND (d.path LIKE ? OR d.path LIKE ?) ORDER BY v.distance LIMIT ?");
    EXPECT_EQ(shown(prefixed.values), "'[1.0]' 3 'ws' 'm' 4 'a/%' 'b_%' 3");

    // The braces fill the members in the order they are declared. The four times have different
    // values, so a swapped pair of bounds would show in the values below.
    const NoteFilters all{{"x.md", "y.md"}, {"p/"}, {"z.md"}, {"q/", "r/"}, 1, 2, 3, 4};
    const auto full =
        vector_neighbour_query("ws", "[1.0]", "m", std::numeric_limits<std::uint64_t>::max(), all);
    EXPECT_EQ(full.sql,
              std::string(NEIGHBOUR_BASE) +
                  " AND d.path IN (?,?) AND (d.path LIKE ?) AND d.path NOT IN (?) AND NOT (d.path "
                  "LIKE ? OR d.path LIKE ?) AND d.modified_at >= ? AND d.modified_at <= ? AND "
                  "d.created_at >= ? AND d.created_at <= ? ORDER BY v.distance LIMIT ?");
    // SQLite integers are signed 64-bit, so the largest unsigned limit is held at
    // 9223372036854775807 for both k and LIMIT instead of turning negative.
    EXPECT_EQ(shown(full.values),
              "'[1.0]' 9223372036854775807 'ws' 'm' 4 'x.md' 'y.md' 'p/%' 'z.md' 'q/%' 'r/%' 1 2 "
              "3 4 9223372036854775807");
}

TEST(KeywordQuery, FiltersOnTheIndexedPath) {
    // The expression arrives already quoted and is bound as a value, so its quotes need no
    // treatment in the SQL.
    const auto bare = keyword_query("ws", "\"a\"", 20, {});
    EXPECT_EQ(bare.sql, std::string(KEYWORD_BASE) + " ORDER BY score LIMIT ?");
    EXPECT_EQ(shown(bare.values), "'\"a\"' 'ws' 20");

    // The unset upper bound on modified_at drops its condition together with its value. The two
    // have to go together, or the later values would slide onto the wrong placeholders: here 1 is
    // followed directly by 3 and 4.
    const NoteFilters all{{"x.md"}, {"p/", "%q"}, {"z.md", "w.md"}, {"r/"}, 1, std::nullopt, 3, 4};
    const auto full = keyword_query("ws", "\"a\"", 5, all);
    // Path conditions use the path stored in the keyword index, while the times come from the
    // joined documents table.
    EXPECT_EQ(full.sql,
              std::string(KEYWORD_BASE) +
                  " AND cf.filepath IN (?) AND (cf.filepath LIKE ? OR cf.filepath LIKE ?) AND "
                  "cf.filepath NOT IN (?,?) AND NOT (cf.filepath LIKE ?) AND d.modified_at >= ? "
                  "AND d.created_at >= ? AND d.created_at <= ? ORDER BY score LIMIT ?");
    EXPECT_EQ(shown(full.values), "'\"a\"' 'ws' 'x.md' 'p/%' '%q%' 'z.md' 'w.md' 'r/%' 1 3 4 5");
}

}  // namespace
}  // namespace vellaris::sqlite::embeddings
