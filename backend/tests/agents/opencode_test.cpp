#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agents/stand_in.hpp"
#include "ai/opencode/conversation.hpp"
#include "ai/opencode/launch.hpp"
#include "lib/uuid_text.hpp"
#include "support/recording_events.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai::opencode {
namespace {

using nlohmann::ordered_json;
using testing::ScopedEnvironment;
using testing::StandIn;
using testing::StdioLaunch;
using testing::StdioSession;
using testing::TempDir;
using testing::wait_until;
using namespace std::chrono_literals;

// Only an upper bound for waits that normally end much sooner, so a large value costs time just
// when something is broken.
constexpr auto GENEROUS = 60s;
// Compared as whole text, so a copy that was parsed and written out again with other spacing or
// key order would fail.
constexpr const char* AUTH = R"({"anthropic":{"type":"api","key":"sk-secret"}})";

/// The variables through which the credentials are searched, all of them.
const std::vector<std::string> AUTH_VARIABLES = {
    "XDG_DATA_HOME", "LOCALAPPDATA", "APPDATA", "HOME", "USERPROFILE"};

// The permission bits of the path itself, as `lstat` does not follow a link. A path that cannot be
// examined gives 0, which no expected mode equals, so a missing file fails the comparison instead
// of passing unnoticed.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

// Builds all candidate files at once and then varies only which variables are set. The file that
// is found therefore shows the order of the search, not merely which file happens to exist.
TEST(FindOpenCodeAuthFile, TakesTheFirstRegularFileAmongTheSetCandidates) {
    TempDir places;
    for (const char* owner : {"xdg", "local", "roaming", "home", "profile"}) {
        // The home variables name a home folder, so the file lies below `.local/share` there; the
        // other three name a data folder directly. For example, "home" gives
        // `home/.local/share/opencode/auth.json` and "xdg" gives `xdg/opencode/auth.json`.
        const std::string below = std::string(owner) == "home" || std::string(owner) == "profile"
                                      ? "/.local/share/opencode/auth.json"
                                      : "/opencode/auth.json";
        places.write(std::string(owner) + below, AUTH);
    }
    // A folder where the file should be: the path exists but is not a regular file, so a search
    // that only asked for existence would stop here.
    std::filesystem::create_directories(places.path() / "folder/opencode/auth.json");
    std::filesystem::create_directories(places.path() / "linked/opencode");
    // The link leads to the real file under `xdg`. The search must return the path of the link,
    // not that of its target.
    std::filesystem::create_symlink(places.path() / "xdg/opencode/auth.json",
                                    places.path() / "linked/opencode/auth.json");
    std::filesystem::create_directories(places.path() / "dangling/opencode");
    // The target `missing` is not created, so the link exists while what it points to does not.
    std::filesystem::create_symlink(places.path() / "missing",
                                    places.path() / "dangling/opencode/auth.json");
    const auto at = [&places](const char* name) {
        return (places.path() / name).string();
    };

    const struct {
        const char* name;
        std::map<std::string, std::string> set;
        // No value means that the search must come back empty-handed.
        std::optional<std::string> found;  // relative to `places`
    } cases[] = {
        {"XDG_DATA_HOME first",
         {{"XDG_DATA_HOME", at("xdg")}, {"LOCALAPPDATA", at("local")}, {"HOME", at("home")}},
         "xdg/opencode/auth.json"},
        {"LOCALAPPDATA beats APPDATA",
         {{"LOCALAPPDATA", at("local")}, {"APPDATA", at("roaming")}, {"HOME", at("home")}},
         "local/opencode/auth.json"},
        {"APPDATA before the home",
         {{"APPDATA", at("roaming")}, {"HOME", at("home")}},
         "roaming/opencode/auth.json"},
        {"HOME beats USERPROFILE",
         {{"HOME", at("home")}, {"USERPROFILE", at("profile")}},
         "home/.local/share/opencode/auth.json"},
        {"USERPROFILE is not looked at when HOME is set",
         {{"HOME", at("nowhere")}, {"USERPROFILE", at("profile")}},
         std::nullopt},
        {"USERPROFILE without HOME",
         {{"USERPROFILE", at("profile")}},
         "profile/.local/share/opencode/auth.json"},
        {"a folder named auth.json is skipped",
         {{"XDG_DATA_HOME", at("folder")}, {"APPDATA", at("roaming")}},
         "roaming/opencode/auth.json"},
        {"a link to a file counts", {{"XDG_DATA_HOME", at("linked")}}, "linked/opencode/auth.json"},
        {"a dangling link is skipped",
         {{"XDG_DATA_HOME", at("dangling")}, {"HOME", at("home")}},
         "home/.local/share/opencode/auth.json"},
        {"nothing set", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search reads variables through this function, so the cases need not change the
        // environment of the test process. A name missing from the map counts as unset, which
        // differs from being set to an empty text.
        const auto found = find_opencode_auth_file([&c](const char* name) {
            const auto value = c.set.find(name);
            return value != c.set.end() ? std::optional<std::string>(value->second) : std::nullopt;
        });
        if (c.found) {
            EXPECT_EQ(found, places.path() / *c.found);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// Separate folders for scratch files, credentials and home, so a test can tell which of them the
// launch was written to. Each test points the matching variables at them itself.
class PrepareOpenCodeLaunch : public ::testing::Test {
protected:
    TempDir m_temporary;
    TempDir m_credentials;
    TempDir m_home;
};

// Checks the whole prepared launch: the name and mode of the root, the folders in it, the copied
// credentials, and the exact environment for the child. The root belongs to the prepared value and
// goes with it.
TEST_F(PrepareOpenCodeLaunch, MakesAPrivateHomeWithACopyOfTheCredentials) {
    m_credentials.write("opencode/auth.json", AUTH);
    // The second list names variables that must not be set, since either of them could lead the
    // search to credentials on the machine running the test.
    const ScopedEnvironment environment({{"TMPDIR", m_temporary.path().string()},
                                         {"XDG_DATA_HOME", m_credentials.path().string()},
                                         {"HOME", m_home.path().string()}},
                                        {"LOCALAPPDATA", "APPDATA"});
    // Kept outside the block below, because the path is still needed after the launch that owns
    // the folder is gone.
    std::filesystem::path root;
    {
        auto prepared = prepare_opencode_launch("/opt/opencode/bin/opencode");
        ASSERT_TRUE(prepared) << prepared.error().message;
        root = prepared->root.path();
        const std::string name = root.filename().string();
        ASSERT_TRUE(name.starts_with("vellaris-OpenCode-")) << name;
        // The prefix `vellaris-OpenCode-` is 18 characters long, 8 + 1 + 8 + 1, so what follows it
        // must be the UUID alone. A changed prefix needs a changed number here.
        EXPECT_TRUE(is_uuid_text(name.substr(18)));
        EXPECT_EQ(root.parent_path(), m_temporary.path());

        // Credentials are copied below this folder, so no other user may enter it, and the copy
        // itself is readable by its owner only.
        EXPECT_EQ(mode_of(root), 0700U);
        for (const char* folder : {"data", "data/opencode", "config", "state"}) {
            EXPECT_TRUE(std::filesystem::is_directory(root / folder)) << folder;
        }
        const auto copy = root / "data/opencode/auth.json";
        EXPECT_EQ(testing::read_text(copy), AUTH);
        EXPECT_EQ(mode_of(copy), 0600U);

        const platform::ChildOptions& options = prepared->options;
        EXPECT_EQ(options.program, "/opt/opencode/bin/opencode");
        EXPECT_TRUE(options.arguments.empty());
        EXPECT_EQ(options.working_folder, root);
        EXPECT_TRUE(options.environment.unset.empty()) << "nothing is removed";
        // A vector of pairs, so the comparison also fixes the order in which the variables are
        // listed. Both home variables lead to the private root, and the configuration folder is
        // named twice, once for each variable that refers to it.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"HOME", root.string()},
            {"USERPROFILE", root.string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"OPENCODE_CONFIG_DIR", (root / "config").string()},
            {"OPENCODE_DISABLE_CLAUDE_CODE", "1"}};
        EXPECT_EQ(options.environment.set, expected);
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << "dropping the launch removes its root";
}

TEST_F(PrepareOpenCodeLaunch, GoesOnWithoutCredentials) {
    // A folder takes the place of the credentials file, so the search passes over it and finds
    // nothing in the empty home either. The launch must still succeed, with its `data/opencode`
    // folder made but left empty.
    std::filesystem::create_directories(m_credentials.path() / "opencode/auth.json");
    const ScopedEnvironment environment({{"TMPDIR", m_temporary.path().string()},
                                         {"XDG_DATA_HOME", m_credentials.path().string()},
                                         {"HOME", m_home.path().string()}},
                                        {"LOCALAPPDATA", "APPDATA"});
    auto prepared = prepare_opencode_launch("opencode");
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_TRUE(std::filesystem::is_empty(prepared->root.path() / "data/opencode"));
}

// Makes the copy of the credentials fail halfway, in a child process, since a lowered file size
// limit would otherwise stay in force for the rest of the test run. The child sends its outcome
// back through a pipe; the parent then checks that nothing was left in the temporary folder.
TEST_F(PrepareOpenCodeLaunch, LeavesNothingAfterAFailure) {
    // Larger than the file size limit the child below runs under.
    m_credentials.write("opencode/auth.json", std::string(4096, 'a'));
    const ScopedEnvironment environment({{"TMPDIR", m_temporary.path().string()},
                                         {"XDG_DATA_HOME", m_credentials.path().string()},
                                         {"HOME", m_home.path().string()}},
                                        {"LOCALAPPDATA", "APPDATA"});
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // Going over the file size limit raises SIGXFSZ, which ends a process by default. With the
        // signal ignored the write fails with EFBIG instead, and the code under test can report
        // and clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 1024 bytes, a quarter of the 4096 bytes to be copied, so
        // the file can be created but not completed. The limit does not apply to the pipe used for
        // the report.
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child leaves through `_exit`, which runs no destructors. An empty temporary folder
        // afterwards therefore shows that the failing call cleaned up before it returned, and the
        // child does not delete the folders it shares with the parent.
        const auto prepared = prepare_opencode_launch("opencode");
        const std::string text = prepared ? "prepared" : prepared.error().message;
        const ssize_t written = ::write(report[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes only when every write end is closed. That is why the
    // parent closes its own copy first; otherwise this loop would wait forever.
    for (ssize_t count; (count = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a child that reported and left normally from one killed by a signal, whose report
    // might be missing or cut short.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "Failed to isolate OpenCode authentication: File too large (os error 27)");
    EXPECT_TRUE(std::filesystem::is_empty(m_temporary.path()));

    // The second failure comes earlier: the temporary folder itself does not exist, so the private
    // root cannot be made. It needs no child process, as no limit is changed, and its message
    // names no authentication.
    const ScopedEnvironment no_temporary({{"TMPDIR", (m_temporary.path() / "missing").string()}},
                                         {});
    const auto prepared = prepare_opencode_launch("opencode");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message,
              "Failed to isolate OpenCode: No such file or directory (os error 2)");
}

// A tool as the client describes it in a request. The schema is the plainest one for an object, as
// these tests look at names and not at arguments.
json tool(const char* name) {
    return {{"name", name},
            {"description", std::string("the ") + name + " tool"},
            {"inputSchema", {{"type", "object"}}}};
}

// Compares the exact text, so spacing and key order count too. `search` is given twice and before
// `note_read`, yet the permissions must list `vellaris_note_read` and then `vellaris_search`, once
// each. The empty last argument of the proxy must survive as `""`.
TEST(OpenCodeConfigText, IsCompactSortedAndNamesEachToolOnce) {
    std::vector<mcp::CliMcpToolSpec> tools;
    for (const char* name : {"search", "note_read", "search"}) {
        tools.push_back(mcp::CliMcpToolSpec{name, "", json::object()});
    }
    const mcp::ProxyLaunch launch{
        "/usr/bin/vellaris", {"--vellaris-mcp-proxy", "4711", ""}, {{"VELLARIS_MCP_TOKEN", "t0k"}}};
    EXPECT_EQ(
        opencode_config_text(tools, launch),
        R"({"agent":{"vellaris":{"mode":"primary","permission":{"*":"deny","vellaris_note_read":"allow","vellaris_search":"allow"},"tools":{"*":false,"vellaris_*":true}}},"mcp":{"vellaris":{"command":["/usr/bin/vellaris","--vellaris-mcp-proxy","4711",""],"enabled":true,"environment":{"VELLARIS_MCP_TOKEN":"t0k"},"type":"local"}}})");
}

json send(const json& line) {
    return {{"send", line}};
}
// Takes JSON and not a string, though the tests pass texts. The text sits inside `part`, the one
// place from which it is turned into a chunk; a text beside `type` is skipped.
json text_line(const json& text) {
    return send({{"type", "text"}, {"part", {{"type", "text"}, {"text", text}}}});
}
json error_line(const json& error) {
    return send({{"type", "error"}, {"error", error}});
}
const json HANG = {{"hang", true}};

/// A private temporary folder, an empty home and the stand-in, for one test.
class OpenCodeTurns : public ::testing::Test {
protected:
    // Sees only what lies directly in the temporary folder, which is where the launch makes its
    // private root.
    bool scratch_empty() const { return std::filesystem::is_empty(m_temporary.path()); }

    /// Whether every process group the stand-in started in has ended; a
    /// killed grandchild (the proxy) may wait a moment to be reaped.
    bool gone() const {
        return wait_until([this] { return m_stand_in.all_gone(); }, GENEROUS);
    }

    /// The stand-in first on PATH, our temporary folder, and a home without
    /// credentials: only what a test puts there is found.
    std::map<std::string, std::string> environment() const {
        auto set = m_stand_in.environment();
        set["TMPDIR"] = m_temporary.path().string();
        set["HOME"] = m_home.path().string();
        return set;
    }

    std::vector<json> log_of(const char* event) const {
        std::vector<json> out;
        for (const auto& entry : m_stand_in.log()) {
            if (entry["event"] == event) {
                out.push_back(entry);
            }
        }
        return out;
    }

    StandIn m_stand_in;
    TempDir m_temporary;
    TempDir m_home;
    TempDir m_data;
};

// The arguments of one send command with a fixed two-message conversation. The second role is
// written `Assistant` on purpose for the prompt check: it must come out as `ASSISTANT:` whatever
// its case. Without tools the `dynamicTools` member is absent, not null.
ordered_json
request(const std::string& request_id, const json& tools = nullptr, const json& model = "alpha") {
    ordered_json args = {{"request",
                          {{"requestId", request_id},
                           {"model", model},
                           {"messages",
                            {{{"role", "user"}, {"content", "Hi"}},
                             {{"role", "Assistant"}, {"content", "Hello"}}}}}}};
    if (!tools.is_null()) {
        // The two JSON types order their keys differently, so the value goes through its text to
        // get from one to the other.
        args["request"]["dynamicTools"] = ordered_json::parse(tools.dump());
    }
    return args;
}

// The payload as exact text, with members in the order in which they are listed here. A member
// that does not apply is present as null, so a payload that leaves it out is not equal.
std::string stream_event(const std::string& request_id,
                         const char* kind,
                         const json& content,
                         const json& error) {
    return ordered_json{
        {"requestId", request_id}, {"kind", kind}, {"content", content}, {"error", error}}
        .dump();
}

/// Turns through `vellaris-invoke --stdio`, with the stand-in first on PATH.
class OpenCodeInvoke : public OpenCodeTurns {
protected:
    // Runs while a session made by `session()` is still alive, so what has been cleaned up was
    // cleaned up at the end of the turn and not by the application's exit. Processes are waited
    // for first, since a running one may still use its folder.
    void TearDown() override {
        EXPECT_TRUE(gone()) << "an OpenCode process was left";
        EXPECT_TRUE(scratch_empty()) << "a scratch folder was left";
    }

    // Starts the application at the first call and returns the same one afterwards. `extra`
    // therefore counts only in that first call; a test that needs it must call this before
    // `start_turn` or anything else that uses the session.
    StdioSession& session(const std::map<std::string, std::string>& extra = {}) {
        if (!m_session) {
            auto set = environment();
            for (const auto& [name, value] : extra) {
                set[name] = value;
            }
            m_session = std::make_unique<StdioSession>(
                std::vector<std::string>{"--data-dir", m_data.path().string()},
                StdioLaunch{.set = set, .unset = unset_for(extra)});
        }
        return *m_session;
    }

    // The credential variables the test did not set itself, so those of the machine running the
    // test cannot leak in. HOME is left out because `environment()` sets it. OPENCODE_PERMISSION
    // goes too, as the tests check whether the application sets it.
    static std::vector<std::string> unset_for(const std::map<std::string, std::string>& set) {
        std::vector<std::string> out;
        for (const auto& name : AUTH_VARIABLES) {
            if (name != "HOME" && !set.contains(name)) {
                out.push_back(name);
            }
        }
        out.emplace_back("OPENCODE_PERMISSION");
        return out;
    }

    // Returns without waiting for the answer, so a test can watch events, submit a tool result or
    // cancel while the turn is running.
    void start_turn(const std::string& id, const ordered_json& args) {
        session().send({{"id", id}, {"cmd", "opencode_send_message"}, {"args", args}});
    }

    // Looks through the lines from the first one, so an answer that arrived before this call is
    // found too. Event lines carry no id and compare as null, which equals no id. A missing answer
    // is recorded as a failure and gives null.
    ordered_json wait_answer(const std::string& id) {
        const auto at = session().wait_for(
            [&id](const ordered_json& line) { return line.value("id", ordered_json()) == id; },
            0,
            GENEROUS);
        EXPECT_TRUE(at) << "no answer to " << id;
        return at ? session().lines()[*at] : ordered_json();
    }

    // A snapshot of what has arrived so far, without waiting. Tests call it after `wait_answer`,
    // which makes the list complete as long as a turn sends its events before its answer.
    // Filtering by request keeps turns in one session apart.
    std::vector<std::string> events(const std::string& request_id) {
        std::vector<std::string> out;
        for (const auto& line : session().lines()) {
            if (line.value("event", "") == "vellaris://opencode-ai" &&
                line["payload"]["requestId"] == request_id) {
                out.push_back(line["payload"].dump());
            }
        }
        return out;
    }

    std::unique_ptr<StdioSession> m_session;
};

TEST_F(OpenCodeInvoke, StartsOpenCodeInAnIsolatedHomeWithTheToolsInItsConfiguration) {
    TempDir credentials;
    credentials.write("opencode/auth.json", AUTH);
    m_stand_in.set_scenario({{"opencode", {{"steps", {text_line("Done")}}}}});
    session({{"XDG_DATA_HOME", credentials.path().string()}});
    start_turn("t", request("r1", json::array({tool("note_read"), tool("search")})));
    EXPECT_EQ(wait_answer("t").dump(), R"({"id":"t","ok":null})");
    EXPECT_EQ(events("r1"),
              (std::vector<std::string>{stream_event("r1", "chunk", "Done", nullptr),
                                        stream_event("r1", "complete", nullptr, nullptr)}));

    const json start = log_of("start").at(0);
    // A process is the leader of its group when both numbers are equal. Killing that group then
    // reaches its children, such as the proxy, without touching the application.
    EXPECT_EQ(start["pgid"], start["pid"]) << "a process group of its own";
    EXPECT_EQ(
        start["argv"],
        json({"--pure", "run", "--format", "json", "--agent", "vellaris", "--model", "alpha"}));
    const std::string root = start["cwd"];
    const std::string prefix = (m_temporary.path() / "vellaris-OpenCode-").string();
    ASSERT_TRUE(root.starts_with(prefix)) << root;
    EXPECT_TRUE(is_uuid_text(root.substr(prefix.size())));
    // The root is known only from the log, and by the time the answer has arrived it must already
    // be gone.
    EXPECT_FALSE(std::filesystem::exists(root));

    const json env = log_of("env").at(0)["env"];
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"HOME", root},
                                            {"USERPROFILE", root},
                                            {"XDG_DATA_HOME", root + "/data"},
                                            {"XDG_CONFIG_HOME", root + "/config"},
                                            {"XDG_STATE_HOME", root + "/state"},
                                            {"OPENCODE_CONFIG_DIR", root + "/config"},
                                            {"OPENCODE_DISABLE_CLAUDE_CODE", "1"}}) {
        EXPECT_EQ(env.value(name, ""), value) << name;
    }
    // With tools the permissions stand in the configuration file, so the variable that denies
    // everything must be absent.
    EXPECT_FALSE(env.contains("OPENCODE_PERMISSION"));
    EXPECT_FALSE(env.contains("VELLARIS_MCP_TOKEN")) << "the token is the proxy's alone";
    EXPECT_EQ(env.value("STAND_IN_LOG", ""), m_stand_in.log_path().string())
        << "the application's own environment stays";

    const json auth = log_of("auth").at(0);
    EXPECT_EQ(auth["content"], AUTH);
    EXPECT_EQ(auth["mode"], 0600);

    const json config = log_of("config").at(0);
    EXPECT_EQ(config["mode"], 0600);
    const std::string text = config["content"];
    const json parsed = json::parse(text);
    const json& server = parsed["mcp"]["vellaris"];
    // Port and token differ from run to run. They are read out of the configuration and put back
    // into the expected text, so everything around them can still be compared exactly. The port is
    // the third item of the command, after the program and the proxy flag.
    const std::string port = server["command"][2];
    const std::string token = server["environment"]["VELLARIS_MCP_TOKEN"];
    EXPECT_TRUE(is_uuid_text(token));
    EXPECT_EQ(
        text,
        R"({"agent":{"vellaris":{"mode":"primary","permission":{"*":"deny","vellaris_note_read":"allow","vellaris_search":"allow"},"tools":{"*":false,"vellaris_*":true}}},"mcp":{"vellaris":{"command":[")" +
            std::filesystem::canonical(VELLARIS_INVOKE_PATH).string() +
            R"(","--vellaris-mcp-proxy",")" + port +
            R"(",""],"enabled":true,"environment":{"VELLARIS_MCP_TOKEN":")" + token +
            R"("},"type":"local"}}})");
    EXPECT_EQ(log_of("tools").at(0)["names"], json({"note_read", "search"}));
    // Each message is its role in capitals, a colon, a line break and the content, with an empty
    // line between two messages and nothing after the last.
    EXPECT_EQ(log_of("input").at(0)["text"], "USER:\nHi\n\nASSISTANT:\nHello");
}

// Runs the cases as consecutive turns in one session, each with its own request id. Failures of
// OpenCode itself become error events while the command still answers with null; a failure to read
// the output becomes the error of the command.
TEST_F(OpenCodeInvoke, TurnsOutputLinesIntoEvents) {
    const struct {
        const char* name;
        json steps;
        int exit = 0;
        // The text follows the first colon; without a colon it is null. So `chunk:` means an empty
        // text, `complete` means none, and `error:OpenCode exited with exit code: 1` keeps its
        // second colon.
        std::vector<std::string> events;  // as kind:text
        std::string failure = {};         // the command's error, when it fails
    } cases[] = {
        {"two text lines", {text_line("A"), text_line("B")}, 0, {"chunk:A", "chunk:B", "complete"}},
        {"an error line, then text: no complete",
         {error_line({{"data", {{"message", 5}}}, {"message", "boom"}}), text_line("x")},
         0,
         {"error:boom", "chunk:x"}},
        {"every error line is reported, and the exit code is not",
         {error_line({{"data", {{"message", "deep"}}}, {"message", "shallow"}}),
          error_line({{"message", "again"}})},
         1,
         {"error:deep", "error:again"}},
        {"an error with neither member",
         {error_line({{"name", "UnknownError"}}), send({{"type", "error"}})},
         0,
         {"error:OpenCode request failed", "error:OpenCode request failed"}},
        {"an empty data message is kept",
         {error_line({{"data", {{"message", ""}}}, {"message", "m"}})},
         0,
         {"error:"}},
        {"an empty text", {text_line("")}, 0, {"chunk:", "complete"}},
        {"lines of no use are skipped",
         {{{"raw", "not json\n\n[1,2]\n\"text\"\n{\"type\":5}\n{}\r\n"}},
          send({{"type", "text"}, {"part", {{"text", 7}}}}),
          send({{"type", "text"}, {"text", "x"}}),
          send({{"type", "step_start"}, {"part", {{"text", "x"}}}}),
          text_line("fine")},
         0,
         {"chunk:fine", "complete"}},
        {"no output and exit 1", json::array(), 1, {"error:OpenCode exited with exit code: 1"}},
        {"a crash",
         {text_line("x"), {{"signal", "SIGKILL"}}, HANG},
         0,
         {"chunk:x", "error:OpenCode exited with signal: 9 (SIGKILL)"}},
        {"output that is not UTF-8",
         {text_line("x"), {{"hex", "ff0a"}}, HANG},
         0,
         {"chunk:x"},
         "Failed to read OpenCode output: stream did not contain valid UTF-8"},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"opencode", {{"steps", c.steps}, {"exit", c.exit}}}});
        const std::string id = "case" + std::to_string(++turn);
        start_turn(id, request(id, nullptr, ""));
        const ordered_json answer = wait_answer(id);
        if (c.failure.empty()) {
            // The fallback `missing` tells an answer of `"ok": null` from one without `ok`; a null
            // fallback would let an error pass as success.
            EXPECT_EQ(answer.value("ok", ordered_json("missing")), nullptr) << answer.dump();
        } else {
            EXPECT_EQ(answer.value("err", ""), c.failure) << answer.dump();
        }
        std::vector<std::string> expected;
        for (const std::string& event : c.events) {
            const auto colon = event.find(':');
            const std::string kind = event.substr(0, colon);
            const json text =
                colon == std::string::npos ? json(nullptr) : json(event.substr(colon + 1));
            expected.push_back(kind == "error" ? stream_event(id, "error", nullptr, text)
                                               : stream_event(id, kind.c_str(), text, nullptr));
        }
        EXPECT_EQ(events(id), expected);
        // Checked after each case and not only in `TearDown`, so a leftover is reported under the
        // name of the case that caused it. Where the steps end in a hang, the turn itself has to
        // end the process.
        EXPECT_TRUE(gone());
        EXPECT_TRUE(scratch_empty());
    }
    // Without tools: everything denied, no configuration file, no agent, no
    // empty model, and no credentials when there are none.
    for (const auto& start : log_of("start")) {
        // Covers the starts of all cases at once. The requests gave an empty model and no tools,
        // so neither `--model` nor `--agent` may appear.
        EXPECT_EQ(start["argv"], json({"--pure", "run", "--format", "json"}));
    }
    for (const auto& env : log_of("env")) {
        EXPECT_EQ(env["env"].value("OPENCODE_PERMISSION", ""), R"({"*":"deny"})");
    }
    for (const char* event : {"config", "auth"}) {
        for (const auto& entry : log_of(event)) {
            EXPECT_EQ(entry["content"], nullptr) << event;
        }
    }
}

// With no messages there is nothing to write, yet OpenCode still has to see the end of its input,
// or it would wait for more. The turn runs to its normal end, and the empty tool list and the
// absent model are accepted.
TEST_F(OpenCodeInvoke, AnEmptyConversationClosesTheInputAtOnce) {
    start_turn(
        "t",
        ordered_json::parse(R"({"request":{"requestId":"r","messages":[],"dynamicTools":[]}})"));
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    EXPECT_EQ(log_of("input").at(0)["text"], "");
    EXPECT_EQ(events("r"),
              std::vector<std::string>{stream_event("r", "complete", nullptr, nullptr)});
}

TEST_F(OpenCodeInvoke, RelaysAToolCallThroughTheProxyWithoutTheTokenOnAnyCommandLine) {
    m_stand_in.set_scenario(
        {{"opencode",
          {{"steps",
            {{{"callTool", {{"name", "note_read"}, {"arguments", {{"path", "a.md"}}}}}}}}}}});
    start_turn("t", request("r1", json::array({tool("note_read")}), nullptr));
    // Waits for the tool call and not for the answer, which cannot come yet: the turn stays open
    // until the result is submitted further down.
    const auto call = session().wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://opencode-ai-tool-call";
        },
        0,
        GENEROUS);
    ASSERT_TRUE(call);
    const ordered_json payload = session().lines()[*call]["payload"];
    EXPECT_EQ(payload["requestId"], "r1");
    EXPECT_EQ(payload["tool"], "note_read");
    EXPECT_EQ(payload["arguments"].dump(), R"({"path":"a.md"})");

    // While the proxy runs: the token is in no process's command line.
    const std::string token = json::parse(
        log_of("config").at(0)["content"].get<std::string>())["mcp"]["vellaris"]["environment"]
                                                             ["VELLARIS_MCP_TOKEN"];
    // A UUID text has 36 characters, 32 digits and 4 hyphens. The check makes sure a real token is
    // searched for below.
    ASSERT_EQ(token.size(), 36U);
    // Without this the search could pass for the wrong reason, because the proxy had ended or the
    // list of processes was empty.
    bool proxy_seen = false;
    for (const auto& [process, text] : testing::command_lines()) {
        proxy_seen = proxy_seen || text.find("--vellaris-mcp-proxy") != std::string::npos;
        EXPECT_EQ(text.find(token), std::string::npos) << process;
    }
    EXPECT_TRUE(proxy_seen) << "the proxy's command line was looked at";

    const ordered_json submitted = session().call(
        "cli_mcp_submit_tool_result",
        {{"request",
          {{"callId", payload["callId"]}, {"result", {{"text", "the note"}, {"success", true}}}}}});
    EXPECT_EQ(submitted.value("ok", ordered_json("missing")), nullptr) << submitted.dump();
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    EXPECT_EQ(events("r1"),
              (std::vector<std::string>{stream_event("r1", "chunk", "the note", nullptr),
                                        stream_event("r1", "complete", nullptr, nullptr)}));
}

TEST_F(OpenCodeInvoke, ACancelStopsTheTurnSilentlyAndSoon) {
    m_stand_in.set_scenario({{"opencode", {{"steps", {text_line("A"), HANG}}}}});
    start_turn("t", request("rc"));
    // Waits for the first chunk, so the cancel meets a turn that is already running. A cancel that
    // came earlier would take the path of the next test.
    ASSERT_TRUE(session().wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://opencode-ai";
        },
        0,
        GENEROUS));
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(session().call("opencode_cancel_message", {{"requestId", "rc"}})["ok"], nullptr);
    EXPECT_EQ(wait_answer("t").value("ok", ordered_json("missing")), nullptr);
    // A 200 ms slice, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
    // Asks once, without the waiting that `gone()` does, because the processes must have ended by
    // the time the answer is there.
    EXPECT_TRUE(m_stand_in.all_gone()) << "the group is killed before the answer";
    // The chunk sent before the cancel stays the only event: a cancelled turn reports neither
    // `complete` nor an error.
    EXPECT_EQ(events("rc"), std::vector<std::string>{stream_event("rc", "chunk", "A", nullptr)});
}

// A cancel for an id with no running turn is remembered and used up by the next turn with that id.
// The first turn therefore ends without events but with a normal answer, and the second, with the
// same id, runs in full.
TEST_F(OpenCodeInvoke, AnEarlierCancelStopsTheNextTurnWithThatIdOnce) {
    m_stand_in.set_scenario({{"opencode", {{"steps", {text_line("Done")}}}}});
    EXPECT_EQ(session().call("opencode_cancel_message", {{"requestId", "rx"}})["ok"], nullptr);
    start_turn("first", request("rx"));
    EXPECT_EQ(wait_answer("first").value("ok", ordered_json("missing")), nullptr);
    EXPECT_TRUE(events("rx").empty());
    start_turn("second", request("rx"));
    EXPECT_EQ(wait_answer("second").value("ok", ordered_json("missing")), nullptr);
    EXPECT_EQ(events("rx"),
              (std::vector<std::string>{stream_event("rx", "chunk", "Done", nullptr),
                                        stream_event("rx", "complete", nullptr, nullptr)}));
}

TEST_F(OpenCodeInvoke, RefusesWhatCannotStartWithoutAnEvent) {
    TempDir empty;
    const struct {
        const char* name;
        std::map<std::string, std::string> set;
        ordered_json args;
        std::string error;
    } cases[] = {
        {"no OpenCode anywhere",
         {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}},
         request("r"),
         "OpenCode CLI was not found"},
        {"no temporary folder",
         {{"TMPDIR", (m_temporary.path() / "missing").string()}},
         request("r"),
         "Failed to isolate OpenCode: No such file or directory (os error 2)"},
        {"no messages",
         {},
         ordered_json::parse(R"({"request":{"requestId":"r"}})"),
         "invalid args `request` for command `opencode_send_message`: missing field `messages`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = environment();
        for (const auto& [name, value] : c.set) {
            set[name] = value;
        }
        StdioSession session({"--data-dir", m_data.path().string()},
                             StdioLaunch{.set = set, .unset = unset_for({})});
        const ordered_json answer = session.call("opencode_send_message", c.args);
        EXPECT_EQ(answer.value("err", ""), c.error) << answer.dump();
        // Ends the application before its lines are looked at, so an event sent late would be seen
        // as well.
        EXPECT_EQ(session.finish(), 0);
        for (const auto& line : session.lines()) {
            EXPECT_FALSE(line.contains("event")) << line.dump();
        }
    }
    EXPECT_TRUE(log_of("start").empty());
}

/// Records the events of an in-process back end.
class OpenCodeInProcess : public OpenCodeTurns {
protected:
    // The back end now shares the process with the test, so a write to an agent that has exited
    // would end the whole run through SIGPIPE. Ignoring it turns that into the EPIPE error one of
    // the tests expects. The environment is set before the application is made.
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        m_environment = std::make_unique<ScopedEnvironment>(
            environment(),
            std::vector<std::string>{"XDG_DATA_HOME", "LOCALAPPDATA", "APPDATA", "USERPROFILE"});
        m_app = std::make_unique<testing::InProcessApp>(m_data.path(), &m_events);
    }

    // Lowers only the limit for a whole turn and keeps the other defaults. Call it before the turn
    // is sent.
    void shorten_turn() {
        AgentTimeLimits limits;
        limits.cli_turn = 1500ms;
        m_app->app().states.get<AgentState>()->set_limits(limits);
    }
    // The reverse of `SetUp`: the application goes first, while the environment it was made in
    // still holds. Processes and folders are checked once both are gone.
    void TearDown() override {
        m_app.reset();
        m_environment.reset();
        EXPECT_TRUE(gone()) << "an OpenCode process was left";
        EXPECT_TRUE(scratch_empty()) << "a scratch folder was left";
    }

    // Holds the lock of the recorder while copying, as events may be added from other threads.
    // Each entry is the event name, a space and the payload text.
    std::vector<std::string> events() {
        std::lock_guard lock(m_events.mutex);
        std::vector<std::string> out;
        for (const auto& event : m_events.events) {
            out.push_back(event.name + " " + event.payload);
        }
        return out;
    }

    // The application keeps a pointer to this recorder, so it is declared before `m_app` and thus
    // destroyed after it.
    testing::RecordingEvents m_events;
    std::unique_ptr<ScopedEnvironment> m_environment;
    std::unique_ptr<testing::InProcessApp> m_app;
};

// Running out of time while waiting for output is reported as an event, and the command itself
// answers `null`, as after a normal turn. The shortened limit makes this take about 1.5 seconds.
TEST_F(OpenCodeInProcess, ASilentAgentTimesOutWithOneErrorEvent) {
    shorten_turn();
    m_stand_in.set_scenario({{"opencode", {{"steps", {HANG}}}}});
    EXPECT_EQ(m_app->call_text("opencode_send_message", request("r1").dump()), "null");
    EXPECT_EQ(events(),
              std::vector<std::string>{
                  "vellaris://opencode-ai " +
                  stream_event("r1", "error", nullptr, "Timed out waiting for OpenCode")});
}

TEST_F(OpenCodeInProcess, AnAgentThatDoesNotReadItsInputCannotHoldTheTurn) {
    shorten_turn();
    ordered_json args = request("r1");
    // 4 MiB, far more than a pipe holds, so the write cannot finish unless the agent reads. With a
    // short message it would succeed at once and neither failure below would show.
    args["request"]["messages"][0]["content"] = std::string(std::size_t{4} << 20, 'x');
    const struct {
        const char* name;
        json steps;
        const char* answer;
    } cases[] = {
        {"it never reads", {HANG}, "error: Failed to write OpenCode input: timed out"},
        {"it exits at once",
         json::array(),
         "error: Failed to write OpenCode input: Broken pipe (os error 32)"},
    };
    // Here the failure is the answer of the command and no event is sent, unlike a timeout while
    // waiting for output. The first case ends through the time limit, the second because the
    // reading end of the pipe is closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"opencode", {{"readInput", false}, {"steps", c.steps}}}});
        EXPECT_EQ(m_app->call_text("opencode_send_message", args.dump()), c.answer);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(scratch_empty());
    }
}

TEST_F(OpenCodeInProcess, AnOverlongLineIsAReadFailure) {
    // One byte more than the limit: 64 << 20 is 67108864, and 1 is added. The hang after it keeps
    // the agent alive, so the turn must end because of the line's length and not because the
    // output stops.
    m_stand_in.set_scenario(
        {{"opencode", {{"steps", {{{"fill", (std::size_t{64} << 20) + 1}}, HANG}}}}});
    EXPECT_EQ(m_app->call_text("opencode_send_message", request("r1").dump()),
              "error: Failed to read OpenCode output: line exceeds 64 MiB");
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace vellaris::ai::opencode
