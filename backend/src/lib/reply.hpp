#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// The answer owed to one call. Move-only and answered at most once: a reply
/// destroyed without an answer (its job dropped at shut-down, say) answers
/// "task {id} was cancelled", so no caller ever waits for an answer that
/// cannot come.
class Reply {
public:
    using Sender = std::function<void(Result<ordered_json>)>;

    Reply() = default;
    explicit Reply(Sender send) : m_send(std::move(send)) {}
    Reply(Reply&& other) noexcept
        : m_send(std::exchange(other.m_send, nullptr)), m_task(other.m_task) {}
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            cancel();
            m_send = std::exchange(other.m_send, nullptr);
            m_task = other.m_task;
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { cancel(); }

    /// Sends the answer; later calls do nothing.
    void operator()(Result<ordered_json> answer) {
        if (auto send = std::exchange(m_send, nullptr)) {
            send(std::move(answer));
        }
    }

    /// The runtime's id of the task that owes this answer, for the cancelled text.
    void set_task(std::uint64_t id) { m_task = id; }
    std::uint64_t task() const { return m_task; }

    /// Whether an answer is still owed.
    explicit operator bool() const { return static_cast<bool>(m_send); }

private:
    void cancel();

    Sender m_send;
    std::uint64_t m_task = 0;
};

/// "task {id} was cancelled".
std::string cancelled_text(std::uint64_t task);

}  // namespace vellaris
