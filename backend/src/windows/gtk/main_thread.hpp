#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>

#include <glib.h>

#include "lib/result.hpp"

namespace vellaris::windows::gtk {

/// The answer of window work asked for after the main loop has ended.
inline constexpr std::string_view SHUTTING_DOWN = "the application is shutting down";

/// GTK belongs to the thread that runs the default main context.
inline bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

/// Set once the main loop has ended. From then on posted tasks are dropped
/// unrun and a waiting caller gets SHUTTING_DOWN, so a worker that asks for a
/// window during the exit can never keep the process from ending.
inline std::atomic<bool>& main_loop_closed() {
    static std::atomic<bool> closed{false};
    return closed;
}

/// Set once the host has stopped turning the main context at exit: nothing
/// posted after that is ever dispatched, so nobody may wait for it.
inline std::atomic<bool>& main_loop_drained() {
    static std::atomic<bool> drained{false};
    return drained;
}

/// Runs `task` on the GTK main thread, later; safe from any thread. A task
/// still queued when the main loop ends is dropped.
inline void post_to_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (!main_loop_closed().load()) {
                (*static_cast<std::function<void()>*>(data))();
            }
            return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<tl::expected<T, Error>> : std::true_type {};

/// What a caller waiting on the main thread gets once the main loop has ended:
/// SHUTTING_DOWN for a Result, else an empty answer (no windows remain).
template <class T>
T closed_answer() {
    if constexpr (IsResult<T>::value) {
        return fail(std::string(SHUTTING_DOWN));
    } else {
        return T{};
    }
}
}  // namespace detail

/// Runs `task` on the main thread and waits for its answer. Only worker
/// threads wait; the main thread runs the task inline. Once the main loop has
/// ended the task is not run and the answer is the closed one (see above).
template <class T>
T run_on_main(std::function<T()> task) {
    if (on_main_thread()) {
        return main_loop_closed().load() ? detail::closed_answer<T>() : task();
    }
    if (main_loop_closed().load()) {
        return detail::closed_answer<T>();
    }
    // The promise is answered exactly once: by the task, or when the queued
    // task is dropped (its captures are destroyed with the idle source).
    struct Answer {
        std::promise<T> promise;
        bool answered = false;
        ~Answer() {
            if (!answered) {
                promise.set_value(detail::closed_answer<T>());
            }
        }
    };
    auto answer = std::make_shared<Answer>();
    auto future = answer->promise.get_future();
    post_to_main([answer, task = std::move(task)] {
        answer->promise.set_value(task());
        answer->answered = true;
    });
    answer.reset();
    // A task posted just as the exit drained the context is never dispatched:
    // the waiter looks again now and then instead of waiting for ever.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (main_loop_drained().load()) {
            return detail::closed_answer<T>();
        }
    }
    return future.get();
}

/// Ends the main loop's life: from now on nothing posted runs. The host then
/// keeps turning the main context until its workers are idle, so that every
/// worker waiting in run_on_main gets its answer.
inline void close_main_loop() {
    main_loop_closed().store(true);
}

/// The host has stopped turning the main context.
inline void mark_main_loop_drained() {
    main_loop_drained().store(true);
}

}  // namespace vellaris::windows::gtk
