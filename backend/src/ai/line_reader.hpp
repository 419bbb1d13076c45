#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

namespace vellaris::ai {

using Clock = std::chrono::steady_clock;

/// A line longer than this is a read failure: a broken agent cannot make us
/// hold its whole output.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

/// What one read gave.
enum class LineStatus {
    Line,      // a line, without its line feed (and a carriage return before it)
    End,       // the end of the output, nothing left over
    TimedOut,  // the deadline passed; a partial line is kept for the next read
    Failed,    // see `error`; the reader is unusable afterwards
};

struct LineRead {
    LineStatus status = LineStatus::End;
    std::string line;
    /// For Failed: the cause, "stream did not contain valid UTF-8", "line
    /// exceeds 64 MiB", or the system's text.
    std::string error;
};

/// Reads lines of strict UTF-8 from a pipe through an 8192-byte buffer. A
/// final line without a line feed still counts as a line.
class LineReader {
public:
    explicit LineReader(platform::OwnedFd fd, std::size_t max_line = MAX_LINE_BYTES)
        : m_fd(std::move(fd)), m_max_line(max_line) {}
    /// Starts with `pending`, bytes already read from `fd` ahead of its lines.
    LineReader(platform::OwnedFd fd, std::size_t max_line, std::string pending)
        : m_fd(std::move(fd)), m_max_line(max_line), m_buffer(std::move(pending)) {}

    /// The next line, waiting at most until `deadline` (none: without limit).
    LineRead read_line(std::optional<Clock::time_point> deadline);

    int fd() const { return m_fd.get(); }

private:
    platform::OwnedFd m_fd;
    std::size_t m_max_line;
    std::string m_buffer;  // bytes read; those from m_start not yet handed out
    std::size_t m_start = 0;
    std::size_t m_scanned = 0;  // how far m_buffer holds no line feed
    bool m_ended = false;
};

/// "line exceeds 64 MiB", the cause of a read failure for a line too long.
std::string line_too_long_text(std::size_t max_line);

}  // namespace vellaris::ai
