#include "platform/child_process.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/os_error.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming): the C library's name

namespace vellaris::platform {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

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

struct Spawned {
    pid_t pid = -1;
    Fd out;
    Fd err;
};

tl::expected<Spawned, StartFailure> spawn(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const ChildEnvironment& environment,
                                          bool capture) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    if (capture &&
        (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0)) {
        const int error = errno;
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return tl::make_unexpected(StartFailure{program, os_error_text(error)});
    }
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]), err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);

    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = child_environment(environment);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    const int error =
        posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return tl::make_unexpected(StartFailure{program, os_error_text(error)});
    }
    return Spawned{pid, std::move(out_read), std::move(err_read)};
}

void read_both(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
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
    auto spawned = spawn(program, arguments, environment, true);
    if (!spawned) {
        return fail(started_text(spawned.error()));
    }
    ChildOutput output;
    read_both(spawned->out, spawned->err, output.out, output.err);
    const int status = wait_for(spawned->pid);
    if (WIFEXITED(status)) {
        output.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

tl::expected<void, StartFailure> start_child_detached(const std::string& program,
                                                      const std::vector<std::string>& arguments) {
    auto spawned = spawn(program, arguments, {}, false);
    if (!spawned) {
        return tl::make_unexpected(spawned.error());
    }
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

}  // namespace vellaris::platform
