// The chat history store on 1,000 chats of about 50 KB each: list (target: at
// most 1.3x the bare SELECT of the previews plus parsing them, in the same
// run), and, recorded without a target, add and update of one such record
// (the connection's opening included) and a legacy import of 500 records.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "sqlite/chat_history/chat_history.hpp"
#include "sqlite/database.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

// Times the chat store's requests on a scratch database filled with large generated chats. The
// list benchmark writes its rows once, then alternates a bare query with the store's own request
// and reports the best time of each. The other two let the library do the timing: one adds and
// renames a chat per iteration, the other imports a batch into a new database each time. Every
// request runs on a connection opened for it, so opening is part of each figure.
constexpr int CHATS = 1000;
constexpr int ROUNDS = 10;

/// About 50 KB: ten exchanges whose responses carry the agent's work.
json large_chat(const std::string& id, int created) {
    // Each exchange holds 1000 + 1000 + 1000 + 2000 = 5000 characters, so ten of them make 50,000
    // before keys and punctuation.
    json messages = json::array();
    for (int i = 0; i < 10; ++i) {
        messages.push_back({{"query", {{"content", std::string(1000, 'q')}}},
                            {"response",
                             {{"content", std::string(1000, 'r')},
                              {"finalText", std::string(1000, 'f')},
                              {"steps", json::array({std::string(2000, 's')})}}}});
    }
    return {{"id", id}, {"title", "Chat " + id}, {"created", created}, {"messages", messages}};
}

// A scratch folder with a database, removed together at the end. The constructor opens the
// database once and closes it, so that its creation happens before the benchmarks open it
// themselves.
class ScratchStore {
public:
    ScratchStore() {
        std::random_device random;
        m_folder = std::filesystem::temp_directory_path() /
                   ("vellaris-bench-chats-" + std::to_string(random()));
        (void)open_app_database(path());
    }
    ~ScratchStore() {
        // Keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // Two owners of one folder would have the first destructor delete it under the other.
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
    std::filesystem::path path() const { return m_folder / "vellaris.sqlite"; }

private:
    std::filesystem::path m_folder;
};

ChatHistoryRequest list_request() {
    return ChatHistoryRequest{{ListChatsRequest{"ws", "chat"}}};
}

void BM_ChatHistoryList(benchmark::State& state) {
    const ScratchStore store;
    {
        auto connection = open_app_database(store.path());
        // All rows go into one transaction. The flag stops the loop at the first failed insert,
        // and the check after it then skips the COMMIT.
        bool filled = connection && connection->execute("BEGIN");
        for (int i = 0; filled && i < CHATS; ++i) {
            filled = insert_chat_row(*connection, "ws", "chat", large_chat(std::to_string(i), i))
                         .has_value();
        }
        if (!filled || !connection->execute("COMMIT")) {
            state.SkipWithError("the chats could not be written");
            return;
        }
    }
    for (auto _ : state) {
        double bare_ms = 1e300;
        double ours_ms = 1e300;
        std::size_t listed = 0;
        // Both sides take turns within a round, so a slow spell of the machine is likely to touch
        // both and not just one.
        for (int round = 0; round < ROUNDS; ++round) {
            auto start = Clock::now();
            {
                auto connection = open_app_database(store.path());
                auto rows = connection->query("SELECT preview_json FROM chat_history WHERE "
                                              "workspace_id=?1 AND kind=?2 ORDER BY created DESC",
                                              std::string_view("ws"),
                                              std::string_view("chat"));
                json previews = json::array();
                while (rows && rows->step().value_or(false)) {
                    // A row without text is parsed as the JSON value null, so the parser doesn't
                    // fail on it.
                    previews.push_back(json::parse(rows->text_view(0).value_or("null")));
                }
                // Keeps the compiler from discarding the parsed previews, which nothing else uses.
                benchmark::DoNotOptimize(previews);
            }
            bare_ms = std::min(
                bare_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            start = Clock::now();
            {
                auto connection = open_app_database(store.path());
                auto outcome = run_chat_history_request(*connection, list_request());
                // A failed request counts as 0 chats and is caught by the check after the rounds.
                listed = outcome ? outcome->answer.size() : 0;
            }
            ours_ms = std::min(
                ours_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // A list that lost rows would look faster than it is, so its time isn't reported.
        if (listed != CHATS) {
            state.SkipWithError("the list lost chats");
            return;
        }
        state.SetIterationTime(ours_ms / 1000);
        state.counters["ours_ms"] = ours_ms;
        state.counters["bare_ms"] = bare_ms;
        state.counters["ratio"] = ours_ms / bare_ms;
    }
}
BENCHMARK(BM_ChatHistoryList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatHistoryAddAndUpdate(benchmark::State& state) {
    const ScratchStore store;
    int next = 0;
    for (auto _ : state) {
        // The counter lives outside the loop, so ids never repeat in this store, which grows by
        // one chat per iteration. The first record has id "0" and created 1, because the counter
        // has already moved on.
        const std::string id = std::to_string(next++);
        json record = large_chat(id, next);
        // The order matters: the update names the id that the add has just stored. Each of the two
        // opens its own connection.
        for (const ChatHistoryRequest& request :
             {ChatHistoryRequest{{AddChatRequest{"ws", "chat", record}}},
              ChatHistoryRequest{{UpdateChatRequest{"ws", "chat", id, {{"title", "renamed"}}}}}}) {
            auto connection = open_app_database(store.path());
            if (!connection || !run_chat_history_request(*connection, request)) {
                state.SkipWithError("a write failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_ChatHistoryAddAndUpdate)->Unit(benchmark::kMillisecond);

void BM_ChatHistoryImportLegacy(benchmark::State& state) {
    // Built once before the loop, so generating the roughly 25 MB of chats isn't timed.
    std::vector<json> chats;
    for (int i = 0; i < 500; ++i) {
        chats.push_back(large_chat(std::to_string(i), i));
    }
    for (auto _ : state) {
        // Every iteration imports into a new, empty database, so it never meets the records of the
        // one before; creating that database is kept out of the time.
        state.PauseTiming();
        const ScratchStore store;
        state.ResumeTiming();
        auto connection = open_app_database(store.path());
        if (!connection ||
            !run_chat_history_request(*connection,
                                      ChatHistoryRequest{{ImportLegacyRequest{"ws", chats, {}}}})) {
            state.SkipWithError("the import failed");
            return;
        }
    }
}
BENCHMARK(BM_ChatHistoryImportLegacy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris::sqlite
