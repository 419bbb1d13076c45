#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::test_host {

/// Every call the host serves, in arrival order: back-end commands, "plugin:"
/// calls (named without the prefix, "window|show") and what the window host
/// was asked to do ("window-host|build_window"). Secrets in the arguments are
/// recorded as "<redacted>" and long arrays as a count: a test log is still a
/// log. Thread-safe.
class CallLog {
public:
    /// Records a call as it arrives; its outcome follows with `finish`.
    std::uint64_t begin(const std::string& window, const std::string& call, const json& args);
    /// `ok`: true, or the error text.
    void finish(std::uint64_t seq, const Result<ordered_json>& outcome);
    /// Records a call that is answered at once.
    void note(const std::string& window,
              const std::string& call,
              const ordered_json& args,
              const Result<void>& outcome);

    /// The entries after `since` as {seq, window, call, args, ok, ms}; `ok`
    /// and `ms` are null while the call is still running.
    ordered_json entries_after(std::uint64_t since);

private:
    struct Entry {
        std::uint64_t seq = 0;
        ordered_json record;
        std::chrono::steady_clock::time_point started;
    };

    std::mutex m_mutex;
    std::uint64_t m_next_seq = 1;
    std::vector<Entry> m_entries;
};

/// The arguments as the log keeps them: values under secret-looking keys and
/// the Authorization and Cookie headers of "http" calls as "<redacted>",
/// arrays of more than 1000 items as "<array of N items>".
ordered_json recordable_args(const json& args);

}  // namespace vellaris::test_host
