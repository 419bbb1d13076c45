// The cost of one workspace-state call as the commands make it: a fresh
// connection to a current file (open, pragmas, version query), the work in
// its transaction, and the close.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sqlite/database.hpp"
#include "sqlite/properties/indexed_properties.hpp"
#include "sqlite/workspace_state/inbox_sequence.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite {
namespace {

// Measures two kinds of write against a temporary database that lasts for one benchmark function.
// BenchDatabase picks a random folder name, opens the file once so that later opens find it ready,
// and deletes the folder when it goes out of scope. Nothing resets the file between iterations, so
// later ones work on what earlier ones left. Any failed open or write ends the loop with its
// message.
class BenchDatabase {
public:
    BenchDatabase() {
        std::random_device random;
        m_folder =
            std::filesystem::temp_directory_path() / ("vellaris-bench-" + std::to_string(random()));
        // Created and migrated once, outside the timed loop.
        (void)open_app_database(path());
    }
    ~BenchDatabase() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    std::filesystem::path path() const { return m_folder / "vellaris.sqlite"; }

private:
    std::filesystem::path m_folder;
};

void BM_AllocateInboxSequence(benchmark::State& state) {
    const BenchDatabase database;
    for (auto _ : state) {
        // Declared inside the loop so that its destruction, and with it the close, falls within
        // the timed iteration.
        auto connection = open_app_database(database.path());
        if (!connection) {
            state.SkipWithError(connection.error().message.c_str());
            break;
        }
        auto number = allocate_inbox_sequence(*connection, "workspace", 0);
        if (!number) {
            state.SkipWithError(number.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(*number);
    }
}
BENCHMARK(BM_AllocateInboxSequence)->Unit(benchmark::kMicrosecond);

void BM_PutIndexedProperties(benchmark::State& state) {
    const BenchDatabase database;
    std::vector<IndexedProperty> properties;
    // Built before the loop, so only storing is timed. With Arg(100) the names run from property-0
    // to property-99, each with the same four-item list.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        properties.push_back({"property-" + std::to_string(i),
                              "list",
                              std::vector<std::string>{"alpha", "beta", "gamma", "delta"},
                              "a description of the property"});
    }
    for (auto _ : state) {
        auto connection = open_app_database(database.path());
        if (!connection) {
            state.SkipWithError(connection.error().message.c_str());
            break;
        }
        // The same names are handed over each time, so only the first iteration meets a database
        // without them.
        auto stored = put_indexed_properties(*connection, "workspace", properties);
        if (!stored) {
            state.SkipWithError(stored.error().message.c_str());
            break;
        }
    }
}
BENCHMARK(BM_PutIndexedProperties)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellaris::sqlite
