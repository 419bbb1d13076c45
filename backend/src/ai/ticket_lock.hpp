#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vellaris::ai {

/// A lock with one holder at a time that serves its waiters in the order in
/// which they began to wait, so a stream of new turns cannot starve an old one.
class TicketLock {
public:
    /// Held from `acquire` until dropped.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class TicketLock;
        explicit Guard(TicketLock& lock) : m_lock(&lock) {}
        TicketLock* m_lock;
    };

    /// Waits, without a limit, until every earlier waiter has had its turn.
    Guard acquire();

private:
    void release();

    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0;  // guarded by m_mutex
    std::uint64_t m_serving = 0;      // guarded by m_mutex
};

}  // namespace vellaris::ai
