/*
 * Runs a Python HTTP server as a child process for the lifetime of one object. The public
 * constructors build an argument list and delegate to the private one, which spawns the child and
 * then polls ready() until the port accepts a connection or the tries run out. Tests then build
 * their addresses with url(), and the destructor stops the child.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/test_support.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming): the C library's name

namespace vellaris::testing {

/// A real HTTP server run as a child: Python's, serving `folder` on
/// 127.0.0.1, or a script of scripted answers (`python3 SCRIPT ADDRESS PORT`)
/// on the address given.
class LocalHttpServer {
public:
    LocalHttpServer(const std::filesystem::path& folder, int port)
        : LocalHttpServer({"/usr/bin/python3",
                           "-m",
                           "http.server",
                           std::to_string(port),
                           "--bind",
                           "127.0.0.1",
                           "--directory",
                           folder.string()},
                          "127.0.0.1",
                          port) {}

    LocalHttpServer(const std::filesystem::path& script, const std::string& address, int port)
        : LocalHttpServer(
              {"/usr/bin/python3", script.string(), address, std::to_string(port)}, address, port) {
    }

    ~LocalHttpServer() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://" + m_address + ":" + std::to_string(m_port) + std::string(path);
    }

private:
    LocalHttpServer(const std::vector<std::string>& command, std::string address, int port)
        : m_address(std::move(address)), m_port(port) {
        // These pointers borrow the strings of `command`, which must stay alive until posix_spawn
        // returns.
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Python logs its requests to stderr, so both output streams are dropped to keep them out
        // of the test's output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // 200 tries with pauses of 50 ms wait at least 10 s in all.
        for (int i = 0; i < 200 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // connect_ex returns 0 on success or an errno value, which becomes the probe's exit status.
    bool ready() const {
        return run_process({"/usr/bin/python3",
                            "-c",
                            "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('" +
                                m_address + "'," + std::to_string(m_port) + ")))"})
                   .status == 0;
    }
    std::string m_address;
    pid_t m_pid = -1;
    int m_port;
};

}  // namespace vellaris::testing
