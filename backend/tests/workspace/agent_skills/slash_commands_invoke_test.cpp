/*
 * Drives a workspace's slash command list through a stdio session with the back end, checking both
 * the answers and the bytes left in the file. The fixture flattens a reply to one string, so a
 * result, a plain `null` and an `error: ` text are all compared in the same way. The tests follow
 * the list from the first read, which writes the built-ins, through writes, stored text that does
 * not fit, copies between workspaces and unusable folders. A workspace folder has to exist before
 * the call that uses it, because a missing one is an error and is not created.
 */
#include <filesystem>

#include "support/invoke_fixture.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// The stored file is compared with this byte for byte, so the two-space indentation, the order of
// the keys and the lack of a newline after the last brace all matter. The same text, parsed and
// dumped again, is the expected answer of a read.
const std::string BUILT_INS_FILE = R"({
  "commands": [
    {
      "id": "fix-grammar",
      "name": "Fix Grammar",
      "prompt": "Correct the grammar in the following text."
    },
    {
      "id": "make-concise",
      "name": "Make this concise",
      "prompt": "Shorten the following text while retaining its meaning."
    },
    {
      "id": "reduce-length",
      "name": "Reduce Length",
      "prompt": "Reduce the length of the following text without losing important information."
    },
    {
      "id": "improve-clarity",
      "name": "Improve Clarity",
      "prompt": "Rewrite the following text to improve its clarity."
    },
    {
      "id": "enhance-vocabulary",
      "name": "Enhance Vocabulary",
      "prompt": "Enhance the vocabulary used in the following text."
    },
    {
      "id": "simplify-language",
      "name": "Simplify Language",
      "prompt": "Simplify the language used in the following text."
    },
    {
      "id": "add-formal-tone",
      "name": "Add Formal Tone",
      "prompt": "Rewrite the following text to add a formal tone."
    },
    {
      "id": "add-informal-tone",
      "name": "Add Informal Tone",
      "prompt": "Rewrite the following text to add an informal tone."
    }
  ]
})";

class SlashCommandsInvoke : public ::testing::Test {
protected:
    // An `err` reply gives its text behind `error: `. Otherwise the `ok` value is dumped as
    // compact JSON, so a command with no result gives the four characters `null`.
    std::string call(const std::string& command, const ordered_json& args) {
        const ordered_json line = m_session.call(command, args);
        if (line.contains("err")) {
            return "error: " + line["err"].get<std::string>();
        }
        return dump_json(line["ok"]);
    }
    std::string read() { return call("read_slash_commands", {{"workspacePath", ws}}); }
    fs::path file() const { return root / "ws" / ".vellaris" / "ai" / "slash_commands.json"; }

    // Members are initialised in the order declared, so m_temp must stand before root, root before
    // ws, and m_data before the session that is given its path. Destruction runs the other way, so
    // the session ends before its folders go.
    testing::TempDir m_temp;
    testing::TempDir m_data;
    testing::StdioSession m_session{{"--data-dir", m_data.path().string()}};
    const fs::path root = m_temp.path();
    const std::string ws = (root / "ws").string();
};

TEST_F(SlashCommandsInvoke, TheBuiltInsAreWrittenOnceAndTheFileIsTheListAfterwards) {
    fs::create_directories(root / "ws");
    // The read itself creates the file: neither ensure nor write has been called yet.
    EXPECT_EQ(read(), dump_json(ordered_json::parse(BUILT_INS_FILE)));
    EXPECT_EQ(read_text(file()), BUILT_INS_FILE);

    // Nothing in this list is refused: ids may repeat, and a name or prompt may be empty. It must
    // come back in the order given.
    const ordered_json mine = {
        {"commands",
         {{{"id", "u-1"}, {"name", "Ünïcode \"q\""}, {"prompt", "Line\nTwo"}},
          {{"id", "u-1"}, {"name", ""}, {"prompt", ""}}}}};
    EXPECT_EQ(call("write_slash_commands", {{"workspacePath", ws}, {"commands", mine}}), "null");
    EXPECT_EQ(read(), dump_json(mine));
    EXPECT_EQ(read_text(file()), mine.dump(2));
    EXPECT_NE(read_text(file()).find("Ünïcode \\\"q\\\""), std::string::npos);

    EXPECT_EQ(call("write_slash_commands",
                   {{"workspacePath", ws}, {"commands", {{"commands", ordered_json::array()}}}}),
              "null");
    // An empty list is still a list. Only a missing file brings the built-ins in, so neither this
    // read nor the ensure below may restore them.
    EXPECT_EQ(read(), R"({"commands":[]})");
    EXPECT_EQ(read_text(file()), "{\n  \"commands\": []\n}");
    EXPECT_EQ(call("ensure_slash_commands_file", {{"workspacePath", ws}}), "null");
    EXPECT_EQ(read(), R"({"commands":[]})");

    // Unknown keys are read past and dropped by the next write.
    m_temp.write(
        "ws/.vellaris/ai/slash_commands.json",
        R"( {"more": {"x": [1]}, "commands": [{"id": "a", "extra": null, "name": "A", "prompt": "p"}]}
)");
    EXPECT_EQ(read(), R"({"commands":[{"id":"a","name":"A","prompt":"p"}]})");
    EXPECT_EQ(call("write_slash_commands",
                   {{"workspacePath", ws}, {"commands", ordered_json::parse(read())}}),
              "null");
    EXPECT_EQ(read_text(file()).find("extra"), std::string::npos);
}

TEST_F(SlashCommandsInvoke, AStoredListThatDoesNotFitIsAJsonErrorWithItsPlace) {
    fs::create_directories(root / "ws");
    // `text` is the raw content of the file, and `error` is the answer without the `error: ` that
    // call() adds.
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{\n  \"commands\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\"\n    }\n  ]\n}",
         "JSON error: missing field `prompt` at line 6 column 5"},
        {R"({"commands": [{"id": 1, "name": "A", "prompt": "p"}]})",
         "JSON error: invalid type: integer `1`, expected a string at line 1 column 22"},
        {R"({"commands": [{"id": "a", "name": "A", "prompt": "p", "prompt": "q"}]})",
         "JSON error: duplicate field `prompt` at line 1 column 62"},
        {R"({"commands": {}})",
         "JSON error: invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"command": []})", "JSON error: missing field `commands` at line 1 column 15"},
        {"[]",
         "JSON error: invalid type: sequence, expected struct SlashCommandsData at line 1 "
         "column 2"},
        {"\xEF\xBB\xBF{\"commands\": []}", "JSON error: expected value at line 1 column 1"},
        {"{\"commands\": []} x",
         "JSON error: syntax error while parsing value - invalid literal; last read: "
         "'\"commands\": []} x'; expected end of input at line 1 column 18"},
        {"",
         "JSON error: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal at line 1 column 1"},
        {"{\"commands\": [\xFF]}", "stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_temp.write("ws/.vellaris/ai/slash_commands.json", c.text);
        // Ensure is content with any file that exists: it answers `null` even where the read that
        // follows fails.
        EXPECT_EQ(call("ensure_slash_commands_file", {{"workspacePath", ws}}), "null");
        EXPECT_EQ(read(), "error: " + c.error);
        // Neither call may repair or replace a list it cannot use, so the user's text survives.
        EXPECT_EQ(read_text(file()), c.text);
    }
}

TEST_F(SlashCommandsInvoke, CopyTakesTheTextUnparsedAndChecksTheTargetFirst) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "target");
    m_temp.write("file.txt", "x");
    const std::string missing = (root / "missing").string();
    const std::string target = (root / "target").string();
    const auto copy = [&](const fs::path& source, const std::string& to) {
        return call("copy_slash_commands",
                    {{"sourceWorkspacePath", source.string()}, {"targetWorkspacePath", to}});
    };
    // The source has no list either, which alone would answer `null`, so this error shows that the
    // target is checked first.
    EXPECT_EQ(copy(root / "empty", missing),
              "error: Target workspace path does not exist: " + missing);
    m_temp.write("target/.vellaris/ai/slash_commands.json", "target's own");
    // A source without a list is no failure and does not clear the target's own.
    EXPECT_EQ(copy(root / "empty", target), "null");
    EXPECT_EQ(read_text(root / "target" / ".vellaris" / "ai" / "slash_commands.json"),
              "target's own");

    // A byte order mark and broken JSON would both fail a read, yet they are valid UTF-8, which is
    // all that a copy asks for.
    const std::string odd = "\xEF\xBB\xBF{ not json";
    m_temp.write("src/.vellaris/ai/slash_commands.json", odd);
    EXPECT_EQ(copy(root / "src", target), "null");
    EXPECT_EQ(read_text(root / "target" / ".vellaris" / "ai" / "slash_commands.json"), odd);

    m_temp.write("src/.vellaris/ai/slash_commands.json", "\xFF");
    EXPECT_EQ(copy(root / "src", target), "error: stream did not contain valid UTF-8");
    // The target still holds the previous copy, so the source is checked before the target is
    // written.
    EXPECT_EQ(read_text(root / "target" / ".vellaris" / "ai" / "slash_commands.json"), odd);
}

TEST_F(SlashCommandsInvoke, WorkspacesThatCannotHoldTheListAndArgumentsOfTheWrongShape) {
    m_temp.write("file.txt", "x");
    const std::string missing = (root / "missing").string();
    const std::string file_path = (root / "file.txt").string();
    // A valid list, so that in the cases using it the workspace is the only thing wrong.
    const ordered_json empty = {{"commands", ordered_json::array()}};
    struct Case {
        std::string command;
        ordered_json args;
        std::string answer;
    };
    // The last two cases pair bad arguments with a path that is not a directory, and the argument
    // error wins: arguments are read before the workspace is looked at. In the last one both
    // `name` and `prompt` are absent, and only `name` is reported.
    const Case cases[] = {
        {"read_slash_commands",
         {{"workspacePath", missing}},
         "error: Workspace path does not exist: " + missing},
        {"write_slash_commands",
         {{"workspacePath", missing}, {"commands", empty}},
         "error: Workspace path does not exist: " + missing},
        {"ensure_slash_commands_file",
         {{"workspacePath", missing}},
         "error: Workspace path does not exist: " + missing},
        {"read_slash_commands",
         {{"workspacePath", file_path}},
         "error: Not a directory (os error 20)"},
        {"write_slash_commands",
         {{"workspacePath", file_path}, {"commands", empty}},
         "error: Not a directory (os error 20)"},
        {"write_slash_commands",
         {{"workspacePath", file_path}, {"commands", ordered_json::array()}},
         "error: invalid args `commands` for command `write_slash_commands`: invalid type: "
         "sequence, expected struct SlashCommandsData"},
        {"write_slash_commands",
         {{"workspacePath", file_path}, {"commands", {{"commands", {{{"id", "a"}}}}}}},
         "error: invalid args `commands` for command `write_slash_commands`: missing field "
         "`name`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + dump_json(c.args));
        EXPECT_EQ(call(c.command, c.args), c.answer);
    }
    // Checked after the whole table, since read, write and ensure have by then all been tried on
    // this path.
    EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
}  // namespace vellaris::workspace
