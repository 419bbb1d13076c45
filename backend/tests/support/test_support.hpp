#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/backend.hpp"
#include "lib/app_context.hpp"
#include "lib/json.hpp"
#include "workspace/notes/heading_refresh.hpp"

namespace vellaris::testing {

/// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    /// Writes `content` to `relative` below the folder, creating parent folders.
    std::filesystem::path write(const std::string& relative, std::string_view content) const;

private:
    std::filesystem::path m_path;
};

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs a program without a shell, feeding `input` to its standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

/// The user and group "nobody": tests run as root, where permission bits
/// change nothing, so a permission failure needs a process running as nobody.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

/// Runs a program as `run_process` does, but as the unprivileged user, with
/// no supplementary groups. Files it must reach need permissions for others.
ProcessResult run_process_unprivileged(const std::vector<std::string>& argv,
                                       const std::string& input = {});

/// Runs vellaris-invoke with these arguments.
ProcessResult invoke_tool(const std::vector<std::string>& arguments, const std::string& input = {});

/// The command line of every process now running, keyed by its /proc entry.
/// A process that ends while it is read is left out rather than failing.
std::vector<std::pair<std::string, std::string>> command_lines();

/// Records the heading refreshes that note reads and deletes hand over, each
/// as "workspace | id | id"; build it before the InProcessApp given `refresh()`.
class RefreshRecorder {
public:
    workspace::HeadingIndexRefresh refresh();
    std::vector<std::string> calls();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

/// The real back end in-process, with every state object and command, for
/// tests that call commands without starting a process.
class InProcessApp {
public:
    /// `heading_refresh`, when given, stands in for the heading index's own refresh.
    explicit InProcessApp(std::filesystem::path data_dir,
                          EventSink* events = nullptr,
                          WindowHost* windows = nullptr,
                          workspace::HeadingIndexRefresh heading_refresh = {});
    ~InProcessApp();

    /// Dispatches and waits for the answer; unknown names answer "Command {} not found".
    Result<ordered_json>
    call(const std::string& name, std::string_view json_args, const std::string& window = "main");
    /// The answer as JSON text, or "error: " and the error text.
    std::string call_text(const std::string& name,
                          std::string_view json_args,
                          const std::string& window = "main");

    AppContext& app() { return m_backend->app(); }
    app::Backend& backend() { return *m_backend; }

private:
    std::unique_ptr<app::Backend> m_backend;
};

/// Asks `done` again every 20 ms until it holds or `timeout` passes; whether it held.
template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace vellaris::testing
