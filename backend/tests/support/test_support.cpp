/*
 * Runs child processes with their standard streams on pipes, and runs the back end inside the test
 * process, so tests can look at either from outside. The process helpers all lead to run_child,
 * which starts the child through start_child, feeds its input from a second thread, drains both
 * outputs and reaps it last. InProcessApp turns the back end's callback replies into blocking
 * calls. RefreshRecorder hands out a callback that points back to it, so it has to outlive the app
 * that holds that callback.
 */
#include "support/test_support.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Both ways of starting a child pass it on, so a
// child sees the test's current environment.
extern char** environ;

namespace vellaris::testing {

// create_directory answers false for a folder that already exists, so a name clash only leads to
// another random name; other errors throw and end the loop.
TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vellaris-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            // Symbolic links in the temp path are resolved once here, so path() compares equal as
            // text with resolved paths.
            m_path = std::filesystem::canonical(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// `relative` must not be absolute: the path operator / would then drop the folder and use it
// alone. An existing file is replaced, and the stream closes on return, so the caller finds the
// content flushed.
std::filesystem::path TempDir::write(const std::string& relative, std::string_view content) const {
    auto target = m_path / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return target;
}

namespace {

enum class Privileges { Keep, Drop };

// Starts the child with the pipes as its standard streams; 0 on success,
// else an errno value.
int start_child(std::vector<char*>& raw,
                const std::array<int, 2>& in,
                const std::array<int, 2>& out,
                const std::array<int, 2>& err,
                Privileges privileges,
                pid_t& pid) {
    if (privileges == Privileges::Keep) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 lose close-on-exec while the original pipe ends keep it, so the
        // program starts with just the three standard streams of these pipes.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // No PATH search happens here or in execve below, so the first argument has to be a path
        // to the program.
        const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned;
    }
    // posix_spawn cannot change the user: fork, and call only async-signal-safe
    // functions in the child, since the test process has other threads.
    pid = fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        // The user is changed last, because a process that has given up root may no longer change
        // its groups. Any failed step ends the child with 126, which the caller sees as an exit
        // status.
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
            setuid(UNPRIVILEGED_ID) != 0) {
            _exit(126);
        }
        execve(raw[0], raw.data(), environ);
        // fork has already reported success by now, so a failed exec can only show as exit status
        // 127.
        _exit(127);
    }
    return 0;
}

ProcessResult
run_child(const std::vector<std::string>& argv, const std::string& input, Privileges privileges) {
    std::array<int, 2> in{}, out{}, err{};
    // Close-on-exec matters when tests start children side by side: another child inheriting a
    // write end would keep this one's reader from seeing the end.
    if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0 ||
        pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& item : argv) {
        // The pointers borrow from `argv`, which outlives the spawn; the cast only satisfies the
        // exec interface.
        raw.push_back(const_cast<char*>(item.c_str()));
    }
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = start_child(raw, in, out, err, privileges, pid);
    // The parent gives up the child's ends. If it kept the write ends of the outputs, the read
    // loop below would never reach their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        throw std::runtime_error("spawn failed: " + argv[0]);
    }
    // Feed the input from its own thread so a child that writes a lot first cannot deadlock us.
    auto feeder = std::async(std::launch::async, [fd = in[1], &input] {
        std::size_t written = 0;
        while (written < input.size()) {
            const auto n = write(fd, input.data() + written, input.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        // Closing is what tells the child its input has ended; a child that reads to the end would
        // otherwise wait forever, and the loop below with it.
        close(fd);
    });
    ProcessResult result;
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        poll(fds.data(), fds.size(), -1);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // poll skips negative descriptors, so -1 marks a finished stream without changing the
            // array.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // Read on any event, since a hang-up can be reported without POLLIN. Remaining bytes
            // come first, then 0 marks the end. Output of 100,000 bytes takes at least two rounds
            // with this buffer.
            const auto n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    feeder.wait();
    int status = 0;
    // Reaping comes after draining, because a child blocked on a full pipe could not exit.
    waitpid(pid, &status, 0);
    // Death by a signal is folded into the status as shells do: signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
    return run_child(argv, input, Privileges::Keep);
}

ProcessResult run_process_unprivileged(const std::vector<std::string>& argv,
                                       const std::string& input) {
    return run_child(argv, input, Privileges::Drop);
}

ProcessResult invoke_tool(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> argv{VELLARIS_INVOKE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, input);
}

// The lock lets calls() copy the list while another thread records. A refresh without ids is
// recorded as the workspace alone.
workspace::HeadingIndexRefresh RefreshRecorder::refresh() {
    return [this](AppContext&, const std::string& workspace, const std::vector<std::string>& ids) {
        const std::lock_guard lock(m_mutex);
        std::string line = workspace;
        for (const std::string& id : ids) {
            line += " | " + id;
        }
        m_calls.push_back(std::move(line));
    };
}

std::vector<std::string> RefreshRecorder::calls() {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

InProcessApp::InProcessApp(std::filesystem::path data_dir,
                           EventSink* events,
                           WindowHost* windows,
                           workspace::HeadingIndexRefresh heading_refresh) {
    app::BackendOptions options;
    options.data_dir = std::move(data_dir);
    options.events = events;
    options.windows = windows;
    options.heading_refresh = std::move(heading_refresh);
    options.workers = 4;
    options.blocking_threads = 8;
    auto backend = app::Backend::create(options);
    // Throwing from the constructor means the destructor does not run, so it can rely on m_backend
    // being set.
    if (!backend) {
        throw std::runtime_error("no back end: " + backend.error().message);
    }
    m_backend = std::move(*backend);
}

InProcessApp::~InProcessApp() {
    // Work still under way gets up to ten seconds before the back end is destroyed; the reset
    // follows whatever the wait answers.
    m_backend->runtime().wait_idle(std::chrono::seconds(10));
    m_backend.reset();
}

// Malformed arguments are a mistake in the test and throw; a command's own failure comes back in
// the result.
Result<ordered_json>
InProcessApp::call(const std::string& name, std::string_view json_args, const std::string& window) {
    auto args = parse_json(json_args);
    if (!args) {
        throw std::invalid_argument("test arguments are not JSON: " + args.error().message);
    }
    std::promise<Result<ordered_json>> answer;
    auto answered = answer.get_future();
    // The reply refers to a promise on this stack, which is sound because get() blocks until it is
    // set. There is no timeout, so a command that never replies hangs the test.
    m_backend->call(name, std::move(*args), window, Reply([&answer](Result<ordered_json> result) {
                        answer.set_value(std::move(result));
                    }));
    return answered.get();
}

std::vector<std::pair<std::string, std::string>> command_lines() {
    std::vector<std::pair<std::string, std::string>> lines;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto path = entry.path() / "cmdline";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Entries of /proc that are not processes have no such file and drop out here, as do
        // processes that have just ended.
        if (fd < 0) {
            continue;
        }
        std::string text;
        std::array<char, 4096> buffer{};
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
        ::close(fd);
        // Zero means the text was read to its end; a failed read gives -1 and drops the entry.
        // Arguments remain separated by NUL bytes, and an empty command line is kept.
        if (got == 0) {
            lines.emplace_back(entry.path().string(), std::move(text));
        }
    }
    return lines;
}

std::string InProcessApp::call_text(const std::string& name,
                                    std::string_view json_args,
                                    const std::string& window) {
    const auto result = call(name, json_args, window);
    return result ? dump_json(*result) : "error: " + result.error().message;
}

}  // namespace vellaris::testing
