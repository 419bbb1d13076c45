#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "lib/result.hpp"

namespace vellaris::platform {

/// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
};

/// "exit code: N" ("exit code: 0x…" in lower-case hexadecimal when the code's
/// highest bit is set), "signal: 9 (SIGKILL)", or "unknown" when neither is known.
std::string exit_status_text(const ExitStatus& status);

struct ChildOutput {
    std::optional<int> code;    // exit code, when the child exited
    std::optional<int> signal;  // the signal that ended it, otherwise
    std::string out;
    std::string err;
};

/// Environment changes for a child: set these, remove those; the rest is inherited.
struct ChildEnvironment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

/// Runs `program` (looked up on PATH) with `arguments` and no shell, in its own
/// process group, standard input empty, and waits for it to end. Failing to
/// start answers "Failed to start {program}: {os error}".
Result<ChildOutput> run_to_completion(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const ChildEnvironment& environment);

/// Why a program could not be started.
struct StartFailure {
    std::string program;
    std::string os_error;  // the system's text alone, "{message} (os error {n})"
    int error_number = 0;  // the errno value behind it
};

/// Starts `program` without waiting for it (the opener's helpers); it is
/// reaped by a detached thread.
tl::expected<void, StartFailure> start_child_detached(const std::string& program,
                                                      const std::vector<std::string>& arguments);

/// The same, failing with "Failed to start {program}: {os error}".
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments);

/// A descriptor we own, closed when dropped.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    void reset();
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

/// What a child's standard stream is joined to.
enum class Stdio { Null, Pipe };

/// A child to start: never through a shell, in a process group of its own,
/// inheriting no descriptor of ours but the three streams.
struct ChildOptions {
    /// A path (with a "/"), or a bare name looked up on PATH.
    std::string program;
    std::vector<std::string> arguments = {};
    ChildEnvironment environment = {};
    /// Empty: the application's own working folder.
    std::optional<std::filesystem::path> working_folder = {};
    Stdio input = Stdio::Null;
    Stdio output = Stdio::Null;
    Stdio error = Stdio::Null;
    /// A session (and so a process group) of its own, detached from ours: for
    /// a window that belongs to the user.
    bool new_session = false;
};

/// Runs the child of `options` with standard input empty, reading its output
/// and its errors at the same time (a full error pipe would stall it), for at
/// most `limit` from its start. When the limit passes first, its process
/// group is killed and reaped and the answer is nothing.
tl::expected<std::optional<ChildOutput>, StartFailure>
run_to_completion(ChildOptions options, std::chrono::milliseconds limit);

/// Starts the child of `options` without waiting for it; a detached thread reaps it.
tl::expected<void, StartFailure> start_child_detached(const ChildOptions& options);

/// A running child. Stopping it, or dropping it, kills its whole process
/// group and reaps it, so no process of ours and no zombie outlives it.
class ChildProcess {
public:
    static tl::expected<ChildProcess, StartFailure> start(const ChildOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    /// The child's id, which is also its process group's.
    pid_t pid() const { return m_pid; }

    /// Our ends of the pipes asked for; each can be taken once (empty afterwards).
    OwnedFd take_input() { return std::move(m_input); }
    OwnedFd take_output() { return std::move(m_output); }
    OwnedFd take_error() { return std::move(m_error); }

    /// Sends SIGKILL to the process group, then reaps the child. Safe to repeat.
    ExitStatus stop();
    /// Waits for the child to end by itself, and reaps it; then kills what is
    /// left of its group.
    ExitStatus wait();
    /// The status when the child has ended (reaping it), else nothing.
    std::optional<ExitStatus> try_wait();

private:
    ChildProcess() = default;

    pid_t m_pid = -1;
    std::optional<ExitStatus> m_status;
    OwnedFd m_input;
    OwnedFd m_output;
    OwnedFd m_error;
};

}  // namespace vellaris::platform
