/*
 * Exercises PoolRegistry on real SQLite files: how many connections one path may have out, what a
 * borrower is told when none can be had, and what happens to a connection that is returned or left
 * idle. A lease from get_pool holds its connection until it is destroyed, so the tests steer the
 * pool through the lifetime of their leases. Short time limits let waits and clean-up run their
 * course inside a test.
 */
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/embeddings/pool/pool_registry.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {
namespace {

using namespace std::chrono_literals;
using sqlite::embeddings::PooledConnection;
using sqlite::embeddings::PoolRegistry;
using sqlite::embeddings::PoolSettings;

// Cuts the four time limits to one second so that time-outs and clean-up happen while a test runs.
// A test then lengthens the one limit that would disturb it: connection_timeout for a patient
// waiter, max_lifetime where idleness alone should close a connection.
PoolSettings one_second_limits() {
    PoolSettings settings;
    settings.connection_timeout = 1s;
    settings.idle_timeout = 1s;
    settings.max_lifetime = 1s;
    settings.cleanup_interval = 1s;
    return settings;
}

std::string pragma(sqlite::Connection& connection, const std::string& name) {
    auto statement = connection.prepare("PRAGMA " + name);
    EXPECT_TRUE(statement && statement->step().value_or(false));
    auto value = statement->integer(0);
    if (value) {
        return std::to_string(*value);
    }
    return statement->text(0).value_or("?");
}

TEST(EmbeddingPool, TheSixthBorrowerWaitsForAReturnOrTimesOut) {
    TempDir dir;
    PoolRegistry registry(one_second_limits());
    const auto path = dir.path() / "vellaris.sqlite";
    // Keeps the five leases alive. A lease that ended with its loop pass would give its connection
    // back, and the sixth request would then succeed.
    std::vector<PooledConnection> leases;
    leases.reserve(5);
    for (int i = 0; i < 5; ++i) {
        auto lease = registry.get_pool(path);
        ASSERT_TRUE(lease) << lease.error().message;
        leases.push_back(std::move(*lease));
    }
    // This thread holds all five connections and returns none, so the request can end only by
    // running through the one-second connection_timeout.
    auto sixth = registry.get_pool(path);
    ASSERT_FALSE(sixth);
    EXPECT_EQ(sixth.error().message,
              "Failed to get connection from pool: timed out waiting for connection");

    // A borrower that is waiting takes the connection that comes back.
    PoolSettings patient = one_second_limits();
    // The minute is a ceiling, not a cost: the waiter ends as soon as a connection comes back. One
    // second could run out on a busy machine before pop_back is reached.
    patient.connection_timeout = 60s;
    // A second registry counts its own connections. The five leases still held from the first one,
    // on the same file, do not use up its places.
    PoolRegistry patient_registry(patient);
    std::vector<PooledConnection> held;
    held.reserve(5);
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::move(patient_registry.get_pool(path).value()));
    }
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        // The lease is dropped inside the waiting thread; whether one was obtained is all that
        // comes back.
        return patient_registry.get_pool(path).has_value();
    });
    // Shows that the thread has begun, not that it is already blocked in get_pool. Either order
    // passes: the connection given back by pop_back is handed to the waiter or is free when it
    // asks.
    started.get_future().wait();
    held.pop_back();
    EXPECT_TRUE(waiter.get());
}

TEST(EmbeddingPool, AFileThatCannotBeOpenedEndsTheWaitWithSQLitesText) {
    TempDir dir;
    PoolRegistry registry(one_second_limits());
    struct Case {
        const char* name;
        std::string want;
    };
    // A folder in the file's place, and a file that is not a database (kept byte for byte).
    std::filesystem::create_directory(dir.path() / "folder.sqlite");
    const std::string garbage(4096, 'x');
    dir.write("garbage.sqlite", garbage);
    // Both messages carry the time-out wording of an exhausted pool, followed by SQLite's own
    // text. That suffix tells a file that cannot be opened from a pool that is merely busy.
    const Case cases[] = {
        {"folder.sqlite",
         "Failed to get connection from pool: timed out waiting for connection: unable to open "
         "database file"},
        {"garbage.sqlite",
         "Failed to get connection from pool: timed out waiting for connection: file is not a "
         "database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lease = registry.get_pool(dir.path() / c.name);
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error().message, c.want);
    }
    EXPECT_EQ(read_bytes(dir.path() / "garbage.sqlite"), garbage);

    // A parent that is a file: the folder cannot be made, and nothing is registered.
    dir.write("plain", "");
    // This failure comes from making the directory, before a connection is tried, so the message
    // has neither the pool's prefix nor a time-out. Error 20 is ENOTDIR on Linux.
    auto under_file = registry.get_pool(dir.path() / "plain" / "vellaris.sqlite");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message,
              "Failed to create app data directory: Not a directory (os error 20)");
}

TEST(EmbeddingPool, AnIdleConnectionIsClosedAndItsSuccessorIsSetUpAgain) {
    TempDir dir;
    PoolSettings settings = one_second_limits();
    // With an hour to live, the connection can vanish only by being idle. At one second it could
    // be closed for its age, and the reuse check below might then meet a new connection.
    settings.max_lifetime = 1h;
    PoolRegistry registry(settings);
    const auto path = dir.path() / "vellaris.sqlite";
    {
        auto lease = registry.get_pool(path);
        ASSERT_TRUE(lease) << lease.error().message;
        // Marks this connection: a successor has the pool's own setting again.
        ASSERT_TRUE((*lease)->execute("PRAGMA busy_timeout=1234"));
        // Left inside a transaction: the pool must not hand that on.
        ASSERT_TRUE((*lease)->execute("BEGIN IMMEDIATE; CREATE TABLE t (x)"));
    }
    {
        auto again = registry.get_pool(path);
        ASSERT_TRUE(again);
        // Reuse keeps the connection's settings but not its transaction. The 1234 on the next line
        // proves that this is the same connection, so the ended transaction cannot be explained by
        // a fresh one.
        EXPECT_FALSE((*again)->in_transaction());
        EXPECT_EQ(pragma(**again, "busy_timeout"), "1234");
    }
    // Closed by the clean-up pass once idle past the limit.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls and leaves as soon as the count reaches zero; the deadline bounds a failing run. The
    // block above has to end first, since a connection out on lease is not idle.
    while (registry.open_connections(path) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    // Stops here if the old connection is still open: the next request could be given that one,
    // and its settings would say nothing about a successor.
    ASSERT_EQ(registry.open_connections(path), 0U);
    auto successor = registry.get_pool(path);
    ASSERT_TRUE(successor);
    // SQLite keeps busy_timeout and foreign_keys per connection, so they have to be set on each
    // one opened. The WAL mode is stored in the database file itself.
    EXPECT_EQ(pragma(**successor, "busy_timeout"), "5000");
    EXPECT_EQ(pragma(**successor, "journal_mode"), "wal");
    EXPECT_EQ(pragma(**successor, "foreign_keys"), "1");
}

}  // namespace
}  // namespace vellaris::testing
