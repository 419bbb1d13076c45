/*
 * Looks a call up in the table and either runs it at once or moves it into a job for the runtime.
 * A writing job also passes through a lane keyed by its caller: the first one starts, later ones
 * queue, and each finished job starts its successor. The lanes are shared between threads under
 * one mutex, which is released before a job is posted.
 */
#include "lib/command_dispatcher.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

namespace vellaris {

// Turns exceptions into error results, so a job whose handler throws still goes on to its reply
// and to the next job of its lane.
Result<ordered_json> CommandDispatcher::run(const CommandEntry& entry, Invocation& invocation) {
    try {
        CommandCall call{m_app, invocation.window_label};
        return entry.run(call, invocation.name, invocation.args);
    } catch (const std::exception& error) {
        std::fprintf(
            stderr, "[vellaris] command %s failed: %s\n", invocation.name.c_str(), error.what());
        if (entry.options.blocking) {
            // As any blocking-pool job that ends abnormally answers.
            return fail(Runtime::panicked_text(invocation.reply.task(), error.what()));
        }
        return fail(fmt::format("Failed to run {}: {}", invocation.name, error.what()));
    } catch (...) {
        std::fprintf(stderr, "[vellaris] command %s failed\n", invocation.name.c_str());
        if (entry.options.blocking) {
            return fail(fmt::format("task {} panicked", invocation.reply.task()));
        }
        return fail(fmt::format("Failed to run {}", invocation.name));
    }
}

bool CommandDispatcher::dispatch(Invocation& invocation) {
    const CommandEntry* entry = m_table.find(invocation.name);
    if (entry == nullptr) {
        return false;
    }
    if (entry->kind == CommandKind::Sync) {
        auto answer = run(*entry, invocation);
        invocation.reply(std::move(answer));
        return true;
    }
    // The task number has to be set before the invocation moves into the job, since run puts it in
    // the error text of a blocking command that throws.
    invocation.reply.set_task(m_app.runtime.next_task_id());
    auto job = std::make_shared<Job>(Job{entry, std::move(invocation)});
    if (!entry->options.writes) {
        post(std::move(job), nullptr);
        return true;
    }
    std::string lane =
        job->invocation.caller.empty() ? job->invocation.window_label : job->invocation.caller;
    {
        // Testing and setting the running flag under one lock keeps two simultaneous arrivals from
        // both starting.
        std::lock_guard lock(m_lanes_mutex);
        Lane& waiting = m_lanes[lane];
        if (waiting.running) {
            waiting.waiting.push_back(std::move(job));
            return true;
        }
        waiting.running = true;
    }
    post(std::move(job), &lane);
    return true;
}

void CommandDispatcher::post(JobPtr job, const std::string* lane) {
    // Both options are read before the capture below moves job away.
    const bool blocking = job->entry->options.blocking;
    const bool job_own_thread = job->entry->options.own_thread;
    // A job the runtime drops unrun takes its reply with it, which then answers
    // that it was cancelled; the lane's later jobs are answered the same way
    // when the dispatcher goes.
    auto task = [this,
                 job = std::move(job),
                 lane = lane ? *lane : std::string(),
                 serial = lane != nullptr] {
        // The answer goes out before the lane advances, so a caller's next write starts only after
        // the previous one was answered.
        auto answer = run(*job->entry, job->invocation);
        job->invocation.reply(std::move(answer));
        if (serial) {
            start_next(lane);
        }
    };
    if (job_own_thread) {
        m_app.runtime.spawn_thread(std::move(task));
    } else if (blocking) {
        m_app.runtime.spawn_blocking(std::move(task));
    } else {
        m_app.runtime.spawn(std::move(task));
    }
}

void CommandDispatcher::start_next(const std::string& lane) {
    JobPtr next;
    {
        std::lock_guard lock(m_lanes_mutex);
        const auto it = m_lanes.find(lane);
        if (it == m_lanes.end()) {
            return;
        }
        // A lane exists only while it has a running job. With writes A and B, A starts and B
        // queues; when A ends, B is taken and running stays true, so a new C queues behind it.
        // When the last one ends, the lane is erased.
        if (it->second.waiting.empty()) {
            m_lanes.erase(it);
            return;
        }
        next = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
    }
    post(std::move(next), &lane);
}

}  // namespace vellaris
