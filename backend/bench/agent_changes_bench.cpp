// The agent change log against the bare statements on a workspace of 100,000
// entries: the recent list (target: at most 1.5x the same SELECT on a fresh
// connection) and a recording with its pruning (target: at most 1.3x the
// bare DELETE + INSERT transaction). Both sides open a connection per call.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "baseline_runs.hpp"
#include "sqlite/agent_changes/agent_changes.hpp"
#include "sqlite/database.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite {
namespace {

// Measures the list call and the record call of the change log against hand-written SQL on the
// same database file. A fixture fills a scratch database once per benchmark, and each benchmark
// then times thirty rounds of the bare statements followed by thirty rounds of the application's
// calls, keeping the fastest of each. Both benchmarks check the outcome of the application's side
// before they report, so a failing call can't pass as a fast one. The entries, the cutoff and the
// new records are all dated from one fixed NOW, which keeps runs comparable whatever the real
// clock says.
constexpr int ENTRIES = 100'000;
constexpr int ROUNDS = 30;
constexpr std::int64_t NOW = 1'800'000'000'000;

// Owns a scratch folder with the filled database for the length of one benchmark. Filling runs in
// the constructor on a connection that is closed again before timing starts, and ready() must be
// checked before path() is used.
class ChangeLog {
public:
    ChangeLog() {
        std::random_device random;
        // The random suffix keeps runs that overlap from sharing a folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("vellaris-bench-changes-" + std::to_string(random()));
        auto connection = open_app_database(path());
        m_ready = connection && fill(*connection);
    }
    ~ChangeLog() {
        // Passing an error code selects the overload that reports failure instead of throwing,
        // since an exception must not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    std::filesystem::path path() const { return m_folder / "vellaris.sqlite"; }
    bool ready() const { return m_ready; }

private:
    static bool fill(Connection& connection) {
        // One transaction around all the inserts spares a commit, with its disk sync, for each of
        // the 100,000 rows.
        if (!connection.execute("BEGIN")) {
            return false;
        }
        for (int i = 0; i < ENTRIES; ++i) {
            // Spread over the whole window, a fifth of them undone.
            const std::int64_t at = NOW - (std::int64_t{i} * AGENT_CHANGE_RETENTION_MS / ENTRIES);
            const std::optional<std::int64_t> undone =
                i % 5 == 0 ? std::optional<std::int64_t>(at + 1) : std::nullopt;
            if (!connection.run("INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,"
                                "kind,path,previous_content,next_content,created_directories,"
                                "undone_at) VALUES('ws',?1,'chat',?2,'update-note',?3,?4,?5,"
                                "'[\"folder\"]',?6)",
                                "change-" + std::to_string(i),
                                at,
                                "notes/note-" + std::to_string(i) + ".md",
                                std::string(400, 'p'),
                                std::string(400, 'n'),
                                undone)) {
                return false;
            }
        }
        return connection.execute("COMMIT").has_value();
    }

    std::filesystem::path m_folder;
    bool m_ready = false;
};

void BM_ListRecentAgentChanges(benchmark::State& state) {
    const ChangeLog log;
    if (!log.ready()) {
        state.SkipWithError("the change log could not be made");
        return;
    }
    for (auto _ : state) {
        const double bare_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            auto connection = Connection::open(log.path());
            auto rows = connection->query(
                "SELECT id,chat_id,created_at,kind,path,previous_content,next_content,"
                "destination,created_directories,undone_at FROM agent_changes WHERE "
                "workspace_id=?1 AND undone_at IS NULL AND created_at>=?2 ORDER BY created_at "
                "DESC LIMIT ?3",
                std::string_view("ws"),
                NOW - AGENT_CHANGE_RETENTION_MS,
                std::int64_t{50});
            // A failed step counts as the end of the rows, so the loop ends either way.
            while (rows && rows->step().value_or(false)) {
                // Column 5 is previous_content, counted from zero. Handing it to DoNotOptimize
                // stops the compiler from dropping the read.
                benchmark::DoNotOptimize(rows->text_view(5));
            }
        });
        std::size_t listed = 0;
        const double ours_ms = bench::best_of_ms(ROUNDS, [&](int /*round*/) {
            auto connection = open_app_database(log.path());
            auto changes = list_recent_agent_changes(*connection, "ws", NOW, 50);
            // Each round overwrites the count, so the check below sees the last one; a failed call
            // counts as 0 and fails it.
            listed = changes ? changes->size() : 0;
        });
        if (listed != 50) {
            state.SkipWithError("the recent list should hold 50 entries");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
// The time comes from report_against_bare, hence the manual time. One iteration is enough because
// the rounds repeat the work inside it.
BENCHMARK(BM_ListRecentAgentChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RecordAgentChange(benchmark::State& state) {
    const ChangeLog log;
    if (!log.ready()) {
        state.SkipWithError("the change log could not be made");
        return;
    }
    const std::string content(400, 'c');
    for (auto _ : state) {
        // The ids depend on the round alone and would repeat in a second iteration. The DELETE has
        // to look for old rows but finds none, because the fill stays within the window and new
        // rows are dated NOW.
        const double bare_ms = bench::best_of_ms(ROUNDS, [&](int round) {
            auto connection = Connection::open(log.path());
            (void)connection->execute("BEGIN IMMEDIATE");
            (void)connection->run(
                "DELETE FROM agent_changes WHERE workspace_id=?1 AND created_at<?2",
                std::string_view("ws"),
                NOW - AGENT_CHANGE_RETENTION_MS);
            (void)connection->run(
                "INSERT INTO agent_changes(workspace_id,id,chat_id,created_at,kind,path,"
                "previous_content,next_content,destination,created_directories,undone_at) "
                "VALUES('ws',?1,'chat',?2,'update-note','a.md',?3,?3,NULL,'[]',NULL)",
                "bare-" + std::to_string(round),
                NOW,
                content);
            (void)connection->execute("COMMIT");
        });
        // Stays false once a round has failed, so a later success can't hide it.
        bool recorded = true;
        const double ours_ms = bench::best_of_ms(ROUNDS, [&](int round) {
            AgentChange change;
            change.id = "ours-" + std::to_string(round);
            change.chat_id = "chat";
            change.created_at = NOW;
            change.kind = "update-note";
            change.path = "a.md";
            change.previous_content = content;
            change.next_content = content;
            // Gives the record an empty list of directories instead of none, the counterpart of
            // '[]' in the bare INSERT.
            change.created_directories.emplace();
            auto connection = open_app_database(log.path());
            recorded = recorded && connection && record_agent_change(*connection, "ws", change);
        });
        if (!recorded) {
            state.SkipWithError("a recording failed");
            return;
        }
        bench::report_against_bare(state, ours_ms, bare_ms);
    }
}
BENCHMARK(BM_RecordAgentChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vellaris::sqlite
