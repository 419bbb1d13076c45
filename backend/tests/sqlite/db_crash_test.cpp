// The application database under faults: every kind of connection is set up
// alike, a process killed in the middle of its transactions leaves a sound
// file with every acknowledged transaction whole, and a size limit reached
// mid-write is an error that leaves the file sound. DB_CRASH_RUNS sets the
// number of kills (100 unless set); the kill test prints a "figure:" line.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "sqlite/chat_history/chat_history.hpp"
#include "sqlite/database.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

namespace fs = std::filesystem;
using testing::RawDatabase;
using testing::TempDir;

// The first column of the first row as text, or "error: " and SQLite's text.
std::string single_value(Connection& connection, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), sql.c_str(), -1, &statement, nullptr) !=
        SQLITE_OK) {
        // SQLite's message belongs to the connection and may be overwritten by its next call, so
        // it is copied into the result here.
        return "error: " + std::string(sqlite3_errmsg(connection.handle()));
    }
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // Column text is a null pointer for SQL NULL, and a string cannot be built from that. The
        // copy also has to happen before the statement is finalized.
        value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    } else {
        value = "error: " + std::string(sqlite3_errmsg(connection.handle()));
    }
    sqlite3_finalize(statement);
    return value;
}

TEST(DatabaseConfig, EveryKindOfConnectionIsSetUpAlikeAndRefusesExtensions) {
    TempDir dir;
    const fs::path path = dir.path() / "vellaris.sqlite";
    ASSERT_TRUE(open_app_database(path).has_value());
    // Stored as functions so that each connection is opened inside the loop, under its own trace
    // label, and closed before the next kind is tried.
    const std::pair<const char*, std::function<Result<Connection>()>> kinds[] = {
        {"app database",
         [&] {
             return open_app_database(path);
         }},
        {"shared",
         [&] {
             return Connection::open(path);
         }},
        {"pooled",
         [&] {
             return Connection::open(path, ConnectionMutex::None);
         }},
    };
    const std::pair<const char*, const char*> pragmas[] = {
        {"PRAGMA journal_mode", "wal"},
        {"PRAGMA synchronous", "2"},
        {"PRAGMA busy_timeout", "5000"},
        {"PRAGMA foreign_keys", "1"},
        {"PRAGMA trusted_schema", "0"},
    };
    for (const auto& [kind, open] : kinds) {
        SCOPED_TRACE(kind);
        auto connection = open();
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        for (const auto& [pragma, want] : pragmas) {
            EXPECT_EQ(single_value(*connection, pragma), want) << pragma;
        }
        int defensive = -1;
        sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        EXPECT_EQ(defensive, 1);
        // The refusal comes before SQLite looks for the library, so the file need not exist. An
        // error about opening a file would mean that loading is enabled.
        EXPECT_EQ(single_value(*connection, "SELECT load_extension('/nonexistent/x')"),
                  "error: not authorized");
    }
}

// `size` is the length of the message text in bytes, which lets callers choose how much a row
// writes.
json chat_record(const std::string& id, std::size_t size) {
    return json{
        {"id", id},
        {"title", "t " + id},
        {"created", 1.0},
        {"messages", json::array({json{{"role", "user"}, {"text", std::string(size, 'm')}}})}};
}

// Used by the child that writes and by the parent that counts, so the two cannot drift apart.
constexpr int ROWS_PER_TRANSACTION = 3;

// The child: one transaction after the other, each of three chat rows of
// random size, its number written to `report` once COMMIT has answered.
[[noreturn]] void commit_forever(const fs::path& path, int first, unsigned seed, int report) {
    // Opened after the fork, since an SQLite connection must not be carried from one process into
    // another.
    auto connection = open_app_database(path);
    if (!connection) {
        // `_exit` skips the exit handlers and buffered output copied from the test process. Codes
        // 2 and 3 show up in the parent's check that the child died by a signal.
        _exit(2);
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(10, 40000);
    for (int number = first;; ++number) {
        auto committed = in_transaction(*connection, Begin::Immediate, [&]() -> Result<void> {
            for (int row = 0; row < ROWS_PER_TRANSACTION; ++row) {
                // Ids have the form number-row, such as "17-0" to "17-2", and the parent recovers
                // 17 from the part before the dash.
                const std::string id = std::to_string(number) + "-" + std::to_string(row);
                if (auto inserted =
                        insert_chat_row(*connection, "w", "chat", chat_record(id, size(random)));
                    !inserted) {
                    return inserted;
                }
            }
            return {};
        });
        // Reported after the commit, so a number in the pipe stands for a finished transaction. A
        // kill between the two leaves a committed transaction that was not reported, which the
        // test allows. A write this small to a pipe is atomic, so the parent does not see half a
        // number.
        if (!committed || ::write(report, &number, sizeof number) != sizeof number) {
            _exit(3);
        }
    }
}

TEST(DatabaseCrashKill, KilledTransactionsLeaveASoundFileWithEveryAcknowledgedOne) {
    const char* runs_env = std::getenv("DB_CRASH_RUNS");  // NOLINT(concurrency-mt-unsafe)
    // Text that is not a number is read as 0 and then raised to 1, so at least one run takes place
    // and the percentage below does not divide by zero.
    const int runs = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 100;
    TempDir dir;
    const fs::path path = dir.path() / "vellaris.sqlite";
    // The fixed seed repeats the row sizes and kill delays, though the exact point of each kill
    // still depends on scheduling.
    std::mt19937 random(20261219);
    std::set<int> acknowledged;
    int next = 0;
    int unsound = 0;
    int lost = 0;
    int partial = 0;
    for (int run = 0; run < runs; ++run) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const unsigned seed = random();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_fds[0]);
            // Does not return, so the child cannot run on into the parent's part of the loop.
            commit_forever(path, next, seed, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        // Kill between 0 and 10 ms after the first commit answered.
        int number = 0;
        // Blocks until the first commit is reported. The parent has closed its own write end, so a
        // child that ends early produces end of file and a failed assertion instead of a hang.
        ASSERT_EQ(::read(pipe_fds[0], &number, sizeof number), static_cast<ssize_t>(sizeof number));
        acknowledged.insert(number);
        std::uniform_int_distribution<int> moment(0, 10000);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        // Numbers written before the kill are still in the pipe and count as acknowledged. The
        // loop ends when the pipe is empty and the dead child's write end is closed.
        while (::read(pipe_fds[0], &number, sizeof number) == static_cast<ssize_t>(sizeof number)) {
            acknowledged.insert(number);
        }
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        // This open recovers from whatever write-ahead log the killed process left behind.
        auto check = open_app_database(path);
        ASSERT_TRUE(check.has_value()) << check.error().message;
        if (single_value(*check, "PRAGMA integrity_check") != "ok" ||
            single_value(*check, "SELECT count(*) FROM pragma_foreign_key_check") != "0") {
            ++unsound;
        }
        // Rows per transaction number: all three or none.
        auto statement = check->prepare(
            "SELECT CAST(substr(id,1,instr(id,'-')-1) AS INTEGER) AS n, count(*) FROM "
            "chat_history GROUP BY n");
        ASSERT_TRUE(statement.has_value());
        std::set<int> present;
        while (statement->step().value_or(false)) {
            const auto n = static_cast<int>(statement->integer(0).value_or(-1));
            present.insert(n);
            if (statement->integer(1).value_or(0) != ROWS_PER_TRANSACTION) {
                ++partial;
            }
            // Taken from the rows found, not from the reports. If 41 was the last number reported
            // but 42 is in the file, the next child starts at 43 and does not reuse ids such as
            // "42-0".
            next = std::max(next, n + 1);
        }
        // The set grows over all runs, so a later crash that destroys an older transaction is
        // noticed too. Such a loss is counted again in each following run.
        for (const int n : acknowledged) {
            if (!present.contains(n)) {
                ++lost;
                ADD_FAILURE() << "run " << run << ": acknowledged transaction " << n << " lost";
            }
        }
    }
    std::cout << "figure: B2 db_crash: " << runs << " kills, " << acknowledged.size()
              << " acknowledged transactions, integrity ok " << 100.0 * (runs - unsound) / runs
              << " %, " << lost << " acknowledged lost, " << partial << " partial\n";
    EXPECT_EQ(unsound, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(partial, 0);
}

TEST(DatabaseFileSizeLimit, AFullFileIsAnErrorAndTheFileStaysSound) {
    TempDir dir;
    const fs::path path = dir.path() / "vellaris.sqlite";
    {
        // The block closes this connection before the fork, and its row is the one that must
        // survive the failed writes.
        auto connection = open_app_database(path);
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE(insert_chat_row(*connection, "w", "chat", chat_record("kept", 100)));
    }
    // In a child, so the limit is its own.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // By default SIGXFSZ would end the child. Once it is ignored, the write itself fails and
        // SQLite can report an error.
        signal(SIGXFSZ, SIG_IGN);
        auto connection = open_app_database(path);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers the soft limit to 512 * 1024 = 524288 bytes per file. Nine texts of 60000 bytes
        // already come to 540000, so the 1000 rounds below are just an upper bound.
        limit.rlim_cur = rlim_t{512} * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        // If the open failed, no round runs and the error stays empty, which the parent's
        // comparison then rejects.
        for (int i = 0; connection && error.empty() && i < 1000; ++i) {
            auto inserted = insert_chat_row(
                *connection, "w", "chat", chat_record("big" + std::to_string(i), 60000));
            if (!inserted) {
                error = inserted.error().message;
            }
        }
        (void)!::write(pipe_fds[1], error.data(), error.size());
        _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string error;
    char buffer[256];
    // Reads until end of file, since the message may arrive in several pieces.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        error.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // SQLite names no cause for a write cut short by the limit.
    EXPECT_EQ(error, "disk I/O error");

    RawDatabase check(path);
    EXPECT_EQ(check.rows("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(check.rows("SELECT id FROM chat_history WHERE id='kept'"), "kept\n");
}

TEST(DatabaseDescriptors, AChildProcessInheritsNoDatabaseDescriptor) {
    TempDir dir;
    // Both connections stay open while the child runs; otherwise there would be no descriptor it
    // could inherit.
    auto connection = open_app_database(dir.path() / "vellaris.sqlite");
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(insert_chat_row(*connection, "w", "chat", chat_record("open", 10)));
    auto pooled = Connection::open(dir.path() / "vellaris.sqlite", ConnectionMutex::None);
    ASSERT_TRUE(pooled.has_value());
    // The way agents and git are started.
    auto listed = platform::run_to_completion(
        "sh", {"-c", "for fd in /proc/self/fd/*; do readlink \"$fd\"; done"}, {});
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // The search also matches the log and shared-memory files, whose names extend the database's,
    // as in "vellaris.sqlite-wal".
    EXPECT_EQ(listed->out.find(".sqlite"), std::string::npos) << listed->out;
    std::cout << "figure: B6 fd_hygiene: "
              << (listed->out.find(".sqlite") == std::string::npos ? 0 : 1)
              << " database descriptors inherited by a child\n";
}

}  // namespace
}  // namespace vellaris::sqlite
