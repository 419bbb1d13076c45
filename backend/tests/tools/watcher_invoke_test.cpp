// The workspace watcher end to end: vellaris-invoke --stdio watches real
// folders while this process changes them, as another program would.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::StdioSession;
using testing::TempDir;
using namespace std::chrono_literals;

// Longest wait for an ordinary batch. Tests that depend on a rescan or on a reconcile pass longer
// limits of their own, 60 s and 120 s.
constexpr auto EVENT_DEADLINE = 30s;

// Append mode keeps the old bytes, so on an existing file the watcher should see a change to it
// and not a new file. The stream closes when the function returns, so the text has reached the
// file before the caller starts to wait.
void append(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

// Answers to calls arrive on the same stream as batches and lack these keys. The empty defaults
// make such lines compare unequal where a plain lookup would fail. The line itself must be a JSON
// object, since value() throws on anything else.
bool is_batch(const json& line, const std::string& target) {
    return line.value("event", "") == "vellaris://workspace-changed" &&
           line.value("target", "") == target;
}

/// Waits for a batch to `target` holding an event for `path`; answers its line index.
std::size_t wait_for_path(StdioSession& session,
                          const std::string& target,
                          const std::string& path,
                          std::size_t from) {
    // Callers take `from` before they make the change. Taken afterwards, it could already lie past
    // a batch that came quickly, and the wait would run to its deadline.
    const auto at = session.wait_for(
        [&](const json& line) {
            // This test has to come first: operator[] on a const json requires the key to exist,
            // and an answer to a call has no "payload".
            if (!is_batch(line, target)) {
                return false;
            }
            for (const auto& event : line["payload"]["events"]) {
                if (event["path"] == path) {
                    return true;
                }
            }
            return false;
        },
        from,
        EVENT_DEADLINE);
    // A fatal ASSERT cannot be used in a function that returns a value, so the timeout is recorded
    // with ADD_FAILURE, along with the child's error output.
    if (!at) {
        ADD_FAILURE() << "no batch for " << path << "; stderr: " << session.error_output();
        return session.line_count();
    }
    return *at;
}

// Answers the whole event array of one batch, so a comparison with it also fails on an extra
// event. The json type here is ordered_json, whose equality depends on key order: expected
// literals must list kind, path and category in the order they are sent.
json events_of(StdioSession& session, std::size_t at) {
    return session.lines()[at]["payload"]["events"];
}

/// Every event sent to `target` from line `from` on.
std::vector<json> events_since(StdioSession& session, const std::string& target, std::size_t from) {
    std::vector<json> events;
    // A snapshot of what has arrived by now. An empty result proves nothing by itself, so callers
    // first wait for a later sentinel change and only then look for events that should be absent.
    const auto lines = session.lines();
    for (std::size_t at = from; at < lines.size(); ++at) {
        if (is_batch(lines[at], target)) {
            for (const auto& event : lines[at]["payload"]["events"]) {
                events.push_back(event);
            }
        }
    }
    return events;
}

// Answers the complete reply, so a test can check either "ok" or "err". The window name decides
// which `target` the batches carry; two windows can watch different folders in one session.
json start(StdioSession& session, const fs::path& workspace, const std::string& window = "main") {
    return session.call("start_workspace_watcher",
                        {{"workspacePath", workspace.string()}, {"ignoreDotFolders", false}},
                        window);
}

// One session runs through all the steps, and they build on each other: x.md is created, changed
// and later removed, and Daily/d.md becomes the b.md that takes the ten saves. Moving or dropping
// a step changes what the later ones find.
TEST(WorkspaceWatcher, ReportsOutsideChangesAsQuietBatchesToItsWindow) {
    TempDir data;
    TempDir work;
    TempDir outside;
    work.write("Daily/d.md", "day\n");
    work.write("Projects/f.md", "f\n");
    StdioSession session({"--data-dir", data.path().string()});
    // The answer must be in before the first change, or the watch might not be in place yet. The
    // id 1 marks the first call of the session.
    ASSERT_EQ(start(session, work.path()), json({{"id", 1}, {"ok", nullptr}}));

    // A new note: one "create", whatever writes followed it.
    std::size_t from = session.line_count();
    work.write("x.md", "hello\n");
    std::size_t at = wait_for_path(session, "main", "x.md", from);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"create","path":"x.md","category":"notes"}])"));

    from = session.line_count();
    append(work.path() / "x.md", "more\n");
    at = wait_for_path(session, "main", "x.md", from);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"modify","path":"x.md","category":"notes"}])"));

    // A rename carries both sides and the old location's category.
    from = session.line_count();
    // b.md lies at the top of the workspace, where a note's category is "notes", as the modify of
    // this same file further down shows. The "daily" expected here can therefore only come from
    // the old path.
    fs::rename(work.path() / "Daily/d.md", work.path() / "b.md");
    at = wait_for_path(session, "main", "b.md", from);
    EXPECT_EQ(
        events_of(session, at),
        json::parse(
            R"([{"kind":"rename","path":"b.md","category":"daily","old_path":"Daily/d.md"}])"));

    // A folder renamed inside the tree keeps being watched under its new name.
    from = session.line_count();
    fs::rename(work.path() / "Projects", work.path() / "Archive");
    // The rename has to be reported before the append below. Otherwise both could travel in one
    // batch, and the exact comparison would fail.
    wait_for_path(session, "main", "Archive", from);
    from = session.line_count();
    append(work.path() / "Archive/f.md", "g\n");
    at = wait_for_path(session, "main", "Archive/f.md", from);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"modify","path":"Archive/f.md","category":"notes"}])"));

    // A folder moved in: the folder and everything it holds are new.
    fs::create_directories(outside.path() / "inbound/sub");
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the folder moves. Building the tree outside the workspace keeps these writes
    // from being reported one by one.
    std::ofstream(outside.path() / "inbound/n1.md") << "1";
    std::ofstream(outside.path() / "inbound/sub/n2.md") << "2";
    from = session.line_count();
    // One rename brings in the whole tree, so the kernel announces only the folder. The other
    // three paths can be reported only if the watcher looks inside it. Both temporary folders must
    // be on one file system, as rename does not cross from one to another.
    fs::rename(outside.path() / "inbound", work.path() / "inbound");
    // Paths quiet at one moment travel together; the rest follow in the next batch.
    const std::set<std::string> moved_in = {
        "inbound", "inbound/n1.md", "inbound/sub", "inbound/sub/n2.md"};
    std::set<std::string> created;
    // The set gathers paths over as many batches as it takes, and a repeated path does no harm.
    // The test is for equality and not for a subset, so one unexpected path keeps it from ever
    // matching and the wait runs out.
    const auto all_in = session.wait_for(
        [&](const json& line) {
            if (is_batch(line, "main")) {
                for (const auto& event : line["payload"]["events"]) {
                    EXPECT_EQ(event["kind"], "create") << event;
                    created.insert(event["path"].get<std::string>());
                }
            }
            return created == moved_in;
        },
        from,
        EVENT_DEADLINE);
    EXPECT_TRUE(all_in) << ::testing::PrintToString(created);

    // A folder moved out is removed, and what happens to it there is not ours.
    from = session.line_count();
    fs::rename(work.path() / "inbound", outside.path() / "gone");
    // Only the folder itself is expected: one remove for "inbound" and none for the three paths
    // below it.
    at = wait_for_path(session, "main", "inbound", from);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"remove","path":"inbound","category":"notes"}])"));
    from = session.line_count();
    append(outside.path() / "gone/n1.md", "still watched?");
    // The absence of an event cannot be waited for. The sentinel is written after the append, so
    // once it is reported, an event for the moved file would have had its quiet period too and
    // should show up in the check below.
    work.write("sentinel.md", "s");
    wait_for_path(session, "main", "sentinel.md", from);
    for (const auto& event : events_since(session, "main", from)) {
        EXPECT_EQ(event["path"], "sentinel.md") << event;
    }

    from = session.line_count();
    fs::remove(work.path() / "x.md");
    at = wait_for_path(session, "main", "x.md", from);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"remove","path":"x.md","category":"notes"}])"));

    // Ten quick saves: one "modify", sent once the file has been quiet 300 ms.
    // (No pauses between them: a busy machine could stretch a pause past the
    // quiet period and rightly split the batch.)
    from = session.line_count();
    for (int write = 0; write < 10; ++write) {
        append(work.path() / "b.md", "x");
    }
    // Read after the last append, so the delay covers the quiet period and the delivery. Only the
    // lower bound of 300 ms is checked, because a busy machine can make the batch arrive much
    // later. The steady clock does not jump when the system time is set.
    const auto last_write = std::chrono::steady_clock::now();
    at = wait_for_path(session, "main", "b.md", from);
    const auto delay = std::chrono::steady_clock::now() - last_write;
    EXPECT_GE(delay, 300ms);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"modify","path":"b.md","category":"notes"}])"));
    from = session.line_count();
    work.write("sentinel2.md", "s");
    wait_for_path(session, "main", "sentinel2.md", from);
    // The one event is the sentinel's own. A second would mean that the ten saves had left another
    // b.md report behind.
    EXPECT_EQ(events_since(session, "main", from).size(), 1U);

    // Starting the watcher was call 1 and nothing else has been called since, so the stop is
    // answered with id 2. A call added above changes this number.
    EXPECT_EQ(session.call("stop_workspace_watcher", json::object()),
              json({{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(session.finish(), 0);
}

// Two windows share one process, each with a folder of its own. First both are changed at the same
// time and each batch is checked against its target, then one window closes while the other goes
// on.
TEST(WorkspaceWatcher, SendsEachWindowOnlyItsOwnBatchesAndNothingAfterItCloses) {
    TempDir data;
    TempDir first;
    TempDir second;
    StdioSession session({"--data-dir", data.path().string()});
    ASSERT_EQ(start(session, first.path(), "main")["ok"], nullptr);
    ASSERT_EQ(start(session, second.path(), "ws-1")["ok"], nullptr);

    std::size_t from = session.line_count();
    first.write("a.md", "a");
    second.write("b.md", "b");
    wait_for_path(session, "main", "a.md", from);
    wait_for_path(session, "ws-1", "b.md", from);
    for (const auto& line : session.lines()) {
        // Lines without an "event" key are answers to calls and have no target or payload to
        // check.
        if (!line.contains("event")) {
            continue;
        }
        const std::string expected = line["target"] == "main" ? "a.md" : "b.md";
        for (const auto& event : line["payload"]["events"]) {
            EXPECT_EQ(event["path"], expected) << line;
        }
    }

    // Closed before its batch is ready: the batch is never sent.
    first.write("late.md", "l");
    // Sent at once, while the 300 ms quiet period of late.md should still be running. The text id
    // cannot be confused with the numbers given to ordinary calls, so the answer can be found
    // among the other lines.
    session.send({{"id", "close"}, {"closeWindow", "main"}});
    const auto closed = session.wait_for(
        [](const json& line) { return line.value("id", json()) == "close"; }, from, EVENT_DEADLINE);
    ASSERT_TRUE(closed);
    EXPECT_EQ(session.lines()[*closed], json({{"id", "close"}, {"ok", nullptr}}));
    from = session.line_count();
    second.write("after.md", "x");
    wait_for_path(session, "ws-1", "after.md", from);
    // after.md was written once the close had been answered, so its quiet period ended later than
    // that of late.md. When it has been reported, a batch for the closed window would be overdue.
    // Counting starts at the answer to the close.
    EXPECT_TRUE(events_since(session, "main", *closed).empty());

    EXPECT_EQ(session.call("stop_workspace_watcher", json::object(), "main")["ok"], nullptr);
    // Stopping is no error for a window that never started a watcher.
    EXPECT_EQ(session.call("stop_workspace_watcher", json::object(), "never")["ok"], nullptr);
    EXPECT_EQ(session.finish(), 0);
}

// Follows one window through a failed start, a retry that fails, a retry that works and a
// deliberate stop. The focus calls do not pass the path again, so the retries depend on the
// process remembering what the window asked for.
TEST(WorkspaceWatcher, AMissingFolderFailsAndFocusRetriesUntilItIsStopped) {
    TempDir data;
    TempDir parent;
    const fs::path later = parent.path() / "later";
    StdioSession session({"--data-dir", data.path().string()});
    EXPECT_EQ(start(session, later)["err"],
              "Failed to watch workspace: failed to watch path " + later.string() +
                  ": No such file or directory (os error 2)");
    EXPECT_EQ(session.call("set_workspace_watcher_focus", {{"focused", true}})["err"],
              "Failed to watch workspace: failed to watch path " + later.string() +
                  ": No such file or directory (os error 2)");
    fs::create_directory(later);
    EXPECT_EQ(session.call("set_workspace_watcher_focus", {{"focused", false}})["ok"], nullptr);
    // The folder exists now. The answer alone does not show that the watch is in place, so a note
    // is written below and its report awaited.
    EXPECT_EQ(session.call("set_workspace_watcher_focus", {{"focused", true}})["ok"], nullptr);
    std::size_t from = session.line_count();
    std::ofstream(later / "n.md") << "n";
    wait_for_path(session, "main", "n.md", from);

    // Stopped on purpose: focusing does not bring it back.
    EXPECT_EQ(session.call("stop_workspace_watcher", json::object())["ok"], nullptr);
    EXPECT_EQ(session.call("set_workspace_watcher_focus", {{"focused", true}})["ok"], nullptr);
    TempDir other;
    // The main window has no watcher any more and cannot report a sentinel of its own, so a second
    // window with another folder supplies it.
    ASSERT_EQ(start(session, other.path(), "ws-2")["ok"], nullptr);
    from = session.line_count();
    std::ofstream(later / "m.md") << "m";
    other.write("sentinel.md", "s");
    wait_for_path(session, "ws-2", "sentinel.md", from);
    EXPECT_TRUE(events_since(session, "main", from).empty());

    // A number where text belongs is refused with a message that names the argument, the command
    // and the type it found.
    EXPECT_EQ(session.call("start_workspace_watcher", {{"workspacePath", 5}})["err"],
              "invalid args `workspacePath` for command `start_workspace_watcher`: invalid type: "
              "integer `5`, expected a string");
    EXPECT_EQ(session.finish(), 0);
}

// Tries it out: the command ends with 0 only if a namespace could be made and the user mapped to
// root in it. Tests that need this skip themselves where it fails.
bool has_user_namespaces() {
    return testing::run_process({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/true"})
               .status == 0;
}

/// Runs the rest of the command line with at most `watches` inotify watches,
/// in a user namespace of its own, where that limit is ours to set.
std::vector<std::string> with_watch_limit(int watches) {
    // The shell takes the final "sh" as its $0, so the command that follows becomes "$@". With &&
    // the program does not start unless the limit was written. exec replaces the shell, so the
    // process id and the standard streams are those of the program itself.
    return {"/usr/bin/unshare",
            "--user",
            "--map-root-user",
            "/bin/sh",
            "-c",
            "echo " + std::to_string(watches) +
                " > /proc/sys/user/max_inotify_watches && exec \"$@\"",
            "sh"};
}

TEST(WorkspaceWatcher, FoldersItCannotWatchCostOneLineAndTheRestIsStillReported) {
    if (!has_user_namespaces()) {
        GTEST_SKIP() << "no user namespaces here to lower the watch limit in";
    }
    // One way to make a folder unwatchable: how the child is launched, and the system error that
    // should end its line on standard error.
    struct Case {
        const char* name;
        std::vector<std::string> launcher;
        std::string error;
    };
    // The root takes the one watch the limit allows; nobody cannot read a
    // folder that is root's alone.
    const std::vector<Case> cases = {
        {"watch limit", with_watch_limit(1), "No space left on device (os error 28)"},
        {"unreadable folder",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "Permission denied (os error 13)"},
    };
    for (const auto& [name, launcher, error] : cases) {
        SCOPED_TRACE(name);
        TempDir data;
        TempDir work;
        work.write("Locked/a.md", "a");
        // chown does not descend, so only the two top folders change hands and Locked stays with
        // the user running the test. With mode 0700 set below, a child running as 65534 cannot
        // open it. Giving files to another user takes root's rights.
        for (const auto& path : {data.path(), work.path()}) {
            ASSERT_EQ(::chown(path.c_str(), testing::UNPRIVILEGED_ID, testing::UNPRIVILEGED_ID), 0);
        }
        ASSERT_EQ(::chmod((work.path() / "Locked").c_str(), 0700), 0);
        StdioSession session(launcher, {"--data-dir", data.path().string()});
        // The start succeeds although Locked cannot be watched. It is a failure at the root that
        // fails it, as the test with a limit of 0 shows.
        ASSERT_EQ(start(session, work.path()), json({{"id", 1}, {"ok", nullptr}}))
            << session.error_output();
        // Standard error is read apart from the answers: wait for the line.
        const std::string line =
            "[vellaris] Failed to watch folder " + (work.path() / "Locked").string() + ": " + error;
        EXPECT_TRUE(testing::wait_until(
            [&] { return session.error_output().find(line) != std::string::npos; },
            std::chrono::seconds(60)))
            << session.error_output();

        const std::size_t from = session.line_count();
        // Written directly in the root, whose own watch is in place in both cases.
        std::ofstream(work.path() / "seen.md") << "s";
        const std::size_t at = wait_for_path(session, "main", "seen.md", from);
        EXPECT_EQ(events_of(session, at),
                  json::parse(R"([{"kind":"create","path":"seen.md","category":"notes"}])"));
        EXPECT_EQ(session.finish(), 0);
    }
}

TEST(WorkspaceWatcher, PastTheWatchLimitFoldersAreRescannedAndTheWindowIsWarned) {
    if (!has_user_namespaces()) {
        GTEST_SKIP() << "no user namespaces here to lower the watch limit in";
    }
    constexpr int FOLDERS = 100;
    // The root and 100 folders would need 101 watches. With 64 allowed and one of them used by the
    // root, at most 63 folders are watched and at least 37 are not.
    constexpr int WATCH_LIMIT = 64;
    TempDir data;
    TempDir work;
    const auto folder_name = [](int folder) {
        return fmt::format("F{:03}", folder);
    };
    for (int folder = 0; folder < FOLDERS; ++folder) {
        work.write(folder_name(folder) + "/n.md", "n\n");
        work.write(folder_name(folder) + "/r.md", "r\n");
    }
    StdioSession session(with_watch_limit(WATCH_LIMIT), {"--data-dir", data.path().string()});
    ASSERT_EQ(start(session, work.path()), json({{"id", 1}, {"ok", nullptr}}))
        << session.error_output();

    // The window hears which folders went unwatched, as a batch of its own.
    std::set<std::string> unwatched;
    const auto warned = session.wait_for(
        [&](const json& line) {
            if (!is_batch(line, "main") || !line["payload"].contains("unwatched")) {
                return false;
            }
            EXPECT_TRUE(line["payload"]["events"].empty()) << line;
            unwatched = line["payload"]["unwatched"].get<std::set<std::string>>();
            return true;
        },
        0,
        EVENT_DEADLINE);
    ASSERT_TRUE(warned) << session.error_output();
    // The root and at most 63 folders hold the 64 watches.
    EXPECT_GE(unwatched.size(), static_cast<std::size_t>(FOLDERS - (WATCH_LIMIT - 1)));
    // The names are relative to the workspace and without a slash, which also shows that the root
    // is not among the unwatched.
    for (const auto& folder : unwatched) {
        EXPECT_TRUE(folder.starts_with("F") && folder.find('/') == std::string::npos) << folder;
    }

    // A new, a changed and a removed note in every folder, watched or not.
    const std::size_t from = session.line_count();
    // Three changes in each of 100 folders make 300 expected pairs. In a folder without a watch
    // the kernel reports nothing, so r.md can be reported as removed only if the watcher already
    // knew it was there.
    std::set<std::pair<std::string, std::string>> expected;
    for (int folder = 0; folder < FOLDERS; ++folder) {
        const std::string name = folder_name(folder);
        work.write(name + "/c.md", "c\n");
        append(work.path() / name / "n.md", "more\n");
        fs::remove(work.path() / name / "r.md");
        expected.insert({"create", name + "/c.md"});
        expected.insert({"modify", name + "/n.md"});
        expected.insert({"remove", name + "/r.md"});
    }
    const auto changed_at = std::chrono::steady_clock::now();
    std::set<std::pair<std::string, std::string>> seen;
    const auto all_seen = session.wait_for(
        [&](const json& line) {
            if (is_batch(line, "main")) {
                for (const auto& event : line["payload"]["events"]) {
                    seen.insert(
                        {event["kind"].get<std::string>(), event["path"].get<std::string>()});
                }
            }
            // std::includes needs both ranges sorted the same way, which two std::set of one type
            // are. Additional events are allowed: what matters is that none of the 300 is missing.
            return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
        },
        from,
        // One rescan interval (5 s), with room for a busy machine.
        60s);
    const auto waited = std::chrono::steady_clock::now() - changed_at;
    // Counted even when the wait ran out, so that the printed figure and the failure message both
    // tell how many changes were lost.
    std::size_t missed = 0;
    for (const auto& change : expected) {
        missed += seen.contains(change) ? 0 : 1;
    }
    std::printf("figure: C2 watch limit %d on %d folders: %zu unwatched and rescanned, %zu of "
                "%zu changes missed, all seen after %lld ms; warning sent to the window\n",
                WATCH_LIMIT,
                FOLDERS,
                unwatched.size(),
                missed,
                expected.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    EXPECT_TRUE(all_seen) << missed << " changes missed";
    EXPECT_EQ(session.finish(), 0);
}

TEST(WorkspaceWatcher, NoWatchLeftForTheRootFailsTheStart) {
    if (!has_user_namespaces()) {
        GTEST_SKIP() << "no user namespaces here to lower the watch limit in";
    }
    TempDir data;
    TempDir work;
    // With a limit of 0 not even the root gets its watch. The limit of 1 used above is the
    // smallest with which a start succeeds.
    StdioSession session(with_watch_limit(0), {"--data-dir", data.path().string()});
    EXPECT_EQ(start(session, work.path())["err"],
              "Failed to watch workspace: failed to watch path " + work.path().string() +
                  ": No space left on device (os error 28)");
    EXPECT_EQ(session.finish(), 0);
}

// What the window is told about the removal itself is left open. The test requires that the new
// folder's note is not reported, that another window can still start and get events, and that
// stopping the lost watcher and ending the process still work.
TEST(WorkspaceWatcher, ARootThatVanishesGoesQuietWhileTheProcessGoesOn) {
    TempDir data;
    TempDir parent;
    TempDir other;
    const fs::path work = parent.path() / "work";
    fs::create_directories(work / "sub");
    std::ofstream(work / "sub/n.md") << "n";
    StdioSession session({"--data-dir", data.path().string()});
    ASSERT_EQ(start(session, work)["ok"], nullptr);

    fs::remove_all(work);
    // Made again under the same name, it is another folder: not watched.
    fs::create_directories(work);
    std::ofstream(work / "again.md") << "a";
    ASSERT_EQ(start(session, other.path(), "ws-1")["ok"], nullptr);
    const std::size_t from = session.line_count();
    other.write("sentinel.md", "s");
    wait_for_path(session, "ws-1", "sentinel.md", from);
    for (const auto& event : events_since(session, "main", 0)) {
        EXPECT_NE(event["path"], "again.md") << event;
    }

    EXPECT_EQ(session.call("stop_workspace_watcher", json::object(), "main")["ok"], nullptr);
    EXPECT_EQ(session.finish(), 0);
}

TEST(WorkspaceWatcher, NamesThatAreNotUtf8DoNotStopTheReports) {
    TempDir data;
    TempDir work;
    StdioSession session({"--data-dir", data.path().string()});
    ASSERT_EQ(start(session, work.path())["ok"], nullptr);

    const std::size_t from = session.line_count();
    // The bytes 0xff and 0xfe never occur in valid UTF-8, while Linux accepts them in file names.
    // JSON text has to be UTF-8, so these paths cannot be sent as they are.
    fs::create_directory(work.path() / "bad\xff");
    std::ofstream(work.path() / "bad\xff" / "n\xfe.md") << "n";
    std::ofstream(work.path() / "after.md") << "a";
    wait_for_path(session, "main", "after.md", from);
    const std::size_t later = session.line_count();
    work.write("later.md", "l");
    // A second note after the first shows that the reports go on, and it leaves time for a batch
    // about the bad names to turn up before the check.
    wait_for_path(session, "main", "later.md", later);
    // A path no text can name is left out, never decoded into another name.
    for (const auto& event : events_since(session, "main", from)) {
        EXPECT_TRUE(event["path"] == "after.md" || event["path"] == "later.md") << event;
    }
    EXPECT_EQ(session.finish(), 0);
}

// Reads the resident memory of a process from /proc, in KiB. For "VmRSS:   123456 kB" the first
// six characters are cut off, and stol skips the blanks and stops before the unit, giving 123456.
// Answers -1 if the process is gone or has no such line.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

long max_queued_events() {
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    // Stays in force if the file cannot be opened, because a failed stream leaves the value
    // untouched.
    long value = 16384;
    limit >> value;
    return value;
}

/// A call over thousands of notes, which a busy machine may take minutes to answer.
json slow_call(StdioSession& session, const std::string& command, const json& args) {
    // Gives ids such as "list_files_flat-1". Being text and numbered across the whole run, they
    // match neither the numeric ids of ordinary calls nor an earlier slow call.
    static int next_id = 0;
    const std::string id = command + "-" + std::to_string(++next_id);
    const std::size_t from = session.line_count();
    session.send({{"id", id}, {"cmd", command}, {"args", args}, {"window", "main"}});
    const auto at = session.wait_for(
        [&](const json& line) { return line.is_object() && line.value("id", json()) == id; },
        from,
        std::chrono::minutes(4));
    // A timeout becomes an "err" answer, so callers need only check for "ok" and can print what
    // they got.
    return at ? session.lines()[*at] : json({{"err", "no answer to " + command}});
}

TEST(WorkspaceWatcher, LostEventsEndInReconcileAndLaterChangesAreReportedAgain) {
    TempDir data;
    TempDir work;
    // AddressSanitizer keeps up to 256 MiB of freed memory in quarantine, which
    // would stand in for what the watcher holds: the child keeps little.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
    // Options already set for the test are kept and the new one is added behind them, where it
    // overrides an earlier value of the same name.
    StdioSession session(
        {"--data-dir", data.path().string()},
        {.set = {{"ASAN_OPTIONS",
                  std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=16"}}});
    ASSERT_EQ(start(session, work.path())["ok"], nullptr);
    const long before = resident_kib(session.pid());

    // A stopped process reads nothing, so the kernel's queue overflows: each
    // new note is a creation and a write, 20,000 events for 10,000 notes.
    ASSERT_EQ(kill(session.pid(), SIGSTOP), 0);
    // With a queue of 16,384 events the formula gives 9,192, so the minimum of 10,000 notes
    // applies. With 32,768 it gives 17,384 notes, or 34,768 events, which is still 2,000 more than
    // the queue holds.
    const long notes = std::max(10'000L, (max_queued_events() + 2000) / 2);
    std::set<std::string> written;
    for (long file = 0; file < notes; ++file) {
        const std::string name = std::to_string(file) + ".md";
        const auto path = work.path() / name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string text = "# Note " + std::to_string(file) + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        written.insert(name);
    }
    // Taken while the child is still stopped, so no reconcile batch can slip in before the search
    // starts.
    const std::size_t from = session.line_count();
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(session.pid(), SIGCONT), 0);

    // The full set of path and category pairs expected after an overflow. They name places to look
    // at again and not single notes, since which events were lost cannot be known.
    const std::set<std::pair<std::string, std::string>> reconcile = {
        {".", "notes"},
        {"Daily", "daily"},
        {"Daily/Weekly", "weekly"},
        {"Daily/Monthly", "monthly"},
        {".templates", "templates"},
        {".attachments", "attachments"},
        {".files", "files"},
        {".vellaris/inbox", "inbox"},
        {"config.json", "notes"},
    };
    std::set<std::pair<std::string, std::string>> seen;
    const auto reconciled = session.wait_for(
        [&](const json& line) {
            if (!is_batch(line, "main")) {
                return false;
            }
            for (const auto& event : line["payload"]["events"]) {
                // Other kinds are passed over, because changes queued before the overflow may
                // still be reported. The pairs may be spread over several batches, and a pair
                // outside the list keeps the sets from ever being equal.
                if (event["kind"] == "reconcile") {
                    seen.emplace(event["path"], event["category"]);
                }
            }
            return seen == reconcile;
        },
        from,
        120s);
    ASSERT_TRUE(reconciled) << session.error_output();
    const auto told = std::chrono::steady_clock::now();
    // The kernel bounds the queue, and so what the watcher holds.
    EXPECT_LT(resident_kib(session.pid()) - before, 256 * 1024);

    // What the window then does for the notes: list them again and read
    // every one it has not seen, a thousand at a time. The listing must
    // equal the folder: nothing missed, nothing that is not there.
    const json listed = slow_call(session,
                                  "list_files_flat",
                                  {{"dir", work.path().string()},
                                   {"ignoredDir",
                                    json::array({"/node_modules",
                                                 "/.git",
                                                 "/.vscode",
                                                 "/.github",
                                                 "/.vellaris",
                                                 "/Daily",
                                                 "/.templates",
                                                 "/.attachments",
                                                 "/.files",
                                                 "."})},
                                   {"allowedExtensions", json::array({"md"})},
                                   {"baseDir", work.path().string()},
                                   {"recursive", true},
                                   {"ignoreDotFolders", false}});
    ASSERT_TRUE(listed.contains("ok")) << listed;
    std::set<std::string> ids;
    // The ids are compared with the bare file names written above, so they must be relative to the
    // listed folder, such as "17.md".
    for (const auto& entry : listed["ok"][0]) {
        ids.insert(entry["id"].get<std::string>());
    }
    std::vector<std::string> missed;
    // Both sets are sorted alike, as set_difference requires. What was written but not listed is
    // missed; with the arguments swapped below, what is listed but was never written is a phantom.
    std::set_difference(
        written.begin(), written.end(), ids.begin(), ids.end(), std::back_inserter(missed));
    std::vector<std::string> phantom;
    std::set_difference(
        ids.begin(), ids.end(), written.begin(), written.end(), std::back_inserter(phantom));
    EXPECT_TRUE(missed.empty()) << missed.size() << " missed";
    EXPECT_TRUE(phantom.empty()) << phantom.size() << " phantom";
    const auto listed_at = std::chrono::steady_clock::now();
    // Reading every note again is the slow half, and the same for any cause
    // of a reconcile: timed in the soak runs only.
    const bool reread = std::getenv("OVERFLOW_REREAD") != nullptr;  // NOLINT(concurrency-mt-unsafe)
    if (reread) {
        const std::vector<std::string> all(ids.begin(), ids.end());
        std::size_t read = 0;
        // For 10,000 ids this makes ten calls. With 10,500 the eleventh would start at 10,000 and
        // std::min would end it at 10,500 and not past the last id.
        for (std::size_t at = 0; at < all.size(); at += 1000) {
            const std::vector<std::string> batch(
                all.begin() + static_cast<std::ptrdiff_t>(at),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, all.size())));
            const json answer = slow_call(session,
                                          "process_markdown_files",
                                          {{"fileIds", batch},
                                           {"directory", work.path().string()},
                                           {"customExtensions", json::array()}});
            ASSERT_TRUE(answer.contains("ok")) << answer;
            read += answer["ok"][0].size();
        }
        EXPECT_EQ(read, written.size());
    }
    const auto done = std::chrono::steady_clock::now();
    const auto ms = [](auto duration) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    // Prints measurements for the record and checks nothing. The text made by fmt::format is a
    // temporary that lives until the whole printf statement ends, so its c_str() is still valid
    // when it is printed.
    std::printf("figure: C1 overflow after %ld new notes: %zu missed, %zu phantom after reconcile; "
                "reconcile of %zu notes %lld ms (told %lld ms, listing %lld ms, re-reading %s)\n",
                notes,
                missed.size(),
                phantom.size(),
                ids.size(),
                ms(done - resumed),
                ms(told - resumed),
                ms(listed_at - told),
                reread ? fmt::format("{} ms", ms(done - listed_at)).c_str()
                       : "not timed: set OVERFLOW_REREAD=1");

    std::size_t after = session.line_count();
    work.write("after.md", "a");
    // The exact comparison shows that ordinary reporting is back: one create for the new note,
    // with no further reconcile in its batch.
    const std::size_t at = wait_for_path(session, "main", "after.md", after);
    EXPECT_EQ(events_of(session, at),
              json::parse(R"([{"kind":"create","path":"after.md","category":"notes"}])"));
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vellaris
