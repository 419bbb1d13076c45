/*
 * Follows a file change from the raw notification to the event that is sent out: it is classified,
 * collapsed with others of its batch, and held back if the program made the write itself. The
 * classification, batching and registry tests call plain functions with invented changes, and the
 * registry lookups mostly use invented times. The last two tests run a real watcher inside an
 * in-process app and read what reaches an event sink. They create a sentinel file after the write
 * under test, since silence about a note means something only once a later change has arrived.
 */
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/watcher/batching.hpp"
#include "workspace/watcher/classification.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using platform::FileChange;
using testing::InProcessApp;
using testing::TempDir;
using workspace::InternalWrites;
using workspace::PendingWorkspaceChange;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Flattens the entries to one line, so a whole result can be compared with a literal. No entries
// give an empty string, which is how the tables below say that nothing is reported.
std::string describe(const std::vector<PendingWorkspaceChange>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) {
            text += "; ";
        }
        text += entry.kind + " " + entry.path + " " + entry.category;
        if (entry.old_path) {
            text += " from " + *entry.old_path;
        }
    }
    return text;
}

struct ClassifyCase {
    const char* kind;
    // A rename lists the old path first and the new one second.
    std::vector<std::string> paths;  // relative to the workspace
    bool is_directory;
    bool ignore_dot_folders;
    const char* expected;
};

TEST(WatcherClassification, ReportsWhatConcernsTheWorkspaceWithItsCategory) {
    const std::string root = "/ws";
    // A rename is judged on both ends. From .git/x to notes.md only the new end concerns the
    // workspace, so it becomes a create; from notes.md into node_modules only the old end does, so
    // it becomes a remove. With both ends ignored, or only one path given, nothing is reported.
    // Moving Daily/a.md to b.md is still filed under daily, the category of the old path.
    const ClassifyCase cases[] = {
        {"create", {"x.md"}, false, false, "create x.md notes"},
        {"modify", {"Daily/2024-01-01.md"}, false, false, "modify Daily/2024-01-01.md daily"},
        {"remove", {"Daily/Weekly/w.md"}, false, false, "remove Daily/Weekly/w.md weekly"},
        {"rename", {"Daily/a.md", "b.md"}, false, false, "rename b.md daily from Daily/a.md"},
        {"rename", {".git/x", "notes.md"}, false, false, "create notes.md notes"},
        {"rename", {"notes.md", "node_modules/notes.md"}, false, false, "remove notes.md notes"},
        {"rename", {".git/a", ".git/b"}, false, false, ""},
        {"rename", {"only.md"}, false, false, ""},
        {"modify", {"folder"}, true, false, ""},
        {"create", {"folder"}, true, false, "create folder notes"},
        {"modify", {".vellaris/views.json"}, false, false, ""},
        {"create", {".vellaris/inbox/1.md"}, false, false, "create .vellaris/inbox/1.md inbox"},
        {"create", {".vellaris"}, true, false, ""},
        {"modify", {".cache/x.json"}, false, false, "modify .cache/x.json notes"},
        {"modify", {".git/index"}, false, false, ""},
        {"modify", {".github/ci.yml"}, false, false, ""},
        {"modify", {".vscode/settings.json"}, false, false, ""},
        {"modify", {"sub/node_modules/x.js"}, false, false, ""},
        {"modify", {".cache/x.json"}, false, true, ""},
        {"modify", {".gitignore"}, false, true, ""},
        {"create", {".templates/t.md"}, false, true, "create .templates/t.md templates"},
        {"create", {".attachments/a.png"}, false, true, "create .attachments/a.png attachments"},
        {"create", {".files/f.pdf"}, false, true, "create .files/f.pdf files"},
        {"create", {""}, true, false, ""},
        {"create", {"bad\xff.md"}, false, false, ""},
        {"access", {"x.md"}, false, false, ""},
    };
    // Nothing is registered here, so no case can be dropped as the program's own write.
    InternalWrites writes;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.paths.front());
        FileChange change{c.kind, {}, c.is_directory};
        for (const auto& path : c.paths) {
            // An empty entry means the workspace folder itself; joining an empty path would add a
            // trailing slash and give "/ws/" instead.
            change.paths.push_back(path.empty() ? fs::path(root) : fs::path(root) / path);
        }
        const auto entries = workspace::classify_file_change(
            change, {root, c.ignore_dot_folders}, writes, Clock::now());
        EXPECT_EQ(describe(entries), c.expected);
    }
}

TEST(WatcherClassification, AnOverflowAsksForEveryCategoryAndTheFolderSettings) {
    InternalWrites writes;
    // An overflow carries no paths, so there is nothing to classify: the answer is a fixed list of
    // folders to read again, with "." for the workspace root.
    const auto entries = workspace::classify_file_change(
        FileChange{"overflow", {}}, {"/ws", false}, writes, Clock::now());
    EXPECT_EQ(describe(entries),
              "reconcile . notes; reconcile Daily daily; reconcile Daily/Weekly weekly; "
              "reconcile Daily/Monthly monthly; reconcile .templates templates; "
              "reconcile .attachments attachments; reconcile .files files; "
              "reconcile .vellaris/inbox inbox; reconcile config.json notes");
    // No value means that the changed paths are unknown, which a caller must not confuse with an
    // empty list.
    EXPECT_EQ(workspace::changed_paths(entries), std::nullopt);
}

TEST(WatcherClassification, RelativePathsAreCutComponentByComponent) {
    EXPECT_EQ(workspace::relative_watch_path("/ws/a/b.md", "/ws"), "a/b.md");
    EXPECT_EQ(workspace::relative_watch_path("/ws/a/b.md", "/ws/"), "a/b.md");
    // "/ws2" begins with the text "/ws" but is another folder, so the path comes back whole
    // instead of as "2/a.md".
    EXPECT_EQ(workspace::relative_watch_path("/ws2/a.md", "/ws"), "/ws2/a.md");
    EXPECT_EQ(workspace::relative_watch_path("/ws", "/ws"), "");
}

// Builds an entry in the notes category; without old_path the optional stays empty, as for any
// change that is not a rename.
PendingWorkspaceChange change(const char* kind, const char* path, const char* old_path = nullptr) {
    PendingWorkspaceChange entry{kind, path, "notes", std::nullopt, Clock::now(), std::nullopt};
    if (old_path != nullptr) {
        entry.old_path = old_path;
    }
    return entry;
}

TEST(WatcherBatching, CollapsesEachPathToTheChangeThatCounts) {
    struct Case {
        std::vector<PendingWorkspaceChange> ready;
        const char* expected;
    };
    // The later change usually wins, as when a remove follows a modify, with three exceptions: a
    // reconcile outlasts a remove, a create absorbs the modify after it, and a rename keeps its
    // old path when the new one is modified. The results keep the order in which the paths first
    // appeared.
    const Case cases[] = {
        {{change("reconcile", "a.md"), change("remove", "a.md")}, "reconcile a.md notes"},
        {{change("create", "a.md"), change("modify", "a.md")}, "create a.md notes"},
        {{change("modify", "a.md"), change("remove", "a.md")}, "remove a.md notes"},
        {{change("remove", "a.md"), change("create", "a.md")}, "create a.md notes"},
        {{change("modify", "a.md"), change("modify", "a.md"), change("modify", "b.md")},
         "modify a.md notes; modify b.md notes"},
        {{change("rename", "b.md", "a.md"), change("modify", "b.md")},
         "rename b.md notes from a.md"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(workspace::collapse_workspace_changes(c.ready)), c.expected);
    }
    const auto renamed = workspace::collapse_workspace_changes(
        {change("rename", "b.md", "a.md"), change("modify", "c.md")});
    // A rename contributes both of its paths, the new one before the old, because both places have
    // changed.
    EXPECT_EQ(workspace::changed_paths(renamed),
              (std::vector<std::string>{"b.md", "a.md", "c.md"}));
    // The old_path key is left out when there is none, and the entry's time is not sent.
    EXPECT_EQ(workspace::workspace_change_batch_json(renamed).dump(),
              R"({"events":[{"kind":"rename","path":"b.md","category":"notes","old_path":"a.md"},)"
              R"({"kind":"modify","path":"c.md","category":"notes"}]})");
}

TEST(InternalWriteRegistry, KeepsOneEntryPerPathForTenSeconds) {
    TempDir dir;
    const auto file = dir.write("note.md", "text");
    const std::string path = file.string();
    const auto stamp = workspace::read_internal_write_stamp(path);
    ASSERT_TRUE(stamp);
    // Differs from the real stamp by one byte of size, enough to count as someone else's write.
    auto other = *stamp;
    other.size_bytes += 1;
    // Any fixed point will do, as each call takes the time as an argument; ten seconds can pass
    // without sleeping.
    const Clock::time_point t0{};

    struct Step {
        const char* what;
        std::function<void(InternalWrites&)> act;
        std::string lookup;
        Clock::time_point at;
        bool live;
    };
    InternalWrites writes;
    // The steps share one registry, so their order matters. The write registered at t0 serves the
    // lookups up to the expiry at t0 + 10s. Registering again at that moment starts a new period,
    // which is why t0 + 19s is alive. The second step spells the same path with a leading
    // backslash, a doubled slash and a "." component, all of which must lead to the same key.
    const Step steps[] = {
        {"registered", [&](InternalWrites& w) { w.register_write(path, t0); }, path, t0 + 1s, true},
        {"other separators are the same key",
         [](InternalWrites&) {},
         "\\" + dir.path().relative_path().string() + "//./note.md",
         t0 + 1s,
         true},
        {"case counts", [](InternalWrites&) {}, dir.path().string() + "/NOTE.md", t0 + 1s, false},
        {"alive just before ten seconds", [](InternalWrites&) {}, path, t0 + 10s - 1ns, true},
        {"expired at exactly ten seconds", [](InternalWrites&) {}, path, t0 + 10s, false},
        {"a new registration replaces the entry",
         [&](InternalWrites& w) { w.register_stamp(path, stamp, t0 + 10s); },
         path,
         t0 + 19s,
         true},
        {"no stamp removes it",
         [&](InternalWrites& w) { w.register_stamp(path, std::nullopt, t0 + 11s); },
         path,
         t0 + 12s,
         false},
        {"forgotten",
         [&](InternalWrites& w) {
             w.register_write(path, t0 + 12s);
             w.forget(path);
         },
         path,
         t0 + 12s,
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The action runs before the lookup, and steps with an empty action only query what
        // earlier ones left behind.
        step.act(writes);
        EXPECT_EQ(writes.find(step.lookup, step.at).has_value(), step.live);
    }

    // Without a stamp every modification is the program's own; with one,
    // only those showing it, and a differing stamp ends the suppression.
    writes.register_write(path, t0);
    // The entry has no stamp yet, so even the differing one is accepted.
    EXPECT_TRUE(writes.is_own_write(path, other, t0 + 1s));
    writes.register_stamp(path, stamp, t0 + 1s);
    EXPECT_TRUE(writes.is_own_write(path, stamp, t0 + 2s));
    EXPECT_TRUE(writes.is_own_write(path, stamp, t0 + 3s));
    EXPECT_FALSE(writes.is_own_write(path, other, t0 + 4s));
    // This stamp was accepted at t0 + 3s. It fails now because the mismatch just before removed
    // the entry, not because of its age: ten seconds have not passed.
    EXPECT_FALSE(writes.is_own_write(path, stamp, t0 + 5s));

    // A stamp for a missing file or a folder removes the entry.
    EXPECT_EQ(workspace::read_internal_write_stamp((dir.path() / "missing.md").string()),
              std::nullopt);
    EXPECT_EQ(workspace::read_internal_write_stamp(dir.path().string()), std::nullopt);
    workspace::register_internal_write(file);
    // With the file gone there is nothing to take a stamp from, so the next call has to drop the
    // entry made just before. These calls use the shared registry and the real clock, unlike the
    // steps above.
    fs::remove(file);
    workspace::register_internal_write_stamp(file);
    EXPECT_FALSE(workspace::internal_writes().find(path, Clock::now()));
}

/// Records the workspace batches the back end sends.
class RecordedEvents final : public EventSink {
public:
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        // The watcher may emit while the test is waiting or reading, so the list is only touched
        // under the mutex.
        const std::lock_guard lock(m_mutex);
        // Other events, and batches addressed to another target, are dropped here and can never
        // satisfy a wait.
        if (event == workspace::WORKSPACE_CHANGED_EVENT && target == "main") {
            for (const auto& change : payload["events"]) {
                m_changes.push_back(change["kind"].get<std::string>() + " " +
                                    change["path"].get<std::string>());
            }
            m_arrived.notify_all();
        }
    }

    /// Waits for a change of `path`; answers every change up to it.
    std::vector<std::string> wait_for(const std::string& path) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping as well, so a change that arrived before the
        // call is not missed. The 30 seconds are only an upper limit for a failing run.
        const bool seen = m_arrived.wait_for(lock, 30s, [&] {
            for (const auto& change : m_changes) {
                // The leading space ties the match to the whole path: "note.md" does not match
                // "modify sub/note.md".
                if (change.ends_with(" " + path)) {
                    return true;
                }
            }
            return false;
        });
        // A timeout marks the test as failed but goes on, since an ASSERT cannot return from a
        // function that has a result.
        EXPECT_TRUE(seen) << path;
        // Hands over the whole list and leaves it empty, so each wait starts afresh. Changes that
        // arrived after the awaited one are included, which makes an exact comparison with a
        // single entry strict.
        return std::exchange(m_changes, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    // Entries read "kind path", for example "create note.md"; guarded by m_mutex.
    std::vector<std::string> m_changes;
};

TEST(InternalWriteRegistry, TheWatcherKeepsQuietAboutTheProgramsOwnWrite) {
    TempDir data;
    TempDir work;
    const auto note = work.write("note.md", "old");
    RecordedEvents events;
    // The app receives a pointer to the sink, so the sink is declared first and is destroyed after
    // the app.
    InProcessApp app(data.path(), &events);
    ASSERT_EQ(app.call_text("start_workspace_watcher",
                            R"({"workspacePath":")" + work.path().string() +
                                R"(","ignoreDotFolders":false})"),
              "null");

    // The order matters: registering first covers notifications that arrive during the write, and
    // the stamp can only be taken once the new content is on disk.
    workspace::register_internal_write(note);
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the stamp is read.
    std::ofstream(note, std::ios::trunc) << "new text";
    workspace::register_internal_write_stamp(note);
    work.write("sentinel.md", "s");
    // The result holds the sentinel alone; a reported write to note.md would appear in the same
    // list and fail the comparison.
    EXPECT_EQ(events.wait_for("sentinel.md"), std::vector<std::string>{"create sentinel.md"});

    // Another program's edit that changes the size is reported.
    std::ofstream(note, std::ios::app) << " and more";
    EXPECT_EQ(events.wait_for("note.md"), std::vector<std::string>{"modify note.md"});
    EXPECT_EQ(app.call_text("stop_workspace_watcher", "{}"), "null");
}

TEST(InternalWriteRegistry, WritesSeenWhileTheProgramsOwnIsUnderWayAreJudgedOnceItIsDone) {
    TempDir data;
    TempDir work;
    const auto note = work.write("note.md", "old");
    RecordedEvents events;
    InProcessApp app(data.path(), &events);
    ASSERT_EQ(app.call_text("start_workspace_watcher",
                            R"({"workspacePath":")" + work.path().string() +
                                R"(","ignoreDotFolders":false})"),
              "null");
    // Each sentinel is seen after the note's notifications, so these were
    // classified while the write was still under way.
    const auto write_under_way = [&](const std::string& sentinel, bool outside) {
        workspace::register_internal_write(note);
        std::ofstream(note, std::ios::trunc) << "text of " << sentinel;
        // Taken before any outside write, so it describes the program's own text. For three.md
        // that is 16 bytes, while the other program leaves 22.
        const auto ours = workspace::read_internal_write_stamp(note.string());
        if (outside) {
            std::ofstream(note, std::ios::trunc) << "another program's text";
        }
        work.write(sentinel, "s");
        // While the write is open nothing is said about the note, not even when another program
        // has already replaced its text.
        EXPECT_EQ(events.wait_for(sentinel), std::vector<std::string>{"create " + sentinel});
        ASSERT_TRUE(ours);
        // Passes the stamp taken earlier instead of reading the file again, which would adopt the
        // other program's text as the program's own.
        workspace::register_internal_write_stamp(note, *ours);
    };

    // The program's own write stays unreported once its stamp is known.
    write_under_way("one.md", false);
    // A second sentinel is needed because the verdict on the note falls only after the stamp is
    // given, when one.md has already been reported.
    work.write("two.md", "s");
    EXPECT_EQ(events.wait_for("two.md"), std::vector<std::string>{"create two.md"});

    // Another program's write that landed before that stamp is reported.
    write_under_way("three.md", true);
    // The file is not touched again after the stamp: the modify comes from the notification held
    // back earlier, now that the file is seen to differ.
    EXPECT_EQ(events.wait_for("note.md"), std::vector<std::string>{"modify note.md"});
    EXPECT_EQ(app.call_text("stop_workspace_watcher", "{}"), "null");
}

}  // namespace
}  // namespace vellaris
