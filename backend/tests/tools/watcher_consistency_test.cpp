// Whatever happens to a workspace in a burst, an index kept from nothing but
// the watcher's batches ends equal to a walk of the folder once it is quiet.
// WATCHER_RUNS sets the rounds of each burst (a few unless set); each test
// prints a "figure:" line.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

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

// Compares two views of one workspace: an EventIndex fed by the watcher's batches, and walk(),
// which reads the disk. The fixture starts the watcher and takes the first snapshot; a test then
// changes files and calls settle(), which applies new batches until both views agree or 60 seconds
// pass. Changes must be finished before settle(), because it walks the disk only once.
// WATCHER_RUNS is held to at least 1, so text that is not a number means one round.
int rounds(int fallback) {
    const char* runs = std::getenv("WATCHER_RUNS");  // NOLINT(concurrency-mt-unsafe)
    return runs != nullptr ? std::max(1, std::atoi(runs)) : fallback;
}

// Folders are listed as well as files, relative to the root, which itself is left out.
std::set<std::string> walk(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(fs::relative(entry.path(), root).string());
    }
    return paths;
}

// The slash test keeps siblings apart: "Folder1/x.md" is below "Folder1", but "Folder10/x.md" is
// not, since its character at index 7 is "0". The size check keeps that index in range.
bool below(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The index the interface would keep from the batches alone.
class EventIndex {
public:
    explicit EventIndex(std::set<std::string> start) : m_paths(std::move(start)) {}

    // Event paths have to be relative to the root, as walk() writes them, or the two sets could
    // not match. Kinds not named here change nothing.
    void apply(const json& event, const fs::path& root) {
        const std::string kind = event["kind"];
        const std::string path = event["path"];
        if (kind == "create" || kind == "modify") {
            // A modify inserts too, so a path first heard of through a modify is still indexed;
            // repeats have no effect on a set.
            m_paths.insert(path);
        } else if (kind == "remove") {
            // One remove event for a folder also drops all paths known below it.
            erase_below(path);
        } else if (kind == "rename") {
            const std::string old_path = event["old_path"];
            std::set<std::string> moved;
            for (const auto& known : m_paths) {
                if (below(known, old_path)) {
                    // Only the prefix changes: renaming "Folder1" to "Moved1" turns
                    // "Folder1/sub/y.md" into "Moved1" + "/sub/y.md". For the folder itself the
                    // rest is empty.
                    moved.insert(path + known.substr(old_path.size()));
                }
            }
            // The moved names were collected first because this erases their source. The target is
            // cleared as well, since a rename replaces what stood there, and `path` is inserted on
            // its own in case the old name was never known.
            erase_below(old_path);
            erase_below(path);
            m_paths.insert(path);
            m_paths.insert(moved.begin(), moved.end());
        } else if (kind == "reconcile") {
            // Lost events: the category is read again from the disk.
            ++m_reconciles;
            // This takes the answer from the disk, so the printed reconcile count shows how often
            // the result did not rest on batches alone.
            m_paths = walk(root);
        }
    }
    const std::set<std::string>& paths() const { return m_paths; }
    int reconciles() const { return m_reconciles; }

private:
    void erase_below(const std::string& folder) {
        std::erase_if(m_paths, [&](const std::string& known) { return below(known, folder); });
    }

    std::set<std::string> m_paths;
    int m_reconciles = 0;
};

class WatcherConsistency : public ::testing::Test {
protected:
    void SetUp() override {
        m_session = std::make_unique<StdioSession>(
            std::vector<std::string>{"--data-dir", m_data.path().string()});
        ASSERT_EQ(m_session->call(
                      "start_workspace_watcher",
                      {{"workspacePath", root().string()}, {"ignoreDotFolders", false}})["ok"],
                  nullptr);
        // The start command has been answered by now, so settle() begins after that answer.
        m_from = m_session->line_count();
        m_index.emplace(walk(root()));
    }
    // The process also has to exit with status 0 once its input closes, whatever the test did.
    void TearDown() override { EXPECT_EQ(m_session->finish(), 0); }

    const fs::path& root() const { return m_work.path(); }

    // Applies every batch until the index equals the walk: how many paths
    // differ when the deadline passes (0: consistent).
    std::size_t settle() {
        const std::set<std::string> disk = walk(root());
        const auto equal = m_session->wait_for(
            [&](const json& line) {
                // Answers to commands carry no event name and fall through to the comparison.
                if (line.value("event", "") == "vellaris://workspace-changed") {
                    for (const auto& event : line["payload"]["events"]) {
                        m_index->apply(event, root());
                    }
                }
                // Compared after the whole line, so a match halfway through a batch does not
                // count. The matcher changes the index as it goes, so it depends on seeing lines
                // in order and once.
                return m_index->paths() == disk;
            },
            m_from,
            60s);
        // Moves past the lines received so far, so the next call does not replay batches already
        // applied.
        m_from = m_session->line_count();
        if (equal) {
            return 0;
        }
        std::vector<std::string> differ;
        // Needs both ranges sorted, which std::set guarantees.
        std::set_symmetric_difference(disk.begin(),
                                      disk.end(),
                                      m_index->paths().begin(),
                                      m_index->paths().end(),
                                      std::back_inserter(differ));
        for (const auto& path : differ) {
            // "missed" is on the disk but not in the index; "phantom" is the reverse.
            ADD_FAILURE() << (disk.contains(path) ? "missed: " : "phantom: ") << path;
        }
        return differ.size();
    }

    // Members are destroyed in reverse order, so the session ends before the folders it works on
    // are removed.
    TempDir m_data;
    TempDir m_work;
    TempDir m_outside;
    std::unique_ptr<StdioSession> m_session;
    std::size_t m_from = 0;
    std::optional<EventIndex> m_index;
};

TEST_F(WatcherConsistency, NewFoldersFilledAtOnceAreReportedWithEverythingInThem) {
    const int runs = rounds(50);
    for (int run = 0; run < runs; ++run) {
        const std::string name = std::to_string(run);
        // mkdir -p and a write at once, before any watch can be on the new folders.
        fs::create_directories(root() / ("a" + name) / "b" / "c");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next step.
        std::ofstream(root() / ("a" + name) / "b" / "c" / "n.md") << "x";
        // A populated folder moved in.
        fs::create_directories(m_outside.path() / name / "sub");
        std::ofstream(m_outside.path() / name / "in.md") << "in";
        std::ofstream(m_outside.path() / name / "sub" / "deep.md") << "deep";
        // The folder is filled outside the workspace, so the watcher can learn of its contents
        // only through this move.
        fs::rename(m_outside.path() / name, root() / ("moved" + name));
    }
    // A run leaves eight paths, four under "a" and four under "moved", so 50 runs make 400. No
    // assertion is needed here: settle() itself records a failure for a differing path.
    const std::size_t missed = settle();
    std::cout << "figure: C3 watcher_newdir: " << runs << " iterations, " << missed
              << " files missed, " << m_index->reconciles() << " reconciles\n";
}

TEST_F(WatcherConsistency, RenamesOfEveryKindEndWithTheIndexEqualToTheDisk) {
    const int runs = rounds(5);
    fs::create_directories(root() / "A");
    fs::create_directories(root() / "B");
    for (int run = 0; run < runs; ++run) {
        const std::string n = std::to_string(run);
        m_work.write("A/" + n + ".md", "a");
        m_work.write("A/over" + n + ".md", "over");
        m_work.write("A/target" + n + ".md", "target");
        m_work.write("Folder" + n + "/x.md", "x");
        m_work.write("Folder" + n + "/sub/y.md", "y");
        m_work.write("out" + n + ".md", "leaving");
        m_outside.write("in" + n + ".md", "arriving");
    }
    // The index has to know the old names first, or the renames would look like plain arrivals.
    ASSERT_EQ(settle(), 0U);
    for (int run = 0; run < runs; ++run) {
        const std::string n = std::to_string(run);
        fs::rename(root() / "A" / (n + ".md"), root() / "A" / ("renamed" + n + ".md"));
        // The second rename follows at once, so the name in between may be gone before anyone
        // looks at it.
        fs::rename(root() / "A" / ("renamed" + n + ".md"), root() / "B" / ("across" + n + ".md"));
        fs::rename(root() / ("Folder" + n), root() / ("Moved" + n));
        fs::rename(root() / ("out" + n + ".md"), m_outside.path() / ("out" + n + ".md"));
        fs::rename(m_outside.path() / ("in" + n + ".md"), root() / ("in" + n + ".md"));
        // The target exists, so two known paths become one.
        fs::rename(root() / "A" / ("over" + n + ".md"), root() / "A" / ("target" + n + ".md"));
    }
    const std::size_t differ = settle();
    std::cout << "figure: C4 watcher_rename: 6 cases x " << runs << ": " << differ
              << " paths differ from the walk, " << m_index->reconciles() << " reconciles\n";
    // Children of a renamed folder keep being reported under the new name.
    for (int run = 0; run < runs; ++run) {
        // A watch still tied to the old name would report this as "Folder0/sub/z.md", leaving one
        // path missed and one phantom.
        std::ofstream(root() / ("Moved" + std::to_string(run)) / "sub" / "z.md") << "z";
    }
    EXPECT_EQ(settle(), 0U);
}

}  // namespace
}  // namespace vellaris
