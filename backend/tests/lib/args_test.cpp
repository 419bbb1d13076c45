/*
 * Tests how command arguments are read from JSON and how JSON is written back as text. Most
 * argument cases go through one helper that parses a text, reads a key as a given type and folds
 * the value or the error into one string, so a table row is a call and the string it must give.
 * The record and enumeration types at the top describe themselves through static constants, from
 * which the reader takes keys, positions and spellings. The other tests call the parser, its
 * record of repeated keys and the two writers directly.
 */
#include "lib/args.hpp"

#include "lib/json_append.hpp"

#include <gtest/gtest.h>

namespace vellaris {

// FIELDS fixes both the key names and the positions of the array form: ["a",3,null] fills id,
// created_at and note in that order. Reordering the tuple therefore changes which arrays are
// accepted. The optional note may be left out of an object, but a missing id or createdAt is an
// error.
struct Row {
    std::string id;
    std::int64_t created_at = 0;
    std::optional<std::string> note;
    static constexpr std::string_view NAME = "Row";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(
        field("id", &Row::id), field("createdAt", &Row::created_at), field("note", &Row::note));
};

enum class Shade { Light, Dark };

template <>
struct EnumSpellings<Shade> {
    static constexpr std::string_view NAME = "Shade";
    static constexpr std::array<std::string_view, 2> VALUES = {"light", "dark"};
};

// EXTRA points at the member that collects the keys not listed in FIELDS. A record without it,
// such as Row, drops such keys.
struct Panel {
    Shade shade = Shade::Light;
    json extra;
    static constexpr std::string_view NAME = "Panel";
    static constexpr auto FIELDS = std::make_tuple(field("shade", &Panel::shade));
    static constexpr auto EXTRA = &Panel::extra;
};

namespace {

// Reads `key` of type T from `text` as command "demo_command" would; "ok:"
// and the value as JSON, or the error text.
template <class T>
std::string read(std::string_view text, std::string_view key) {
    // A parse failure gets its own prefix, so a malformed text in a row cannot pass for an
    // argument error.
    const auto document = parse_json(text);
    if (!document) {
        return "parse: " + document.error().message;
    }
    const Args args("demo_command", *document);
    const auto value = args.get<T>(key);
    if (!value) {
        return value.error().message;
    }
    // The branches are chosen at compile time because each type needs its own way to become text.
    // `value` is the result and `*value` what was read, so for an optional `**value` is the
    // content, and for LastKeyWins `value->value` is the record inside the wrapper.
    if constexpr (std::is_same_v<T, Row>) {
        return "ok:" + value->id + "," + std::to_string(value->created_at) + "," +
               value->note.value_or("-");
    } else if constexpr (std::is_same_v<T, Shade>) {
        return "ok:" + std::string(spelling(*value));
    } else if constexpr (std::is_same_v<T, Panel>) {
        return "ok:" + std::string(spelling(value->shade)) + "," + value->extra.dump();
    } else if constexpr (std::is_same_v<T, LastKeyWins<Row>>) {
        return "ok:" + value->value.id;
    } else if constexpr (IsOptional<T>::value) {
        return *value ? "ok:" + json(**value).dump() : std::string("ok:absent");
    } else {
        return "ok:" + json(*value).dump();
    }
}

// The prefix names the key `v`, so a row that expects an error has to read that key. An error
// inside a record is also reported against `v`: a bad createdAt appears only in the text after the
// prefix.
constexpr const char* PREFIX = "invalid args `v` for command `demo_command`: ";

// `got` is filled while the table is being built, so all reads of a table have run before its
// first comparison.
struct Case {
    std::string got;
    std::string want;
};

// A required value must be there: a missing key, an array root and a string root give the same
// "missing required key" text, while null is a wrong type. For an optional, all of these read as
// absent, but a value of the wrong type is still an error. In a record, repeating a declared key
// is an error and repeating an undeclared one is ignored.
TEST(Args, ReadsEachKeyStrictlyWithTheReaderTexts) {
    // PREFIX is a char pointer, and adding a literal to it would not compile, so the rows build on
    // a std::string.
    const std::string p = PREFIX;
    // Integers are judged by how they are written: 5.0 and 1e3 are floating point although their
    // values are whole. 9223372036854775808 is one more than the largest i64, so the type is right
    // and the range is wrong, which gives "invalid value" where the others give "invalid type".
    const Case cases[] = {
        {read<std::int64_t>(R"({"v":5})", "v"), "ok:5"},
        {read<std::int64_t>(R"({"v":-9223372036854775808})", "v"), "ok:-9223372036854775808"},
        {read<std::int64_t>(R"({"v":5.0})", "v"),
         p + "invalid type: floating point `5.0`, expected i64"},
        {read<std::int64_t>(R"({"v":1e3})", "v"),
         p + "invalid type: floating point `1000.0`, expected i64"},
        {read<std::int64_t>(R"({"v":9223372036854775808})", "v"),
         p + "invalid value: integer `9223372036854775808`, expected i64"},
        {read<std::uint32_t>(R"({"v":-1})", "v"), p + "invalid value: integer `-1`, expected u32"},
        {read<std::int64_t>(R"({"v":"5"})", "v"), p + "invalid type: string \"5\", expected i64"},
        {read<bool>(R"({"v":"true"})", "v"),
         p + "invalid type: string \"true\", expected a boolean"},
        {read<bool>(R"({"v":null})", "v"), p + "invalid type: null, expected a boolean"},
        {read<bool>(R"({})", "v"), p + "command demo_command missing required key v"},
        {read<bool>(R"([true])", "v"), p + "command demo_command missing required key v"},
        {read<bool>(R"("v")", "v"), p + "command demo_command missing required key v"},
        {read<bool>(R"({"v":true,"v":false})", "v"), p + "duplicate field `v`"},
        {read<std::optional<std::string>>(R"({"v":null})", "v"), "ok:absent"},
        {read<std::optional<std::string>>(R"({})", "v"), "ok:absent"},
        {read<std::optional<std::string>>(R"(7)", "v"), "ok:absent"},
        {read<std::optional<std::string>>(R"({"v":"x"})", "v"), "ok:\"x\""},
        {read<std::optional<std::string>>(R"({"v":1})", "v"),
         p + "invalid type: integer `1`, expected a string"},
        {read<std::vector<std::string>>(R"({"v":["a",2]})", "v"),
         p + "invalid type: integer `2`, expected a string"},
        {read<std::vector<std::string>>(R"({"v":{}})", "v"),
         p + "invalid type: map, expected a sequence"},
        {read<Row>(R"({"v":{"id":"a","createdAt":3}})", "v"), "ok:a,3,-"},
        {read<Row>(R"({"v":{"createdAt":3,"id":"a","note":"n","other":1}})", "v"), "ok:a,3,n"},
        {read<Row>(R"({"v":["a",3,null]})", "v"), "ok:a,3,-"},
        {read<Row>(R"({"v":{"id":"a"}})", "v"), p + "missing field `createdAt`"},
        {read<Row>(R"({"v":{}})", "v"), p + "missing field `id`"},
        {read<Row>(R"({"v":{"id":"a","id":"b","createdAt":1}})", "v"), p + "duplicate field `id`"},
        {read<Row>(R"({"v":{"id":"a","x":1,"x":2,"createdAt":1}})", "v"), "ok:a,1,-"},
        {read<Row>(R"({"v":["a"]})", "v"),
         p + "invalid length 1, expected struct Row with 3 elements"},
        {read<Row>(R"({"v":["a",1,null,4]})", "v"),
         p + "invalid length 4, expected fewer elements in array"},
        {read<Row>(R"({"v":"a"})", "v"), p + "invalid type: string \"a\", expected struct Row"},
        {read<Row>(R"({"v":{"id":"a","createdAt":1.5}})", "v"),
         p + "invalid type: floating point `1.5`, expected i64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

// An enumeration is read from its spelling or from an object with exactly one key, whose value
// must be null: {"dark":null} equals "dark". The match is case-sensitive, so "Dark" is unknown.
TEST(Args, ReadsEnumerationsExtraKeysAndRecordsWhereTheLaterKeyWins) {
    const std::string p = PREFIX;
    // In the Panel row with extras, "a" comes twice and the later null replaces the object. The
    // dump lists "a" before "b" although "b" came first, because json keeps its keys sorted.
    // LastKeyWins lifts the ban on repeated keys only: a missing field still fails.
    const Case cases[] = {
        {read<Shade>(R"({"v":"dark"})", "v"), "ok:dark"},
        {read<Shade>(R"({"v":{"dark":null}})", "v"), "ok:dark"},
        {read<Shade>(R"({"v":"Dark"})", "v"),
         p + "unknown variant `Dark`, expected one of `light`, `dark`"},
        {read<Shade>(R"({"v":{"dusk":null}})", "v"),
         p + "unknown variant `dusk`, expected one of `light`, `dark`"},
        {read<Shade>(R"({"v":{"dark":true}})", "v"),
         p + "invalid type: boolean `true`, expected unit variant"},
        {read<Shade>(R"({"v":{}})", "v"),
         p + "invalid length 0, expected one key naming a variant of Shade"},
        {read<Shade>(R"({"v":{"dark":null,"light":null}})", "v"),
         p + "invalid length 2, expected one key naming a variant of Shade"},
        {read<Shade>(R"({"v":1})", "v"), p + "invalid type: integer `1`, expected enum Shade"},
        {read<Panel>(R"({"v":{"shade":"light","b":[1],"a":{"y":1,"x":2},"a":null}})", "v"),
         R"(ok:light,{"a":null,"b":[1]})"},
        {read<Panel>(R"({"v":{"shade":"light","shade":"dark"}})", "v"),
         p + "duplicate field `shade`"},
        {read<LastKeyWins<Row>>(R"({"v":{"id":"a","id":"b","createdAt":1}})", "v"), "ok:b"},
        {read<LastKeyWins<Row>>(R"({"v":{"id":"a"}})", "v"), p + "missing field `createdAt`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(ParseJson, RefusesNestingBeyondTheLimitAndByteOrderMarks) {
    const std::string at_limit =
        std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    // One more pair of brackets gives MAX_JSON_DEPTH + 1 levels, the smallest nesting that must be
    // refused.
    const std::string beyond = "[" + at_limit + "]";
    EXPECT_TRUE(parse_json(at_limit).has_value());
    ASSERT_FALSE(parse_json(beyond).has_value());
    EXPECT_EQ(parse_json(beyond).error().message, "recursion limit exceeded");
    // A caller may cap it lower, as the catalogue files do.
    EXPECT_FALSE(parse_json(at_limit, ByteOrderMark::Refuse, MAX_JSON_DEPTH - 1).has_value());
    // Cutting one character from each end removes one level, which leaves exactly the lower cap of
    // MAX_JSON_DEPTH - 1.
    EXPECT_TRUE(parse_json(at_limit.substr(1, at_limit.size() - 2),
                           ByteOrderMark::Refuse,
                           MAX_JSON_DEPTH - 1)
                    .has_value());
    // The three bytes are the UTF-8 byte order mark. Refusing it is the default, so a caller that
    // expects one has to pass Skip.
    EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}").has_value());
    EXPECT_TRUE(parse_json("\xEF\xBB\xBF{}", ByteOrderMark::Skip).has_value());
    // A complete value followed by more text is refused, as is a trailing comma.
    EXPECT_FALSE(parse_json("{} x").has_value());
    EXPECT_FALSE(parse_json("{\"a\":1,}").has_value());
}

TEST(ParseJson, RepeatsAreKeptByPathAndFollowATakenMember) {
    auto document = parse_json(R"({"outer":{"k":1,"k":2,"in":[{"j":1,"j":2}]}})");
    ASSERT_TRUE(document.has_value());
    // Paths become relative to the member taken: what was /outer/in/0 is now /in/0, and "" is the
    // member itself.
    JsonDocument taken = std::move(*document).take_member("outer");
    EXPECT_TRUE(taken.repeats("", "k"));
    EXPECT_TRUE(taken.repeats("/in/0", "j"));
    EXPECT_FALSE(taken.repeats("/in/0", "k"));
    // The tree holds just the last value of a repeated key, so the repeat can be learnt only from
    // the separate record of paths.
    EXPECT_EQ(taken.root["k"], 2);
    // JSON Pointer escaping turns "/" into ~1 and "~" into ~0. Without it the key "b/~c" would
    // look like two levels.
    EXPECT_EQ(json_path_child("/a", "b/~c"), "/a/b~1~0c");
}

// The second row has a "v" at two levels, and the third repeats "id" in a sibling of "v". If
// repeats were matched by key name alone, these reads would fail with a duplicate field.
TEST(Args, ARepeatInsideADroppedValueIsNotLaidOnAnotherRecord) {
    // The first "x" (an object that repeats "id") is dropped for the second;
    // nothing of it may turn up as a repeat of a record read later, whatever
    // storage the allocator hands that record.
    const Case cases[] = {
        {read<Row>(R"({"junk":{"x":{"id":1,"id":2},"x":0},"v":{"id":"a","createdAt":1}})", "v"),
         "ok:a,1,-"},
        {read<Row>(R"({"w":{"v":{"id":"a","id":"b"},"v":1},"v":{"id":"c","createdAt":2}})", "v"),
         "ok:c,2,-"},
        {read<Row>(R"({"w":{"id":1,"id":2},"v":{"id":"c","createdAt":2}})", "v"), "ok:c,2,-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The byte 0xFF cannot occur in UTF-8, and the library's dump throws on it by default. Here it
    // becomes U+FFFD, the bytes EF BF BD. ordered_json keeps insertion order, so "b" stays ahead
    // of "a".
    const ordered_json value = {{"b", std::string("a\xff")}, {"a", 1}};
    EXPECT_EQ(dump_json(value), "{\"b\":\"a\xEF\xBF\xBD\",\"a\":1}");
}

TEST(AppendJson, AppendsWhatDumpJsonWrites) {
    // The string with a NUL is built with its length, 12, because from the literal alone it would
    // end after "nul ". Invalid bytes are tried in keys as well as in values.
    const ordered_json values[] = {
        nullptr,
        true,
        false,
        -7,
        18446744073709551615U,
        0.1,
        1e300,
        "",
        "plain text",
        "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t\x01\x1F",
        std::string("nul \0 inside", 12),
        "bad \xFF\xC3 bytes",
        ordered_json::object(),
        ordered_json::array(),
        {{"z", 1}, {"a", {{"in", nullptr}}}, {"m", ordered_json::array({1, "two", false})}},
        {{"k\"ey\n", "v"}, {"k\xFF", 2}, {"caf\xC3\xA9", ordered_json::object()}},
        ordered_json::array({ordered_json::array(), ordered_json::array({ordered_json::object()})}),
        ordered_json::binary({1, 2, 3}, 4),
    };
    for (const ordered_json& value : values) {
        // The expected text comes from dump_json itself, so the two writers must agree byte for
        // byte, even on a binary value, for which JSON has no form.
        const std::string expected = dump_json(value);
        SCOPED_TRACE(expected);
        // Starting from a non-empty buffer shows that the text is added at the end and that what
        // was there stays.
        std::string out = "prefix ";
        append_json(out, value);
        EXPECT_EQ(out, "prefix " + expected);
    }
}

}  // namespace
}  // namespace vellaris
