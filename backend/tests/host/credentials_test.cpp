#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::ProcessResult;
using vellaris::testing::run_process;
using vellaris::testing::TempDir;

// vellaris-invoke in a process of its own, with extra environment entries.
ProcessResult invoke(const std::vector<std::string>& environment,
                     const std::filesystem::path& data_dir,
                     const std::string& command,
                     const std::string& args) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {VELLARIS_INVOKE_PATH, "--data-dir", data_dir.string(), command, args});
    return run_process(argv);
}

TEST(CredentialCommands, WithoutAStoreAnswerAClearErrorButStillReadAKeyLeftInTheSettings) {
    TempDir data;
    const std::string no_bus =
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (data.path() / "no-bus").string();
    const auto set = invoke({no_bus},
                            data.path(),
                            "set_provider_api_key",
                            R"({"workspaceUuid":"w1","providerId":"openai","apiKey":"sk-1"})");
    EXPECT_NE(set.status, 0);
    EXPECT_EQ(set.err.rfind("No credential store is available: ", 0), 0U) << set.err;
    const auto get = invoke({no_bus},
                            data.path(),
                            "get_provider_api_key",
                            R"({"workspaceUuid":"w1","providerId":"openai"})");
    EXPECT_NE(get.status, 0);
    EXPECT_EQ(get.err.rfind("No credential store is available: ", 0), 0U) << get.err;

    data.write(".store.dat",
               R"({"store":{"workspace":{"w1":{"settings":{"ai":{"openai":{"apiKey":"sk-old"},)"
               R"("customEndpoints":[{"id":"e7","apiKey":"sk-custom"}]}}}}}})");
    struct Case {
        const char* provider;
        const char* out;
    };
    for (const Case& c :
         {Case{"openai", "\"sk-old\"\n"}, Case{"custom-endpoint-e7", "\"sk-custom\"\n"}}) {
        SCOPED_TRACE(c.provider);
        const auto legacy =
            invoke({no_bus},
                   data.path(),
                   "get_provider_api_key",
                   std::string(R"({"workspaceUuid":"w1","providerId":")") + c.provider + "\"}");
        EXPECT_EQ(legacy.status, 0) << legacy.err;
        EXPECT_EQ(legacy.out, c.out);
    }
    const auto empty = invoke({no_bus},
                              data.path(),
                              "get_provider_api_key",
                              R"({"workspaceUuid":"","providerId":"openai"})");
    EXPECT_NE(empty.err.find("workspaceUuid and providerId must not be empty"), std::string::npos)
        << empty.err;
}

// Runs only inside its own D-Bus session (the ctest entry "host_secret_service"
// wraps it in dbus-run-session), where it starts a throwaway keyring daemon.
TEST(CredentialStore, AKeySetReadsBackFromANewProcess) {
    if (std::getenv("VELLARIS_SECRET_SERVICE_TEST") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
        GTEST_SKIP() << "needs its own D-Bus session (ctest -R host_secret_service)";
    }
    TempDir home;
    TempDir data;
    const std::vector<std::string> keyring_env = {
        "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string()};
    std::vector<std::string> daemon = {"/usr/bin/env"};
    daemon.insert(daemon.end(), keyring_env.begin(), keyring_env.end());
    daemon.insert(daemon.end(), {"gnome-keyring-daemon", "--unlock", "--components=secrets"});
    // An empty line is the empty password that creates and unlocks the login
    // keyring; with no line at all the daemon makes no keyring and storing fails.
    const auto started = run_process(daemon, "\n");
    ASSERT_EQ(started.status, 0) << started.err;

    const std::string args = R"({"workspaceUuid":"3f9c","providerId":"anthropic")";
    auto get = [&] {
        return invoke(keyring_env, data.path(), "get_provider_api_key", args + "}");
    };
    EXPECT_EQ(get().out, "null\n");
    const auto set = invoke(
        keyring_env, data.path(), "set_provider_api_key", args + R"(,"apiKey":"sk-ant-42"})");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "null\n");
    const auto read_back = get();
    EXPECT_EQ(read_back.status, 0) << read_back.err;
    EXPECT_EQ(read_back.out, "\"sk-ant-42\"\n");
    // Keys are kept apart by workspace.
    EXPECT_EQ(invoke(keyring_env,
                     data.path(),
                     "get_provider_api_key",
                     R"({"workspaceUuid":"other","providerId":"anthropic"})")
                  .out,
              "null\n");
    // An empty key removes it.
    ASSERT_EQ(
        invoke(keyring_env, data.path(), "set_provider_api_key", args + R"(,"apiKey":""})").status,
        0);
    EXPECT_EQ(get().out, "null\n");
}

}  // namespace
}  // namespace vellaris::host
