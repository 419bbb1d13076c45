/*
 * Checks how the runtime reports failed and dropped jobs and waits for nested work, how a lock
 * reacts to an exception, and how system errors are worded.
 */
#include "lib/runtime.hpp"

#include <stdexcept>

#include "lib/locked.hpp"
#include "lib/os_error.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

TEST(Runtime, BlockingJobFailuresAnswerTheTaskTexts) {
    Runtime runtime(2, 2);
    const auto fine = runtime.run_blocking([]() -> Result<int> { return 7; });
    EXPECT_EQ(fine.value(), 7);

    const auto thrown =
        runtime.run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown.has_value());
    // Only the start and end of the message are compared; the part between them is left open.
    EXPECT_TRUE(std::string_view(thrown.error().message).starts_with("task "));
    EXPECT_TRUE(
        std::string_view(thrown.error().message).ends_with(" panicked with message \"boom\""));

    // An int carries no what() text, so the message ends without one.
    const auto odd = runtime.run_blocking([]() -> Result<int> { throw 3; });
    ASSERT_FALSE(odd.has_value());
    EXPECT_TRUE(std::string_view(odd.error().message).ends_with(" panicked"));
}

TEST(Runtime, JobsDroppedAtShutdownAreCancelled) {
    Runtime runtime(1, 1);
    runtime.shutdown();
    // After the shutdown the caller must get an error back instead of waiting for a job that will
    // not run.
    const auto dropped = runtime.run_blocking([]() -> Result<int> { return 1; });
    ASSERT_FALSE(dropped.has_value());
    EXPECT_TRUE(std::string_view(dropped.error().message).ends_with(" was cancelled"));
}

TEST(Runtime, WaitIdleSeesTasksThatSpawnTasks) {
    Runtime runtime(2, 2);
    std::atomic<int> done{0};
    // The outer task can end while its blocking job still sleeps, so wait_idle must count that job
    // too or `done` could still be 0.
    runtime.spawn([&] {
        runtime.spawn_blocking([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done += 1;
        });
    });
    EXPECT_TRUE(runtime.wait_idle(std::chrono::seconds(5)));
    EXPECT_EQ(done.load(), 1);
}

TEST(Locked, AnExceptionWhileHeldPoisonsTheLock) {
    Locked<int> value("heading index", 1);
    try {
        // The first star below unwraps the result, the second reaches the value. The throw then
        // destroys the guard during unwinding, which poisons the lock.
        auto guard = value.lock();
        **guard = 2;
        throw std::runtime_error("fails inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_EQ(value.lock().error().message, "poisoned lock: another task failed inside");
    EXPECT_EQ(value.lock_named().error().message,
              "heading index lock poisoned: poisoned lock: another task failed inside");
    // Poisoning does not roll back: the 2 written before the throw is still there.
    EXPECT_EQ(*value.lock_ignoring_poison(), 2);
}

TEST(OsErrorText, NamesTheSystemMessageAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    // An error code and a bare errno value yield the same form of text.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)),
              "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vellaris
