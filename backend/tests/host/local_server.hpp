#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/test_support.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming): the C library's name

namespace vellaris::testing {

/// A real HTTP server on 127.0.0.1 serving `folder` (Python's), run as a child.
class LocalHttpServer {
public:
    LocalHttpServer(const std::filesystem::path& folder, int port) : m_port(port) {
        const std::string port_text = std::to_string(port);
        const std::string folder_text = folder.string();
        const char* argv[] = {"/usr/bin/python3",
                              "-m",
                              "http.server",
                              port_text.c_str(),
                              "--bind",
                              "127.0.0.1",
                              "--directory",
                              folder_text.c_str(),
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LocalHttpServer() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

private:
    bool ready() const {
        return run_process(
                   {"/usr/bin/python3",
                    "-c",
                    "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1'," +
                        std::to_string(m_port) + ")))"})
                   .status == 0;
    }
    pid_t m_pid = -1;
    int m_port;
};

}  // namespace vellaris::testing
