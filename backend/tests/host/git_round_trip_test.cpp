/*
 * Runs a whole git session through the router's `plugin:shell|execute` entries: create, commit,
 * push, clone, change elsewhere and pull. `Git` turns each asynchronous call into a returned JSON
 * object with the exit code and output, while `IsolatedGitConfig` sets the environment that the
 * git children read. The steps form one story in a temporary folder, each relying on the
 * repository state left by the one before. Several checks compare git's English output word for
 * word, so the language of the child processes matters.
 */
#include <filesystem>
#include <future>

#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "no_desktop.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::InProcessApp;
using vellaris::testing::run_process;
using vellaris::testing::TempDir;

using vellaris::testing::NoDesktop;

// Holds a reference, so the router must outlive it.
struct Git {
    HostRouter& router;

    // Waits for the reply and records a test failure if the call itself was refused, then returns
    // null JSON so that the test can go on. A nonzero exit code is no failure here; use `ok` when
    // the command has to succeed.
    ordered_json run(const std::string& entry, const std::vector<std::string>& arguments) {
        std::promise<Result<ordered_json>> answer;
        auto answered = answer.get_future();
        json args{{"name", entry}, {"args", arguments}};
        router.call(PluginCall{"plugin:shell|execute",
                               parse_json(args.dump()).value(),
                               "main",
                               [&](Result<ordered_json> got) {
                                   answer.set_value(std::move(got));
                               }});
        auto got = answered.get();
        EXPECT_TRUE(got.has_value()) << got.error().message;
        return got ? *got : ordered_json();
    }
    // Adds the check for exit code 0 and hands the result back, so callers can look at "stdout" in
    // the same expression. After a refused call "code" is missing, which fails the comparison
    // instead of throwing.
    ordered_json ok(const std::string& entry, const std::vector<std::string>& arguments) {
        ordered_json out = run(entry, arguments);
        EXPECT_EQ(out["code"], 0) << entry << ": " << out.dump();
        return out;
    }
};

// Identity and configuration come from a file of the test's own, never the machine's.
class IsolatedGitConfig {
public:
    // Must be constructed before the app, as the variables have to be set before threads start;
    // the `TempDir` has to outlive it because git reads the file there.
    explicit IsolatedGitConfig(const TempDir& dir) : m_file(dir.path() / "gitconfig") {
        dir.write("gitconfig",
                  "[user]\n\tname = Test Writer\n\temail = writer@example.com\n"
                  "[init]\n\tdefaultBranch = main\n");
        // Set before any thread of the test starts, and cleared after they end.
        ::setenv("GIT_CONFIG_GLOBAL", m_file.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);           // NOLINT(concurrency-mt-unsafe)
        // The service must drop it.
        ::setenv("LANGUAGE", "de", 1);  // NOLINT(concurrency-mt-unsafe)
    }
    // Removes the variables instead of restoring earlier values, so a value set outside the
    // process is lost for later tests in it.
    ~IsolatedGitConfig() {
        ::unsetenv("GIT_CONFIG_GLOBAL");    // NOLINT(concurrency-mt-unsafe)
        ::unsetenv("GIT_CONFIG_NOSYSTEM");  // NOLINT(concurrency-mt-unsafe)
        ::unsetenv("LANGUAGE");             // NOLINT(concurrency-mt-unsafe)
    }

private:
    std::filesystem::path m_file;
};

// The locals are destroyed in reverse order: router, app, then `config`. That is what keeps the
// environment unchanged until the app's threads have ended, so `config` must stay declared above
// `app`.
TEST(ShellService, GitRoundTripThroughTheConfiguredEntries) {
    TempDir root;
    IsolatedGitConfig config(root);
    EventHub events;
    NoDesktop desktop;
    InProcessApp app(root.path() / "data", &events);
    auto router =
        HostRouter::create(app.app(), events, desktop, *app.app().states.get<DeepLinks>()).value();
    Git git{*router};
    const std::string remote = (root.path() / "remote.git").string();
    ASSERT_EQ(run_process({"/usr/bin/git", "init", "--bare", "-b", "main", remote}).status, 0);

    const std::string ws = (root.path() / "ws").string();
    // `git -C` needs an existing folder, so the workspace is made before the init entry runs in
    // it.
    std::filesystem::create_directories(ws);
    EXPECT_NE(git.ok("run-git-version", {})["stdout"].get<std::string>().find("git version"),
              std::string::npos);
    git.ok("run-git-init", {"-C", ws});
    // Uses `run` because failure is expected: the repository has no origin yet. The call still
    // yields a value, with git's own exit code and error text.
    ordered_json no_origin = git.run("run-fetch-git-origin", {"-C", ws});
    EXPECT_NE(no_origin["code"], 0);
    // Matches English text. If the German LANGUAGE set above reached git, a translated message
    // could appear here instead.
    EXPECT_NE(no_origin["stderr"].get<std::string>().find("error: No such remote 'origin'"),
              std::string::npos);
    git.ok("remote-add-origin", {"-C", ws, "remote", "add", "origin", remote});
    // The entry prints the remote's URL, and the line end is kept: output is passed on untrimmed.
    EXPECT_EQ(git.ok("run-fetch-git-origin", {"-C", ws})["stdout"], remote + "\n");
    git.ok("run-git-rebase-config", {"-C", ws});
    root.write("ws/note.md", "# first\n");
    git.ok("run-git-add", {"-C", ws, "add", "."});
    // `npos` means the phrase is absent, as the note is staged but not yet committed. The same
    // search after the pull expects the opposite.
    EXPECT_EQ(
        git.ok("run-git-status", {"-C", ws})["stdout"].get<std::string>().find("nothing to commit"),
        std::string::npos);
    git.ok("run-git-commit", {"-C", ws, "commit", "-m", "first"});
    git.ok("run-git-set-branch", {"-C", ws, "branch", "-M", "main"});
    git.ok("run-git-push", {"-C", ws, "push", "origin", "main"});
    EXPECT_EQ(git.ok("run-git-rev-list", {"-C", ws})["stdout"], "0\n");

    // A second copy pushes a change that the first pulls.
    const std::string copy = (root.path() / "copy").string();
    // Cloned from the remote, so the copy's origin is the bare repository and its push below lands
    // where the first workspace pulls from.
    git.ok("run-git-clone", {"clone", remote, copy});
    root.write("copy/note.md", "# first\nfrom the copy\n");
    git.ok("run-git-add", {"-C", copy, "add", "note.md"});
    git.ok("run-git-commit", {"-C", copy, "commit", "-m", "second"});
    git.ok("run-git-push", {"-C", copy, "push", "origin", "main"});

    // The first workspace has made no commit since its push, so this pull can simply move forward
    // to the copy's commit.
    const ordered_json pulled = git.ok(
        "run-git-pull", {"-C", ws, "pull", "--ff", "origin", "main", "--strategy-option=ours"});
    // Null says the process ended by itself and was not killed by a signal. The object is const,
    // so the key has to be present even then.
    EXPECT_EQ(pulled["signal"], nullptr);
    EXPECT_TRUE(std::filesystem::exists(ws + "/note.md"));
    EXPECT_NE(
        git.ok("run-git-status", {"-C", ws})["stdout"].get<std::string>().find("nothing to commit"),
        std::string::npos);
    // Nothing new has been pushed since the last pull, so the second one must find no work.
    EXPECT_EQ(git.ok("run-git-pull-origin-main", {"-C", ws, "pull", "origin", "main"})["stdout"],
              "Already up to date.\n");

    // A refused argument never starts git: no folder appears.
    const std::string evil = (root.path() / "evil").string();
    // Sent by hand because `Git::run` would record the expected refusal as a test failure.
    std::promise<Result<ordered_json>> answer;
    auto answered = answer.get_future();
    router->call(PluginCall{
        "plugin:shell|execute",
        parse_json(
            json{{"name", "run-git-clone"}, {"args", {"clone", "--template=" + evil, evil}}}.dump())
            .value(),
        "main",
        [&](Result<ordered_json> got) {
            answer.set_value(std::move(got));
        }});
    const auto refused = answered.get();
    ASSERT_FALSE(refused.has_value());
    // Positions count from zero: "clone" is 0 and the `--template` argument is 1. The pattern
    // wants at least one character and no dash in front, so the leading "--" fails it.
    EXPECT_EQ(refused.error().message,
              "Scoped command argument at position 1 does not match (?!-).+");
    EXPECT_FALSE(std::filesystem::exists(evil));
}

}  // namespace
}  // namespace vellaris::host
