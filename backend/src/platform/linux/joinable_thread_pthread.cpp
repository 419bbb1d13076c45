/*
 * Runs a callable on a POSIX thread with a requested stack size and ties that thread to one owning
 * object. start() passes a heap-held body to run_body, which frees it once the body returns.
 * m_started says whether there is still a thread to join: moves hand it over and join() clears it,
 * so destroying or assigning over an object blocks until its thread ends.
 */
#include <utility>

#include <pthread.h>

#include "lib/os_error.hpp"
#include "platform/joinable_thread.hpp"

namespace vellaris::platform {
namespace {

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "pthread_t is held as unsigned long");

void* run_body(void* raw) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

JoinableThread::~JoinableThread() {
    join();
}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : m_thread(other.m_thread), m_started(std::exchange(other.m_started, false)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        // Waits for the thread held so far, because overwriting its handle would leave it
        // unjoined.
        join();
        m_thread = other.m_thread;
        m_started = std::exchange(other.m_started, false);
    }
    return *this;
}

Result<JoinableThread> JoinableThread::start(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return fail(os_error_text(error));
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread{};
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (error == 0) {
        error = pthread_create(&thread, &attributes, run_body, owned.get());
    }
    pthread_attr_destroy(&attributes);
    // On failure no thread took the body, so owned still frees it.
    if (error != 0) {
        return fail(os_error_text(error));
    }
    (void)owned.release();  // the thread owns the body now
    JoinableThread started;
    started.m_thread = thread;
    started.m_started = true;
    return started;
}

void JoinableThread::join() {
    if (m_started) {
        pthread_join(m_thread, nullptr);
        m_started = false;
    }
}

}  // namespace vellaris::platform
