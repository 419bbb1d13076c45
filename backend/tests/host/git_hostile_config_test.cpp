// A workspace that came from elsewhere carries its own .git/config and hooks:
// none of the programs they name may run through the app's git commands, and
// no caller argument may become a git option.

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <sys/stat.h>

#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "no_desktop.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

namespace fs = std::filesystem;
using vellaris::testing::InProcessApp;
using vellaris::testing::run_process;
using vellaris::testing::TempDir;

using vellaris::testing::NoDesktop;

// A missing file reads as an empty string. The log does not exist until a canary runs, so the
// failure messages can print it in either case.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every canary appends its name to one log, then passes its input through.
void write_canary(const fs::path& file, const fs::path& log, const std::string& name) {
    // The closing `cat` makes the script work as a real clean or smudge filter: content passes
    // through unchanged and git succeeds, so the log is the one trace it leaves. The log path
    // stands in single quotes and must not contain one.
    std::ofstream(file) << "#!/bin/sh\necho " << name << " >> '" << log.string() << "'\ncat\n";
    // Git skips hooks that are not executable, so without this the canaries would stay silent for
    // the wrong reason. The temporary stream above is already closed, so the script is complete by
    // now.
    fs::permissions(file, fs::perms::owner_all);
}

// Builds a fresh workspace, a bare remote and the armed canaries for each test. The app and the
// router are held by pointer because they may be created only after `SetUp` has changed the
// environment.
class HostileRepository : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity lets commits work on a machine without a git configuration, and the fixed
        // default branch keeps the "main" used below independent of that machine.
        m_root.write("gitconfig",
                     "[user]\n\tname = Test Writer\n\temail = w@example.com\n"
                     "[init]\n\tdefaultBranch = main\n");
        // Before any thread of the app starts; read by the git children.
        ::setenv("GIT_CONFIG_GLOBAL",  // NOLINT(concurrency-mt-unsafe)
                 (m_root.path() / "gitconfig").c_str(),
                 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);  // NOLINT(concurrency-mt-unsafe)
        m_app = std::make_unique<InProcessApp>(m_root.path() / "data", &m_events);
        m_router = HostRouter::create(
                       m_app->app(), m_events, m_desktop, *m_app->app().states.get<DeepLinks>())
                       .value();

        // Repositories are created with plain git before any canary is configured, so the setup
        // itself leaves no log behind.
        ASSERT_EQ(
            run_process({"/usr/bin/git", "init", "-q", "--bare", "-b", "main", remote()}).status,
            0);
        ASSERT_EQ(run_process({"/usr/bin/git", "init", "-q", "-b", "main", ws()}).status, 0);
        const fs::path canaries = m_root.path() / "canaries";
        fs::create_directories(canaries / "hooks");
        // Each script logs its own name, and the test later searches the log for "fsmonitor" and
        // "filter", so these strings must stay in step with it.
        for (const char* name : {"fsmonitor", "ssh", "pager", "external-diff", "filter"}) {
            write_canary(canaries / name, log(), name);
        }
        // Hooks both where the config points and where git looks by default.
        for (const char* hook : {"pre-commit",
                                 "commit-msg",
                                 "post-commit",
                                 "pre-push",
                                 "post-merge",
                                 "post-checkout",
                                 "reference-transaction",
                                 "pre-auto-gc",
                                 "post-rewrite"}) {
            // The two prefixes show in the log which of the two hook folders was used. The second
            // write relies on `git init` having made `.git/hooks`, since opening a stream creates
            // no folders.
            write_canary(canaries / "hooks" / hook, log(), std::string("hook ") + hook);
            write_canary(fs::path(ws()) / ".git" / "hooks" / hook,
                         log(),
                         std::string("default hook ") + hook);
        }
        // Values are absolute paths, so they resolve in whatever folder git runs. Clean runs when
        // content enters the index, and smudge when it is checked out.
        const std::pair<const char*, fs::path> settings[] = {
            {"core.fsmonitor", canaries / "fsmonitor"},
            {"core.hooksPath", canaries / "hooks"},
            {"core.sshCommand", canaries / "ssh"},
            {"core.pager", canaries / "pager"},
            {"diff.external", canaries / "external-diff"},
            {"filter.Canary.clean", canaries / "filter"},
            {"filter.Canary.smudge", canaries / "filter"},
        };
        for (const auto& [key, value] : settings) {
            ASSERT_EQ(
                run_process({"/usr/bin/git", "-C", ws(), "config", key, value.string()}).status, 0);
        }
        // The two filter settings have no effect by themselves; this attribute assigns the filter
        // to every path. It is committed with the workspace and so travels into clones.
        m_root.write("ws/.gitattributes", "* filter=Canary\n");
        m_root.write("ws/note.md", "# note\n");
    }
    // The router was created from the app, so it goes first. The variables are removed last, once
    // the app is gone, because changing the environment while other threads read it is a data
    // race.
    void TearDown() override {
        m_router.reset();
        m_app.reset();
        ::unsetenv("GIT_CONFIG_GLOBAL");    // NOLINT(concurrency-mt-unsafe)
        ::unsetenv("GIT_CONFIG_NOSYSTEM");  // NOLINT(concurrency-mt-unsafe)
    }

    std::string ws() const { return (m_root.path() / "ws").string(); }
    std::string remote() const { return (m_root.path() / "remote.git").string(); }
    // Its mere existence is the signal: the first canary to run creates it, and the tests assert
    // that it is absent.
    fs::path log() const { return m_root.path() / "fired.log"; }

    // Sends one configured entry through the router and blocks for the reply. A refused call comes
    // back as an error, while a git that ran and failed comes back as a value with a nonzero
    // "code"; the tests depend on that difference.
    Result<ordered_json> run(const std::string& entry, const std::vector<std::string>& arguments) {
        std::promise<Result<ordered_json>> answer;
        auto answered = answer.get_future();
        json args{{"name", entry}, {"args", arguments}};
        m_router->call(PluginCall{"plugin:shell|execute",
                                  parse_json(args.dump()).value(),
                                  "main",
                                  [&](Result<ordered_json> got) {
                                      answer.set_value(std::move(got));
                                  }});
        return answered.get();
    }
    // The assertion leaves this helper, not the calling test, so the later steps of a test still
    // run after a failed command.
    void ok(const std::string& entry, const std::vector<std::string>& arguments) {
        auto got = run(entry, arguments);
        ASSERT_TRUE(got.has_value()) << entry << ": " << got.error().message;
        EXPECT_EQ((*got)["code"], 0) << entry << ": " << got->dump();
    }

    TempDir m_root;
    EventHub m_events;
    NoDesktop m_desktop;
    std::unique_ptr<InProcessApp> m_app;
    std::unique_ptr<HostRouter> m_router;
};

TEST_F(HostileRepository, NoCanaryFiresThroughAnyGitCommand) {
    // The canaries are live: plain git runs them (the filter below, at the end).
    ASSERT_EQ(run_process({"/usr/bin/git", "-C", ws(), "status"}).status, 0);
    EXPECT_NE(read_all(log()).find("fsmonitor"), std::string::npos) << read_all(log());
    // Cleared so that from here on a log can come only from the commands that follow.
    fs::remove(log());

    ok("run-git-version", {});
    // The repository already exists; git init on an existing one succeeds and keeps its
    // configuration, so the canaries stay armed.
    ok("run-git-init", {"-C", ws()});
    ok("remote-add-origin", {"-C", ws(), "remote", "add", "origin", remote()});
    ok("run-fetch-git-origin", {"-C", ws()});
    ok("run-git-rebase-config", {"-C", ws()});
    ok("run-git-status", {"-C", ws()});
    // Adding files is the step that would run the clean filter, and the commit, push and pull
    // below are the ones with hooks around them.
    ok("run-git-add", {"-C", ws(), "add", "."});
    ok("run-git-commit", {"-C", ws(), "commit", "-m", "first"});
    ok("run-git-set-branch", {"-C", ws(), "branch", "-M", "main"});
    ok("run-git-push", {"-C", ws(), "push", "origin", "main"});
    ok("run-git-rev-list", {"-C", ws()});
    const std::string copy = (m_root.path() / "copy").string();
    // Clones the workspace itself, not the remote, so the hostile repository is the source git
    // reads from. The copy's origin is therefore `ws()`, which is why its push below names the
    // remote by path.
    ok("run-git-clone", {"clone", ws(), copy});
    // A change from the copy, pulled back (a merge with hooks and filters around).
    m_root.write("copy/other.md", "from the copy\n");
    // Plain git leaves no log in the copy: a clone takes over neither `.git/config` nor the hooks,
    // and the filter named in the copied `.gitattributes` has no command configured there.
    ASSERT_EQ(run_process({"/usr/bin/git", "-C", copy, "add", "."}).status, 0);
    ASSERT_EQ(run_process({"/usr/bin/git", "-C", copy, "commit", "-qm", "copy"}).status, 0);
    ASSERT_EQ(run_process({"/usr/bin/git", "-C", copy, "push", "-q", remote(), "main"}).status, 0);
    // The remote now has a commit the workspace lacks. This edit gives the workspace one of its
    // own, so the histories diverge and the pull cannot be a plain fast-forward.
    m_root.write("ws/note.md", "# note\nlocal edit\n");
    ok("run-git-add", {"-C", ws(), "add", "note.md"});
    ok("run-git-commit", {"-C", ws(), "commit", "-m", "local"});
    ok("run-git-pull", {"-C", ws(), "pull", "--ff", "origin", "main", "--strategy-option=ours"});
    ok("run-git-pull-origin-main", {"-C", ws(), "pull", "origin", "main"});
    // Shows that the pull really brought the commit in, so the missing log is not the result of
    // commands that did nothing.
    EXPECT_TRUE(fs::exists(m_root.path() / "ws" / "other.md"));

    // Over ssh, the repository's own ssh command would run (loopback, port 9
    // refuses: nothing leaves the machine).
    ok("run-git-status", {"-C", ws()});
    // Done with plain git, so this step too must not reach a canary: the log is checked after it.
    ASSERT_EQ(
        run_process(
            {"/usr/bin/git", "-C", ws(), "remote", "set-url", "origin", "ssh://127.0.0.1:9/r.git"})
            .status,
        0);
    // The entry is compared as a `std::string` because comparing two `const char*` would compare
    // addresses.
    for (const char* entry : {"run-git-push", "run-git-pull-origin-main"}) {
        auto got = run(
            entry,
            {"-C", ws(), entry == std::string("run-git-push") ? "push" : "pull", "origin", "main"});
        // The call must be accepted and git must then fail on the refused connection. An error
        // result would mean that git was never started, and the ssh canary would prove nothing.
        ASSERT_TRUE(got.has_value()) << entry;
        EXPECT_NE((*got)["code"], 0) << entry;
    }
    // One check covers all commands since the log was removed; the message lists which canaries
    // ran.
    EXPECT_FALSE(fs::exists(log())) << read_all(log());

    // New content forces git to process the file again. The filter firing now shows that its setup
    // was working all along, so its silence above means something.
    m_root.write("ws/note.md", "# note\nchanged again\n");
    ASSERT_EQ(run_process({"/usr/bin/git", "-C", ws(), "add", "note.md"}).status, 0);
    EXPECT_NE(read_all(log()).find("filter"), std::string::npos) << read_all(log());
}

TEST_F(HostileRepository, CallerArgumentsNeverBecomeOptions) {
    // Each row puts an option where the entry expects a plain value, such as a file, a branch, a
    // URL or a target folder. The last one starts with an allowed option and hides a second behind
    // a space in the same argument.
    const std::pair<const char*, std::vector<std::string>> refused[] = {
        {"run-git-add", {"-C", ws(), "add", "--chmod=+x"}},
        {"run-git-add", {"-C", ws(), "add", "-A"}},
        {"run-git-set-branch", {"-C", ws(), "branch", "-M", "-D"}},
        {"remote-add-origin", {"-C", ws(), "remote", "add", "origin", "--mirror=push"}},
        {"run-git-clone", {"clone", "--upload-pack=touch /tmp/x", ws()}},
        {"run-git-clone", {"clone", ws(), "--template=/tmp"}},
        {"run-git-pull",
         {"-C", ws(), "pull", "--ff", "origin", "main", "--strategy-option=theirs --rebase"}},
    };
    for (const auto& [entry, arguments] : refused) {
        SCOPED_TRACE(arguments.back());
        const auto got = run(entry, arguments);
        ASSERT_FALSE(got.has_value());
        // This text marks a refusal by the argument pattern, which tells it apart from other
        // failures of the call.
        EXPECT_NE(got.error().message.find("does not match"), std::string::npos)
            << got.error().message;
    }

    // Names that look like options or hold newlines are plain values.
    m_root.write("ws/-n.md", "dash\n");
    // The newline is part of the file name, so anything that splits names by line would see two
    // files.
    m_root.write("ws/line\nbreak.md", "newline\n");
    // Both names reach git through ".", not as arguments, so the leading dash is never parsed as
    // an option.
    ok("run-git-add", {"-C", ws(), "add", "."});
    // The message follows `-m` as one argument, so git stores it as text. Were it read as options,
    // the commit would amend the previous one or skip hooks.
    ok("run-git-commit", {"-C", ws(), "commit", "-m", "--amend -n"});
    // `-z` ends names with NUL and prints them unquoted. Without it git would show the newline as
    // an escape and the search for the real one would fail.
    const auto listed = run_process(
        {"/usr/bin/git", "-C", ws(), "log", "-1", "--format=%B%n%H", "--name-only", "-z"});
    EXPECT_NE(listed.out.find("--amend -n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("-n.md"), std::string::npos);
    EXPECT_NE(listed.out.find("line\nbreak.md"), std::string::npos);
    EXPECT_FALSE(fs::exists(log())) << read_all(log());
}

}  // namespace
}  // namespace vellaris::host
