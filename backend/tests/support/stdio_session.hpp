#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace vellaris::testing {

/// How a session's process is started, besides its arguments.
struct StdioLaunch {
    /// A program and its arguments that run vellaris-invoke (strace, env), searched on PATH.
    std::vector<std::string> wrapper = {};
    /// Variables set, and variables removed, in the test's own environment.
    std::map<std::string, std::string> set = {};
    std::vector<std::string> unset = {};
};

/// A running `vellaris-invoke --stdio`, driven line by line: requests go in
/// while earlier answers and events are read, for tests that must act
/// between the lines (make files change, stop the process).
class StdioSession {
public:
    explicit StdioSession(const std::vector<std::string>& arguments,
                          const StdioLaunch& launch = {});
    /// Runs it through `launcher` (a program and its arguments that ends by
    /// executing the rest of its command line), to change the process's user
    /// or limits; the launcher must exec, not fork, so `pid()` stays the session's.
    StdioSession(const std::vector<std::string>& launcher,
                 const std::vector<std::string>& arguments);
    /// Closes standard input and waits for the process.
    ~StdioSession();
    StdioSession(const StdioSession&) = delete;
    StdioSession& operator=(const StdioSession&) = delete;

    void send(const nlohmann::ordered_json& line);
    /// Sends a command and waits for its answer line ({"id":…,"ok"|"err":…}).
    nlohmann::ordered_json call(const std::string& command,
                                const nlohmann::ordered_json& args,
                                const std::string& window = "main");
    /// Waits until some line from index `from` on satisfies `match`;
    /// answers its index, or none when `timeout` passed first.
    std::optional<std::size_t>
    wait_for(const std::function<bool(const nlohmann::ordered_json&)>& match,
             std::size_t from,
             std::chrono::milliseconds timeout);
    /// Every output line so far, parsed.
    std::vector<nlohmann::ordered_json> lines();
    std::size_t line_count();
    /// Closes standard input and waits for the exit status; the output stays readable.
    int finish();
    /// Everything on standard error so far: its reader may lag behind the answers.
    std::string error_output();
    /// Waits until standard error holds `text`; false when `timeout` passed first.
    bool wait_for_error(std::string_view text, std::chrono::milliseconds timeout);
    pid_t pid() const { return m_pid; }

private:
    void read_lines(int fd);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_next_id = 1;
    std::optional<int> m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<nlohmann::ordered_json> m_lines;  // guarded by m_mutex
    std::string m_errors;                         // guarded by m_mutex
    std::thread m_out_reader;
    std::thread m_err_reader;
};

}  // namespace vellaris::testing
