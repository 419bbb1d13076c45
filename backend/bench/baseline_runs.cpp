/*
 * Starts the helper programs of the benchmarks, reads their output line by line and turns elapsed
 * time into figures. The display class starts Xvfb and points the process environment at a scratch
 * folder; the application class then starts the test build, which inherits that environment, so a
 * display must exist first and outlive it. Requests and replies travel over two pipes as one JSON
 * object per line. Answers and events share the output pipe, so whichever call is reading sets
 * events aside for later.
 */
#include "baseline_runs.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment as an argument, unlike execvp, which uses the current one.
extern char** environ;

namespace vellaris::bench {

using Clock = std::chrono::steady_clock;

// Takes argv by value because execvp wants writable char pointers, which point into these strings.
// The result is -1 when the fork failed; a program that can't be executed shows up only as a child
// ending with 127.
pid_t start_process(std::vector<std::string> argv, int out_fd, int in_fd) {
    const pid_t pid = fork();
    if (pid == 0) {
        // A negative descriptor leaves the child with the parent's standard input.
        if (in_fd >= 0) {
            dup2(in_fd, STDIN_FILENO);
        }
        // The duplicate doesn't carry the close-on-exec flag, so it survives execvp even when
        // out_fd itself is closed there.
        dup2(out_fd, STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        std::vector<char*> raw;
        for (auto& argument : argv) {
            raw.push_back(argument.data());
        }
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}

std::string read_line(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd poll_fd{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at again while nothing arrives.
        if (poll(&poll_fd, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        // Reads a single byte at a time, so nothing after the newline is taken from the pipe and
        // the next call starts at the next line.
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // A single quote can't be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

double best_command_seconds(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            // Still a measured run.
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double run_seconds(std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (auto& item : argv) {
        raw.push_back(item.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawn doesn't search PATH, hence the full path. It returns an error number instead of
    // setting errno, and the file actions must be destroyed on this way out too.
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw std::runtime_error("cannot start " + argv.front());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return elapsed;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ScratchFolder::ScratchFolder(const std::filesystem::path& base) {
    std::random_device random;
    m_path = base / ("vellaris-bench-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

BenchDisplay::BenchDisplay(const std::string& name)
    : m_root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_root / "home");
    // Made without close-on-exec, because Xvfb must inherit the write end whose number it gets in
    // its arguments.
    int display_pipe[2];
    if (pipe(display_pipe) != 0) {
        return;
    }
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_xvfb = start_process({"Xvfb",
                            "-displayfd",
                            std::to_string(display_pipe[1]),
                            "-screen",
                            "0",
                            "1600x1000x24",
                            "-nolisten",
                            "tcp"},
                           null_fd);
    close(null_fd);
    // With our copy of the write end closed, the read below meets the end of the stream if Xvfb
    // exits early, instead of waiting out the minute.
    close(display_pipe[1]);
    // Appended, not concatenated: GCC 12 warns falsely (-Wrestrict) on ":" + a string.
    std::string display = ":";
    display += read_line(display_pipe[0], std::chrono::seconds(60));
    close(display_pipe[0]);
    // A lone ":" means that no number was read; ":99" would count as started.
    m_started = display.size() > 1;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", (m_root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("VELLARIS_DATA_DIR", (m_root / "app").c_str(), 1);
    // No session bus: nothing outside the scratch folder hears from the run.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_root / "no-bus").string()).c_str(), 1);
    setenv("VELLARIS_TEST_CONTROL", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

BenchDisplay::~BenchDisplay() {
    // The pid stays -1 when the pipe could not be made, and kill with -1 would signal every
    // process it may reach.
    if (m_xvfb > 0) {
        kill(m_xvfb, SIGTERM);
        // Waits for the exit before the folder is removed, and leaves no zombie.
        waitpid(m_xvfb, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

ControlledApp::ControlledApp() {
    // Resolved from the running executable, so the current directory doesn't matter.
    const auto exe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vellaris-test-app";
    int out[2];
    int in[2];
    // Close-on-exec keeps the child from holding the parent's ends of the pipes; it keeps only the
    // duplicates made as its standard input and output.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    m_pid = start_process({exe.string()}, out[1], in[0]);
    // The child's ends are closed here so that its exit shows as the end of the stream.
    close(out[1]);
    close(in[0]);
    m_out = out[0];
    m_in = in[1];
    m_shown =
        !wait_event([](const nlohmann::json& event) { return event.value("event", "") == "shown"; },
                    std::chrono::seconds(60))
             .is_null();
}

ControlledApp::~ControlledApp() {
    if (m_pid > 0) {
        // Id 0 can't clash with a request, as those are numbered from 1.
        const std::string close_line = "{\"id\":0,\"op\":\"close\"}\n";
        if (write(m_in, close_line.data(), close_line.size()) < 0) {
            kill(m_pid, SIGTERM);
        }
        waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0) {
        close(m_in);
    }
    if (m_out >= 0) {
        close(m_out);
    }
}

int ControlledApp::send(nlohmann::json request) {
    const int id = m_next_id++;
    request["id"] = id;
    const std::string line = request.dump() + "\n";
    if (write(m_in, line.data(), line.size()) < 0) {
        return -1;
    }
    return id;
}

// Reads until the answer with this id comes. Events met on the way are kept, but answers to other
// ids are dropped, so wait for answers in the order they arrive.
nlohmann::json ControlledApp::answer(int id, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string line = read_line(m_out, timeout);
        if (line.empty()) {
            break;
        }
        // The last argument turns parse errors into a discarded value instead of an exception, so
        // stray output that isn't JSON is skipped.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            continue;
        }
        if (parsed.contains("event")) {
            m_events.push_back(std::move(parsed));
        } else if (parsed.value("id", -1) == id) {
            return parsed;
        }
    }
    return nullptr;
}

// Looks through the kept events in order of arrival before reading new ones. Answers read
// meanwhile are dropped, so don't call this while an answer is still awaited.
nlohmann::json ControlledApp::wait_event(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::seconds timeout) {
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (match(*it)) {
            // Moved out first, because erasing destroys the element.
            auto found = std::move(*it);
            m_events.erase(it);
            return found;
        }
    }
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string line = read_line(m_out, timeout);
        if (line.empty()) {
            break;
        }
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("event")) {
            if (match(parsed)) {
                return parsed;
            }
            m_events.push_back(std::move(parsed));
        }
    }
    return nullptr;
}

void report_against_bare(benchmark::State& state, double ours_ms, double bare_ms) {
    // The library expects seconds: 3 ms against a bare 2 ms is reported as 0.003 s with a ratio of
    // 1.5.
    state.SetIterationTime(ours_ms / 1000);
    state.counters["ours_ms"] = ours_ms;
    state.counters["bare_ms"] = bare_ms;
    state.counters["ratio"] = bare_ms > 0 ? ours_ms / bare_ms : 0;
}

}  // namespace vellaris::bench
