#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "agents/stand_in.hpp"
#include "ai/codex/app_server.hpp"
#include "ai/opencode/models.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::ai {
namespace {

using nlohmann::ordered_json;
using testing::StandIn;
using testing::StdioLaunch;
using testing::StdioSession;
using testing::TempDir;
using testing::wait_until;
using namespace std::chrono_literals;

// An upper bound for waiting on a condition, long enough for a slow machine. It is not a delay
// that a passing test has to sit through.
constexpr auto GENEROUS = 60s;

/// The variables through which credentials and programs are searched
/// besides PATH and HOME, removed so only what a test puts there is found.
const std::vector<std::string> UNSET = {
    "XDG_DATA_HOME", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "TERMINAL"};

/// The stand-in first on PATH, a private temporary folder and an empty home.
class AgentQueries : public ::testing::Test {
protected:
    void TearDown() override {
        // Destroying the sessions first means that whatever is found below has outlived its back
        // end.
        m_sessions.clear();
        EXPECT_TRUE(wait_until([this] { return m_stand_in.all_gone(); }, GENEROUS))
            << "an agent process was left";
        // Sessions get this folder as TMPDIR, so a scratch folder that was not removed shows up
        // here.
        EXPECT_TRUE(std::filesystem::is_empty(m_temporary.path())) << "a scratch folder was left";
    }

    std::map<std::string, std::string> environment() const {
        auto set = m_stand_in.environment();
        set["TMPDIR"] = m_temporary.path().string();
        set["HOME"] = m_home.path().string();
        return set;
    }

    /// A fresh `vellaris-invoke --stdio` with the environment and `extra` on top.
    StdioSession& session(const std::map<std::string, std::string>& extra = {},
                          const std::vector<std::string>& unset = UNSET) {
        auto set = environment();
        for (const auto& [name, value] : extra) {
            set[name] = value;
        }
        std::vector<std::string> removed;
        for (const auto& name : unset) {
            // A name in both lists stays set. The sign-in test passes TERMINAL, which UNSET also
            // holds; without this check it would be listed for removal as well.
            if (!extra.contains(name)) {
                removed.push_back(name);
            }
        }
        // The sessions of one test share a data folder, while each gets its own process.
        m_sessions.push_back(std::make_unique<StdioSession>(
            std::vector<std::string>{"--data-dir", m_data.path().string()},
            StdioLaunch{.set = set, .unset = removed}));
        return *m_sessions.back();
    }

    /// The answer of one command in a fresh session: its "ok" value dumped,
    /// or "error: " and its "err".
    std::string answer(const std::string& command,
                       const ordered_json& args = ordered_json::object(),
                       const std::map<std::string, std::string>& extra = {}) {
        const ordered_json line = session(extra).call(command, args);
        if (line.contains("err")) {
            return "error: " + line["err"].get<std::string>();
        }
        // The marker keeps an answer without "ok" apart from one whose "ok" is null: the first
        // gives "missing" in quotes, the second gives null.
        return line.value("ok", ordered_json("missing")).dump();
    }

    // Keeps the order of the log, on which callers rely when they take the first or the last
    // start.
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
    // Declared last and so destroyed first, before the folders its processes use. The unique_ptr
    // keeps the references handed out by session() valid when the vector grows.
    std::vector<std::unique_ptr<StdioSession>> m_sessions;
};

TEST_F(AgentQueries, CodexAnswersAreMappedToFixedRecords) {
    // Entries with fields missing or of the wrong type. "id" stands in for an absent "model", but
    // a numeric "model" drops the entry even though it has an id. A numeric display name gives way
    // to the value, and "yes" is not true. Of m3's four efforts only "medium" remains, being the
    // one object with a text under "reasoningEffort"; m4's plain strings all fall away.
    const json models = {
        {"data",
         {{{"id", "only-id"}},
          {{"model", 5}, {"id", "skipped"}},
          {{"model", "m2"}, {"displayName", 7}, {"isDefault", "yes"}},
          {{"model", "m3"},
           {"displayName", "Model 3"},
           {"isDefault", true},
           {"supportedReasoningEfforts",
            {"low", {{"reasoningEffort", "medium"}}, {{"reasoningEffort", 1}}, {{"x", "high"}}}},
           {"defaultReasoningEffort", "medium"}},
          {{"model", "m4"}, {"supportedReasoningEfforts", {"low", "high"}}},
          "not an object"}},
        {"nextCursor", "more"}};
    const struct {
        const char* name;
        const char* command;
        const char* method;
        json result;
        std::string answer;
    } cases[] = {
        {"a page of models",
         "codex_model_list",
         "model/list",
         models,
         R"([{"value":"only-id","label":"only-id","isDefault":false,"supportedReasoningEfforts":[],"defaultReasoningEffort":null},{"value":"m2","label":"m2","isDefault":false,"supportedReasoningEfforts":[],"defaultReasoningEffort":null},{"value":"m3","label":"Model 3","isDefault":true,"supportedReasoningEfforts":["medium"],"defaultReasoningEffort":"medium"},{"value":"m4","label":"m4","isDefault":false,"supportedReasoningEfforts":[],"defaultReasoningEffort":null}])"},
        {"no data", "codex_model_list", "model/list", json::object(), "[]"},
        {"data that is an object",
         "codex_model_list",
         "model/list",
         {{"data", json::object()}},
         "[]"},
        {"an integer percentage",
         "codex_rate_limits",
         "account/rateLimits/read",
         {{"rateLimits", {{"planType", "plus"}, {"secondary", {{"usedPercent", 12}}}}}},
         R"({"planType":"plus","primaryUsedPercent":null,"secondaryUsedPercent":12.0,"rateLimitReachedType":null})"},
        {"every limit",
         "codex_rate_limits",
         "account/rateLimits/read",
         {{"rateLimits",
           {{"planType", 3},
            {"primary", {{"usedPercent", 42.5}}},
            {"secondary", {{"usedPercent", "12"}}},
            {"rateLimitReachedType", "primary"}}}},
         R"({"planType":null,"primaryUsedPercent":42.5,"secondaryUsedPercent":null,"rateLimitReachedType":"primary"})"},
        {"no rate limits",
         "codex_rate_limits",
         "account/rateLimits/read",
         {{"rateLimits", "none"}},
         R"({"planType":null,"primaryUsedPercent":null,"secondaryUsedPercent":null,"rateLimitReachedType":null})"},
        {"a ChatGPT token account",
         "codex_account_status",
         "account/read",
         {{"account", {{"type", "chatgptAuthTokens"}, {"email", "a@b.c"}, {"planType", "pro"}}},
          {"requiresOpenaiAuth", true}},
         R"({"configured":true,"authMethod":"chatgptAuthTokens","email":"a@b.c","planType":"pro","requiresOpenaiAuth":true})"},
        {"an API key account",
         "codex_account_status",
         "account/read",
         {{"account", {{"type", "apiKey"}, {"requiresOpenaiAuth", true}}}},
         R"({"configured":false,"authMethod":"apiKey","email":null,"planType":null,"requiresOpenaiAuth":false})"},
        {"a null account",
         "codex_account_status",
         "account/read",
         {{"account", nullptr}, {"requiresOpenaiAuth", true}},
         R"({"configured":false,"authMethod":null,"email":null,"planType":null,"requiresOpenaiAuth":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"answers", {{c.method, {{"result", c.result}}}}}});
        EXPECT_EQ(answer(c.command), c.answer);
    }
    // Each query is the request with id 2 after the handshake, with its params.
    std::vector<std::string> requests;
    // The input of all nine cases is still there, in the order they ran.
    for (const auto& line : m_stand_in.input_lines()) {
        const json request = json::parse(line);
        if (request["id"] == 2) {
            requests.push_back(request["method"].get<std::string>() + " " +
                               request["params"].dump());
        }
    }
    // Cases 0 to 2 list models, 3 to 5 read limits and 6 to 8 read the account, so these indexes
    // are the first request of each kind. The parameters differ on purpose: null for the limits,
    // an empty object for the account.
    EXPECT_EQ(requests.at(0), R"(model/list {"includeHidden":false,"limit":100})");
    EXPECT_EQ(requests.at(3), "account/rateLimits/read null");
    EXPECT_EQ(requests.at(6), "account/read {}");
}

TEST_F(AgentQueries, CodexQueriesWithoutCodexAnswerTheNotFoundText) {
    TempDir empty;
    for (const char* command : {"codex_model_list", "codex_rate_limits", "codex_account_status"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(answer(command,
                         ordered_json::object(),
                         {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}}),
                  "error: " + std::string(codex::CODEX_NOT_FOUND_TEXT));
    }
}

// A null description leaves the key out altogether, whereas a null display name is written as
// null; the label cases need both forms.
json model(const char* value, const json& display_name, const json& description = nullptr) {
    json entry = {{"value", value}, {"displayName", display_name}};
    if (!description.is_null()) {
        entry["description"] = description;
    }
    return entry;
}

TEST_F(AgentQueries, ClaudeCodeModelsFollowTheLabelRule) {
    // Output to be passed over while waiting: a line that is not JSON, a JSON array, a message of
    // another type and a control response carrying someone else's request id.
    const json noise = {{{"raw", "not json\n[1]\n"}},
                        {{"send", {{"type", "system"}, {"subtype", "init"}}}},
                        {{"send",
                          {{"type", "control_response"},
                           {"response", {{"request_id", "other"}, {"subtype", "success"}}}}}}};
    const struct {
        const char* name;
        json script;
        std::string answer;
    } cases[] = {
        {"the label rule",
         {{"before", noise},
          {"response",
           {{"subtype", "success"},
            {"response",
             {{"models",
               {model("default", "Default"),
                model("alpha", "Alpha", "Alpha 2 \u00b7 Fast and careful"),
                model("beta", "Beta"),
                model("gamma", "Gamma", " \u00b7 starts with the separator"),
                model("delta", nullptr, " \u00b7 x"),
                model("eps", "", 5),
                model("zeta", "Z", " Whole, untrimmed "),
                {{"value", 5}},
                "text"}}}}}}},
         R"([{"value":"alpha","label":"Alpha 2"},{"value":"beta","label":"Beta"},{"value":"gamma","label":"Gamma"},{"value":"delta","label":"delta"},{"value":"eps","label":""},{"value":"zeta","label":" Whole, untrimmed "}])"},
        {"a failure",
         {{"response", {{"subtype", "error"}, {"error", "Not signed in"}}}},
         "error: Not signed in"},
        {"a failure without a text",
         {{"response", {{"subtype", 5}}}},
         "error: Claude Code request failed"},
        {"no usable entries",
         {{"response",
           {{"subtype", "success"}, {"response", {{"models", {model("default", "D")}}}}}}},
         "error: Claude Code returned no supported models"},
        {"the program ends first",
         {{"before", noise}, {"after", json::array({{{"exit", 0}}})}},
         "error: Claude Code exited before returning its models"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"claude", {{"models", c.script}}}});
        EXPECT_EQ(answer("claude_code_model_list"), c.answer);
    }
    const auto starts = log_of("start");
    ASSERT_FALSE(starts.empty());
    // The order matters as well as the words: the final empty string is the value of "--tools".
    EXPECT_EQ(starts[0]["argv"],
              json({"--print",
                    "--input-format",
                    "stream-json",
                    "--output-format",
                    "stream-json",
                    "--verbose",
                    "--safe-mode",
                    "--strict-mcp-config",
                    "--permission-mode",
                    "dontAsk",
                    "--permission-prompts",
                    "none",
                    "--tools",
                    ""}));
    EXPECT_EQ(starts[0]["cwd"], std::filesystem::current_path().string())
        << "the application's own working folder";
    const json request = json::parse(m_stand_in.input_lines().at(0));
    // The id is made by the back end and cannot be known beforehand, so it is read from the
    // request and put into the expected line. Comparing the raw line also pins the key order and
    // the absence of blanks, which a comparison of parsed JSON would miss.
    const std::string id = request["request_id"];
    EXPECT_EQ(m_stand_in.input_lines().at(0),
              R"({"request":{"subtype":"initialize"},"request_id":")" + id +
                  R"(","type":"control_request"})");
}

TEST_F(AgentQueries, AClaudeCodeModelListWaitsForARunningTurn) {
    // The turn sends one event and then hangs, while the model list could answer at once. Only
    // waiting for the turn can therefore put the list second.
    m_stand_in.set_scenario(
        {{"claude",
          {{"steps",
            {{{"send", {{"type", "stream_event"}, {"event", {{"delta", {{"text", "x"}}}}}}}},
             {{"hang", true}}}},
           {"models",
            {{"response",
              {{"subtype", "success"},
               {"response", {{"models", {model("alpha", "Alpha")}}}}}}}}}}});
    // Both commands have to go to the same back end, since the lock under test is shared within
    // one process.
    StdioSession& running = session();
    running.send(
        {{"id", "turn"},
         {"cmd", "claude_code_send_message"},
         {"args",
          {{"request",
            {{"requestId", "r"}, {"messages", {{{"role", "user"}, {"content", "x"}}}}}}}}});
    // The first event shows that the turn is under way. Sending the list earlier would leave open
    // which of the two came first.
    ASSERT_TRUE(running.wait_for(
        [](const ordered_json& line) {
            return line.value("event", "") == "vellaris://claude-code-ai";
        },
        0,
        GENEROUS));
    // Sent without waiting for its answer, which cannot come until the cancel below has ended the
    // turn.
    running.send({{"id", "list"}, {"cmd", "claude_code_model_list"}, {"args", json::object()}});
    EXPECT_EQ(running.call("claude_code_cancel_message", {{"requestId", "r"}})["ok"], nullptr);
    const auto answered = [&running](const char* id) {
        // Searches from the first line, so an answer that arrived during the cancel call is found
        // too.
        return running.wait_for(
            [id](const ordered_json& line) { return line.value("id", ordered_json()) == id; },
            0,
            GENEROUS);
    };
    const auto turn = answered("turn");
    const auto list = answered("list");
    ASSERT_TRUE(turn && list);
    // These are positions in the session's output, so the smaller one was written first.
    EXPECT_LT(*turn, *list) << "the list answered while the turn held the lock";
    EXPECT_EQ(running.lines()[*list]["ok"].dump(), R"([{"value":"alpha","label":"Alpha"}])");
}

TEST(OpenCodeModelOptions, KeepsSortedNamesWithASlashAndNoBlank) {
    const struct {
        const char* name;
        std::string output;
        std::vector<std::string> values;
    } cases[] = {
        {"the listed example",
         "p/b\r\np/a\r\n\r\np/b\nModels\n  p/c  \nx/has space\n",
         {"p/a", "p/b", "p/c"}},
        {"a prefix first, bytes order",
         "b/ab\nb/a\nB/z\na/\xc3\xa9\na/z",
         {"B/z", "a/z", "a/\xc3\xa9", "b/a", "b/ab"}},
        {"Unicode blanks trimmed and refused", "\u3000p/d\u00a0\np/\u2003e\n", {"p/d"}},
        {"invalid bytes read as U+FFFD", "p/\xff\n", {"p/\xef\xbf\xbd"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> values;
        for (const auto& option : opencode::opencode_model_options(c.output)) {
            EXPECT_EQ(option.label, option.value);
            values.push_back(option.value);
        }
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(AgentQueries, OpenCodeModelsComeFromAnIsolatedRun) {
    // The megabyte row writes 1 << 20 = 1048576 bytes to standard error, far more than a pipe
    // normally holds, so the program would block if nobody drained it. A non-zero exit discards
    // the names already printed. Empty output is a plain empty list here, unlike for Claude Code,
    // where having no models is an error.
    const struct {
        const char* name;
        json models;
        std::string answer;
    } cases[] = {
        {"a listing",
         {{"output", "p/b\r\np/a\r\n\r\np/b\nModels\n  p/c  \nx/has space\n"}},
         R"([{"value":"p/a","label":"p/a"},{"value":"p/b","label":"p/b"},{"value":"p/c","label":"p/c"}])"},
        {"a failed listing",
         {{"output", "p/a\n"}, {"exit", 1}},
         "error: OpenCode could not list models"},
        {"a megabyte of errors does not stall it",
         {{"output", "p/a\n"}, {"steps", {{{"stderrFill", 1 << 20}}}}},
         R"([{"value":"p/a","label":"p/a"}])"},
        {"nothing", json::object(), "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario({{"opencode", {{"models", c.models}}}});
        EXPECT_EQ(answer("opencode_model_list"), c.answer);
        // Checked after each answer, so a leftover is reported under the case that caused it and
        // not first at teardown.
        EXPECT_TRUE(std::filesystem::is_empty(m_temporary.path()));
    }
    for (const auto& start : log_of("start")) {
        EXPECT_EQ(start["argv"], json({"--pure", "models"}));
        // The run's working folder is a scratch folder below TMPDIR; only the start of its name is
        // fixed, so the rest is not compared.
        EXPECT_TRUE(start["cwd"].get<std::string>().starts_with(
            (m_temporary.path() / "vellaris-OpenCode-").string()));
    }
    for (const auto& env : log_of("env")) {
        // The listing must run without a permission setting, and with OpenCode's Claude Code
        // support switched off.
        EXPECT_FALSE(env["env"].contains("OPENCODE_PERMISSION"));
        EXPECT_EQ(env["env"]["OPENCODE_DISABLE_CLAUDE_CODE"], "1");
    }
    TempDir empty;
    EXPECT_EQ(answer("opencode_model_list",
                     ordered_json::object(),
                     {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}}),
              "error: OpenCode CLI was not found");
}

TEST_F(AgentQueries, AccountStatusFollowsEachAgentsRules) {
    TempDir credentials;
    const auto auth = [&credentials](const std::string& text) {
        credentials.write("opencode/auth.json", text);
    };
    TempDir empty;
    const std::map<std::string, std::string> no_programs = {{"PATH", empty.path().string()}};
    // XDG_DATA_HOME is in UNSET, so this works because session() does not remove a name that is
    // also given as extra.
    const std::map<std::string, std::string> with_credentials = {
        {"XDG_DATA_HOME", credentials.path().string()}};
    const auto status = [](const json& output, int exit) {
        return json{
            {"claude",
             {{"authStatus",
               {{"output", output.is_string() ? output : json(output.dump())}, {"exit", exit}}}}}};
    };
    // For Claude Code a boolean "loggedIn" decides, whatever the exit code: true with exit 1 is
    // configured, false with exit 0 is not. Without a boolean the exit code decides, so "Logged
    // in" with exit 0 counts as configured and the text "true" with exit 1 does not. "auth_method"
    // is read only when "authMethod" is absent; a numeric "authMethod" hides it and gives null.
    const struct {
        const char* name;
        // Either the bare name or an object with the name as its key and null as its value; one
        // Claude Code row uses the second form.
        ordered_json provider;
        json scenario;
        // The OpenCode rows take their providers from this file: entries of type "api", "oauth" or
        // "wellknown", sorted by name. Being configured needs the program as well, so without it
        // "y" and "z" are listed but the account is not configured. An array or a missing file
        // means no providers, while broken JSON or bytes that are not UTF-8 are errors.
        std::string auth;  // the auth.json written, when not empty
        std::map<std::string, std::string> extra;
        std::string answer;
    } cases[] = {
        {"codex is refused",
         "codex",
         {},
         "",
         {},
         "error: Codex status is available through the Codex account integration"},
        {"signed in with a method, exit 1",
         "claude",
         status({{"loggedIn", true}, {"authMethod", "claude.ai"}}, 1),
         "",
         {},
         R"({"installed":true,"configured":true,"authMethod":"claude.ai","providers":[]})"},
        {"not JSON, exit 0",
         "claude",
         status("Logged in", 0),
         "",
         {},
         R"({"installed":true,"configured":true,"authMethod":null,"providers":[]})"},
        {"a numeric authMethod hides auth_method",
         "claude",
         status({{"authMethod", 5}, {"auth_method", "api_key"}}, 0),
         "",
         {},
         R"({"installed":true,"configured":true,"authMethod":null,"providers":[]})"},
        {"only auth_method",
         {{"claude", nullptr}},
         status({{"auth_method", "api_key"}, {"loggedIn", false}}, 0),
         "",
         {},
         R"({"installed":true,"configured":false,"authMethod":"api_key","providers":[]})"},
        {"loggedIn as a string, exit 1",
         "claude",
         status({{"loggedIn", "true"}}, 1),
         "",
         {},
         R"({"installed":true,"configured":false,"authMethod":null,"providers":[]})"},
        {"no Claude Code",
         "claude",
         {},
         "",
         no_programs,
         R"({"installed":false,"configured":false,"authMethod":null,"providers":[]})"},
        {"OpenCode providers without the program",
         "opencode",
         {},
         R"({"z":{"type":"api"},"y":{"type":"oauth"},"x":{"type":"other"},"w":{},"v":"s"})",
         no_programs,
         R"({"installed":false,"configured":false,"authMethod":null,"providers":["y","z"]})"},
        {"OpenCode providers with the program",
         "opencode",
         {},
         R"({"b":{"type":"wellknown"},"ab":{"type":"api"},"a":{"type":"api"}})",
         {},
         R"({"installed":true,"configured":true,"authMethod":null,"providers":["a","ab","b"]})"},
        {"an array of credentials",
         "opencode",
         {},
         "[1]",
         {},
         R"({"installed":true,"configured":false,"authMethod":null,"providers":[]})"},
        {"credentials that are not JSON",
         "opencode",
         {},
         "{",
         {},
         "error: OpenCode authentication status is not valid JSON"},
        {"credentials that are not UTF-8",
         "opencode",
         {},
         "{\"a\xff\":{\"type\":\"api\"}}",
         {},
         "error: Failed to read OpenCode authentication status: stream did not contain valid "
         "UTF-8"},
        {"no credentials",
         "opencode",
         {},
         "",
         {},
         R"({"installed":true,"configured":false,"authMethod":null,"providers":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario(c.scenario);
        // Removes the auth.json of an earlier row, so each row starts without one.
        std::filesystem::remove_all(credentials.path() / "opencode");
        auto extra = c.extra;
        if (!c.auth.empty()) {
            auth(c.auth);
            // insert adds only the names not there yet, so a row's own PATH stays next to the
            // credentials folder.
            extra.insert(with_credentials.begin(), with_credentials.end());
        }
        EXPECT_EQ(answer("cli_account_status", {{"provider", c.provider}}, extra), c.answer);
    }
    // An unknown provider is refused while the arguments are decoded, hence a message that names
    // the argument and the accepted values.
    EXPECT_EQ(answer("cli_account_status", {{"provider", "gemini"}}),
              "error: invalid args `provider` for command `cli_account_status`: unknown variant "
              "`gemini`, expected one of `codex`, `claude`, `opencode`");
    // Covers every program started by the rows above: whatever ran was asked for its sign-in
    // status and nothing else.
    for (const auto& start : log_of("start")) {
        EXPECT_EQ(start["argv"], json({"auth", "status"}));
    }
}

TEST_F(AgentQueries, SignInOpensATerminalWithTheAgentAsArguments) {
    std::filesystem::create_symlink(VELLARIS_STAND_IN_PATH, m_stand_in.bin() / "terminal");
    const std::string terminal = (m_stand_in.bin() / "terminal").string();
    const struct {
        const char* provider;
        std::vector<std::string> words;
    } cases[] = {{"opencode", {"auth", "login"}}, {"codex", {"login"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        StdioSession& signing_in = session({{"TERMINAL", terminal}});
        const ordered_json answered =
            signing_in.call("cli_account_login", {{"provider", c.provider}});
        // Success is a null "ok"; the marker keeps it apart from an answer that has no "ok" at
        // all.
        EXPECT_EQ(answered.value("ok", ordered_json("missing")), nullptr) << answered.dump();
        // The command may answer before the terminal has logged its start, and the log still holds
        // the previous provider's. The length, 5 + 2 for opencode and 5 + 1 for codex, and the
        // program at index 4 pick out the right entry.
        ASSERT_TRUE(wait_until(
            [this, &c] {
                const auto starts = log_of("start");
                return !starts.empty() && starts.back()["argv"].size() == 5 + c.words.size() &&
                       starts.back()["argv"][4].get<std::string>().ends_with(c.provider);
            },
            GENEROUS));
        // The agent's path and words follow the script as separate arguments and are not pasted
        // into its text, so blanks or quotes in a path need no escaping. For opencode, "$0" is the
        // program and "$@" is auth login. The exec then leaves a shell open in the window after
        // the agent ends.
        json expected = {"-e",
                         "/bin/sh",
                         "-c",
                         R"("$0" "$@"; exec "${SHELL:-/bin/sh}")",
                         (m_stand_in.bin() / c.provider).string()};
        for (const auto& word : c.words) {
            expected.push_back(word);
        }
        const json start = log_of("start").back();
        EXPECT_EQ(start["argv"], expected);
        // The terminal leads its own process group, so a signal sent to the back end's group does
        // not reach it.
        EXPECT_EQ(start["pgid"], start["pid"]);
        // The terminal ends by itself, and the back end's waiter reaps it:
        // not even a zombie of it remains.
        const auto pid = start["pid"].get<pid_t>();
        // Signal 0 only asks whether the process exists. A zombie still does, so ESRCH proves that
        // it was waited for.
        EXPECT_TRUE(wait_until([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, GENEROUS))
            << "the terminal was not reaped";
    }

    TempDir empty;
    EXPECT_EQ(answer("cli_account_login",
                     {{"provider", "opencode"}},
                     {{"PATH", empty.path().string()}, {"HOME", empty.path().string()}}),
              "error: OpenCode CLI was not found. Install it and make sure `opencode` is "
              "available, then try again.");
    // The agent is found on this PATH, but TERMINAL is unset and no known emulator is there; the
    // link called "terminal" is not among the names tried.
    EXPECT_EQ(answer("cli_account_login",
                     {{"provider", "claude"}},
                     {{"PATH", m_stand_in.bin().string()}}),
              "error: Failed to open Command Prompt: no terminal emulator was found");
    // A TERMINAL that names a missing file is still tried, and the system's error is passed on
    // instead of the text for no emulator.
    EXPECT_EQ(answer("cli_account_login",
                     {{"provider", "claude"}},
                     {{"TERMINAL", (m_stand_in.bin() / "missing").string()}}),
              "error: Failed to open Command Prompt: No such file or directory (os error 2)");
}

TEST_F(AgentQueries, AgentsThatHangAreKilledAtTheirLimits) {
    // The back end runs inside the test process here, and writing to the pipe of a killed agent
    // would otherwise end the whole test run.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> unset = UNSET;
    // The in-process back end sees the environment of the test process, so the fixture's variables
    // have to be applied to that process before the app is made.
    const testing::ScopedEnvironment environment_set(environment(), unset);
    testing::InProcessApp app(m_data.path());
    AgentTimeLimits limits;
    limits.model_list = 1500ms;
    limits.sign_in_check = 1500ms;
    limits.codex_message = 1500ms;
    // The limits live in the app's own state, which is within reach because the app runs in this
    // process. Shortened to 1.5 seconds, they let five hanging agents be tested quickly.
    app.app().states.get<AgentState>()->set_limits(limits);
    const json hang = json::array({{{"hang", true}}});
    // For Codex the number in the text tells which wait ran out: request 1 is the handshake,
    // request 2 the query. The last two rows print output before they hang, and still time out:
    // output counts only once the program has ended.
    const struct {
        const char* name;
        json scenario;
        const char* command;
        const char* args;
        const char* answer;
    } cases[] = {
        {"a Codex app-server silent at its handshake",
         {{"before", {{"initialize", hang}}}},
         "codex_model_list",
         "{}",
         "error: Timed out waiting for Codex response to request 1"},
        {"a Codex app-server that never answers its query",
         {{"before", {{"account/read", hang}}}},
         "codex_account_status",
         "{}",
         "error: Timed out waiting for Codex response to request 2"},
        {"a silent Claude Code model list",
         {{"claude", {{"models", {{"after", hang}}}}}},
         "claude_code_model_list",
         "{}",
         "error: Timed out listing Claude Code models"},
        {"a hanging OpenCode model list",
         {{"opencode", {{"models", {{"output", "p/a\n"}, {"steps", hang}}}}}},
         "opencode_model_list",
         "{}",
         "error: Timed out listing OpenCode models"},
        {"a hanging sign-in check",
         {{"claude", {{"authStatus", {{"output", "{}"}, {"steps", hang}}}}}},
         "cli_account_status",
         R"({"provider":"claude"})",
         "error: Timed out while checking Claude Code authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stand_in.set_scenario(c.scenario);
        EXPECT_EQ(app.call_text(c.command, c.args), c.answer);
        // A timeout must also end the agent. Waiting here ties a surviving process to its row, and
        // keeps it from running on into the next scenario.
        EXPECT_TRUE(wait_until([this] { return m_stand_in.all_gone(); }, GENEROUS));
        // The scratch folder has to go on the timeout path too, not only after a normal run.
        EXPECT_TRUE(std::filesystem::is_empty(m_temporary.path()));
    }
}

}  // namespace
}  // namespace vellaris::ai
