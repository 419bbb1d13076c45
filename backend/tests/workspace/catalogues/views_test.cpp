/*
 * Checks the view commands by saving, updating, reading and deleting records in views.json and
 * comparing answers and file bytes. The input may take several shapes, such as arrays in place of
 * objects, and comes out in one normal form that a later read repeats. Files are read more
 * strictly than arguments: a repeated field makes a file fail, while in an argument the later
 * value wins. The last tests cover how a write treats links and file modes, and a view nested too
 * deeply to be stored.
 */
#include <sys/stat.h>

#include "catalogue_fixture.hpp"

namespace vellaris::workspace {
namespace {

using catalogue_testing::CatalogueTest;
using catalogue_testing::slurp;
namespace fs = std::filesystem;

class Views : public CatalogueTest {
protected:
    std::string save(const ordered_json& view) {
        return call("save_workspace_view", {{"workspacePath", ws}, {"view", view}});
    }
    std::string update(const std::string& id, const ordered_json& updates) {
        return call("update_workspace_view",
                    {{"workspacePath", ws}, {"viewId", id}, {"updates", updates}});
    }
    std::string get() { return call("get_workspace_views", {{"workspacePath", ws}}); }
};

// Views may share a name, as the ones made here are all called N. The optional keys are left out
// so that their defaults show in the answer.
ordered_json view(const std::string& id) {
    return {{"id", id},
            {"name", "N"},
            {"description", ""},
            {"filters", ordered_json::array()},
            {"columns", ordered_json::array()},
            {"created", 1},
            {"modified", 2}};
}

// The answer expected once a record from view() has been stored. icon, color, sort and groupBy
// appear as null when not given, while order, pinned and settings are left out altogether.
std::string minimal(const std::string& id, const std::string& modified = "NOW") {
    return R"({"id":")" + id +
           R"(","name":"N","description":"","icon":null,"color":null,"filters":[],"columns":[],)"
           R"("sort":null,"groupBy":null,"created":1,"modified":)" +
           modified + "}";
}

TEST_F(Views, ASavedViewIsWrittenInTheFileLayoutAndReadBackNormalised) {
    EXPECT_EQ(get(), "[]");
    // Reading from a workspace that does not exist gives an empty list, whereas a save there is an
    // error.
    EXPECT_EQ(call("get_workspace_views", {{"workspacePath", (root / "none").string()}}), "[]");
    ordered_json full = view("v");
    full["order"] = -1;
    full["pinned"] = false;
    // An operator may be given as an object with one null member, and comes out as plain text. The
    // nested filter is in array form, with the places id, field, operator, value, type, combinator
    // and nested. The unknown key is dropped, and the keys inside value come out sorted, a before
    // z.
    full["filters"] = ordered_json::array(
        {{{"id", "f"},
          {"field", "status"},
          {"operator", {{"equals", nullptr}}},
          {"value", {{"z", 1}, {"a", ordered_json::array({1.5, "x"})}}},
          {"type", "property"},
          {"unknown", 1},
          {"nested",
           ordered_json::array(
               {ordered_json::array({"g", "tags", "in", nullptr, nullptr, "OR", nullptr})})}}});
    // Columns treat null in their own way: a null visible vanishes from the result, while a
    // filter's null combinator is written out. In the array form field comes first, order fourth,
    // visible fifth and tooltip last.
    full["columns"] = ordered_json::array(
        {{{"order", 0}, {"field", "title"}, {"visible", nullptr}, {"type", {{"tags", nullptr}}}},
         ordered_json::array({"size", nullptr, nullptr, 3, true, nullptr, "t"})});
    full["sort"] = ordered_json::array({{{"field", "title"}, {"direction", "desc"}}});
    full["groupBy"] = ordered_json::array({"status"});
    // rowHeight and pageSize are written first, as null when not given. Other keys are kept and
    // sorted, which puts alpha before zeta.
    full["settings"] = {{"zeta", ordered_json::array({"a", "b"})},
                        {"pageSize", -5},
                        {"alpha", {{"y", 1}, {"x", nullptr}}}};
    const std::string answer = save(full);
    EXPECT_EQ(answer,
              R"({"id":"v","name":"N","description":"","icon":null,"color":null,"order":-1,)"
              R"("pinned":false,"filters":[{"id":"f","field":"status","operator":"equals",)"
              R"("value":{"a":[1.5,"x"],"z":1},"type":"property","combinator":null,"nested":)"
              R"([{"id":"g","field":"tags","operator":"in","value":null,"combinator":"OR",)"
              R"("nested":null}]}],"columns":[{"field":"title","type":"tags","order":0},)"
              R"({"field":"size","order":3,"visible":true,"tooltip":"t"}],"sort":[{"field":)"
              R"("title","direction":"desc","priority":null}],"groupBy":["status"],"settings":)"
              R"({"rowHeight":null,"pageSize":-5,"alpha":{"x":null,"y":1},"zeta":["a","b"]},)"
              R"("created":1,"modified":NOW})");
    // Save must answer with what a later read gives, not with the input as it came.
    EXPECT_EQ(get(), "[" + answer + "]");
    EXPECT_EQ(file("views.json"),
              "[\n"
              "  {\n"
              "    \"id\": \"v\",\n"
              "    \"name\": \"N\",\n"
              "    \"description\": \"\",\n"
              "    \"icon\": null,\n"
              "    \"color\": null,\n"
              "    \"order\": -1,\n"
              "    \"pinned\": false,\n"
              "    \"filters\": [\n"
              "      {\n"
              "        \"id\": \"f\",\n"
              "        \"field\": \"status\",\n"
              "        \"operator\": \"equals\",\n"
              "        \"value\": {\n"
              "          \"a\": [\n"
              "            1.5,\n"
              "            \"x\"\n"
              "          ],\n"
              "          \"z\": 1\n"
              "        },\n"
              "        \"type\": \"property\",\n"
              "        \"combinator\": null,\n"
              "        \"nested\": [\n"
              "          {\n"
              "            \"id\": \"g\",\n"
              "            \"field\": \"tags\",\n"
              "            \"operator\": \"in\",\n"
              "            \"value\": null,\n"
              "            \"combinator\": \"OR\",\n"
              "            \"nested\": null\n"
              "          }\n"
              "        ]\n"
              "      }\n"
              "    ],\n"
              "    \"columns\": [\n"
              "      {\n"
              "        \"field\": \"title\",\n"
              "        \"type\": \"tags\",\n"
              "        \"order\": 0\n"
              "      },\n"
              "      {\n"
              "        \"field\": \"size\",\n"
              "        \"order\": 3,\n"
              "        \"visible\": true,\n"
              "        \"tooltip\": \"t\"\n"
              "      }\n"
              "    ],\n"
              "    \"sort\": [\n"
              "      {\n"
              "        \"field\": \"title\",\n"
              "        \"direction\": \"desc\",\n"
              "        \"priority\": null\n"
              "      }\n"
              "    ],\n"
              "    \"groupBy\": [\n"
              "      \"status\"\n"
              "    ],\n"
              "    \"settings\": {\n"
              "      \"rowHeight\": null,\n"
              "      \"pageSize\": -5,\n"
              "      \"alpha\": {\n"
              "        \"x\": null,\n"
              "        \"y\": 1\n"
              "      },\n"
              "      \"zeta\": [\n"
              "        \"a\",\n"
              "        \"b\"\n"
              "      ]\n"
              "    },\n"
              "    \"created\": 1,\n"
              "    \"modified\": NOW\n"
              "  }\n"
              "]");
}

TEST_F(Views, BadRecordsInTheFileAnswerTheReaderAndChangeNothing) {
    const std::string p = "error: Failed to parse views file: ";
    // Wraps a filter list in an otherwise valid view record. rest goes in after modified, so it
    // has to begin with a comma.
    const auto with = [](const std::string& filters, const std::string& rest = "") {
        return R"([{"id":"v","name":"N","description":"","filters":)" + filters +
               R"(,"columns":[],"created":1,"modified":2)" + rest + "}]";
    };
    // op is raw JSON, quotes included, which lets a row pass null or an object as well as a name.
    // nested takes a whole list in the same way.
    const auto filter = [](const std::string& op, const std::string& nested = "null") {
        return R"({"id":"f","field":"x","operator":)" + op + R"(,"value":1,"nested":)" + nested +
               "}";
    };
    // The message lists the accepted names in this order, so adding or moving an operator changes
    // the expected text.
    const std::string operators =
        "`equals`, `not_equals`, `contains`, `not_contains`, `starts_with`, `ends_with`, "
        "`greater_than`, `less_than`, `greater_than_or_equal`, `less_than_or_equal`, "
        "`between`, `in`, `not_in`, `is_empty`, `is_not_empty`, `is_true`, `is_false`, "
        "`before`, `after`, `on`, `this_week`, `this_month`, `this_year`";
    struct Case {
        std::string text;
        std::string answer;
    };
    // A filter that only groups others still needs field, and value must be present even though it
    // may be null. Operators, combinators and row heights are matched with exact case. The object
    // form of an operator takes null as its content, so true fails. 2147483648 is one above the
    // highest 32-bit number. A filter in array form needs all seven places, so six fail.
    const Case cases[] = {
        {with("[" + filter("\"EQUALS\"") + "]"),
         p + "unknown variant `EQUALS`, expected one of " + operators},
        // Three levels down, the whole file still fails.
        {with("[" + filter("\"in\"", "[" + filter("\"in\"", "[" + filter("\"nope\"") + "]") + "]") +
              "]"),
         p + "unknown variant `nope`, expected one of " + operators},
        {with("[" + filter("null") + "]"), p + "invalid type: null, expected enum FilterOperator"},
        {with("[" + filter(R"({"equals":true})") + "]"),
         p + "invalid type: boolean `true`, expected unit variant"},
        {with(R"([{"id":"f","combinator":"and","field":"x","operator":"in","value":1}])"),
         p + "unknown variant `and`, expected one of `AND`, `OR`"},
        {with(R"([{"id":"f","combinator":"AND","nested":[]}])"), p + "missing field `field`"},
        {with(R"([{"id":"f","field":"x","operator":"in"}])"), p + "missing field `value`"},
        {with(R"([{"id":"f","field":"x","field":"y","operator":"in","value":1}])"),
         p + "duplicate field `field`"},
        {with(R"([["f","x","in",1,null,null]])"),
         p + "invalid length 6, expected struct Filter with 7 elements"},
        {with("[]", R"(,"settings":[])"),
         p + "invalid type: sequence, expected struct ViewSettings"},
        {with("[]", R"(,"settings":{"pageSize":2.5})"),
         p + "invalid type: floating point `2.5`, expected i32"},
        {with("[]", R"(,"sort":[{"field":"a","direction":null}])"),
         p + "invalid type: null, expected enum SortDirection"},
        {with("[]", R"(,"order":2147483648)"),
         p + "invalid value: integer `2147483648`, expected i32"},
        {R"([{"id":"v","name":"N","filters":[],"columns":[],"created":1,"modified":2}])",
         p + "missing field `description`"},
        {R"([{"id":"v","name":"N","description":"","filters":[],"columns":[{"field":"a",)"
         R"("field":"b","order":1}],"created":1,"modified":2}])",
         p + "duplicate field `field`"},
        {with("[]", R"(,"settings":{"x":1,"x":2,"rowHeight":"Compact"})"),
         p + "unknown variant `Compact`, expected one of `compact`, `normal`, `comfortable`"},
        {"", p + "syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put("views.json", c.text);
        const std::string answer = get();
        if (c.text.empty()) {
            EXPECT_TRUE(answer.starts_with(p)) << answer;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
        // Save reads the file before it writes, so it must fail with the same message and must not
        // add its view. The length cuts off any tail beyond the expected answer.
        EXPECT_EQ(save(view("new")).substr(0, c.answer.size()), answer.substr(0, c.answer.size()));
        EXPECT_EQ(slurp(app_file("views.json")), c.text);
    }
    // Named fields may not repeat in a file, but free settings keys take the later value, here 2.
    put("views.json", with("[]", R"(,"settings":{"x":1,"x":2})"));
    EXPECT_EQ(get(),
              R"([{"id":"v","name":"N","description":"","icon":null,"color":null,"filters":[],)"
              R"("columns":[],"sort":null,"groupBy":null,"settings":{"rowHeight":null,)"
              R"("pageSize":null,"x":2},"created":1,"modified":2}])");
}

TEST_F(Views, ArgumentsTakeTheLaterOfRepeatedKeys) {
    // Written as raw text because a JSON object built in code cannot hold a key twice. The repeat
    // of field that fails in a file is accepted here, and the later value, y, wins.
    const std::string args = R"({"workspacePath":)" + dump_json(json(ws)) +
                             R"(,"view":{"id":"a","id":"b","name":"N","description":"",)"
                             R"("filters":[{"id":"f","field":"x","field":"y","operator":"in",)"
                             R"("value":1}],"columns":[],"created":1,"modified":2}})";
    EXPECT_EQ(call_text("save_workspace_view", args),
              R"({"id":"b","name":"N","description":"","icon":null,"color":null,"filters":)"
              R"([{"id":"f","field":"y","operator":"in","value":1,"combinator":null,)"
              R"("nested":null}],"columns":[],"sort":null,"groupBy":null,"created":1,)"
              R"("modified":NOW})");
    ordered_json bad = view("x");
    // This filter also lacks value, but the unknown operator is what gets reported.
    bad["filters"] = ordered_json::array({{{"id", "f"}, {"field", "x"}, {"operator", "EQ"}}});
    EXPECT_TRUE(save(bad).starts_with("error: invalid args `view` for command "
                                      "`save_workspace_view`: unknown variant `EQ`, expected"));
}

TEST_F(Views, UpdatesMergeTopLevelKeysAndDeleteRemovesEveryMatch) {
    const std::string missing = (root / "missing").string();
    EXPECT_EQ(call("save_workspace_view", {{"workspacePath", missing}, {"view", view("a")}}),
              "error: Workspace path does not exist: " + missing);
    // Update needs an existing file and reports the failed read, yet by then it has made the
    // folder.
    EXPECT_EQ(update("a", nullptr).substr(0, 45), "error: Failed to read views file: No such fil");
    EXPECT_TRUE(fs::is_directory(root / ".vellaris"));
    ASSERT_EQ(save(view("a")), minimal("a"));
    ASSERT_EQ(save(view("b")), minimal("b"));
    // Saving a again replaces it in place, ahead of b, now with a setting that the first row is to
    // remove.
    ordered_json settings = view("a");
    settings["settings"] = {{"keep", 1}};
    settings["icon"] = "i";
    ASSERT_EQ(save(settings).substr(0, 8), R"({"id":"a)");
    struct Case {
        ordered_json updates;
        std::string answer;
    };
    // Only top-level keys are merged: a new settings object replaces the old one whole, so keep
    // disappears. Null clears icon and settings, but name and filters need a value. The second row
    // brings a back to its minimal form, which the rows after it count on.
    const Case cases[] = {
        {{{"settings", {{"rowHeight", "compact"}}}},
         R"({"id":"a","name":"N","description":"","icon":"i","color":null,"filters":[],)"
         R"("columns":[],"sort":null,"groupBy":null,"settings":{"rowHeight":"compact",)"
         R"("pageSize":null},"created":1,"modified":NOW})"},
        {{{"icon", nullptr}, {"settings", nullptr}, {"modified", 9}, {"Name", "x"}}, minimal("a")},
        {ordered_json::array({1}), minimal("a")},
        {{{"name", nullptr}},
         "error: Failed to parse updated view: invalid type: null, expected a string"},
        {{{"filters", nullptr}},
         "error: Failed to parse updated view: invalid type: null, expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dump_json(c.updates));
        const std::string stored = file("views.json");
        const std::string answer = update("a", c.updates);
        EXPECT_EQ(answer, c.answer);
        if (answer.starts_with("error: ")) {
            EXPECT_EQ(file("views.json"), stored);
        } else {
            EXPECT_EQ(get(), "[" + answer + "," + minimal("b") + "]");
        }
    }
    EXPECT_EQ(update("zzz", nullptr), "error: View not found");
    const std::string stored = slurp(app_file("views.json"));
    EXPECT_EQ(call("delete_workspace_view", {{"workspacePath", ws}, {"viewId", "zzz"}}),
              "error: View not found");
    EXPECT_EQ(slurp(app_file("views.json")), stored);
    // Update does not refuse an id that is already taken. Both records now have the id a, and one
    // delete removes the two of them.
    ASSERT_EQ(update("b", {{"id", "a"}}), minimal("a"));
    EXPECT_EQ(call("delete_workspace_view", {{"workspacePath", ws}, {"viewId", "a"}}), "null");
    EXPECT_EQ(slurp(app_file("views.json")), "[]");
}

TEST_F(Views, AWriteKeepsALinkAndTheFileMode) {
    m_workspace.write("elsewhere/views.json", "[]");
    fs::create_directories(root / ".vellaris");
    fs::create_symlink(root / "elsewhere" / "views.json", app_file("views.json"));
    // Mode 0600 is narrower than new files usually get, so a write that did not carry the mode
    // over would show.
    ASSERT_EQ(::chmod((root / "elsewhere" / "views.json").c_str(), 0600), 0);
    ASSERT_EQ(save(view("a")), minimal("a"));
    // Replacing the path itself would turn the link into a plain file; the new content has to land
    // in the link's target.
    EXPECT_TRUE(fs::is_symlink(app_file("views.json")));
    EXPECT_EQ(get(), "[" + minimal("a") + "]");
    struct stat info {};
    ASSERT_EQ(::stat((root / "elsewhere" / "views.json").c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    // The one entry is views.json itself, so no helper file may be left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "elsewhere"), fs::directory_iterator()),
              1);
}

TEST_F(Views, AFilterTreeTooDeepToReadBackIsNotWritten) {
    // Each level of a filter tree takes two levels of the file; a tree the
    // command accepts but the file could not hold again is refused.
    json filter = {{"id", "f"}, {"field", "x"}, {"operator", "in"}, {"value", 1}};
    // The loop wraps the first filter 62 times, giving a chain of 63. In the file the list, the
    // view and the filters array take levels 1 to 3, and filter number k opens level 2k + 2: the
    // first is at 4, the last at 128. That is one more than the 127 levels a file may hold.
    for (int level = 0; level < 62; ++level) {
        filter = {{"id", "f"},
                  {"field", "x"},
                  {"operator", "in"},
                  {"value", 1},
                  {"nested", json::array({filter})}};
    }
    ordered_json deep = view("deep");
    deep["filters"] = ordered_json::array({to_ordered(filter)});
    EXPECT_EQ(save(deep), "error: Failed to serialize views: recursion limit exceeded");
    // The refusal comes before any write, so not even an empty file is made.
    EXPECT_FALSE(fs::exists(app_file("views.json")));
}

}  // namespace
}  // namespace vellaris::workspace
