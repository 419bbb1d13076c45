/*
 * Checks how window labels and routes are built, how a saved window session is parsed, and which
 * of its entries are opened again. The three steps build on each other: parsing yields entries of
 * label, workspace and route, and the selection then tests each route against its workspace. Error
 * texts are compared whole, so a change of wording or of a reported position fails here.
 */
#include "windows/manager/session.hpp"

#include "windows/window_routes.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

TEST(WindowRoutes, LabelsAndRoutesAreBuiltByteForByte) {
    EXPECT_EQ(note_window_key("Daily/2024 notes.md"), "cf1780a5110788fbf6e7994f3dc5a283");
    EXPECT_EQ(note_window_label("W", ""), "note-W-e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(note_window_route("W", "Daily/2024 notes.md"),
              "/popout/workspace/W/note?file=Daily%2F2024%20notes.md");
    EXPECT_EQ(percent_encode_component("Az09-._~"), "Az09-._~");
    // Encoding works on UTF-8 bytes, not characters: é is the two bytes C3 A9 and so becomes two
    // escapes.
    EXPECT_EQ(percent_encode_component("é+%"), "%C3%A9%2B%25");
    EXPECT_EQ(workspace_window_route("W", "notes"), "/workspace/W/notes");
    EXPECT_EQ(workspace_window_route("W", ""), "/workspace/W/");
    EXPECT_TRUE(route_matches_workspace("/workspace/W", "W"));
    EXPECT_TRUE(route_matches_workspace("/workspace/W/notes", "W"));
    // "/workspace/W2" also begins with "/workspace/W", so a plain prefix test would be wrong; the
    // id has to end at a slash or at the end of the path.
    EXPECT_FALSE(route_matches_workspace("/workspace/W2/notes", "W"));
    EXPECT_FALSE(route_matches_workspace("/workspace/w", "W"));
}

TEST(WorkspaceWindowSession, ParsesObjectsAndTripletsAndNamesEveryFault) {
    const std::string prefix = "Failed to parse workspace window session: ";
    struct Case {
        const char* text;
        const char* error;  // nullptr: parses
        std::size_t entries = 0;
    };
    // Positions count from 1. In the missing-field case column 29 is the closing brace, where the
    // absence becomes certain; in the duplicate case column 21 is the closing quote of the second
    // key. Empty input reports column 1, and three blanks report column 4, one past the end.
    const Case cases[] = {
        {"[]", nullptr, 0},
        {" \n[{\"label\":\"ws-a\",\"workspace_uuid\":\"a\",\"route\":\"/workspace/"
         "a\",\"extra\":1}]\n",
         nullptr,
         1},
        {R"([["ws-a","a","/workspace/a"],{"route":"/","label":"main","workspace_uuid":"b"}])",
         nullptr,
         2},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 1"},
        {"   ",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 4"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
        {R"([{"label":"ws-a","route":"/"}])", "missing field `workspace_uuid` at line 1 column 29"},
        {R"([{"label":"a","label":"b","workspace_uuid":"a","route":"/"}])",
         "duplicate field `label` at line 1 column 21"},
        {R"([["ws-a","a"]])",
         "invalid length 2, expected struct WorkspaceWindowSessionEntry with 3 elements at line 1 "
         "column 13"},
        {R"(["ws-a"])",
         "invalid type: string \"ws-a\", expected struct WorkspaceWindowSessionEntry at line 1 "
         "column 7"},
        {R"([{"label":1,"workspace_uuid":"a","route":"/"}])",
         "invalid type: integer `1`, expected a string at line 1 column 11"},
        {"[\n  [\"ws-a\", 7, \"/\"]\n]",
         "invalid type: integer `7`, expected a string at line 2 column 12"},
        {"[] x",
         "syntax error while parsing value - invalid literal; last read: '[] x'; expected end of "
         "input at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_workspace_window_session(c.text);
        if (c.error == nullptr) {
            // The message is read only if the assertion fails, so a successful result is never
            // asked for its error.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
            EXPECT_EQ(parsed->size(), c.entries);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message, prefix + c.error);
        }
    }
}

TEST(WorkspaceWindowSession, SelectsWindowsToReopenInFileOrder) {
    // A rejected entry does not use up its workspace: "other" names d first, and "ws-d" is still
    // kept.
    const std::vector<WorkspaceWindowSessionEntry> entries = {
        {"main", "a", "/workspace/a"},        // main is never reopened here
        {"ws-b", "b", "/workspace/b/notes"},  // kept
        {"ws-c", "c", "/workspace/b"},        // route of another workspace
        {"ws-x", "x", "/workspace/x"},        // workspace unknown to the interface
        {"ws-p", "p", "/workspace/p"},        // the primary workspace
        {"ws-b2", "b", "/workspace/b"},       // second entry of b
        {"other", "d", "/workspace/d"},       // not a ws- label
        {"ws-d", "d", "/workspace/d/x?y=1"},  // kept
    };
    // The primary workspace p is listed here as well, so "ws-p" drops out for being primary and
    // not for being unknown.
    const std::vector<std::string> known = {"a", "b", "c", "d", "p"};
    std::vector<std::string> labels;
    for (const auto& entry : select_entries_to_reopen(entries, known, std::string("p"))) {
        labels.push_back(entry.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"ws-b", "ws-d"}));
    // No primary workspace is given, so nothing is excluded on that ground; the empty list of
    // known workspaces alone rejects every entry.
    EXPECT_TRUE(select_entries_to_reopen(entries, {}, std::nullopt).empty());
}

}  // namespace
}  // namespace vellaris::windows
