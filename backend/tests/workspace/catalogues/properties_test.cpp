/*
 * Exercises the property catalogue commands, which keep their list in properties.json, and the way
 * an update spreads into types.json. Records are found by name, as they carry no id, and the list
 * has no time stamp, so its bytes can be compared as they are. An update that changes a property's
 * name or type also rewrites the matching properties inside the note types. The two files must
 * move together: when the note types cannot be read or written, the catalogue has to end with the
 * bytes it had before.
 */
#include <sys/stat.h>

#include "catalogue_fixture.hpp"

namespace vellaris::workspace {
namespace {

using catalogue_testing::CatalogueTest;
using catalogue_testing::slurp;
namespace fs = std::filesystem;

class Properties : public CatalogueTest {
protected:
    std::string update(const std::string& name, const ordered_json& property) {
        return call("update_workspace_property",
                    {{"workspacePath", ws}, {"propertyName", name}, {"updatedProperty", property}});
    }
    std::string get() { return call("get_workspace_properties", {{"workspacePath", ws}}); }
};

// The exact bytes of the default file. A null options is written out, whereas a property without a
// description has no such key at all.
const char* const DEFAULTS_FILE = R"([
  {
    "name": "tags",
    "type": "tags",
    "options": null
  },
  {
    "name": "Status",
    "type": "list",
    "options": [
      "Draft",
      "In Progress",
      "Under Review",
      "Published"
    ]
  },
  {
    "name": "Word Count",
    "type": "number",
    "options": null
  },
  {
    "name": "Due Date",
    "type": "date",
    "options": null
  },
  {
    "name": "Last Edited",
    "type": "datetime",
    "options": null
  },
  {
    "name": "Published",
    "type": "checkbox",
    "options": null
  },
  {
    "name": "Author",
    "type": "string",
    "options": null
  }
])";

TEST_F(Properties, TheDefaultCatalogueIsWrittenInItsLayoutAndAnswered) {
    EXPECT_EQ(get(), "[]");
    EXPECT_FALSE(fs::exists(root / ".vellaris"));
    // An older catalogue is put in place first to show that the defaults replace it and are not
    // merged into it.
    put("properties.json", R"([{"name":"old","type":"x"}])");
    EXPECT_EQ(call("initialize_default_properties", {{"workspacePath", ws}}),
              R"([{"name":"tags","type":"tags","options":null},{"name":"Status","type":"list",)"
              R"("options":["Draft","In Progress","Under Review","Published"]},)"
              R"({"name":"Word Count","type":"number","options":null},)"
              R"({"name":"Due Date","type":"date","options":null},)"
              R"({"name":"Last Edited","type":"datetime","options":null},)"
              R"({"name":"Published","type":"checkbox","options":null},)"
              R"({"name":"Author","type":"string","options":null}])");
    EXPECT_EQ(file("properties.json"), DEFAULTS_FILE);
    const std::string missing = (root / "missing").string();
    EXPECT_EQ(call("initialize_default_properties", {{"workspacePath", missing}}),
              "error: Workspace path does not exist: " + missing);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Properties, AddSaveAndDeleteCompareNamesExactly) {
    const std::string missing = (root / "missing").string();
    EXPECT_EQ(call("add_workspace_property",
                   {{"workspacePath", missing}, {"property", {{"name", "a"}, {"type", "t"}}}}),
              "error: Workspace path does not exist: " + missing);
    // The unknown key extra is dropped, but the empty options array and the empty description are
    // kept, since empty is not the same as null here.
    EXPECT_EQ(call("add_workspace_property",
                   {{"workspacePath", ws},
                    {"property",
                     {{"name", "Status"},
                      {"type", "list"},
                      {"options", ordered_json::array()},
                      {"description", ""},
                      {"extra", 1}}}}),
              R"({"name":"Status","type":"list","options":[],"description":""})");
    // The array form has the places name, type, options and description. The name status is
    // accepted beside Status because this catalogue tells upper and lower case apart.
    EXPECT_EQ(call("add_workspace_property",
                   {{"workspacePath", ws},
                    {"property", ordered_json::array({"status", "s", nullptr, nullptr})}}),
              R"({"name":"status","type":"s","options":null})");
    const std::string stored = slurp(app_file("properties.json"));
    EXPECT_EQ(stored,
              "[\n  {\n    \"name\": \"Status\",\n    \"type\": \"list\",\n    \"options\": [],\n"
              "    \"description\": \"\"\n  },\n  {\n    \"name\": \"status\",\n"
              "    \"type\": \"s\",\n    \"options\": null\n  }\n]");
    EXPECT_EQ(call("add_workspace_property",
                   {{"workspacePath", ws}, {"property", {{"name", "Status"}, {"type", "x"}}}}),
              "error: Property 'Status' already exists");
    EXPECT_EQ(slurp(app_file("properties.json")), stored);

    // Repeats inside an argument record: the later value has won.
    EXPECT_EQ(call_text("save_workspace_properties",
                        R"({"workspacePath":)" + dump_json(json(ws)) +
                            R"(,"properties":[{"name":"a","name":"b","type":"t"},)"
                            R"({"name":"b","type":"u"}]})"),
              "null");
    // Saving the whole list does not check for repeated names, so two records called b are stored.
    EXPECT_EQ(get(),
              R"([{"name":"b","type":"t","options":null},{"name":"b","type":"u","options":null}])");
    // Deleting a name that is not there still answers null. B matches nothing, and b then removes
    // both records.
    EXPECT_EQ(call("delete_workspace_property", {{"workspacePath", ws}, {"propertyName", "B"}}),
              "null");
    EXPECT_EQ(call("delete_workspace_property", {{"workspacePath", ws}, {"propertyName", "b"}}),
              "null");
    EXPECT_EQ(slurp(app_file("properties.json")), "[]");
    EXPECT_EQ(call("save_workspace_properties",
                   {{"workspacePath", ws}, {"properties", {{{"name", 1}, {"type", "t"}}}}}),
              "error: invalid args `properties` for command `save_workspace_properties`: "
              "invalid type: integer `1`, expected a string");
}

TEST_F(Properties, AnUpdateCarriesTheNewNameAndTypeIntoNoteTypes) {
    ASSERT_EQ(call("initialize_default_properties", {{"workspacePath", ws}}).substr(0, 2), "[{");
    EXPECT_EQ(update("Nope", {{"name", "x"}, {"type", "t"}}), "error: Property not found");
    EXPECT_EQ(update("Status", {{"name", "Word Count"}, {"type", "t"}}),
              "error: Property 'Word Count' already exists");
    // No types.json: nothing to carry, and none is made.
    EXPECT_EQ(update("Author", {{"name", "Author"}, {"type", "text"}}), "null");
    EXPECT_FALSE(fs::exists(app_file("types.json")));

    // The first note type names the property twice in other cases, status and STATUS, and has one
    // unrelated entry. The second already has the name and type that the update will bring.
    put("types.json",
        R"([{"id":"a","name":"A","description":"","properties":[{"name":"status","type":"list",)"
        R"("description":"kept"},{"name":"STATUS","type":"list"},{"name":"Other","type":"x"}],)"
        R"("created":1,"modified":2},)"
        R"({"id":"b","name":"B","description":"","properties":[{"name":"Stage","type":"list"}],)"
        R"("created":1,"modified":2}])");
    EXPECT_EQ(update("Status", {{"name", "Stage"}, {"type", "list"}}), "null");
    // The new record replaces the old one whole but keeps its place in the list: the default
    // options of Status are gone because the update gave none.
    EXPECT_TRUE(get().starts_with(
        R"([{"name":"tags","type":"tags","options":null},{"name":"Stage","type":"list",)"
        R"("options":null},{"name":"Word Count")"));
    // Names inside note types are matched without regard to case, so both spellings become Stage,
    // and the description survives. Only the note type that changed gets a new stamp; the second
    // keeps its 2.
    EXPECT_EQ(call("get_workspace_note_types", {{"workspacePath", ws}}),
              R"([{"id":"a","name":"A","description":"","properties":[{"name":"Stage","type":)"
              R"("list","description":"kept"},{"name":"Stage","type":"list"},{"name":"Other",)"
              R"("type":"x"}],"created":1,"modified":NOW},{"id":"b","name":"B","description":)"
              R"("","properties":[{"name":"Stage","type":"list"}],"created":1,"modified":2}])");

    // Nothing to change in any note type: types.json is not written.
    const std::string types = slurp(app_file("types.json"));
    struct stat before {};
    ASSERT_EQ(::stat(app_file("types.json").c_str(), &before), 0);
    // Only options differ, and note types hold no options.
    EXPECT_EQ(update("Stage", {{"name", "Stage"}, {"type", "list"}, {"options", {"x"}}}), "null");
    struct stat after {};
    ASSERT_EQ(::stat(app_file("types.json").c_str(), &after), 0);
    // Writing a new file and moving it into place would normally give another inode, so this
    // covers more than equal bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(slurp(app_file("types.json")), types);
}

TEST_F(Properties, AFailedCascadeLeavesBothFilesByteForByte) {
    // A hand-made layout with a key of its own: only the bytes read can restore it.
    const std::string catalogue =
        "[ {\"name\": \"Status\", \"type\": \"list\", \"mine\": true} ]\n";
    put("properties.json", catalogue);
    struct Case {
        std::string what;
        // Sets up types.json for the row. It runs in the loop, after the previous row's file or
        // folder has been cleared.
        std::function<void()> arrange;
        std::string answer;
    };
    const Case cases[] = {
        {"unreadable types",
         [&] { fs::create_directories(app_file("types.json")); },
         "error: Failed to read note types file: Is a directory (os error 21)"},
        {"unparsable types",
         [&] { put("types.json", "[{}]"); },
         "error: Failed to parse note types file: missing field `id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_file("types.json"));
        c.arrange();
        // Stays empty when types.json is a folder, which has no bytes to compare.
        const std::string types =
            fs::is_regular_file(app_file("types.json")) ? slurp(app_file("types.json")) : "";
        EXPECT_EQ(update("Status", {{"name", "Stage"}, {"type", "list"}}), c.answer);
        EXPECT_EQ(slurp(app_file("properties.json")), catalogue);
        if (!types.empty()) {
            EXPECT_EQ(slurp(app_file("types.json")), types);
        }
    }
}

TEST_F(Properties, AnUnwritableNoteTypesFileRollsTheCatalogueBack) {
    // Run as an unprivileged user: `.vellaris` is open to it, but types.json
    // is a link into a folder it may not write, so the new types file cannot
    // be made there.
    const std::string catalogue = "[{\"name\":\"Status\",\"type\":\"list\"}]";
    // The note type must use Status, or the update would have nothing to write here and would not
    // fail.
    const std::string types = R"([["a","A","",null,null,null,[["Status","list",null]],1,2]])";
    put("properties.json", catalogue);
    m_workspace.write("locked/types.json", types);
    fs::create_symlink(root / "locked" / "types.json", app_file("types.json"));
    const auto open = fs::perms::all;
    // open gives everyone full rights, while shut is 0755: others may list and enter the folder
    // but not create files in it. The types file can thus still be read through the link.
    const auto shut = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root, shut);
    fs::permissions(root / ".vellaris", open);
    fs::permissions(app_file("properties.json"), open);
    fs::permissions(root / "locked", shut);
    fs::permissions(m_data.path(), open);

    // A process of its own is needed because permission checks would not hold back a test run as
    // root.
    const auto result = testing::run_process_unprivileged(
        {VELLARIS_INVOKE_PATH,
         "--data-dir",
         m_data.path().string(),
         "update_workspace_property",
         dump_json(ordered_json{{"workspacePath", ws},
                                {"propertyName", "Status"},
                                {"updatedProperty", {{"name", "Stage"}, {"type", "list"}}}})});
    EXPECT_EQ(result.status, 1);
    // Reading has succeeded by now, so the failure comes at the write, and the catalogue must show
    // the old name Status afterwards. The program prints the bare text, without the prefix that
    // call answers with.
    EXPECT_EQ(result.err, "Failed to write note types file: Permission denied (os error 13)\n");
    EXPECT_EQ(slurp(app_file("properties.json")), catalogue);
    EXPECT_EQ(slurp(root / "locked" / "types.json"), types);
    EXPECT_TRUE(fs::is_symlink(app_file("types.json")));
}

}  // namespace
}  // namespace vellaris::workspace
