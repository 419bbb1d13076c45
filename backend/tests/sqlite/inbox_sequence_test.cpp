/*
 * Checks how inbox numbers are handed out, first the arithmetic alone and then the commands on top
 * of it. An allocation takes one more than the larger of the workspace's stored maximum and the
 * maximum the caller observed, and stores the result as the new maximum. The ensure command only
 * raises the stored maximum. Arguments go in as JSON text through an in-process app, and a
 * separate connection to the same database file shows what was stored, so the order of calls
 * within a test matters.
 */
#include "sqlite/workspace_state/inbox_sequence.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <vector>

#include "sqlite/command_script.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::InProcessApp;
using testing::RawDatabase;
using testing::run_calls;
using testing::TempDir;

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

// There is no floor at zero: two minimum values give MIN + 1. MAX is still handed out when the
// larger input is MAX - 1, and only an input of MAX itself, on either side, is refused.
TEST(NextInboxNumber, IsOneAboveTheLargerAndRefusesToOverflow) {
    struct Case {
        std::int64_t stored;
        std::int64_t observed_max;
        std::optional<std::int64_t> want;  // none: overflow
    };
    const Case cases[] = {
        {0, 0, 1},
        {3, 10, 11},
        {11, 5, 12},
        {0, -4, 1},
        {-5, 0, 1},
        {MIN, MIN, MIN + 1},
        {MAX - 1, 0, MAX},
        {MAX, 0, std::nullopt},
        {0, MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.observed_max));
        const auto got = next_inbox_number(c.stored, c.observed_max);
        // An overflow leaves no number to compare, so the case ends after its message is checked.
        if (!c.want) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, "Failed to allocate inbox sequence: number overflow");
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, *c.want);
    }
}

// observed_max is pasted in without quotes, so a test can send any JSON value, such as "5.0",
// "null" or a quoted string. It must be valid JSON by itself.
std::string allocate(const char* workspace, const char* observed_max) {
    return std::string(R"({"workspaceId":")") + workspace + R"(","observedMax":)" + observed_max +
           "}";
}

std::string ensure(const char* workspace, const char* minimum) {
    return std::string(R"({"workspaceId":")") + workspace + R"(","minimum":)" + minimum + "}";
}

TEST(InboxSequence, NeverHandsANumberOutTwice) {
    TempDir data;
    InProcessApp app(data.path());
    // For "a" the stored maximum goes 1, 2, 11, 12. Ensuring 3 does not lower it, so the next
    // number is 13. A workspace without a row starts from 0, which is why "b" gets 1 in spite of
    // observing -7. Clearing "a" starts it again at 1, while "b" carries on with 2.
    run_calls(app,
              {
                  {"allocate_inbox_sequence", allocate("a", "0"), "1"},
                  {"allocate_inbox_sequence", allocate("a", "0"), "2"},
                  {"allocate_inbox_sequence", allocate("a", "10"), "11"},
                  // The notes numbered above 5 are gone: their numbers stay used.
                  {"allocate_inbox_sequence", allocate("a", "5"), "12"},
                  {"ensure_inbox_sequence", ensure("a", "3"), "null"},
                  {"allocate_inbox_sequence", allocate("a", "0"), "13"},
                  // Independent workspaces, keyed by the exact text.
                  {"allocate_inbox_sequence", allocate("b", "-7"), "1"},
                  {"ensure_inbox_sequence", ensure("c", "7"), "null"},
                  {"allocate_inbox_sequence", allocate("c", "0"), "8"},
                  {"ensure_inbox_sequence", ensure("d", "-3"), "null"},
                  {"allocate_inbox_sequence", allocate("d", "0"), "1"},
                  {"allocate_inbox_sequence", allocate("A", "0"), "1"},
                  {"allocate_inbox_sequence", allocate("", "0"), "1"},
                  {"clear_workspace_state", R"({"workspaceId":"a"})", "null"},
                  {"allocate_inbox_sequence", allocate("a", "0"), "1"},
                  {"allocate_inbox_sequence", allocate("b", "0"), "2"},
              });
    RawDatabase check(data.path() / "vellaris.sqlite");
    // The row holds the last number handed out, not the next one.
    EXPECT_EQ(check.rows("SELECT max_inbox_number FROM inbox_state WHERE workspace_id='d'"), "1\n");
}

TEST(InboxSequence, AnOverflowingNumberIsRefusedAndNothingIsWritten) {
    TempDir data;
    InProcessApp app(data.path());
    const std::string overflow = "error: Failed to allocate inbox sequence: number overflow";
    // "a" is refused at once. "b" may store the largest value, but nothing can be allocated after
    // it. "c" gets the very last number, and its next call is refused.
    run_calls(app,
              {
                  {"allocate_inbox_sequence", allocate("a", "9223372036854775807"), overflow},
                  {"ensure_inbox_sequence", ensure("b", "9223372036854775807"), "null"},
                  {"allocate_inbox_sequence", allocate("b", "0"), overflow},
                  {"allocate_inbox_sequence",
                   allocate("c", "9223372036854775806"),
                   "9223372036854775807"},
                  {"allocate_inbox_sequence", allocate("c", "0"), overflow},
              });
    RawDatabase check(data.path() / "vellaris.sqlite");
    // There is no row for "a", so the refused allocation did not even create one. The other two
    // keep the maximum they had before their refusal.
    EXPECT_EQ(check.rows("SELECT workspace_id,max_inbox_number FROM inbox_state ORDER BY 1"),
              "b|9223372036854775807\nc|9223372036854775807\n");
}

TEST(InboxSequence, AStoredValueThatIsNotAnIntegerFailsTheReadAndStays) {
    TempDir data;
    InProcessApp app(data.path());
    ASSERT_EQ(app.call_text("ensure_inbox_sequence", ensure("a", "4")), "null");
    // SQLite keeps text in a column meant for integers when it cannot be converted, so this update
    // goes through. The temporary connection is closed again at the end of the statement.
    RawDatabase(data.path() / "vellaris.sqlite")
        .exec("UPDATE inbox_state SET max_inbox_number='four'");
    EXPECT_EQ(app.call_text("allocate_inbox_sequence", allocate("a", "0")),
              "error: column `max_inbox_number` holds text, expected an integer");
    // The failed allocation must not treat the bad value as 0 and write over it, since that would
    // start the numbers again from 1.
    EXPECT_EQ(RawDatabase(data.path() / "vellaris.sqlite").rows("SELECT * FROM inbox_state"),
              "a|four\n");
}

TEST(InboxSequence, ConcurrentAllocationsGetConsecutiveNumbers) {
    TempDir data;
    InProcessApp app(data.path());
    // The stored 100 is above the 50 that every call observes, so the stored value alone decides
    // and the answers must be 101 to 116.
    ASSERT_EQ(app.call_text("ensure_inbox_sequence", ensure("w", "100")), "null");
    constexpr int CALLS = 16;
    std::vector<std::future<std::string>> answers;
    answers.reserve(CALLS);
    for (int i = 0; i < CALLS; ++i) {
        // The async policy gives each call a thread of its own; the default could put the calls
        // off and run them one by one in get(). If two calls read the same maximum before either
        // wrote, both would return the same number.
        answers.push_back(std::async(std::launch::async, [&app] {
            return app.call_text("allocate_inbox_sequence", allocate("w", "50"));
        }));
    }
    std::vector<std::string> got;
    got.reserve(CALLS);
    for (auto& answer : answers) {
        got.push_back(answer.get());
    }
    std::vector<std::string> want;
    want.reserve(CALLS);
    for (int i = 1; i <= CALLS; ++i) {
        // These are already in ascending order, so only the answers need sorting.
        want.push_back(std::to_string(100 + i));
    }
    // Threads finish in any order. Sorting as text matches the numeric order here because all the
    // numbers have three digits; changing the start or the count could break that. The comparison
    // then catches a gap as well as a duplicate.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST(InboxSequence, RefusesArgumentsThatAreNotSigned64BitIntegers) {
    TempDir data;
    InProcessApp app(data.path());
    const std::string allocate_error =
        "error: invalid args `observedMax` for command `allocate_inbox_sequence`: ";
    const std::string ensure_error =
        "error: invalid args `minimum` for command `ensure_inbox_sequence`: ";
    // A number with a fraction or an exponent is floating point even when its value is whole, so
    // "5.0" and "1e2" are refused. 9223372036854775808 is one too large but still parsed as an
    // integer, so its value is at fault. -9223372036854775809 is parsed as floating point, and the
    // message shows it rounded.
    run_calls(
        app,
        {
            {"allocate_inbox_sequence",
             allocate("a", "5.0"),
             allocate_error + "invalid type: floating point `5.0`, expected i64"},
            {"allocate_inbox_sequence",
             allocate("a", "2.5"),
             allocate_error + "invalid type: floating point `2.5`, expected i64"},
            {"allocate_inbox_sequence",
             allocate("a", "1e2"),
             allocate_error + "invalid type: floating point `100.0`, expected i64"},
            {"allocate_inbox_sequence",
             allocate("a", "9223372036854775808"),
             allocate_error + "invalid value: integer `9223372036854775808`, expected i64"},
            {"allocate_inbox_sequence",
             allocate("a", "\"3\""),
             allocate_error + "invalid type: string \"3\", expected i64"},
            {"allocate_inbox_sequence",
             R"({"workspaceId":"a"})",
             allocate_error + "command allocate_inbox_sequence missing required key observedMax"},
            // The first bad argument in the command's order is the one named.
            {"allocate_inbox_sequence",
             R"({"workspaceId":7,"observedMax":null})",
             "error: invalid args `workspaceId` for command `allocate_inbox_sequence`: invalid "
             "type: integer `7`, expected a string"},
            {"ensure_inbox_sequence",
             ensure("a", "-9223372036854775809"),
             ensure_error + "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
            {"ensure_inbox_sequence",
             ensure("a", "null"),
             ensure_error + "invalid type: null, expected i64"},
        });
    // Nothing was written, so the first real allocation is 1.
    EXPECT_EQ(app.call_text("allocate_inbox_sequence", allocate("a", "0")), "1");
}

}  // namespace
}  // namespace vellaris::sqlite
