/*
 * Starts the invoke tool as a child process in its stdio mode and exchanges JSON lines with it
 * over pipes. Two reader threads collect its output and its errors under one mutex and signal a
 * condition variable that the waiting methods block on. A call sends a numbered request and waits
 * for the line that carries the same id. Finishing closes the child's input, reaps it and joins
 * the readers, in that order.
 */
#include "support/stdio_session.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellaris::testing {

namespace {

/// The test's environment with the launch's changes, as NAME=VALUE entries.
std::vector<std::string> launch_environment(const StdioLaunch& launch) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        // An inherited entry that the launch sets is dropped here, so the name does not appear
        // twice in the result.
        if (!launch.set.contains(name) &&
            std::find(launch.unset.begin(), launch.unset.end(), name) == launch.unset.end()) {
            entries.push_back(text);
        }
    }
    // Added after the filter, so a name in both set and unset ends up set.
    for (const auto& [name, value] : launch.set) {
        entries.push_back(name);
        entries.back() += '=';
        entries.back() += value;
    }
    return entries;
}

}  // namespace

StdioSession::StdioSession(const std::vector<std::string>& launcher,
                           const std::vector<std::string>& arguments)
    : StdioSession(arguments, StdioLaunch{.wrapper = launcher}) {}

StdioSession::StdioSession(const std::vector<std::string>& arguments, const StdioLaunch& launch) {
    std::array<int, 2> in{}, out{}, err{};
    // Close-on-exec keeps the parent's ends out of the child. If the child held the write end of
    // its own input, it would never see the end of that input. The dup2 copies on 0, 1 and 2 do
    // not carry the flag.
    if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0 ||
        pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The wrapper comes first, so when there is one, its first item is the program spawned and the
    // tool's path becomes one of its arguments.
    std::vector<std::string> argv = launch.wrapper;
    argv.insert(argv.end(), {VELLARIS_INVOKE_PATH, "--stdio"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn
    // returns.
    raw.reserve(argv.size() + 1);
    for (auto& item : argv) {
        raw.push_back(item.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> environment = launch_environment(launch);
    std::vector<char*> raw_environment;
    raw_environment.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        raw_environment.push_back(entry.data());
    }
    raw_environment.push_back(nullptr);
    const int spawned =
        posix_spawnp(&m_pid, raw[0], &actions, nullptr, raw.data(), raw_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: while it held a write end of out or
    // err, the reader of that pipe would never reach the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        throw std::runtime_error("spawn failed");
    }
    m_input = in[1];
    // Both pipes are drained all the time, so the child cannot block on a full one while the test
    // waits for something else.
    m_out_reader = std::thread([this, fd = out[0]] { read_lines(fd); });
    m_err_reader = std::thread([this, fd = err[0]] {
        std::array<char, 4096> buffer{};
        for (;;) {
            const auto n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            const std::lock_guard lock(m_mutex);
            m_errors.append(buffer.data(), static_cast<std::size_t>(n));
            m_changed.notify_all();
        }
        close(fd);
    });
}

StdioSession::~StdioSession() {
    if (!m_status) {
        // A stopped process could never read its end of input.
        kill(m_pid, SIGCONT);
        finish();
    }
}

void StdioSession::read_lines(int fd) {
    // Holds a line cut off by the end of a read. After {"a":1} and a newline followed by {"b", the
    // first line is parsed and {"b" waits for the next read.
    std::string pending;
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t newline = 0;
        while ((newline = pending.find('\n')) != std::string::npos) {
            // With exceptions off, text that is not JSON becomes a discarded value, which still
            // takes its place in the list.
            auto parsed = nlohmann::ordered_json::parse(pending.substr(0, newline), nullptr, false);
            pending.erase(0, newline + 1);
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(parsed));
            m_changed.notify_all();
        }
    }
    close(fd);
}

void StdioSession::send(const nlohmann::ordered_json& line) {
    const std::string text = line.dump() + "\n";
    std::size_t written = 0;
    // A write to a pipe may take only part of the text, so the rest is sent in further rounds.
    while (written < text.size()) {
        const auto n = write(m_input, text.data() + written, text.size() - written);
        if (n <= 0) {
            throw std::runtime_error("the session's input is closed");
        }
        written += static_cast<std::size_t>(n);
    }
}

nlohmann::ordered_json StdioSession::call(const std::string& command,
                                          const nlohmann::ordered_json& args,
                                          const std::string& window) {
    const int id = m_next_id++;
    // Taken before the send, so an answer that arrives at once still lies in the searched range.
    const std::size_t from = line_count();
    send({{"id", id}, {"cmd", command}, {"args", args}, {"window", window}});
    const auto at = wait_for(
        [id](const nlohmann::ordered_json& line) {
            return line.is_object() && line.contains("id") && line["id"] == id;
        },
        from,
        std::chrono::seconds(60));
    if (!at) {
        throw std::runtime_error("no answer to " + command);
    }
    // A reader may be appending, which can move the elements, so the copy is made under the lock.
    // Lines are never removed, so the index still holds.
    const std::lock_guard lock(m_mutex);
    return m_lines[*at];
}

std::optional<std::size_t>
StdioSession::wait_for(const std::function<bool(const nlohmann::ordered_json&)>& match,
                       std::size_t from,
                       std::chrono::milliseconds timeout) {
    // A fixed deadline, so lines that do not match cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    std::size_t at = from;
    for (;;) {
        // The match runs with the mutex held, so it must not call methods that lock it. The
        // position survives each wake: from 3 with five lines, it tests 3 and 4, then goes on at
        // 5.
        for (; at < m_lines.size(); ++at) {
            if (match(m_lines[at])) {
                return at;
            }
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A line may have arrived as the time ran out, so the new ones get a last look.
            for (; at < m_lines.size(); ++at) {
                if (match(m_lines[at])) {
                    return at;
                }
            }
            return std::nullopt;
        }
    }
}

std::vector<nlohmann::ordered_json> StdioSession::lines() {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

std::size_t StdioSession::line_count() {
    const std::lock_guard lock(m_mutex);
    return m_lines.size();
}

int StdioSession::finish() {
    if (m_status) {
        return *m_status;
    }
    // The end of input tells the child to stop, so this must come before the wait below.
    close(m_input);
    m_input = -1;
    int status = 0;
    waitpid(m_pid, &status, 0);
    // The readers run until their pipes end, so output written just before the exit is still
    // collected.
    m_out_reader.join();
    m_err_reader.join();
    // An exit code of 3 gives 3, and death by signal 9 gives 137, as a shell reports it.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

bool StdioSession::wait_for_error(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait too, so text that has already arrived returns
    // at once.
    return m_changed.wait_for(
        lock, timeout, [&] { return m_errors.find(text) != std::string::npos; });
}

std::string StdioSession::error_output() {
    const std::lock_guard lock(m_mutex);
    return m_errors;
}

}  // namespace vellaris::testing
