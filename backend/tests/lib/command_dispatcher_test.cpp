/*
 * Takes commands from registration through dispatch to their answer on real threads. A test
 * registers handlers in a table, sends calls by name with JSON text and waits on the future that
 * the call's reply fulfils. Where timing matters, handlers block on promises that the test
 * fulfils, or sleep for uneven times. A handler has to be registered before a call names it, and
 * the runtime must have stopped before the dispatcher is destroyed.
 */
#include "lib/command_dispatcher.hpp"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/events.hpp"
#include "lib/state_registry.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

struct ValueArgs {
    std::int64_t value = 0;
    static constexpr auto FIELDS = std::make_tuple(field("value", &ValueArgs::value));
};

struct Harness {
    explicit Harness(std::size_t workers, std::size_t blocking = 1)
        : runtime(workers, blocking), app{states, runtime, events, "/nonexistent"} {}
    // A job answers before it starts its lane's next one: the runtime's jobs
    // end before the dispatcher they use goes, as in the back end.
    ~Harness() { runtime.shutdown(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    std::future<Result<ordered_json>>
    call(const std::string& name, std::string_view args, const std::string& caller = "main") {
        // The promise is shared with the reply because a worker may answer after this method has
        // returned and its locals are gone.
        auto promise = std::make_shared<std::promise<Result<ordered_json>>>();
        auto answer = promise->get_future();
        Invocation invocation{name,
                              parse_json(args).value(),
                              caller,
                              Reply([promise](Result<ordered_json> result) {
                                  promise->set_value(std::move(result));
                              }),
                              {}};
        // When dispatch returns false the reply is still in the invocation. Answering it here
        // gives the caller an error in place of a cancelled task.
        if (!dispatcher.dispatch(invocation)) {
            invocation.reply(fail("not found"));
        }
        return answer;
    }

    // Members are built in this order and destroyed in reverse. `app` is made from states, runtime
    // and events, and `dispatcher` from app and table, so each has to stay below what it is made
    // from.
    StateRegistry states;
    Runtime runtime;
    NullEventSink events;
    AppContext app;
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
};

TEST(CommandTable, ReadsTheArgumentsAndEncodesTheAnswer) {
    Harness h(1);
    h.table.add_sync<ValueArgs>(
        "twice", [](CommandCall&, const ValueArgs& args) -> Result<std::vector<std::int64_t>> {
            return std::vector<std::int64_t>{args.value, args.value * 2};
        });
    h.table.add_sync<NoArgs>("nothing",
                             [](CommandCall&, const NoArgs&) -> Result<void> { return {}; });
    // The handler's vector {4, 8} becomes a JSON array. A handler that returns void answers null,
    // and NoArgs accepts keys it does not know.
    EXPECT_EQ(dump_json(h.call("twice", R"({"value":4})").get().value()), "[4,8]");
    EXPECT_EQ(dump_json(h.call("nothing", R"({"any":1})").get().value()), "null");
    EXPECT_EQ(h.call("twice", R"({"value":"4"})").get().error().message,
              "invalid args `value` for command `twice`: invalid type: string \"4\", expected i64");
    EXPECT_EQ(h.call("twice", R"({})").get().error().message,
              "invalid args `value` for command `twice`: command twice missing required key value");
}

TEST(CommandTable, ChecksArgumentsAsTheRunnerReadsThemWithoutRunningTheHandler) {
    Harness h(1);
    // A plain int is enough although the handler runs on a worker: each call is waited for with
    // get() before the next is sent and before the count is read.
    int runs = 0;
    h.table.add_async<ValueArgs>("value_of", [&runs](CommandCall&, const ValueArgs& args) {
        ++runs;
        return Result<std::int64_t>(args.value);
    });
    h.table.add_sync<NoArgs>("nothing",
                             [](CommandCall&, const NoArgs&) -> Result<void> { return {}; });
    // Names come back sorted, not in the order of registration: "value_of" was added first.
    EXPECT_EQ(h.table.names(), (std::vector<std::string_view>{"nothing", "value_of"}));
    const CommandEntry& entry = *h.table.find("value_of");
    EXPECT_EQ(std::vector<std::string_view>(entry.arg_keys.begin(), entry.arg_keys.end()),
              std::vector<std::string_view>{"value"});
    EXPECT_TRUE(h.table.find("nothing")->arg_keys.empty());
    for (const char* args : {R"({"value":4})",
                             R"({"value":4,"other":1,"other":2})",
                             R"({"value":"4"})",
                             R"({"value":4,"value":5})",
                             R"([4])",
                             R"(null)"}) {
        SCOPED_TRACE(args);
        // The check and the real call must agree on success and on the error text, so that a
        // caller can rely on the check without starting the command.
        const auto checked = entry.check_args("value_of", parse_json(args).value());
        const auto ran = h.call("value_of", args).get();
        ASSERT_EQ(checked.has_value(), ran.has_value());
        if (!ran) {
            EXPECT_EQ(checked.error().message, ran.error().message);
        }
    }
    // Only the first two of the six texts are valid, and check_args must not run the handler, so
    // six checks and six calls leave the count at 2.
    EXPECT_EQ(runs, 2);
}

TEST(CommandTable, ANameNoCallerCouldSendStopsTheStart) {
    CommandTable table;
    const auto none = [](CommandCall&, const NoArgs&) -> Result<void> {
        return {};
    };
    table.add_sync<NoArgs>("fine_name_2", none);
    // EXPECT_DEATH runs its statement in a child process, so this table keeps just "fine_name_2",
    // which the last case then registers again.
    EXPECT_DEATH(table.add_sync<NoArgs>("Bad-Name", none),
                 "command name is not lower-case snake_case: Bad-Name");
    EXPECT_DEATH(table.add_sync<NoArgs>("", none), "command name is not lower-case snake_case");
    EXPECT_DEATH(table.add_sync<NoArgs>("fine_name_2", none),
                 "command registered twice: fine_name_2");
}

TEST(CommandDispatcher, AJobDroppedAtShutDownStillAnswers) {
    Harness h(1);
    // `started` tells the test that "hold" occupies the only worker. Without that wait, shutdown
    // might begin before the job runs, and the job could be dropped as well.
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    h.table.add_async<NoArgs>("hold",
                              [&started, released](CommandCall&, const NoArgs&) -> Result<bool> {
                                  started.set_value();
                                  released.wait();
                                  return true;
                              });
    h.table.add_async<NoArgs>("queued",
                              [](CommandCall&, const NoArgs&) -> Result<bool> { return true; });
    auto held = h.call("hold", "{}");
    started.get_future().wait();
    auto queued = h.call("queued", "{}");
    // Shutdown waits for the running job, and that job waits for `release`, which this thread sets
    // later. Calling shutdown here directly would block for good.
    std::thread stopper([&] { h.runtime.shutdown(); });
    // The queued job is dropped while the held one still runs; its caller hears so.
    const auto dropped = queued.get();
    ASSERT_FALSE(dropped.has_value());
    // The task number between the two parts is left open, since the runtime assigns it.
    EXPECT_TRUE(dropped.error().message.starts_with("task "));
    EXPECT_TRUE(dropped.error().message.ends_with(" was cancelled"));
    release.set_value();
    stopper.join();
    // A job that was already running when shutdown began still finishes and delivers its own
    // answer.
    EXPECT_EQ(held.get().value(), true);
}

TEST(CommandDispatcher, WritesOfOneCallerKeepTheirOrderAndOthersRunBeside) {
    Harness h(4, 4);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int64_t>> applied;
    // The delay falls as the value rises within each run of seven: value 0 sleeps 200 microseconds
    // (200 % 7 = 4), value 1 sleeps 150 and value 4 not at all. Run side by side, value 4 would
    // overtake value 0.
    const auto write = [&](CommandCall& call, const ValueArgs& args) -> Result<void> {
        // Later writes tend to finish first without the lane.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * ((200 - args.value) % 7)));
        // Callers "a" and "b" write at the same time from different threads, so the shared vector
        // needs the lock.
        std::lock_guard lock(mutex);
        applied.emplace_back(call.window_label, args.value);
        return {};
    };
    h.table.add_async<ValueArgs>("write_value", write, {.writes = true});
    // Caller "a" alternates between this command and the one above, so its order has to hold
    // across blocking and ordinary jobs, not just within one kind.
    h.table.add_async<ValueArgs>("write_blocking", write, {.blocking = true, .writes = true});
    std::vector<std::future<Result<ordered_json>>> answers;
    for (int i = 0; i < 200; ++i) {
        const std::string args = R"({"value":)" + std::to_string(i) + "}";
        answers.push_back(h.call(i % 2 == 0 ? "write_value" : "write_blocking", args, "a"));
        answers.push_back(h.call("write_value", args, "b"));
    }
    // Waiting for all 400 answers means that every write has been applied, so `applied` can be
    // read below without the lock.
    for (auto& answer : answers) {
        EXPECT_TRUE(answer.get().has_value());
    }
    // Order is promised within one caller only. The values are split by caller, and how "a" and
    // "b" interleave is not checked.
    std::vector<std::int64_t> seen_a;
    std::vector<std::int64_t> seen_b;
    for (const auto& [caller, value] : applied) {
        (caller == "a" ? seen_a : seen_b).push_back(value);
    }
    ASSERT_EQ(seen_a.size(), 200U);
    ASSERT_EQ(seen_b.size(), 200U);
    for (std::int64_t i = 0; i < 200; ++i) {
        EXPECT_EQ(seen_a[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(seen_b[static_cast<std::size_t>(i)], i);
    }
}

TEST(Reply, AnswersOnceAndCancelledWhenDroppedUnanswered) {
    std::vector<std::string> heard;
    {
        Reply reply([&heard](Result<ordered_json> answer) {
            heard.push_back(answer ? dump_json(*answer) : answer.error().message);
        });
        reply.set_task(7);
        // The duty to answer moves along with the reply. If the emptied object still answered when
        // destroyed, a third entry would appear in `heard`.
        Reply moved = std::move(reply);
        moved(ordered_json(1));
        // The second answer is ignored, so 2 is never heard.
        moved(ordered_json(2));
    }
    {
        Reply unanswered([&heard](Result<ordered_json> answer) {
            heard.push_back(answer ? dump_json(*answer) : answer.error().message);
        });
        // The scope ends without an answer, so the destructor gives the cancelled text with this
        // task number.
        unanswered.set_task(9);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "task 9 was cancelled"}));
}

TEST(CommandDispatcher, ACommandOnAThreadOfItsOwnLeavesTheWorkersFree) {
    // One worker: a long command held on it would keep the one that ends it from running.
    Harness h(1);
    std::promise<void> released;
    auto release = released.get_future().share();
    // With own_thread the command blocks a thread outside the pool. On the single worker it would
    // hold up "release", and neither would end.
    h.table.add_async<NoArgs>("wait_for_release",
                              [release](CommandCall&, const NoArgs&) -> Result<void> {
                                  release.wait();
                                  return {};
                              },
                              {.own_thread = true});
    h.table.add_async<NoArgs>("release", [&released](CommandCall&, const NoArgs&) -> Result<void> {
        released.set_value();
        return {};
    });
    // This future is not waited for yet, because its command can end only after the next call has
    // run.
    auto waiting = h.call("wait_for_release", "{}");
    EXPECT_TRUE(h.call("release", "{}").get().has_value());
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // An answer may arrive shortly before its job has ended, so the test also waits for the
    // runtime to become idle.
    EXPECT_TRUE(h.runtime.wait_idle(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vellaris
