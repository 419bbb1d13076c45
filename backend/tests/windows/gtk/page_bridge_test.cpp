// The page bridge's and the test control's message readers, without a display.

#include "windows/gtk/page_bridge.hpp"

#include "windows/gtk/control/control_line.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows::gtk {
namespace {

// The JSON texts below spell this token out, so a change here must be made in them too.
constexpr const char* TOKEN = "t0k3n";

// One row of the table: kind decides which check runs, and error is compared only when kind is
// nullptr, so accepted rows leave it empty.
struct BridgeCase {
    const char* text;
    bool from_app_page;
    const char* kind;   // the message read, or nullptr for an error
    const char* error;  // the error text when kind is nullptr
};

// Maps the variant's index to a name, so NAMES must follow the order of BridgeMessage's
// alternatives: index 1 gives "emit". An alternative added without a name here would read past the
// array.
const char* kind_of(const BridgeMessage& message) {
    constexpr const char* NAMES[] = {"invoke", "emit", "listen", "unlisten", "show", "drag"};
    return NAMES[message.index()];
}

TEST(PageBridge, ReadsEachKindAndRefusesStrangersAndMalformedMessages) {
    // The rows also fix which check wins. A message with no token and an invoke without its name
    // gets the refusal for strangers, not the malformed text, so the token is judged before the
    // fields. With a good token, each kind reports its own missing or mistyped fields; listener 4
    // is read while -1 is refused.
    const BridgeCase cases[] = {
        {R"({"token":"t0k3n","kind":"invoke","name":"x","args":"{\"a\":1}"})", true, "invoke", ""},
        {R"({"token":"t0k3n","kind":"emit","event":"e","payload":"[1]"})", true, "emit", ""},
        {R"({"token":"t0k3n","kind":"listen","event":"e","page":"p1"})", true, "listen", ""},
        {R"({"token":"t0k3n","kind":"unlisten","listener":4})", true, "unlisten", ""},
        {R"({"token":"t0k3n","kind":"show"})", true, "show", ""},
        {R"({"token":"t0k3n","kind":"drag"})", true, "drag", ""},
        // Another document in the same view, a wrong or missing token, not an object.
        {R"({"token":"t0k3n","kind":"show"})",
         false,
         nullptr,
         "The bridge answers only the application's own pages"},
        {R"({"token":"other","kind":"show"})",
         true,
         nullptr,
         "The bridge answers only the application's own pages"},
        {R"({"kind":"invoke"})",
         true,
         nullptr,
         "The bridge answers only the application's own pages"},
        {R"("show")", true, nullptr, "The bridge answers only the application's own pages"},
        {"", true, nullptr, "The bridge answers only the application's own pages"},
        {R"({"token":"t0k3n","kind":"invoke","name":"x"})",
         true,
         nullptr,
         "Malformed bridge message: invoke needs a name and arguments"},
        {R"({"token":"t0k3n","kind":"emit","event":5,"payload":"1"})",
         true,
         nullptr,
         "Malformed bridge message: emit needs an event and a payload"},
        {R"({"token":"t0k3n","kind":"listen","event":"e"})",
         true,
         nullptr,
         "Malformed bridge message: listen needs an event and a page"},
        {R"({"token":"t0k3n","kind":"unlisten","listener":-1})",
         true,
         nullptr,
         "Malformed bridge message: unlisten needs a listener id"},
        {R"({"token":"t0k3n","kind":"fly"})",
         true,
         nullptr,
         "Malformed bridge message: unknown kind fly"},
        {R"({"token":"t0k3n"})", true, nullptr, "Malformed bridge message: unknown kind (none)"},
    };
    for (const BridgeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_bridge_message(c.text, TOKEN, c.from_app_page);
        // Error rows end at the continue, because got holds no message to name after a refusal.
        // The streamed kind_of(*got) is evaluated only when the assertion fails, which is when a
        // message is there.
        if (c.kind == nullptr) {
            ASSERT_FALSE(got.has_value()) << kind_of(*got);
            EXPECT_EQ(got.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().message;
        // Compares the characters; EXPECT_EQ on two const char* would compare the addresses.
        EXPECT_STREQ(kind_of(*got), c.kind);
    }
}

TEST(PageBridge, KeepsTheArgumentsRepeatedKeysAndTheEmitTarget) {
    // The arguments travel as a string that itself holds JSON, hence the escaped quotes. Both id
    // entries must leave a trace in the parsed arguments, since a plain JSON object keeps one
    // value per key.
    auto invoke = parse_bridge_message(
        R"({"token":"t0k3n","kind":"invoke","name":"n","args":"{\"id\":1,\"id\":2}"})",
        TOKEN,
        true);
    ASSERT_TRUE(invoke.has_value());
    const auto& call = std::get<BridgeInvoke>(*invoke);
    EXPECT_EQ(call.name, "n");
    EXPECT_TRUE(call.args.repeats("", "id"));

    auto emit = parse_bridge_message(
        R"({"token":"t0k3n","kind":"emit","event":"e","payload":"{\"b\":1,\"a\":2}","target":"ws-1"})",
        TOKEN,
        true);
    ASSERT_TRUE(emit.has_value());
    const auto& sent = std::get<BridgeEmit>(*emit);
    EXPECT_EQ(sent.target, "ws-1");
    // The keys are sent as b, a and expected as a, b, unlike the answer text in the next test,
    // which keeps the order of its value.
    EXPECT_EQ(sent.payload, (ordered_json{{"a", 2}, {"b", 1}}));

    // The outer message is well formed and only the JSON inside args is broken, so this reaches
    // the second parse. Just the prefix is checked, which leaves the wording of the rest free.
    auto bad = parse_bridge_message(
        R"({"token":"t0k3n","kind":"invoke","name":"n","args":"{nope"})", TOKEN, true);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("Malformed bridge message: "))
        << bad.error().message;
}

TEST(PageBridge, AnswersCarryTheValueOrTheErrorText) {
    // Comparing the whole text pins the order of the keys too: ok comes first, and b stays before
    // a inside the value.
    EXPECT_EQ(bridge_answer_text(ordered_json{{"b", 1}, {"a", 2}}),
              R"({"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(bridge_answer_text(fail("Command x not found")),
              R"({"ok":false,"error":"Command x not found"})");
}

TEST(ControlLine, AMalformedLineIsAnErrorNeverACrash) {
    struct Case {
        const char* line;
        const char* error;  // nullptr: read
    };
    // A field of the wrong type is an error even beside a valid op, as the route row shows. An
    // array and text that is not JSON share one message.
    const Case cases[] = {
        {R"({"id":1,"op":"eval","window":"ws-1","script":"return 1;"})", nullptr},
        {R"({"id":2,"op":5})", "bad control line: `op` must be a string"},
        {R"({"id":3,"op":"open","route":["/"]})", "bad control line: `route` must be a string"},
        {R"({"id":4})", "bad control line: `op` is missing"},
        {R"([1,2])", "bad control line: expected a JSON object"},
        {"not json", "bad control line: expected a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ControlRequest request = parse_control_line(c.line);
        if (c.error == nullptr) {
            EXPECT_FALSE(request.error.has_value()) << *request.error;
            // These values belong to the one accepted row, so another row with a nullptr error
            // would have to carry the same op, window and script.
            EXPECT_EQ(request.op, "eval");
            EXPECT_EQ(request.window, "ws-1");
            EXPECT_EQ(request.script, "return 1;");
            continue;
        }
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(request.error.has_value());
        EXPECT_EQ(*request.error, c.error);
    }
    // The answer to a malformed line still names its id.
    EXPECT_EQ(parse_control_line(R"({"id":2,"op":5})").id, 2);
}

}  // namespace
}  // namespace vellaris::windows::gtk
