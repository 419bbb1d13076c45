/*
 * Runs one prepared insert four times against a table with a text primary key, with a reset
 * between runs, and then compares the whole table with the expected rows. The third run is meant
 * to fail on a repeated key, which shows that an error leaves the statement usable.
 */
#include "sqlite/statement.hpp"

#include "sqlite/connection.hpp"
#include "sqlite/raw_database.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::sqlite {
namespace {

using testing::RawDatabase;
using testing::TempDir;

TEST(StatementReset, OnePreparedInsertServesManyRowsAndOutlivesAFailedStep) {
    TempDir folder;
    const auto path = folder.path() / "reset.sqlite";
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    ASSERT_TRUE(connection->execute("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER)").has_value());
    auto insert = connection->prepare("INSERT INTO t(k, v) VALUES(?1, ?2)");
    ASSERT_TRUE(insert.has_value()) << insert.error().message;

    ASSERT_TRUE(insert->bind_all(std::string("a"), std::int64_t{1}).has_value());
    ASSERT_TRUE(insert->run().has_value());
    insert->reset();
    ASSERT_TRUE(insert->bind_all(std::string("b"), std::int64_t{2}).has_value());
    ASSERT_TRUE(insert->run().has_value());
    insert->reset();

    // A duplicate key fails its step; after a reset the statement runs again.
    ASSERT_TRUE(insert->bind_all(std::string("a"), std::int64_t{3}).has_value());
    // The key is the first row's, so the step breaks the primary key. The result is kept because
    // both its failure and its message are checked.
    const auto duplicate = insert->run();
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.k");
    insert->reset();

    // The reset unbinds: a value left out is NULL, not the last row's.
    ASSERT_TRUE(insert->bind(1, std::string("c")).has_value());
    ASSERT_TRUE(insert->run().has_value());

    // Row a still holds 1, not 3, so the failed run changed nothing.
    RawDatabase raw(path);
    EXPECT_EQ(raw.rows("SELECT k, v FROM t ORDER BY k"), "a|1\nb|2\nc|NULL\n");
}

}  // namespace
}  // namespace vellaris::sqlite
