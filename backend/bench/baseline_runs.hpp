#pragma once

// Running the outside programs that benchmarks measure themselves against
// (ripgrep, find, a bare web view, Xvfb) and reading what they print.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vellaris::bench {

/// Starts `argv` (found on PATH) with its standard output on `out_fd`, its
/// standard input on `in_fd` when one is given, and its errors dropped.
pid_t start_process(std::vector<std::string> argv, int out_fd, int in_fd = -1);

/// One line read from `fd`, without its "\n"; what was read by then when the
/// stream ends or `timeout` passes.
std::string read_line(int fd, std::chrono::seconds timeout);

/// `text` quoted for the shell.
std::string shell_quoted(const std::string& text);

/// Seconds for one run of a shell command, the best of three (warm). Its exit
/// status does not count: ripgrep answers 1 when nothing matched.
double best_command_seconds(const std::string& command);

/// Seconds from starting `argv` (a full path; output dropped) to its exit.
double run_seconds(std::vector<std::string> argv);

}  // namespace vellaris::bench
