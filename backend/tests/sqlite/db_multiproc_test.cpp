// The application database shared by several processes and threads at once:
// vellaris-invoke processes (a fresh connection for each call) and threads
// of one app record change-log entries side by side, and a new file is
// created by several processes at the same moment. No caller sees a busy
// database, the file stays sound and holds every acknowledged entry, and the
// schema is made once. DB_MULTIPROC_CALLS sets each writer's calls (5 unless set).

#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/database.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::invoke_tool;
using testing::RawDatabase;
using testing::TempDir;

std::string record(const std::string& id) {
    return R"({"workspaceId":"w","change":{"id":")" + id +
           R"(","chatId":"c","createdAt":1797679012000,"kind":"create-note","path":"a.md"}})";
}

int calls_per_writer() {
    const char* calls = std::getenv("DB_MULTIPROC_CALLS");  // NOLINT(concurrency-mt-unsafe)
    return calls != nullptr ? std::max(1, std::atoi(calls)) : 5;
}

TEST(DatabaseSharedByProcesses, WritersSideBySideSeeNoBusyDatabaseAndLoseNothing) {
    TempDir data;
    constexpr int PROCESS_WRITERS = 3;
    constexpr int THREAD_WRITERS = 4;
    const int calls = calls_per_writer();
    // The app's own connection first, so that the others meet a live writer.
    InProcessApp app(data.path());
    ASSERT_EQ(app.call_text("list_recent_agent_changes", R"({"workspaceId":"w","limit":1})"), "[]");

    std::latch start(PROCESS_WRITERS + THREAD_WRITERS);
    std::vector<std::string> failures(PROCESS_WRITERS + THREAD_WRITERS);
    std::vector<std::thread> writers;
    writers.reserve(PROCESS_WRITERS + THREAD_WRITERS);
    for (int writer = 0; writer < PROCESS_WRITERS + THREAD_WRITERS; ++writer) {
        writers.emplace_back([&, writer] {
            start.arrive_and_wait();
            const bool process = writer < PROCESS_WRITERS;
            for (int call = 0; call < calls; ++call) {
                const std::string id = std::to_string(writer) + "-" + std::to_string(call);
                std::string failure;
                if (process) {
                    const auto result =
                        invoke_tool({"--data-dir", data.path(), "record_agent_change", record(id)});
                    failure = result.status == 0 ? "" : result.err;
                } else {
                    // Reads between the writes, as the interface does.
                    const std::string answer = app.call_text("record_agent_change", record(id));
                    const std::string listed = app.call_text("list_recent_agent_changes",
                                                             R"({"workspaceId":"w","limit":5})");
                    failure = answer.starts_with("error")   ? answer
                              : listed.starts_with("error") ? listed
                                                            : "";
                }
                if (!failure.empty()) {
                    failures[static_cast<std::size_t>(writer)].append(id).append(": ").append(
                        failure);
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    RawDatabase database(data.path() / "vellaris.sqlite");
    EXPECT_EQ(database.rows("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(database.rows("SELECT count(*) FROM agent_changes"),
              std::to_string((PROCESS_WRITERS + THREAD_WRITERS) * calls) + "\n");
}

TEST(DatabaseSharedByProcesses, ProcessesCreatingTheFileAtOnceMakeTheSchemaOnce) {
    TempDir data;
    constexpr int PROCESSES = 8;
    std::latch start(PROCESSES);
    std::vector<testing::ProcessResult> results(PROCESSES);
    std::vector<std::thread> starters;
    starters.reserve(PROCESSES);
    for (int process = 0; process < PROCESSES; ++process) {
        starters.emplace_back([&, process] {
            start.arrive_and_wait();
            results[static_cast<std::size_t>(process)] =
                invoke_tool({"--data-dir",
                             data.path(),
                             "record_agent_change",
                             record(std::to_string(process))});
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.status, 0) << result.err;
    }
    RawDatabase database(data.path() / "vellaris.sqlite");
    EXPECT_EQ(database.rows("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(database.rows("PRAGMA user_version"), std::to_string(sqlite::SCHEMA_VERSION) + "\n");
    EXPECT_EQ(database.rows("SELECT count(*) FROM agent_changes"),
              std::to_string(PROCESSES) + "\n");
}

}  // namespace
}  // namespace vellaris
