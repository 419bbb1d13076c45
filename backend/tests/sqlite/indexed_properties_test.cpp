/*
 * Drives the indexed-property commands in process on a fresh data directory and compares whole
 * answer texts, after a first test that calls the list-merging function directly. One helper
 * builds the argument object for workspace "w". The rows of a command table share one database, so
 * an expected answer depends on the rows above it. A separate plain SQLite connection to the same
 * file checks what was stored and plants damaged lists that the commands then have to cope with.
 */
#include "sqlite/properties/indexed_properties.hpp"

#include <future>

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

// The return value tells whether the list grew, not whether values were offered. Strings count as
// equal only when they match exactly, so a change of case or a space at either end makes a new
// value.
TEST(AppendNewValues, AddsOnlyStringsNotYetPresentAndKeepsTheOrder) {
    struct Case {
        std::vector<std::string> list;
        std::vector<std::string> values;
        std::vector<std::string> want;
        bool appended;
    };
    // In the first case "b" is appended, the second "b" is then found in the grown list, and "a"
    // was there from the start, which gives {"a", "b"} and true. A check against the starting list
    // alone would append "b" twice.
    const Case cases[] = {
        {{"a"}, {"b", "b", "a"}, {"a", "b"}, true},
        {{"a"}, {"a"}, {"a"}, false},
        {{}, {}, {}, false},
        {{"x", "x"}, {"y", "x"}, {"x", "x", "y"}, true},  // stored duplicates stay
        {{"a"}, {"A", " a", "a "}, {"a", "A", " a", "a "}, true},
    };
    for (const Case& c : cases) {
        // The function changes the list it is given, while the case is const, so it works on a
        // copy.
        auto list = c.list;
        EXPECT_EQ(append_new_values(list, c.values), c.appended);
        EXPECT_EQ(list, c.want);
    }
}

// A comma follows the workspace id at once, so the rest must hold at least one member. Calls with
// nothing to add pass "x":0, a key the commands ignore.
std::string args(const char* rest) {
    return std::string(R"({"workspaceId":"w",)") + rest + "}";
}

// A put replaces the entries it names and leaves the others alone: "status" and "Zeta" survive the
// two later puts that name only "tags". Entries may be objects or arrays of four elements, and an
// unknown key such as "extra" is dropped.
TEST(IndexedProperties, PutUpsertsEntriesAndKeepsUnnamedOnes) {
    TempDir data;
    InProcessApp app(data.path());
    // The order of the rows matters. The put without values must follow the one that stored
    // ["b","a","b"], as it shows that list being kept, and the put with an empty list comes after
    // it to show that [] does overwrite. Deleting an absent name and clearing another workspace
    // both answer null, and the listing after the last clear shows that "w" is empty.
    run_calls(app,
              {
                  {"get_indexed_properties", args(R"("x":0)"), "[]"},
                  {"put_indexed_properties", args(R"("properties":[])"), "null"},
                  {"put_indexed_properties",
                   args(R"("properties":[{"id":"tags","type":"list","values":["b","a","b"],)"
                        R"("description":"d"},["status","string",null,null],)"
                        R"({"id":"Zeta","type":"number","extra":true}])"),
                   "null"},
                  // Stored as given: duplicates and order too.
                  {"get_indexed_property",
                   args(R"("propertyName":"tags")"),
                   R"({"id":"tags","type":"list","values":["b","a","b"],"description":"d"})"},
                  {"get_indexed_property", args(R"("propertyName":"Tags")"), "null"},
                  // No values keeps the stored list; a missing description clears it.
                  {"put_indexed_properties",
                   args(R"("properties":[{"id":"tags","type":"list"}])"),
                   "null"},
                  {"get_indexed_property",
                   args(R"("propertyName":"tags")"),
                   R"({"id":"tags","type":"list","values":["b","a","b"],"description":null})"},
                  {"put_indexed_properties",
                   args(R"("properties":[{"id":"tags","type":"list","values":[]}])"),
                   "null"},
                  // Byte order: "Zeta" before "status" before "tags".
                  {"get_indexed_properties",
                   args(R"("x":0)"),
                   R"([{"id":"Zeta","type":"number","values":null,"description":null},)"
                   R"({"id":"status","type":"string","values":null,"description":null},)"
                   R"({"id":"tags","type":"list","values":[],"description":null}])"},
                  {"get_indexed_properties", R"({"workspaceId":"other"})", "[]"},
                  {"delete_indexed_property", args(R"("propertyName":"none")"), "null"},
                  {"delete_indexed_property", args(R"("propertyName":"Zeta")"), "null"},
                  {"get_indexed_property", args(R"("propertyName":"Zeta")"), "null"},
                  {"clear_indexed_properties", R"({"workspaceId":"other"})", "null"},
                  {"clear_indexed_properties", R"({"workspaceId":"w"})", "null"},
                  {"get_indexed_properties", args(R"("x":0)"), "[]"},
              });
    // Counts the rows of all workspaces in the table itself, so entries left behind under another
    // id would show here although the listing for "w" is empty.
    EXPECT_EQ(RawDatabase(data.path() / "vellaris.sqlite")
                  .rows("SELECT count(*) FROM "
                        "workspace_properties"),
              "0\n");
}

// An add never creates an entry and never touches one whose type is other than exactly "list" or
// "string". Such requests answer false instead of failing, just like an add that brings nothing
// new.
TEST(IndexedProperties, AddingValuesOnlyExtendsCataloguedListAndStringEntries) {
    TempDir data;
    InProcessApp app(data.path());
    // One entry for each outcome: "tags" and "status" can grow, "count" has a list but the wrong
    // type, and "kind" has the type "List", which differs from "list" by its capital letter.
    ASSERT_EQ(app.call_text("put_indexed_properties",
                            args(R"("properties":[["tags","list",["a"],"d"],)"
                                 R"(["status","string",null,null],["count","number",["1"],null],)"
                                 R"(["kind","List",[],null]])")),
              "null");
    // For "tags", ["a"] plus "b", "b", "a" becomes ["a","b"]. The last add names "status" twice in
    // one call: the first item stores "x", and the second must see it, so that just "y" is new and
    // the list ends as ["x","y"]. The final listing also shows "count" and "kind" unchanged and no
    // entry made for "missing".
    run_calls(
        app,
        {
            {"add_indexed_property_values", args(R"("properties":[])"), "false"},
            {"add_indexed_property_values",
             args(R"("properties":[{"id":"missing","values":["x"]}])"),
             "false"},
            {"add_indexed_property_value", args(R"("propertyName":"count","value":"2")"), "false"},
            {"add_indexed_property_value", args(R"("propertyName":"kind","value":"x")"), "false"},
            {"add_indexed_property_value", args(R"("propertyName":"tags","value":"a")"), "false"},
            {"add_indexed_property_values",
             args(R"("properties":[{"id":"tags","values":["b","b","a"]}])"),
             "true"},
            // A list-less "string" entry comes out with an empty list.
            {"add_indexed_property_values", args(R"("properties":[["status",[]]])"), "false"},
            {"add_indexed_property_values",
             args(R"("properties":[["status",["x"]],{"id":"status","values":["x","y"]}])"),
             "true"},
            {"get_indexed_properties",
             args(R"("x":0)"),
             R"([{"id":"count","type":"number","values":["1"],"description":null},)"
             R"({"id":"kind","type":"List","values":[],"description":null},)"
             R"({"id":"status","type":"string","values":["x","y"],"description":null},)"
             R"({"id":"tags","type":"list","values":["a","b"],"description":"d"}])"},
            {"get_indexed_property", args(R"("propertyName":"missing")"), "null"},
        });
}

// A damaged list is reported, not treated as empty, since an add on top of an assumed empty list
// would overwrite what is stored. A put that brings its own values does not need the old list and
// therefore works as the repair.
TEST(IndexedProperties, ABadStoredListFailsReadsAndAddsUntilPutRepairsIt) {
    TempDir data;
    InProcessApp app(data.path());
    ASSERT_EQ(
        app.call_text("put_indexed_properties",
                      args(R"("properties":[["a","list",["1"],null],["b","list",["2"],null]])")),
        "null");
    const std::string bad = "error: column `values_json` does not hold a JSON array of strings";
    // Valid JSON is not enough: an array holding a number and an object are refused too, as are
    // text after the closing bracket and a byte order mark before an otherwise good array.
    for (const char* stored : {"[1]", "{}", "[\"x\"] x", "", "\xEF\xBB\xBF[]"}) {
        SCOPED_TRACE(stored);
        // The connection is a temporary and closes at the end of this statement, so it holds no
        // lock while the commands below run.
        RawDatabase(data.path() / "vellaris.sqlite")
            .exec(std::string("UPDATE workspace_properties SET values_json='") + stored +
                  "' WHERE id='b'");
        // One damaged row fails the whole listing, although "a" is still readable alone. The add
        // handles "a" first and meets the damage at "b"; "a" still being ["1"] afterwards proves
        // that both belong to one transaction.
        run_calls(app,
                  {
                      {"get_indexed_property", args(R"("propertyName":"b")"), bad},
                      {"get_indexed_properties", args(R"("x":0)"), bad},
                      // The add to a rolls back when b fails.
                      {"add_indexed_property_values",
                       args(R"("properties":[["a",["new"]],["b",["y"]]])"),
                       bad},
                      {"get_indexed_property",
                       args(R"("propertyName":"a")"),
                       R"({"id":"a","type":"list","values":["1"],"description":null})"},
                  });
    }
    // The counterpart to the refused texts: space, tab, carriage return and newline around the
    // array are ordinary JSON whitespace and must be accepted.
    RawDatabase(data.path() / "vellaris.sqlite")
        .exec("UPDATE workspace_properties SET values_json=' \t\r\n[\"ok\"]\n' WHERE id='a'");
    run_calls(
        app,
        {
            {"get_indexed_property",
             args(R"("propertyName":"a")"),
             R"({"id":"a","type":"list","values":["ok"],"description":null})"},
            {"put_indexed_properties", args(R"("properties":[["b","list",["z"],null]])"), "null"},
            {"get_indexed_property",
             args(R"("propertyName":"b")"),
             R"({"id":"b","type":"list","values":["z"],"description":null})"},
        });
    // Reads the column itself to show that the put wrote a proper array over the damaged text.
    EXPECT_EQ(RawDatabase(data.path() / "vellaris.sqlite")
                  .rows("SELECT values_json FROM workspace_properties WHERE id='b'"),
              "[\"z\"]\n");
}

// Each add reads the stored list, extends it and writes it back. If two adds could read the same
// list, the later write would lose the earlier value.
TEST(IndexedProperties, ConcurrentAddsKeepEveryValue) {
    TempDir data;
    InProcessApp app(data.path());
    ASSERT_EQ(
        app.call_text("put_indexed_properties", args(R"("properties":[["t","list",[],null]])")),
        "null");
    constexpr int CALLS = 12;
    std::vector<std::future<std::string>> answers;
    answers.reserve(CALLS);
    for (int i = 0; i < CALLS; ++i) {
        // The launch policy forces real threads; the default one may defer the calls until get()
        // and run them one after another. The index is captured by value because the loop goes on
        // changing it.
        answers.push_back(std::async(std::launch::async, [&app, i] {
            return app.call_text(
                "add_indexed_property_value",
                args((R"("propertyName":"t","value":"v)" + std::to_string(i) + "\"").c_str()));
        }));
    }
    // The values v0 to v11 are all different, so each call must report an addition, whatever order
    // they ran in.
    for (auto& answer : answers) {
        EXPECT_EQ(answer.get(), "true");
    }
    // The answers alone would not reveal a lost update, so the stored list is measured: 12 calls
    // must leave 12 values. Without a WHERE clause, a second row would add a line and fail the
    // comparison as well.
    EXPECT_EQ(RawDatabase(data.path() / "vellaris.sqlite")
                  .rows("SELECT json_array_length(values_json) FROM workspace_properties"),
              std::to_string(CALLS) + "\n");
}

// Arguments are decoded in full before the command does its work, so a wrong type or a missing key
// costs no database access.
TEST(IndexedProperties, RefuseMalformedArgumentsBeforeOpeningTheDatabase) {
    TempDir data;
    InProcessApp app(data.path());
    const std::string put_error =
        "error: invalid args `properties` for command `put_indexed_properties`: ";
    const std::string add_error =
        "error: invalid args `properties` for command `add_indexed_property_values`: ";
    // A missing or null "values" is refused for an add but allowed for a put, where it means
    // keeping the stored list. The array form must have all 4 elements, even when the last would
    // be null.
    run_calls(app,
              {
                  {"put_indexed_properties",
                   args(R"("properties":[{"id":"a"}])"),
                   put_error + "missing field `type`"},
                  {"put_indexed_properties",
                   args(R"("properties":[["a","list",null]])"),
                   put_error + "invalid length 3, expected struct IndexedProperty with 4 elements"},
                  {"put_indexed_properties",
                   args(R"("properties":[{"id":"a","type":"list","values":["x",1]}])"),
                   put_error + "invalid type: integer `1`, expected a string"},
                  {"add_indexed_property_values",
                   args(R"("properties":[{"id":"a","values":null}])"),
                   add_error + "invalid type: null, expected a sequence"},
                  {"add_indexed_property_values",
                   args(R"("properties":[{"id":"a"}])"),
                   add_error + "missing field `values`"},
                  {"add_indexed_property_value",
                   args(R"("propertyName":"a")"),
                   "error: invalid args `value` for command `add_indexed_property_value`: command "
                   "add_indexed_property_value missing required key value"},
                  {"get_indexed_property",
                   R"({"propertyName":"a"})",
                   "error: invalid args `workspaceId` for command `get_indexed_property`: command "
                   "get_indexed_property missing required key workspaceId"},
              });
    // Opening would have created the file, so its absence shows that none of the refused calls got
    // that far.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "vellaris.sqlite"));
}

}  // namespace
}  // namespace vellaris::sqlite
