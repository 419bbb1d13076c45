/*
 * Runs the note type commands on a workspace folder and checks both the text each call answers and
 * what types.json holds afterwards. A call answers with compact JSON, or with text starting with
 * "error: " when the command fails. Records go in through save, update or a hand-written file and
 * come back through get, which reads the same file. NOW in an expected text stands where a command
 * has put a fresh modified time.
 */
#include "catalogue_fixture.hpp"

namespace vellaris::workspace {
namespace {

using catalogue_testing::CatalogueTest;
namespace fs = std::filesystem;

class NoteTypes : public CatalogueTest {
protected:
    std::string save(const ordered_json& note_type) {
        return call("save_workspace_note_type", {{"workspacePath", ws}, {"noteType", note_type}});
    }
    std::string update(const std::string& id, const ordered_json& updates) {
        return call("update_workspace_note_type",
                    {{"workspacePath", ws}, {"noteTypeId", id}, {"updates", updates}});
    }
    std::string get() { return call("get_workspace_note_types", {{"workspacePath", ws}}); }
};

// Leaves out the optional icon, color and order. With modified fixed at 2, a NOW in an answer can
// only come from the command's own stamp.
ordered_json note_type(const std::string& id, const std::string& name) {
    return {{"id", id},
            {"name", name},
            {"description", "d"},
            {"properties", ordered_json::array()},
            {"created", 1},
            {"modified", 2}};
}

TEST_F(NoteTypes, ASaveCreatesTheFileInItsLayoutAndStampsModified) {
    // Asked while the workspace is still empty: a catalogue without a file reads as an empty list,
    // and asking must not create the folder.
    EXPECT_EQ(call("workspace_note_types_file_exists", {{"workspacePath", ws}}), "false");
    EXPECT_EQ(get(), "[]");
    EXPECT_FALSE(fs::exists(root / ".vellaris"));

    // A null icon is left out of the answer, a negative order is kept, and the key Name is dropped
    // because keys match by exact case.
    ordered_json meeting = note_type("m", "Meeting");
    meeting["icon"] = nullptr;
    meeting["order"] = -3;
    meeting["Name"] = "ignored";
    // A property may be an object or an array with the places name, type and description. Both
    // come out as objects, and the null description disappears.
    meeting["properties"] =
        ordered_json::array({{{"name", "Status"}, {"type", "list"}, {"description", nullptr}},
                             ordered_json::array({"Due", "date", "when\n\"due\""})});
    EXPECT_EQ(save(meeting),
              R"({"id":"m","name":"Meeting","description":"d","order":-3,"properties":[)"
              R"({"name":"Status","type":"list"},{"name":"Due","type":"date","description":)"
              R"("when\n\"due\""}],"created":1,"modified":NOW})");
    EXPECT_EQ(save(note_type("p", "Person")).substr(0, 8), R"({"id":"p)");
    // Two spaces per level, and no newline at the end. Keys follow a fixed order, not the one they
    // were given in: order was added after modified but is written before properties.
    EXPECT_EQ(file("types.json"),
              "[\n"
              "  {\n"
              "    \"id\": \"m\",\n"
              "    \"name\": \"Meeting\",\n"
              "    \"description\": \"d\",\n"
              "    \"order\": -3,\n"
              "    \"properties\": [\n"
              "      {\n"
              "        \"name\": \"Status\",\n"
              "        \"type\": \"list\"\n"
              "      },\n"
              "      {\n"
              "        \"name\": \"Due\",\n"
              "        \"type\": \"date\",\n"
              "        \"description\": \"when\\n\\\"due\\\"\"\n"
              "      }\n"
              "    ],\n"
              "    \"created\": 1,\n"
              "    \"modified\": NOW\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"p\",\n"
              "    \"name\": \"Person\",\n"
              "    \"description\": \"d\",\n"
              "    \"properties\": [],\n"
              "    \"created\": 1,\n"
              "    \"modified\": NOW\n"
              "  }\n"
              "]");
    EXPECT_EQ(call("workspace_note_types_file_exists", {{"workspacePath", ws}}), "true");
}

// Only the ASCII letters are folded when names are compared, so Tasks and tasks clash.
TEST_F(NoteTypes, NamesClashWithoutCaseOnlyForAToZ) {
    ASSERT_EQ(save(note_type("t", "Tasks")).substr(0, 8), R"({"id":"t)");
    const std::string before = fs::exists(app_file("types.json")) ? file("types.json") : "";
    EXPECT_EQ(save(note_type("new", "tasks")), "error: Note type 'tasks' already exists");
    EXPECT_EQ(file("types.json"), before);
    // The same id takes the stored one's place under its new name.
    EXPECT_EQ(save(note_type("t", "tasks")).substr(0, 24), R"({"id":"t","name":"tasks")");
    // The bytes C3 84 and C3 A4 are UTF-8 for a capital and a small A with umlaut. They stay
    // different under the folding, so both records are stored.
    ASSERT_EQ(save(note_type("a", "\xC3\x84rger")).substr(0, 8), R"({"id":"a)");
    EXPECT_EQ(save(note_type("b", "\xC3\xA4rger")).substr(0, 8), R"({"id":"b)");
    // Update makes the same check as save, but against the other records only: b may not take the
    // name held by t, while t may change the case of its own.
    EXPECT_EQ(update("b", {{"name", "TASKS"}}), "error: Note type 'TASKS' already exists");
    EXPECT_EQ(update("t", {{"name", "TASKS"}}).substr(0, 24), R"({"id":"t","name":"TASKS")");
    EXPECT_EQ(
        call("save_workspace_note_type",
             {{"workspacePath", (root / "missing").string()}, {"noteType", note_type("x", "x")}}),
        "error: Workspace path does not exist: " + (root / "missing").string());
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(NoteTypes, UpdatesMergeTopLevelKeysAndReadTheResultBack) {
    ordered_json first = note_type("a", "A");
    first["icon"] = "i";
    first["color"] = "c";
    first["properties"] = ordered_json::array({{{"name", "x"}, {"type", "t"}}});
    // These saves fix the order the later checks count on. The record dup replaces a in first
    // place, and saving first again restores it there, so the file ends as a, then b.
    ASSERT_EQ(save(first).substr(0, 8), R"({"id":"a)");
    ASSERT_EQ(save(note_type("b", "B")).substr(0, 8), R"({"id":"b)");
    ASSERT_EQ(save(note_type("a", "dup")).substr(0, 8), R"({"id":"a)");  // replaces the first
    ASSERT_EQ(save(first).substr(0, 8), R"({"id":"a)");

    const std::string whole =
        R"({"id":"a","name":"A","description":"d","icon":"i","color":"c","properties":)"
        R"([{"name":"x","type":"t"}],"created":1,"modified":NOW})";
    struct Case {
        ordered_json updates;
        std::string answer;
    };
    // The rows build on each other, since an accepted update stays in the file. Row six drops icon
    // and sets order to 7, and the next row still expects both. Updates that are not an object
    // count as no change, and a given modified value loses to the stamp. Null clears an optional
    // field such as icon, but fails for description, which needs a string.
    const Case cases[] = {
        {nullptr, whole},
        {ordered_json::array({1}), whole},
        {"text", whole},
        {ordered_json::object(), whole},
        {{{"modified", 5}, {"Name", "z"}, {"other", 1}}, whole},
        {{{"icon", nullptr}, {"order", 7}},
         R"({"id":"a","name":"A","description":"d","color":"c","order":7,"properties":)"
         R"([{"name":"x","type":"t"}],"created":1,"modified":NOW})"},
        {{{"properties", ordered_json::array()}, {"created", -5}},
         R"({"id":"a","name":"A","description":"d","color":"c","order":7,"properties":[],)"
         R"("created":-5,"modified":NOW})"},
        {{{"description", nullptr}},
         "error: Failed to parse updated note type: invalid type: null, expected a string"},
        {{{"order", 1.5}},
         "error: Failed to parse updated note type: invalid type: floating point `1.5`, "
         "expected i32"},
        {{{"properties", ordered_json::array({{{"name", "x"}}})}},
         "error: Failed to parse updated note type: missing field `type`"},
        {{{"name", "b"}}, "error: Note type 'b' already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dump_json(c.updates));
        const std::string stored = file("types.json");
        const std::string answer = update("a", c.updates);
        EXPECT_EQ(answer, c.answer);
        // A refused update must leave the stored list as it was, while an accepted one must read
        // back as the very text it answered, still ahead of b.
        if (answer.starts_with("error: ")) {
            EXPECT_EQ(file("types.json"), stored);
        } else {
            EXPECT_EQ(get(),
                      "[" + answer +
                          R"(,{"id":"b","name":"B","description":"d",)"
                          R"("properties":[],"created":1,"modified":NOW}])");
        }
    }
    // A new id keeps the position; the old one is gone.
    EXPECT_EQ(update("a", {{"id", "c"}}).substr(0, 8), R"({"id":"c)");
    EXPECT_EQ(update("a", nullptr), "error: Note type not found");
    EXPECT_EQ(get().substr(0, 9), R"([{"id":"c)");
}

TEST_F(NoteTypes, DeleteRemovesEveryRecordOfTheIdAndLeavesAnEmptyArray) {
    // Without a file, delete finds nothing to remove and says so, while update below reports that
    // the file could not be read.
    EXPECT_EQ(call("delete_workspace_note_type", {{"workspacePath", ws}, {"noteTypeId", "a"}}),
              "error: Note type not found");
    EXPECT_FALSE(fs::exists(app_file("types.json")));
    fs::create_directories(root / ".vellaris");
    EXPECT_EQ(update("a", nullptr).substr(0, 50),
              "error: Failed to read note types file: No such fil");
    // Two records in array form share the id a, and one delete must take out both. Their nine
    // places are id, name, description, icon, color, order, properties, created and modified.
    put("types.json", R"([["a","A","",null,null,null,[],1,2],["a","B","",null,null,null,[],1,2]])");
    EXPECT_EQ(call("delete_workspace_note_type", {{"workspacePath", ws}, {"noteTypeId", "z"}}),
              "error: Note type not found");
    EXPECT_EQ(call("delete_workspace_note_type", {{"workspacePath", ws}, {"noteTypeId", "a"}}),
              "null");
    EXPECT_EQ(file("types.json"), "[]");
}

TEST_F(NoteTypes, AFileBreakingTheReadingRulesFailsWholeAndStaysAsItWas) {
    const std::string prefix = "error: Failed to parse note types file: ";
    // This text is 79 characters long. In the row with trailing text, the opening bracket, these
    // 79, the closing bracket and a space make 82, so the x stands in column 83.
    const std::string ok_one = R"({"id":"a","name":"A","description":"","properties":[],)"
                               R"("created":1,"modified":2})";
    struct Case {
        std::string text;
        std::string answer;
    };
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    // Known keys may not repeat, and unknown ones such as Name are ignored. order has to be a
    // whole number in the 32-bit range: -2147483648 is the lowest and passes, 2147483648 is one
    // above the highest and fails, and 1.0 fails for being written as a fraction. A record in
    // array form needs exactly nine places, so eight and ten both fail. Whitespace around the list
    // is accepted, a byte order mark is not.
    const Case cases[] = {
        {"[]", "[]"},
        {" \t\r\n[] \n", "[]"},
        {"",
         prefix + "parse error at line 1, column 1: syntax error while parsing value - "
                  "unexpected end of input; expected '[', '{', or a literal"},
        {"{}", prefix + "invalid type: map, expected a sequence"},
        {"\xEF\xBB\xBF[]", prefix + "expected value at line 1 column 1"},
        {R"([{"id":"a","name":"A","properties":[],"created":1,"modified":2}])",
         prefix + "missing field `description`"},
        {R"([{"id":"a","name":"A","description":null,"properties":[],"created":1,"modified":2}])",
         prefix + "invalid type: null, expected a string"},
        {R"([{"id":"a","name":"A","description":"","properties":[{"name":"x"}],"created":1,)"
         R"("modified":2}])",
         prefix + "missing field `type`"},
        {R"([{"id":"a","id":"b","name":"A","description":"","properties":[],"created":1,)"
         R"("modified":2}])",
         prefix + "duplicate field `id`"},
        {R"([{"id":"a","name":"A","description":"","order":1.0,"properties":[],"created":1,)"
         R"("modified":2}])",
         prefix + "invalid type: floating point `1.0`, expected i32"},
        {R"([{"id":"a","name":"A","description":"","order":2147483648,"properties":[],)"
         R"("created":1,"modified":2}])",
         prefix + "invalid value: integer `2147483648`, expected i32"},
        {R"([{"id":"a","name":"A","description":"","order":-2147483648,"icon":null,)"
         R"("properties":[],"created":-5,"modified":2,"Name":"x"}])",
         R"([{"id":"a","name":"A","description":"","order":-2147483648,"properties":[],)"
         R"("created":-5,"modified":2}])"},
        {R"([["a","A","",null,null,null,[],1,2]])",
         R"([{"id":"a","name":"A","description":"","properties":[],"created":1,"modified":2}])"},
        {R"([["a","A","",null,null,null,[],1]])",
         prefix + "invalid length 8, expected struct NoteType with 9 elements"},
        {R"([["a","A","",null,null,null,[],1,2,3]])",
         prefix + "invalid length 10, expected fewer elements in array"},
        {"[" + ok_one + "] x",
         prefix + "parse error at line 1, column 83: syntax error while parsing value - invalid "
                  "literal; last read: '2}] x'; expected end of input"},
        // 128 levels of nesting: one more than a catalogue file may hold.
        {"[" + ok_one + "," + deep + "]", prefix + "recursion limit exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put("types.json", c.text);
        EXPECT_EQ(get(), c.answer);
        EXPECT_EQ(catalogue_testing::slurp(app_file("types.json")), c.text);
    }
    fs::remove(app_file("types.json"));
    // The byte FF cannot occur in UTF-8, so this counts as a failure to read and not to parse.
    put("types.json", "[\xff]");
    EXPECT_EQ(get(), "error: Failed to read note types file: stream did not contain valid UTF-8");
    fs::remove(app_file("types.json"));
    // A folder under the file's name cannot be read as a file, yet the existence question answers
    // true, since it does not tell the two apart.
    fs::create_directory(app_file("types.json"));
    EXPECT_EQ(get(), "error: Failed to read note types file: Is a directory (os error 21)");
    EXPECT_EQ(call("workspace_note_types_file_exists", {{"workspacePath", ws}}), "true");
}

}  // namespace
}  // namespace vellaris::workspace
