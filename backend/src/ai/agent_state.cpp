#include "ai/agent_state.hpp"

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <sys/wait.h>

namespace vellaris::ai {

AgentTimeLimits AgentState::limits() const {
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void AgentState::set_limits(const AgentTimeLimits& limits) {
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

bool AgentState::track(pid_t pid) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_running.insert(pid);
    return true;
}

void AgentState::untrack(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_running.erase(pid);
}

bool AgentState::track_socket(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_sockets.insert(fd);
    return true;
}

void AgentState::untrack_socket(int fd) {
    std::lock_guard lock(m_mutex);
    m_sockets.erase(fd);
}

void AgentState::stop_all() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Each is open while tracked (its owner untracks before it closes);
        // a shut-down socket wakes its poll, accept or read.
        for (const int fd : m_sockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Each id is unreaped while tracked (the owner untracks before it
        // reaps), so the group cannot be someone else's.
        for (const pid_t pid : m_running) {
            ::kill(-pid, SIGKILL);
        }
    }
    auto calls = codex_tool_results.lock_ignoring_poison();
    for (auto& [key, channel] : *calls) {
        std::lock_guard lock(channel->mutex);
        channel->closed = true;
        channel->arrived.notify_all();
    }
    auto bridge_calls = cli_tool_results.lock_ignoring_poison();
    for (auto& [call_id, channel] : *bridge_calls) {
        std::lock_guard lock(channel->mutex);
        channel->closed = true;
        channel->arrived.notify_all();
    }
}

AgentProcess::AgentProcess(AgentState& state, platform::ChildProcess child)
    : m_state(&state), m_child(std::move(child)) {
    m_tracked = m_state->track(m_child.pid());
    if (!m_tracked) {
        m_child.stop();
    }
}

AgentProcess::AgentProcess(AgentProcess&& other) noexcept
    : m_state(other.m_state), m_child(std::move(other.m_child)),
      m_tracked(std::exchange(other.m_tracked, false)) {}

AgentProcess::~AgentProcess() {
    stop();
}

platform::ExitStatus AgentProcess::stop() {
    if (m_tracked) {
        m_state->untrack(m_child.pid());
        m_tracked = false;
    }
    return m_child.stop();
}

// Waited for without reaping, so the id stays ours until it is untracked.
platform::ExitStatus AgentProcess::wait() {
    if (m_tracked) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(m_child.pid()), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    } else {
        return m_child.wait();
    }
    return stop();
}

}  // namespace vellaris::ai
