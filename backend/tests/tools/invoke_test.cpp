#include <algorithm>
#include <future>
#include <memory>
#include <sstream>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::invoke_tool;
using testing::run_process;
using testing::TempDir;

/// vellaris-invoke outside a Wayland session, where the double-Ctrl gesture is supported.
testing::ProcessResult invoke_outside_wayland(const std::vector<std::string>& arguments,
                                              const std::string& input = {}) {
    std::vector<std::string> argv{
        "/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE", VELLARIS_INVOKE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, input);
}

TEST(VellarisInvoke, AnswersOneCallAndRefusesUnknownNames) {
    TempDir data;
    const auto unknown = invoke_tool({"--data-dir", data.path(), "no_such_command"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Command no_such_command not found\n");
    EXPECT_EQ(unknown.out, "");

    const auto known = invoke_outside_wayland(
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
    const auto result = invoke_outside_wayland({"--stdio", "--data-dir", data.path()}, input);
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

TEST(VellarisInvoke, StdioAnswersEveryRequestItReadBeforeItExits) {
    // Standard input ends with thousands of requests still queued behind the
    // database: every one of them is answered, once.
    TempDir data;
    constexpr int COUNT = 3000;
    std::string input;
    for (int i = 0; i < COUNT; ++i) {
        input += R"({"id":)" + std::to_string(i) +
                 R"(,"cmd":"get_folder_config_row","args":{"workspaceId":"w","id":"x"}})"
                 "\n";
    }
    const auto result = invoke_tool({"--stdio", "--data-dir", data.path()}, input);
    EXPECT_EQ(result.status, 0);
    std::vector<int> answered(COUNT, 0);
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto reply = parse_json(line).value();
        // What is checked here is that each request gets exactly one answer;
        // a fresh database opened by thousands of jobs at once can still answer
        // one of them "database is locked" on a loaded machine.
        ASSERT_TRUE(reply.root.contains("ok") || reply.root.contains("err")) << line;
        answered.at(reply.root.at("id").get<std::size_t>()) += 1;
    }
    EXPECT_EQ(std::count(answered.begin(), answered.end(), 1), COUNT);
}

TEST(VellarisInvoke, WritesOfOneStreamAreStoredInTheOrderSent) {
    // 200 alternating writes to one row, sent back to back by one stream: the
    // last one sent is the one stored, in each of 20 runs (run side by side).
    std::string input;
    for (int i = 0; i < 200; ++i) {
        input +=
            R"({"id":)" + std::to_string(i) +
            R"(,"cmd":"put_folder_config_row","args":{"workspaceId":"w","row":{"id":"f","config":")" +
            (i % 2 == 0 ? "even" : "odd") + std::to_string(i) + R"("}}})" + "\n";
    }
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<std::future<std::string>> stored;
    for (int run = 0; run < 20; ++run) {
        folders.push_back(std::make_unique<TempDir>());
        stored.push_back(std::async(std::launch::async, [&input, folder = folders.back()->path()] {
            const auto written = invoke_tool({"--stdio", "--data-dir", folder}, input);
            if (written.status != 0) {
                return "status " + std::to_string(written.status);
            }
            // Read in a call of its own: reads do not wait for earlier writes.
            return invoke_tool({"--data-dir",
                                folder,
                                "get_folder_config_row",
                                R"({"workspaceId":"w","id":"f"})"})
                .out;
        }));
    }
    for (auto& answer : stored) {
        EXPECT_EQ(answer.get(), "{\"id\":\"f\",\"config\":\"odd199\"}\n");
    }
}

TEST(VellarisExecutable, EveryWayOutOfProxyModeEndsWithStatusZero) {
    const auto invalid = run_process({VELLARIS_EXE_PATH, "--vellaris-mcp-proxy", "65536", "t"});
    EXPECT_EQ(invalid.status, 0);
    EXPECT_EQ(invalid.err, "Invalid Vellaris MCP proxy arguments\n");

    const auto proxy = run_process({VELLARIS_EXE_PATH, "a.md", "--vellaris-mcp-proxy", "+0", ""});
    EXPECT_EQ(proxy.status, 0);
    // Port 0 has no bridge: the proxy's connect failure is its one line.
    EXPECT_TRUE(proxy.err.starts_with("Failed to connect Vellaris MCP proxy: ")) << proxy.err;
    EXPECT_TRUE(proxy.err.ends_with("\n"));
    EXPECT_EQ(proxy.out, "");
}

}  // namespace
}  // namespace vellaris
