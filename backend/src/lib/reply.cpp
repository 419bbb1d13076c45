/*
 * Gives a Reply dropped without an answer its cancelled failure, emptying the sender before
 * calling it.
 */
#include "lib/reply.hpp"

#include <fmt/format.h>

namespace vellaris {

std::string cancelled_text(std::uint64_t task) {
    return fmt::format("task {} was cancelled", task);
}

void Reply::cancel() {
    if (auto send = std::exchange(m_send, nullptr)) {
        send(fail(cancelled_text(m_task)));
    }
}

}  // namespace vellaris
