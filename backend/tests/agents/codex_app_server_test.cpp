/*
 * Table-driven checks of the text filters that strip credentials from Codex output and of the
 * search that locates the codex executable. The filters map one string to another, so each row
 * pairs an input with its exact output. The search reads its environment through a callback, which
 * lets a row supply its own PATH or HOME without changing the process environment. One test builds
 * real files, folders and links in a temporary tree, while the last compares the candidate list
 * alone and needs no files.
 */
#include <map>
#include <string>

#include "ai/codex/app_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::codex {
namespace {

using testing::TempDir;

// The marker replaces the separator and the value, quotes included, but not the delimiter after
// them. In the access_token row the escaped quote does not end the value, so a\"b goes as a whole
// and the text resumes at the comma. A name followed by plain words still gets the marker and
// loses nothing, and matching is case-sensitive.
TEST(RedactCodexTokens, KeepsTheNameAndDropsTheValue) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {R"({"code":1,"refresh_token":"S"})", R"({"code":1,"refresh_token<redacted>})"},
        {R"({"access_token":"a\"b","x":2})", R"({"access_token<redacted>,"x":2})"},
        {"id_token=abc&next=1", "id_token<redacted>&next=1"},
        {"refresh_token : secret, rest", "refresh_token<redacted>, rest"},
        {"the refresh_token expired", "the refresh_token<redacted> expired"},
        {"Refresh_Token=kept", "Refresh_Token=kept"},
        {"no credentials here", "no credentials here"},
        {R"({"id_token":"unterminated)", R"({"id_token<redacted>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(redact_codex_tokens(c.input), c.output);
    }
}

// The word authorization is matched in any letter case and cuts the line right after it, keeping
// the original spelling. Other lines go through with token values redacted.
TEST(SanitizeCodexStderrLine, HidesCredentialsOnlyInSensitiveLines) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"Authorization: Bearer SECRET", "Authorization"},
        {"sent AUTHORIZATION header abc", "sent AUTHORIZATION"},
        {"token refresh failed: refresh_token=abc",
         "token refresh failed: refresh_token<redacted>"},
        {"plain progress line", "plain progress line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sanitize_codex_stderr_line(c.input), c.output);
    }
}

TEST(FindCodexExecutable, TakesTheFirstRegularFileInSearchOrder) {
    TempDir temp;
    const auto& root = temp.path();
    temp.write("both/codex.cmd", "");
    temp.write("both/codex.exe", "");
    // The .bat name ranks below .exe within a folder, so its win over late/codex.exe shows that
    // folder order outranks name order.
    temp.write("early/codex.bat", "");
    temp.write("late/codex.exe", "");
    std::filesystem::create_directories(root / "folder/codex");
    temp.write("plain/codex", "");
    temp.write("local/npm/codex", "");
    temp.write("home/.cargo/bin/codex", "");
    temp.write("home/.bun/bin/codex.cmd", "");
    std::filesystem::create_symlink(root / "plain/codex", root / "link-target");
    std::filesystem::create_directories(root / "linked");
    // The expected result is the path of the link itself, not of the file it points to.
    std::filesystem::create_symlink(root / "plain/codex", root / "linked/codex");
    const std::string r = root.string();
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string found;
    } cases[] = {
        {"codex.exe before codex.cmd", {{"PATH", r + "/both"}}, r + "/both/codex.exe"},
        {"an earlier folder's codex.bat wins",
         {{"PATH", r + "/early:" + r + "/late"}},
         r + "/early/codex.bat"},
        {"a folder named codex is skipped",
         {{"PATH", r + "/folder:" + r + "/plain"}},
         r + "/plain/codex"},
        {"a link is followed", {{"PATH", r + "/linked"}}, r + "/linked/codex"},
        {"LOCALAPPDATA alone", {{"LOCALAPPDATA", r + "/local"}}, r + "/local/npm/codex"},
        {"PATH before LOCALAPPDATA",
         {{"PATH", r + "/plain"}, {"LOCALAPPDATA", r + "/local"}},
         r + "/plain/codex"},
        {"HOME's folders in their order", {{"HOME", r + "/home"}}, r + "/home/.bun/bin/codex.cmd"},
        {"nothing anywhere", {{"PATH", r + "/nowhere"}, {"HOME", r + "/nowhere"}}, "codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Variables missing from the row read as unset, so a codex installed on the test machine
        // cannot affect the result.
        const auto found = find_codex_executable([&c](const char* name) {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        });
        EXPECT_EQ(found, c.found);
    }
}

// The value ":/x" splits into an empty entry and /x, giving four names under "./" followed by four
// under /x.
TEST(CodexCandidatePaths, ReadsAnEmptyPathEntryAsTheCurrentFolder) {
    const auto candidates = codex_candidate_paths([](const char* name) {
        return std::string_view(name) == "PATH" ? std::optional<std::string>(":/x") : std::nullopt;
    });
    const std::vector<std::filesystem::path> expected = {"./codex.exe",
                                                         "./codex.cmd",
                                                         "./codex.bat",
                                                         "./codex",
                                                         "/x/codex.exe",
                                                         "/x/codex.cmd",
                                                         "/x/codex.bat",
                                                         "/x/codex"};
    EXPECT_EQ(candidates, expected);
}

}  // namespace
}  // namespace vellaris::ai::codex
