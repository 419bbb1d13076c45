/*
 * Gives each caller of acquire the next ticket and blocks it until that number is served; dropping
 * the Guard moves service on by one.
 */
#include "ai/ticket_lock.hpp"

namespace vellaris::ai {

TicketLock::Guard::~Guard() {
    if (m_lock != nullptr) {
        m_lock->release();
    }
}

TicketLock::Guard TicketLock::acquire() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(lock, [this, ticket] { return m_serving == ticket; });
    return Guard(*this);
}

void TicketLock::release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
    }
    // Everyone is woken because only one waiter holds the number now served; waking a single
    // thread could pick another.
    m_turn.notify_all();
}

}  // namespace vellaris::ai
