#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/app_context.hpp"
#include "lib/command_table.hpp"

namespace vellaris {

/// Runs the table's commands: a synchronous one to its end on the calling
/// thread, an asynchronous one as a runtime task (writing commands through
/// their caller's serial lane). Anything a handler throws becomes one error
/// answer and one diagnostic line.
class CommandDispatcher {
public:
    CommandDispatcher(AppContext& app, const CommandTable& table) : m_app(app), m_table(table) {}
    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;

    /// Starts one call; false, with the reply untouched, when no command has that name.
    bool dispatch(Invocation& invocation);

private:
    struct Job {
        const CommandEntry* entry;
        Invocation invocation;
    };
    using JobPtr = std::shared_ptr<Job>;

    Result<ordered_json> run(const CommandEntry& entry, Invocation& invocation);
    void post(JobPtr job, const std::string* lane);
    void start_next(const std::string& lane);

    /// One caller's writing commands not yet started, and whether one runs.
    struct Lane {
        std::deque<JobPtr> waiting;
        bool running = false;
    };

    AppContext& m_app;
    const CommandTable& m_table;
    std::mutex m_lanes_mutex;
    std::unordered_map<std::string, Lane> m_lanes;
};

}  // namespace vellaris
