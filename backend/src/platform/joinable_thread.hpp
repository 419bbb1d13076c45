#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "lib/result.hpp"

namespace vellaris::platform {

/// A thread with a stack size of our choosing (std::thread cannot be given
/// one). Destroying a running thread waits for it, so its owner asks it to
/// end first.
class JoinableThread {
public:
    JoinableThread() = default;
    ~JoinableThread();
    JoinableThread(JoinableThread&& other) noexcept;
    JoinableThread& operator=(JoinableThread&& other) noexcept;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    /// Starts `body` on a new thread with a stack of `stack_bytes`; failing
    /// answers the system's text.
    static Result<JoinableThread> start(std::size_t stack_bytes, std::function<void()> body);

    bool joinable() const { return m_started; }
    /// Waits for the thread to end; does nothing when it is not running.
    void join();

private:
    unsigned long m_thread = 0;  // pthread_t, kept opaque to callers
    bool m_started = false;
};

}  // namespace vellaris::platform
