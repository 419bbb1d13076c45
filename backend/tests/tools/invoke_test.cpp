#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::invoke_tool;
using testing::run_process;
using testing::TempDir;

TEST(VellarisInvoke, AnswersOneCallAndRefusesUnknownNames) {
    TempDir data;
    const auto unknown = invoke_tool({"--data-dir", data.path(), "no_such_command"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Command no_such_command not found\n");
    EXPECT_EQ(unknown.out, "");

    const auto known = invoke_tool(
        {"--data-dir", data.path(), "is_double_modifier_quick_capture_supported", "[1]"});
    EXPECT_EQ(known.status, 0);
    EXPECT_EQ(known.out, "true\n");

    const auto bad =
        invoke_tool({"--data-dir", data.path(), "set_double_modifier_quick_capture_enabled", "5"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(
        bad.err,
        "invalid args `enabled` for command `set_double_modifier_quick_capture_enabled`: command "
        "set_double_modifier_quick_capture_enabled missing required key enabled\n");
}

TEST(VellarisInvoke, StdioAnswersEveryLineByItsId) {
    TempDir data;
    const std::string input =
        R"({"id":1,"cmd":"is_double_modifier_quick_capture_supported"})"
        "\n"
        R"({"id":"two","cmd":"nope_nope_nope","args":{}})"
        "\n"
        R"({"id":3,"cmd":"set_double_modifier_quick_capture_enabled","args":{"enabled":false,"enabled":true}})"
        "\n"
        "not json\n";
    const auto result = invoke_tool({"--stdio", "--data-dir", data.path()}, input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\"id\":1,\"ok\":true}\n"
              "{\"id\":\"two\",\"err\":\"Command nope_nope_nope not found\"}\n"
              "{\"id\":3,\"err\":\"invalid args `enabled` for command "
              "`set_double_modifier_quick_capture_enabled`: "
              "duplicate field `enabled`\"}\n"
              "{\"id\":null,\"err\":\"parse error at line 1, column 2: syntax error while parsing "
              "value - invalid literal; last read: 'no'\"}\n");
}

TEST(VellarisExecutable, EveryWayOutOfProxyModeEndsWithStatusZero) {
    const auto invalid = run_process({VELLARIS_EXE_PATH, "--vellaris-mcp-proxy", "65536", "t"});
    EXPECT_EQ(invalid.status, 0);
    EXPECT_EQ(invalid.err, "Invalid Vellaris MCP proxy arguments\n");

    const auto proxy = run_process({VELLARIS_EXE_PATH, "a.md", "--vellaris-mcp-proxy", "+0", ""});
    EXPECT_EQ(proxy.status, 0);
    EXPECT_EQ(proxy.err, "Vellaris MCP proxy is not available in this build\n");
}

}  // namespace
}  // namespace vellaris
