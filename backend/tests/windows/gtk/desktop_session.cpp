#include "desktop_session.hpp"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellaris::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_line_from(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd poll_fd{fd, POLLIN, 0};
        if (::poll(&poll_fd, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

/// Starts a helper whose first output line (on a pipe given as `{fd}`) we need.
int start_helper(std::vector<std::string> argv, std::string& first_line) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    for (auto& argument : argv) {
        if (const auto at = argument.find("{fd}"); at != std::string::npos) {
            argument.replace(at, 4, std::to_string(pipe_fds[1]));
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        for (auto& argument : argv) {
            raw.push_back(argument.data());
        }
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    first_line = read_line_from(pipe_fds[0], std::chrono::seconds(60));
    ::close(pipe_fds[0]);
    if (first_line.empty()) {
        throw std::runtime_error(argv[0] + " did not start within 60 s");
    }
    return pid;
}

void stop(int pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

std::vector<std::string> environment_list(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        merged[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [key, value] : values) {
        merged[key] = value;
    }
    std::vector<std::string> list;
    list.reserve(merged.size() + 1);
    for (const auto& [key, value] : merged) {
        list.push_back(key);
        list.back() += "=";
        list.back() += value;
    }
    return list;
}

struct Spawned {
    int pid;
    int in;
    int out;
    int err;
};

Spawned spawn(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment,
              const fs::path& working_folder) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv = {VELLARIS_TEST_APP_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment_list(environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> raw_argv;
        raw_argv.reserve(argv.size() + 1);
        for (auto& argument : argv) {
            raw_argv.push_back(argument.data());
        }
        raw_argv.push_back(nullptr);
        std::vector<char*> raw_env;
        raw_env.reserve(env.size() + 1);
        for (auto& entry : env) {
            raw_env.push_back(entry.data());
        }
        raw_env.push_back(nullptr);
        ::execve(raw_argv[0], raw_argv.data(), raw_env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

}  // namespace

DesktopSession::DesktopSession(bool with_bus) {
    fs::create_directories(data_dir());
    fs::create_directories(xdg_data());
    fs::create_directories(xdg_config());
    fs::create_directories(root() / "home");
    std::string display;
    m_xvfb = start_helper(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        display);
    m_display = ":" + display;
    if (with_bus) {
        m_bus = start_helper({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"},
                             m_bus_address);
    } else {
        // Pointing at nothing keeps GLib from starting a bus of its own.
        m_bus_address = "unix:path=" + (root() / "no-bus").string();
    }
}

DesktopSession::~DesktopSession() {
    if (m_input != nullptr) {
        XCloseDisplay(m_input);
    }
    stop(m_xsettings);
    stop(m_window_manager);
    stop(m_bus);
    stop(m_xvfb);
}

std::map<std::string, std::string> DesktopSession::environment() const {
    return {
        {"DISPLAY", m_display},
        {"DBUS_SESSION_BUS_ADDRESS", m_bus_address},
        {"HOME", (root() / "home").string()},
        {"XDG_DATA_HOME", xdg_data().string()},
        {"XDG_CONFIG_HOME", xdg_config().string()},
        {"XDG_RUNTIME_DIR", root().string()},
        {"VELLARIS_DATA_DIR", data_dir().string()},
        {"VELLARIS_TEST_CONTROL", "1"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"NO_AT_BRIDGE", "1"},
        {"GDK_BACKEND", "x11"},
        // The web engine's libraries keep one-time allocations we cannot free.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

bool DesktopSession::start_window_manager() {
    if (!fs::exists("/usr/bin/openbox")) {
        return false;
    }
    std::vector<std::string> env = environment_list(environment());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        std::vector<char*> raw_env;
        raw_env.reserve(env.size() + 1);
        for (auto& entry : env) {
            raw_env.push_back(entry.data());
        }
        raw_env.push_back(nullptr);
        char program[] = "/usr/bin/openbox";
        char* argv[] = {program, nullptr};
        ::execve(program, argv, raw_env.data());
        ::_exit(127);
    }
    m_window_manager = pid;
    // The manager announces itself with a property on the root window.
    Display* display = XOpenDisplay(m_display.c_str());
    if (display == nullptr) {
        return false;
    }
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool running = false;
    for (int attempt = 0; attempt < 600 && !running; ++attempt) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display,
                               DefaultRootWindow(display),
                               check,
                               0,
                               1,
                               False,
                               AnyPropertyType,
                               &type,
                               &format,
                               &count,
                               &after,
                               &data) == Success &&
            count > 0) {
            running = true;
        }
        if (data != nullptr) {
            XFree(data);
        }
        if (!running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    XCloseDisplay(display);
    return running;
}

bool DesktopSession::start_keyring() {
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const auto& [key, value] : environment()) {
        command.push_back(key);
        command.back() += "=";
        command.back() += value;
    }
    command.insert(command.end(), {"gnome-keyring-daemon", "--unlock", "--components=secrets"});
    // An empty line is the empty password that creates and unlocks the login keyring.
    return run_process(command, "\n").status == 0;
}

bool DesktopSession::start_xsettings(const std::string& theme) {
    set_theme(theme);
    const std::string config = (root() / "xsettingsd.conf").string();
    std::vector<std::string> env = environment_list(environment());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        std::vector<char*> raw_env;
        raw_env.reserve(env.size() + 1);
        for (auto& entry : env) {
            raw_env.push_back(entry.data());
        }
        raw_env.push_back(nullptr);
        std::string program = "/usr/bin/xsettingsd";
        std::string flag = "-c";
        std::string path = config;
        char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
        ::execve(argv[0], argv, raw_env.data());
        ::_exit(127);
    }
    m_xsettings = pid;
    // The manager owns the _XSETTINGS_S0 selection once it runs.
    Display* display = XOpenDisplay(m_display.c_str());
    if (display == nullptr) {
        return false;
    }
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    const bool running = wait_until([&] { return XGetSelectionOwner(display, selection) != None; },
                                    std::chrono::seconds(60));
    XCloseDisplay(display);
    return running;
}

void DesktopSession::set_theme(const std::string& theme) const {
    const fs::path config = root() / "xsettingsd.conf";
    std::ofstream(config) << "Net/ThemeName \"" << theme << "\"\n";
    if (m_xsettings > 0) {
        ::kill(m_xsettings, SIGHUP);
    }
}

void DesktopSession::press_chord(const std::vector<std::string>& keys) const {
    Display* display = XOpenDisplay(m_display.c_str());
    if (display == nullptr) {
        return;
    }
    std::vector<unsigned> codes;
    codes.reserve(keys.size() + 1);
    for (const auto& key : keys) {
        codes.push_back(XKeysymToKeycode(display, XStringToKeysym(key.c_str())));
    }
    for (const unsigned code : codes) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    XFlush(display);
    XCloseDisplay(display);
}

Display* DesktopSession::input() const {
    if (m_input == nullptr) {
        m_input = XOpenDisplay(m_display.c_str());
        if (m_input == nullptr) {
            throw std::runtime_error("cannot open display " + m_display);
        }
    }
    return m_input;
}

void DesktopSession::key_down(const std::string& key) const {
    Display* display = input();
    XTestFakeKeyEvent(
        display, XKeysymToKeycode(display, XStringToKeysym(key.c_str())), True, CurrentTime);
    XSync(display, False);
}

void DesktopSession::key_up(const std::string& key) const {
    Display* display = input();
    XTestFakeKeyEvent(
        display, XKeysymToKeycode(display, XStringToKeysym(key.c_str())), False, CurrentTime);
    XSync(display, False);
}

void DesktopSession::click(unsigned button) const {
    Display* display = input();
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

AppProcess::AppProcess(const DesktopSession& session,
                       const std::vector<std::string>& arguments,
                       const fs::path& working_folder) {
    const Spawned child = spawn(arguments, session.environment(), working_folder);
    m_pid = child.pid;
    m_stdin = child.in;
    m_out_reader = std::thread([this, fd = child.out] {
        std::string buffer;
        char chunk[4096];
        ssize_t count = 0;
        while ((count = ::read(fd, chunk, sizeof chunk)) > 0) {
            buffer.append(chunk, static_cast<std::size_t>(count));
            std::size_t end = 0;
            while ((end = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                auto parsed = parse_json(line);
                if (parsed && parsed->root.is_object()) {
                    std::lock_guard lock(m_mutex);
                    m_lines.push_back(parsed->root);
                    m_changed.notify_all();
                }
            }
        }
        ::close(fd);
    });
    m_err_reader = std::thread([this, fd = child.err] {
        char chunk[4096];
        ssize_t count = 0;
        while ((count = ::read(fd, chunk, sizeof chunk)) > 0) {
            std::lock_guard lock(m_mutex);
            m_errors.append(chunk, static_cast<std::size_t>(count));
        }
        ::close(fd);
    });
}

AppProcess::~AppProcess() {
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        wait_exit(std::chrono::seconds(10));
    }
    if (m_stdin >= 0) {
        ::close(m_stdin);
    }
    m_out_reader.join();
    m_err_reader.join();
}

json AppProcess::request(json line, std::chrono::seconds timeout) {
    const int id = m_next_id++;
    line["id"] = id;
    const std::string text = dump_json(line) + "\n";
    if (::write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return {{"err", "the application is gone"}};
    }
    std::unique_lock lock(m_mutex);
    json answer;
    const bool found = m_changed.wait_for(lock, timeout, [&] {
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            if (it->value("id", -1) == id) {
                answer = *it;
                m_lines.erase(it);
                return true;
            }
        }
        return false;
    });
    if (found) {
        return answer;
    }
    lock.unlock();
    // What every thread of the silent application is doing, for the failure message.
    std::string failure = "no answer in time";
    if (std::filesystem::exists("/usr/bin/gdb")) {
        failure += "; the application's threads:\n" + run_process({"/usr/bin/timeout",
                                                                   "150",
                                                                   "/usr/bin/gdb",
                                                                   "-p",
                                                                   std::to_string(m_pid),
                                                                   "-batch",
                                                                   "-ex",
                                                                   "thread apply all bt 20"})
                                                          .out;
    }
    return {{"err", failure}};
}

json AppProcess::eval(const std::string& script, const std::string& window) {
    const json answer = request({{"op", "eval"}, {"window", window}, {"script", script}});
    if (answer.contains("err")) {
        return {{"eval error", answer["err"]}};
    }
    return answer["ok"];
}

bool AppProcess::wait_event(const std::string& event,
                            const std::string& window,
                            std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& line : m_lines) {
            if (line.value("event", "") == event && (line.value("window", window) == window)) {
                return true;
            }
        }
        return false;
    });
}

json AppProcess::next_event(const std::string& event,
                            const std::string& window,
                            std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    json found;
    m_changed.wait_for(lock, timeout, [&] {
        for (const auto& line : m_lines) {
            if (line.value("event", "") == event && line.value("window", window) == window) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

int AppProcess::wait_exit(std::chrono::seconds timeout) {
    if (m_status) {
        return *m_status;
    }
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return *m_status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string AppProcess::error_output() {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

ProcessResult run_second_launch(const DesktopSession& session,
                                const std::vector<std::string>& arguments,
                                const fs::path& working_folder) {
    auto environment = session.environment();
    environment.erase("VELLARIS_TEST_CONTROL");
    const Spawned child = spawn(arguments, environment, working_folder);
    ::close(child.in);
    ProcessResult result;
    char chunk[4096];
    ssize_t count = 0;
    while ((count = ::read(child.out, chunk, sizeof chunk)) > 0) {
        result.out.append(chunk, static_cast<std::size_t>(count));
    }
    while ((count = ::read(child.err, chunk, sizeof chunk)) > 0) {
        result.err.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(child.out);
    ::close(child.err);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

json window_named(AppProcess& app, const std::string& label) {
    const json answer = app.request({{"op", "windows"}});
    for (const auto& window : answer["ok"]) {
        if (window["label"] == label) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace vellaris::testing
