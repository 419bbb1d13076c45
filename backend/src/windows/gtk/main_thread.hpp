#pragma once

#include <functional>
#include <future>
#include <memory>

#include <glib.h>

namespace vellaris::windows::gtk {

/// GTK belongs to the thread that runs the default main context.
inline bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

/// Runs `task` on the GTK main thread, later; safe from any thread.
inline void post_to_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

/// Runs `task` on the main thread and waits for its answer. Only worker
/// threads wait; the main thread runs the task inline.
template <class T>
T run_on_main(std::function<T()> task) {
    if (on_main_thread()) {
        return task();
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_to_main([promise, task = std::move(task)] { promise->set_value(task()); });
    return answer.get();
}

}  // namespace vellaris::windows::gtk
