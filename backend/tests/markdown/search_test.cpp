// The search front (query forms and their patterns) and the matching of one
// note (hits, snippets, context, frontmatter properties and tags).

#include <chrono>
#include <string>
#include <vector>

#include "lib/text/lowercase.hpp"
#include "markdown/search/frontmatter.hpp"
#include "markdown/search/matching.hpp"
#include "markdown/search/query.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown::search {
namespace {

// An unset context_lines means that no context was asked for, which the query keeps apart from an
// explicit 0.
struct Options {
    bool case_sensitive = false;
    bool match_whole = false;
    bool use_regex = false;
    std::optional<std::uint64_t> context_lines;
};

// "c" case-sensitive, "w" whole words, "r" regular expression.
Options opts(std::string_view flags, std::optional<std::uint64_t> context_lines = std::nullopt) {
    Options out;
    out.case_sensitive = flags.find('c') != std::string_view::npos;
    out.match_whole = flags.find('w') != std::string_view::npos;
    out.use_regex = flags.find('r') != std::string_view::npos;
    out.context_lines = context_lines;
    return out;
}

// The result has three outcomes: an error for a pattern that does not compile, success without a
// job for an empty query, and success with a job.
Result<std::optional<TextSearchJob>> prepare(const std::string& query, Options options = {}) {
    TextSearchRequest request;
    request.root_dir = "/ws";
    request.query = query;
    request.case_sensitive = options.case_sensitive;
    request.match_whole = options.match_whole;
    request.use_regex = options.use_regex;
    request.context_lines = options.context_lines;
    return prepare_text_search(std::move(request));
}

// Meant for queries that must yield a job; error and empty outcomes are tested through prepare
// instead.
TextSearchJob job_for(const std::string& query, Options options = {}) {
    auto prepared = prepare(query, options);
    EXPECT_TRUE(prepared && *prepared) << (prepared ? "no job" : prepared.error().message);
    TextSearchJob job = std::move(**prepared);
    // With case ignored, the query text is lower-cased before matching, so "NOTES.md" reaches
    // match_document as "notes.md" and can be found in the title "Meeting notes.md".
    if (!job.case_sensitive) {
        job.query_text = text::to_lowercase(job.query_text);
    }
    return job;
}

// Flattens a job to one line, so that the form chosen for a query and its exact regex source can
// be compared as text. An absent key, value or tag prints as "-", which differs from an empty one,
// printed as "[]". A tag query also has a line matcher, so its prefix is followed by the single
// form.
std::string describe(const TextSearchJob& job) {
    if (job.is_property_query) {
        return "property [" + job.property_key.value_or("-") + "] [" +
               job.property_value.value_or("-") + "]";
    }
    if (job.is_multi_term) {
        std::string out = "terms";
        for (const UserPattern& term : job.term_regexes) {
            out += " " + term.pattern();
        }
        return out + " combined " + job.combined_regex->pattern();
    }
    std::string out = job.is_tag_query ? "tag [" + job.tag.value_or("-") + "] " : "";
    return out + "single " + job.line_matcher->pattern() + " source [" + job.query_text + "]";
}

TEST(SearchQuery, FormsAndPatterns) {
    struct Case {
        std::string query;
        Options options;
        std::string expected;
    };
    // Literal text is escaped, spaces included, and (?i) is put in front unless case matters.
    // Among several terms the short ones a, to and go get word boundaries, while a lone "to" does
    // not. A regex is neither escaped nor split at spaces, and for whole words it is wrapped in
    // (?:...), since \ba|b\b would tie each boundary to just one alternative. Property syntax is
    // recognised even with the regex flag set.
    const std::vector<Case> cases = {
        {"alpha beta", {}, R"(terms (?i)alpha (?i)beta combined (?i)(?:alpha|beta))"},
        {"a to", {}, R"(terms (?i)\ba\b (?i)\bto\b combined (?i)(?:\ba\b|\bto\b))"},
        {"c++ go", {}, R"(terms (?i)c\+\+ (?i)\bgo\b combined (?i)(?:c\+\+|\bgo\b))"},
        {"alpha beta", opts("c"), R"(terms alpha beta combined (?:alpha|beta))"},
        {"alpha beta",
         opts("w"),
         R"(terms (?i)\balpha\b (?i)\bbeta\b combined (?i)(?:\balpha\b|\bbeta\b))"},
        {"\"exact phrase\"", {}, R"(single (?i)exact\ phrase source [exact phrase])"},
        {"to", {}, R"(single (?i)to source [to])"},
        {"to", opts("w"), R"(single (?i)\bto\b source [to])"},
        {" foo ", {}, R"(single (?i)\ foo\  source [ foo ])"},
        {"\"foo", {}, R"(single (?i)foo source [foo])"},
        {"foo\"", opts("c"), R"(single foo source [foo])"},
        {"   ", {}, R"(single (?i)\ \ \  source [   ])"},
        {"#idea", {}, R"(tag [idea] single (?i)\#idea source [#idea])"},
        {"#", {}, R"(tag [] single (?i)\# source [#])"},
        {"[status:done]", {}, "property [status] [done]"},
        {"[a:b:c]", {}, "property [a] [b:c]"},
        {"[ :x]", {}, "property [] [x]"},
        {"[status: done ]", opts("r"), "property [status] [done]"},
        {"a|b", opts("wr"), R"(single (?i)\b(?:a|b)\b source [a|b])"},
        {"a|b", opts("cwr"), R"(single \b(?:a|b)\b source [a|b])"},
        {"x.y z", opts("r"), R"(single (?i)x.y z source [x.y z])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto prepared = prepare(c.query, c.options);
        ASSERT_TRUE(prepared && *prepared);
        EXPECT_EQ(describe(**prepared), c.expected);
    }
}

TEST(SearchQuery, EmptyQueryContextAndErrors) {
    auto empty = prepare("");
    ASSERT_TRUE(empty);
    // The outer result holds a success, and the inner optional is empty: an empty query is no
    // error, there is just nothing to search for.
    EXPECT_FALSE(*empty);

    // A request for 25 context lines is cut to 10, 0 stays 0, and an unset value stays unset.
    EXPECT_EQ(job_for("x", opts("", 25)).context_lines, 10U);
    EXPECT_EQ(job_for("x", opts("", 0)).context_lines, 0U);
    EXPECT_FALSE(job_for("x").context_lines);

    auto bad = prepare("(", opts("r"));
    ASSERT_FALSE(bad);
    // Only the prefix is compared, because the rest of the message comes with the particular
    // syntax error.
    EXPECT_TRUE(bad.error().message.starts_with("Invalid regex pattern: ")) << bad.error().message;

    // A closing quote ends its term even with no space after it, so "four" starts a new one, and
    // an unclosed quote runs to the end of the query.
    EXPECT_EQ(split_query_terms("one \"two three\"four  \"five"),
              (std::vector<std::string>{"one", "two three", "four", "five"}));
    // The ideographic space U+3000 separates terms too, so splitting goes by Unicode white space
    // and not just ASCII.
    EXPECT_EQ(split_query_terms("a\u3000b"), (std::vector<std::string>{"a", "b"}));
}

// Holds what the tables compare. A note can be a result with no lines when just its title matches,
// and total can exceed the number of lines because the records are capped.
struct Found {
    bool is_result = false;
    bool in_title = false;
    std::uint64_t total = 0;
    std::vector<std::string> lines;  // "line:position:text"
};

// An error from the matcher fails the running test. A note that does not match comes back as the
// default value, with is_result false and total 0, so tables can state that outcome as plain zeros
// and an empty list.
Found find(const TextSearchJob& job, std::string_view title, std::string_view text) {
    auto hits = match_document(job, title, text);
    EXPECT_TRUE(hits) << hits.error().message;
    Found out;
    if (!hits || !*hits) {
        return out;
    }
    out.is_result = true;
    out.in_title = (*hits)->in_title;
    out.total = (*hits)->total;
    for (const SearchMatch& match : (*hits)->results) {
        out.lines.push_back(std::to_string(match.line) + ":" + std::to_string(match.position) +
                            ":" + match.text);
    }
    return out;
}

TEST(SearchMatching, SnippetsMarksAndTitles) {
    struct Case {
        std::string name;
        std::string query;
        Options options;
        std::string title;
        std::string text;
        bool in_title;
        std::uint64_t total;
        std::vector<std::string> lines;
    };
    // Longer than the 302 characters that a snippet keeps after the hit, so the cut falls inside
    // the tail.
    const std::string long_tail(400, 'x');
    const std::vector<Case> cases = {
        {"sentence marks cut the snippet",
         "word",
         {},
         "n.md",
         "First part. Second part has the word here; more text",
         false,
         1,
         {"1:0:<span>Second part has the <mark>word</mark> here; </span>"}},
        {"a hit at the line start and 302 characters after it",
         "word",
         {},
         "n.md",
         "word" + long_tail,
         false,
         1,
         {"1:0:<span><mark>word</mark>" + long_tail.substr(0, 302) + "</span>"}},
        {"escaping around the hit, quotes untouched",
         "b",
         opts("c"),
         "n.md",
         "a < b & \"c\"",
         false,
         1,
         {"1:0:<span>a &lt; <mark>b</mark> &amp; \"c\"</span>"}},
        {"several hits on a line each get a record",
         "ab",
         {},
         "n.md",
         "ab AB\nx\r\nab\r\n",
         false,
         3,
         {"1:0:<span><mark>ab</mark> AB</span>",
          "1:1:<span>ab <mark>AB</mark></span>",
          "3:2:<span><mark>ab</mark></span>"}},
        {"whole words and non-ASCII letters",
         "über",
         opts("w"),
         "n.md",
         "Über alles, überall über.",
         false,
         2,
         {"1:0:<span><mark>Über</mark> alles, überall über.</span>",
          "1:1:<span>Über alles, überall <mark>über</mark>.</span>"}},
        {"Cyrillic whole words ignore case",
         "привет",
         opts("w"),
         "n.md",
         "ПРИВЕТ, приветствие",
         false,
         1,
         {"1:0:<span><mark>ПРИВЕТ</mark>, приветствие</span>"}},
        {"the title: whole word needs the exact word",
         "notes",
         opts("w"),
         "Meeting notes.md",
         "nothing here",
         false,
         0,
         {}},
        {"the title: a plain query is a substring, lowercased",
         "NOTES.md",
         {},
         "Meeting notes.md",
         "nothing here",
         true,
         0,
         {}},
        {"multi-term: one term in the title, the other in the body",
         "meeting budget",
         {},
         "Meeting.md",
         "the budget is tight",
         false,
         1,
         {"1:0:<span>the <mark>budget</mark> is tight</span>"}},
        {"multi-term: a term found nowhere drops the note",
         "meeting absent",
         {},
         "Meeting.md",
         "",
         false,
         0,
         {}},
        {"no final extra line; a lone \\r at the end stays",
         "x",
         opts("c"),
         "n.md",
         "x\rx\r",
         false,
         2,
         {"1:0:<span><mark>x</mark>\rx\r</span>", "1:1:<span>x\r<mark>x</mark>\r</span>"}},
        {"regex with anchors per line",
         "^a.*z$",
         opts("r"),
         "n.md",
         "abz\nxabz\naz",
         false,
         2,
         {"1:0:<span><mark>abz</mark></span>", "3:1:<span><mark>az</mark></span>"}},
        {"regex anchors with CRLF lines",
         "b$",
         opts("r"),
         "n.md",
         "ab\r\nb a\r\n",
         false,
         1,
         {"1:0:<span>a<mark>b</mark></span>"}},
        {"an empty regex match is a hit",
         "x*",
         opts("r"),
         "n.md",
         "ab",
         false,
         3,
         {"1:0:<span><mark></mark>ab</span>",
          "1:1:<span>a<mark></mark>b</span>",
          "1:2:<span>ab<mark></mark></span>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Found found = find(job_for(c.query, c.options), c.title, c.text);
        // A note counts as a result through its title or through at least one record. In the
        // multi-term rows a title match for one term leaves in_title false, yet it still satisfies
        // that term.
        EXPECT_EQ(found.is_result, c.in_title || !c.lines.empty());
        EXPECT_EQ(found.in_title, c.in_title);
        EXPECT_EQ(found.total, c.total);
        EXPECT_EQ(found.lines, c.lines);
    }
}

TEST(SearchMatching, TenRecordsCountEveryHitAndContext) {
    std::string text;
    for (int i = 0; i < 25; ++i) {
        text += "line " + std::to_string(i) + " hit\n";
    }
    // The 25 hits are more than the ten records kept, while total goes on counting to 25.
    // Positions start at 0, so the last kept record has position 9.
    auto hits = match_document(job_for("hit", opts("", 3)), "n.md", text);
    ASSERT_TRUE(hits && *hits);
    ASSERT_EQ((*hits)->results.size(), 10U);
    EXPECT_EQ((*hits)->total, 25U);
    EXPECT_EQ((*hits)->results[9].position, 9U);
    // Context shrinks at the edges of the note: the first line has nothing before it and the
    // second has one line, although three were asked for. Context lines are the plain text without
    // marks.
    EXPECT_EQ((*hits)->results[0].context_before, std::vector<std::string>{});
    EXPECT_EQ((*hits)->results[1].context_before, std::vector<std::string>{"line 0 hit"});
    EXPECT_EQ((*hits)->results[1].context_after,
              (std::vector<std::string>{"line 2 hit", "line 3 hit", "line 4 hit"}));

    auto wide = match_document(job_for("only", opts("", 50)),
                               "n.md",
                               std::string(30, '\n') + "only <this>\n" + std::string(30, '\n'));
    ASSERT_TRUE(wide && *wide);
    EXPECT_EQ((*wide)->results[0].context_before.size(), 10U);
    EXPECT_EQ((*wide)->results[0].context_after.size(), 10U);
    // The first 60 characters end inside the closing span tag. That is enough to pin the order of
    // the first two keys and the escaping of the angle brackets.
    EXPECT_EQ(to_json((*wide)->results[0]).dump().substr(0, 60),
              R"({"line":31,"text":"<span><mark>only</mark> &lt;this&gt;</spa)");
}

TEST(SearchMatching, PropertyAndTagQueries) {
    struct Case {
        std::string name;
        std::string query;
        Options options;
        std::string text;
        std::uint64_t total;
        std::vector<std::string> lines;
    };
    // The body says "beta" without a hash, so the query #beta finds the list entry in the
    // frontmatter and nothing below it.
    const std::string tags = "---\ntags: [alpha, beta]\nstatus: Done\n---\nbeta in the body\n";
    const std::vector<Case> cases = {
        {"a tag in a list, then body hits",
         "#beta",
         {},
         tags,
         1,
         {"0:0:<span>tags: alpha, <mark>beta</mark></span>"}},
        {"the tag ignores case",
         "#BETA",
         {},
         tags,
         1,
         {"0:0:<span>tags: alpha, <mark>beta</mark></span>"}},
        {"tag record first, body hits after it",
         "#x",
         {},
         "---\ntags: [x]\n---\n#x and #x\n",
         3,
         {"0:0:<span>tags: <mark>x</mark></span>",
          "4:1:<span><mark>#x</mark> and #x</span>",
          "4:2:<span>#x and <mark>#x</mark></span>"}},
        {"an empty tag matches any tags entry and marks nothing",
         "#",
         {},
         "---\ntags: [a, b]\n---\n",
         1,
         {"0:0:<span>tags: a, b</span>"}},
        {"a key spelled Tags serves when case is ignored",
         "#a",
         {},
         "---\nTags: [a]\ntags: [b]\n---\n",
         1,
         {"0:0:<span>tags: <mark>a</mark></span>"}},
        {"only tags serves when case matters",
         "#b",
         opts("c"),
         "---\nTags: [a]\ntags: [b]\n---\n",
         1,
         {"0:0:<span>tags: <mark>b</mark></span>"}},
        {"a property ignoring case",
         "[status:done]",
         {},
         tags,
         1,
         {"0:0:<span><mark>status</mark>: Done</span>"}},
        {"a property with case", "[status:done]", opts("c"), tags, 0, {}},
        {"a property holding a list: escaped items, none marked",
         "[tags:<b>]",
         {},
         "---\ntags: [\"<b>\", 7]\n---\n",
         1,
         {"0:0:<span><mark>tags</mark>: &lt;b&gt;, 7</span>"}},
        {"an entry without a value reads as Null",
         "[status:null]",
         {},
         "---\nstatus:\n---\n",
         1,
         {"0:0:<span><mark>status</mark>: Null</span>"}},
        {"integers in decimal",
         "[n:16]",
         {},
         "---\nn: 0x10\n---\n",
         1,
         {"0:0:<span><mark>n</mark>: 16</span>"}},
        {"reals as written",
         "[n:1.50]",
         {},
         "---\nn: 1.50\n---\n",
         1,
         {"0:0:<span><mark>n</mark>: 1.50</span>"}},
        {"nested values by their rendering",
         "[m:]",
         {},
         "---\nm: {a: [1, \"x\\\"y\", 2.5, true, ~]}\n---\n",
         1,
         {"0:0:<span><mark>m</mark>: Hash({String(\"a\"): Array([Integer(1), String(\"x\\\"y\"), "
          "Real(\"2.5\"), Boolean(true), Null])})</span>"}},
        {"frontmatter fences may carry blanks",
         "[k:v]",
         {},
         " --- \nk: v\n---  \n",
         1,
         {"0:0:<span><mark>k</mark>: v</span>"}},
        {"unreadable YAML matches nothing", "[k:v]", {}, "---\nk: [v\n---\n", 0, {}},
        {"a first document that is no mapping matches nothing",
         "[k:v]",
         {},
         "---\n- k\n---\n",
         0,
         {}},
        {"aliases beyond the budget match nothing",
         "[z:]",
         {},
         "---\na: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, "
         "*a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, "
         "*c, *c]\n"
         "z: [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n---\n",
         0,
         {}},
        // yaml-cpp would read empty documents at the comma for ever.
        {"a comma opening the block matches nothing, and ends",
         "[k:]",
         {},
         "---\n,k: v\n---\n",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Found found = find(job_for(c.query, c.options), "n.md", c.text);
        EXPECT_EQ(found.total, c.total);
        EXPECT_EQ(found.lines, c.lines);
    }
    // Two adjacent fences give an empty block, which is distinct from having no frontmatter at
    // all.
    EXPECT_EQ(extract_frontmatter_block("---\n---\nx"), std::optional<std::string>(""));
    // Line ends inside the block become LF, and the closing fence may be the last line without a
    // line break.
    EXPECT_EQ(extract_frontmatter_block("---\na\r\nb\n---"), std::optional<std::string>("a\nb"));
    // The opening fence has to be the first line; a later pair is ordinary text.
    EXPECT_EQ(extract_frontmatter_block("x\n---\na\n---\n"), std::nullopt);
    // Without a closing fence there is no block, so the text after the opening one is not taken
    // for frontmatter.
    EXPECT_EQ(extract_frontmatter_block("---\na\n"), std::nullopt);
}

TEST(SearchMatching, CatastrophicPatternEndsQuickly) {
    // Nested repetition can divide a run of letters among its groups in exponentially many ways,
    // and a backtracking engine may try them before giving up.
    const TextSearchJob job = job_for("(a+)+$", opts("r"));
    // The final b keeps $ from matching after the run, so no attempt can succeed early and the
    // search has to hit its limit.
    const std::string line = std::string(5000, 'a') + "b";
    // The steady clock never goes backwards, so a change of the system time cannot distort the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    auto hits = match_document(job, "n.md", "fine\n" + line + "\n");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Running into the limit makes the call for the note fail instead of passing for "no match".
    // The message has the same prefix as a pattern that does not compile. The matcher is called
    // directly because the find helper treats an error as a test failure.
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().message, "Invalid regex pattern: match limit exceeded");
    // A wide bound: it tells a stopped search from a runaway one and is no measure of speed.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(SearchText, LowercaseAndEquality) {
    // Lower-casing goes letter by letter without looking at the place in the word, so the last Σ
    // becomes σ and not the final form ς. The dotted capital İ becomes two code points, i and a
    // combining dot, so the text can grow.
    EXPECT_EQ(text::to_lowercase("ÀÉÎ ΣΑΣ İ ǅ Straße"), "àéî σασ i\u0307 ǆ straße");
    // Ignoring case compares the lowered forms, so İ equals i followed by the combining dot but
    // not a bare i.
    EXPECT_TRUE(equals_with_case("İ", "i\u0307", false));
    EXPECT_FALSE(equals_with_case("İ", "i", false));
    EXPECT_FALSE(equals_with_case("A", "a", true));
    // Quotes pass through unchanged, as in the snippets above, where the text stands between tags
    // and not in an attribute.
    EXPECT_EQ(escape_html_text("<&>\"'"), "&lt;&amp;&gt;\"'");
}

}  // namespace
}  // namespace vellaris::markdown::search
