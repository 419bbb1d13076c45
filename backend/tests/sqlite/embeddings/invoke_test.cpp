/*
 * Runs the tool against one temporary data directory and checks where each kind of output lands:
 * answers on standard output, schema lines in the diagnostics file or, without that option, on
 * standard error. The calls build on each other, so their order matters. The blank call has to
 * come while no database exists, the next one creates the store, and the later ones find it at
 * version 4.
 */
#include <string>

#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

TEST(EmbeddingInvoke, SchemaLinesGoToTheDiagnosticsFileAndAnswersStayAlone) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const auto diagnostics = dir.path() / "diagnostics.txt";
    const auto invoke = [&](const std::string& command, const std::string& args) {
        return invoke_tool({"--data-dir",
                            data.string(),
                            "--diagnostics-out",
                            diagnostics.string(),
                            command,
                            args});
    };

    // A blank workspace answers at once: no database file, no line.
    auto blank =
        invoke("list_workspace_embedding_files", R"({"workspaceId":"  ","workspacePath":"/w"})");
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_EQ(blank.out, "[]\n");
    EXPECT_FALSE(std::filesystem::exists(data / "vellaris.sqlite"));
    EXPECT_EQ(read_bytes(diagnostics), "");

    // What a call reports when the store is already at version 4: the version line alone, with no
    // clearing line after it.
    const std::string initialize_line =
        "[embeddings] initialize_database: current_version=Some(4), target_version=4\n";
    auto first =
        invoke("list_workspace_embedding_status", R"({"workspaceId":"ws","workspacePath":"/w"})");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "[]\n");
    EXPECT_EQ(first.err, "");
    // A new database has no stored version, which shows as None. None differs from 4, so the
    // clearing line follows although there is nothing to clear yet.
    const std::string created =
        "[embeddings] initialize_database: current_version=None, target_version=4\n"
        "[embeddings] schema version changed (None \u2192 4), clearing data for re-index\n";
    EXPECT_EQ(read_bytes(diagnostics), created);

    auto second =
        invoke("list_workspace_embedding_errors", R"({"workspaceId":"ws","workspacePath":"/w"})");
    EXPECT_EQ(second.out, "[]\n");
    // Each call adds to the end of the diagnostics file: the two lines of the first call must
    // still stand before the single line of the second.
    EXPECT_EQ(read_bytes(diagnostics), created + initialize_line);

    // Without the option the lines go to standard error, never among the answers.
    auto plain = invoke_tool({"--data-dir",
                              data.string(),
                              "list_workspace_embedding_files",
                              R"({"workspaceId":"ws","workspacePath":"/w"})"});
    EXPECT_EQ(plain.out, "[]\n");
    EXPECT_EQ(plain.err, initialize_line);
}

}  // namespace
}  // namespace vellaris::testing
