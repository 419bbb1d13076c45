/*
 * Starts programs with posix_spawnp, connects their standard streams to pipes or /dev/null,
 * collects output and turns wait statuses into exit codes or signals. Each start goes through one
 * spawn function that hands back the process id and our pipe ends; the caller then has to reap
 * that process. The blocking runs drain both pipes before they wait, and detached starts leave the
 * reaping to a thread. A ChildProcess owns its child and ends it through stop(), which kills the
 * process group and then reaps. Its wait functions look for the end without reaping, so that this
 * order holds.
 */
#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/os_error.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming): the C library's name

namespace vellaris::platform {
namespace {

using Fd = OwnedFd;

// Our own environment minus the names in `unset` and `set`, then the `set` pairs. Dropping the
// inherited entry first keeps a name from appearing twice, and a name in both lists ends up set.
std::vector<std::string> child_environment(const ChildEnvironment& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& name : changes.unset) {
            replaced = replaced || key == name;
        }
        for (const auto& [name, value] : changes.set) {
            replaced = replaced || key == name;
        }
        if (!replaced) {
            out.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes.set) {
        out.push_back(std::string(name).append("=").append(value));
    }
    return out;
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The null
// at the end is how exec finds where the list stops.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

std::string started_text(const StartFailure& failure) {
    return fmt::format("Failed to start {}: {}", failure.program, failure.os_error);
}

// A stream that goes to /dev/null has an empty Fd here. Nothing in this struct reaps `pid`;
// whoever receives it has to.
struct Spawned {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd error;
};

// The error number is passed in because posix_spawnp returns its error instead of setting errno.
tl::expected<Spawned, StartFailure> start_failure(const std::string& program, int error) {
    return tl::make_unexpected(StartFailure{program, os_error_text(error), error});
}

/// Our end and the child's end of one standard stream's pipe; none for /dev/null.
struct StreamPipe {
    Fd ours;
    Fd theirs;
};

/// The pipe for one stream; false with `error` set when none could be made.
bool make_pipe(Stdio mode, bool child_reads, StreamPipe& pipe, int& error) {
    // Both ends stay empty, which spawn takes as the sign to open /dev/null.
    if (mode == Stdio::Null) {
        return true;
    }
    std::array<int, 2> ends{-1, -1};
    // Close-on-exec keeps these ends out of a child that another thread starts at the same moment;
    // a leaked write end would hold back the end of the stream. The copies dup2 makes in our child
    // do not carry the flag.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    // ends[0] is for reading and ends[1] for writing, so a child that reads its input gets ends[0]
    // and we keep ends[1].
    const int ours = child_reads ? ends[1] : ends[0];
    const int theirs = child_reads ? ends[0] : ends[1];
    pipe.ours = Fd(ours);
    pipe.theirs = Fd(theirs);
    return true;
}

tl::expected<Spawned, StartFailure> spawn(const ChildOptions& options) {
    int error = 0;
    StreamPipe input;
    StreamPipe output;
    StreamPipe errors;
    if (!make_pipe(options.input, true, input, error) ||
        !make_pipe(options.output, false, output, error) ||
        !make_pipe(options.error, false, errors, error)) {
        return start_failure(options.program, error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::array<std::pair<const StreamPipe*, int>, 3> streams{
        std::pair{&input, O_RDONLY}, std::pair{&output, O_WRONLY}, std::pair{&errors, O_WRONLY}};
    // The place in `streams` is the descriptor number in the child. Actions run in the order they
    // are added, so these copies must come before the closefrom below, which closes the pipe ends
    // they are made from.
    for (int fd = 0; fd < 3; ++fd) {
        const auto& [pipe, flags] = streams[static_cast<std::size_t>(fd)];
        if (pipe->theirs) {
            posix_spawn_file_actions_adddup2(&actions, pipe->theirs.get(), fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0);
        }
    }
    // Whatever a library opened without close-on-exec (a socket, a database
    // file) stays ours: the child gets its three streams and nothing else.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Runs in the child before the program is loaded, so a relative program path with a slash in
    // it is looked up from this folder.
    if (options.working_folder) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session also makes a new process group, led by the child.
    const int flags = (options.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
    // 0 means a group with the child's own id. ChildProcess::stop relies on it when it signals the
    // negative id; with POSIX_SPAWN_SETSID the new session gives the same result.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Signals blocked in the calling thread would otherwise stay blocked in the new program.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // An ignored SIGPIPE of ours must not be inherited as ignored.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // By convention the first argument is the program itself.
    std::vector<std::string> argv_texts{options.program};
    argv_texts.insert(argv_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env_texts = child_environment(options.environment);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    const int spawned = posix_spawnp(
        &pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return start_failure(options.program, spawned);
    }
    // Only our ends leave this function. The child's ends must not stay open in this process, or
    // read_both would wait for an end of stream that cannot come.
    return Spawned{pid, std::move(input.ours), std::move(output.ours), std::move(errors.ours)};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// Milliseconds to wait in one poll: -1 (no limit) without a deadline.
int poll_timeout(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 in a busy loop. The cap
    // keeps the value within an int: with five minutes left it returns 60000, and the callers'
    // loops simply poll again.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

bool passed(const Deadline& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

/// Reads both streams to their ends; false when `deadline` passed first.
bool read_both(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, Deadline deadline) {
    // Both streams must be real pipes: open_count starts at 2 and falls only when a read ends a
    // stream. Polling them together matters, since a child blocked on a full error pipe would
    // never finish the output we wait for.
    std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (passed(deadline)) {
            return false;
        }
        const int polled = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            // True says only that the deadline did not pass; the sinks hold what was read up to
            // here.
            return true;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // Hang-up and error events also lead here: read returns any bytes still in the pipe
            // first and 0 after that. The 0 comes once no process holds the write end, so a
            // grandchild can keep the stream open after the child has ended.
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                // An interrupted read leaves it in place for the next round.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

/// Waits for `pid` to end, without reaping it; false when `deadline` passed first.
bool ends_before(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // A process handle becomes readable when the process ends, which lets poll apply the deadline.
    // The child stays unreaped, as stop() needs it to be.
    const Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!handle) {
        // A kernel without process handles: wait without the limit.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        return true;
    }
    for (;;) {
        pollfd ready{handle.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, poll_timeout(deadline));
        if (polled > 0) {
            return true;
        }
        // Reached after a capped or interrupted poll too, hence the second look at the clock. A
        // child found ended by the poll counts as in time even if the deadline has just gone by.
        if ((polled < 0 && errno != EINTR) || passed(deadline)) {
            return false;
        }
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Result<ChildOutput> run_to_completion(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const ChildEnvironment& environment) {
    auto spawned = spawn(ChildOptions{
        program, arguments, environment, std::nullopt, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!spawned) {
        return fail(started_text(spawned.error()));
    }
    ChildOutput output;
    // Reading must come before waiting: a child with more output than a pipe holds blocks until
    // someone reads. There is no deadline, so the result carries nothing to check.
    read_both(spawned->output, spawned->error, output.out, output.err, std::nullopt);
    const int status = wait_for(spawned->pid);
    if (WIFEXITED(status)) {
        output.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

tl::expected<std::optional<ChildOutput>, StartFailure>
run_to_completion(ChildOptions options, std::chrono::milliseconds limit) {
    // Taken before the start, so one limit covers starting, reading and waiting together.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The caller's stream choices are overridden, because read_both needs both pipes and nobody
    // here would feed an input.
    options.input = Stdio::Null;
    options.output = Stdio::Pipe;
    options.error = Stdio::Pipe;
    auto started = ChildProcess::start(options);
    if (!started) {
        return tl::make_unexpected(started.error());
    }
    Fd out = started->take_output();
    Fd err = started->take_error();
    ChildOutput output;
    if (!read_both(out, err, output.out, output.err, deadline) ||
        !ends_before(started->pid(), deadline)) {
        // Kills the whole group and drops the output read so far. The empty optional means the
        // time ran out, while a StartFailure means the program did not start.
        started->stop();
        return std::optional<ChildOutput>();
    }
    // The child has already ended, so the kill inside stop() reaches only what is left of its
    // group, and the status is the child's own.
    const ExitStatus status = started->stop();
    output.code = status.code;
    output.signal = status.signal;
    return std::optional<ChildOutput>(std::move(output));
}

tl::expected<void, StartFailure> start_child_detached(const std::string& program,
                                                      const std::vector<std::string>& arguments) {
    return start_child_detached(ChildOptions{program, arguments});
}

tl::expected<void, StartFailure> start_child_detached(const ChildOptions& options) {
    auto spawned = spawn(options);
    if (!spawned) {
        return tl::make_unexpected(spawned.error());
    }
    // Without a wait the ended child would remain a zombie for as long as this process runs. The
    // thread holds just the id, so it does not depend on the caller's objects.
    std::thread([pid = spawned->pid] { wait_for(pid); }).detach();
    return {};
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    auto started = start_child_detached(program, arguments);
    if (!started) {
        return fail(started_text(started.error()));
    }
    return {};
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    // On self-assignment reset() would close the very descriptor that is to be kept.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void OwnedFd::reset() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

std::string exit_status_text(const ExitStatus& status) {
    if (status.code) {
        const auto bits = static_cast<std::uint32_t>(*status.code);
        // A code with the top bit set is shown as its 32 bits in hex: -1 gives "exit code:
        // 0xffffffff". Codes from status_of lie between 0 and 255 and print as decimals.
        if ((bits & 0x80000000U) != 0) {
            return fmt::format("exit code: 0x{:x}", bits);
        }
        return fmt::format("exit code: {}", *status.code);
    }
    if (status.signal) {
        // sigabbrev_np returns null for a number without a name. Signal 9 gives "signal: 9
        // (SIGKILL)".
        if (const char* name = ::sigabbrev_np(*status.signal)) {
            return fmt::format("signal: {} (SIG{})", *status.signal, name);
        }
        return fmt::format("signal: {}", *status.signal);
    }
    return "unknown";
}

namespace {

// Sets one field at most: the code after a normal exit, the signal when one ended the process.
ExitStatus status_of(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

}  // namespace

tl::expected<ChildProcess, StartFailure> ChildProcess::start(const ChildOptions& options) {
    auto spawned = spawn(options);
    if (!spawned) {
        return tl::make_unexpected(spawned.error());
    }
    // Returning moves this object out and leaves m_pid at -1, so the destructor of the local does
    // not kill the new child.
    ChildProcess child;
    child.m_pid = spawned->pid;
    child.m_input = std::move(spawned->input);
    child.m_output = std::move(spawned->output);
    child.m_error = std::move(spawned->error);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(std::exchange(other.m_status, std::nullopt)),
      m_input(std::move(other.m_input)), m_output(std::move(other.m_output)),
      m_error(std::move(other.m_error)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Must come before m_pid is overwritten, or the old child would run on with nobody to reap
        // it.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_input = std::move(other.m_input);
        m_output = std::move(other.m_output);
        m_error = std::move(other.m_error);
    }
    return *this;
}

// Dropping the object ends a child that is still running, and blocks until it is reaped.
ChildProcess::~ChildProcess() {
    stop();
}

// The group is killed while the child is still unreaped: until it is reaped,
// its id (and so the group's) cannot be given to another process.
ExitStatus ChildProcess::stop() {
    if (m_pid < 0) {
        return m_status.value_or(ExitStatus{});
    }
    // A stored status means the id was given back to the system and may belong to another process,
    // so it must not be signalled again. A child that had already exited keeps its own code; one
    // killed here reports signal 9.
    if (!m_status) {
        ::kill(-m_pid, SIGKILL);
        m_status = status_of(wait_for(m_pid));
    }
    return *m_status;
}

// Does not read the pipes: a child stuck on a full one would not end, so drain them first. Once it
// ends, stop() also kills whatever is left of its group.
ExitStatus ChildProcess::wait() {
    if (m_pid < 0 || m_status) {
        return m_status.value_or(ExitStatus{});
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    return stop();
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (m_pid < 0 || m_status) {
        return m_status;
    }
    siginfo_t info{};
    // With WNOHANG waitid returns 0 for a running child as well; only a si_pid that is no longer 0
    // shows that it has ended.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return std::nullopt;
    }
    return stop();
}

}  // namespace vellaris::platform
