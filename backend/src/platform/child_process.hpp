#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::platform {

struct ChildOutput {
    std::optional<int> code;    // exit code, when the child exited
    std::optional<int> signal;  // the signal that ended it, otherwise
    std::string out;
    std::string err;
};

/// Environment changes for a child: set these, remove those; the rest is inherited.
struct ChildEnvironment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

/// Runs `program` (looked up on PATH) with `arguments` and no shell, in its own
/// process group, standard input empty, and waits for it to end. Failing to
/// start answers "Failed to start {program}: {os error}".
Result<ChildOutput> run_to_completion(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const ChildEnvironment& environment);

/// Why a program could not be started.
struct StartFailure {
    std::string program;
    std::string os_error;  // the system's text alone, "{message} (os error {n})"
};

/// Starts `program` without waiting for it (the opener's helpers); it is
/// reaped by a detached thread.
tl::expected<void, StartFailure> start_child_detached(const std::string& program,
                                                      const std::vector<std::string>& arguments);

/// The same, failing with "Failed to start {program}: {os error}".
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vellaris::platform
