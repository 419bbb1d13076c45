/*
 * Cuts the bytes of a descriptor into checked UTF-8 lines. read_line first looks for a line in the
 * bytes it already holds and turns to poll and read when there is none, so buffered lines still
 * come out after the deadline has passed. The state kept between calls obeys m_start <= m_scanned
 * <= m_buffer.size().
 */
#include "ai/line_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace vellaris::ai {
namespace {

constexpr std::size_t BUFFER_BYTES = 8192;

LineRead failed(std::string error) {
    return LineRead{LineStatus::Failed, {}, std::move(error)};
}

}  // namespace

// Whole multiples of 1 MiB are given in MiB, other limits in bytes: 67108864 becomes "64 MiB",
// 1000 becomes "1000 bytes".
std::string line_too_long_text(std::size_t max_line) {
    if (max_line % (std::size_t{1} << 20) == 0) {
        return fmt::format("line exceeds {} MiB", max_line >> 20);
    }
    return fmt::format("line exceeds {} bytes", max_line);
}

LineRead LineReader::read_line(std::optional<Clock::time_point> deadline) {
    for (;;) {
        const auto feed = m_buffer.find('\n', m_scanned);
        if (feed != std::string::npos || (m_ended && m_start < m_buffer.size())) {
            const std::size_t end = feed == std::string::npos ? m_buffer.size() : feed;
            if (end - m_start > m_max_line) {
                return failed(line_too_long_text(m_max_line));
            }
            std::string line = m_buffer.substr(m_start, end - m_start);
            // The lines handed out stay in the buffer until the next read:
            // erasing each one would move the rest of the buffer every time.
            m_start = feed == std::string::npos ? end : end + 1;
            m_scanned = m_start;
            if (!is_valid_utf8(line)) {
                return failed("stream did not contain valid UTF-8");
            }
            // The carriage return counted towards the length limit above. A last line that ended
            // without a line feed keeps its own.
            if (feed != std::string::npos && !line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return LineRead{LineStatus::Line, std::move(line), {}};
        }
        m_scanned = m_buffer.size();
        // An unfinished line fails as soon as it passes the limit, without waiting for its line
        // feed, which bounds what the buffer can hold.
        if (m_buffer.size() - m_start > m_max_line) {
            return failed(line_too_long_text(m_max_line));
        }
        if (m_ended) {
            return LineRead{LineStatus::End, {}, {}};
        }
        int wait_ms = -1;
        if (deadline) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero time-out.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return LineRead{LineStatus::TimedOut, {}, {}};
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
        }
        pollfd ready{m_fd.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(os_error_text(errno));
        }
        if (polled == 0) {
            continue;  // the deadline check above decides
        }
        std::array<char, BUFFER_BYTES> chunk{};
        const ssize_t count = ::read(m_fd.get(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return failed(os_error_text(errno));
        }
        if (count == 0) {
            m_ended = true;
            continue;
        }
        // Dropping the handed-out bytes moves both positions back by m_start; the next search then
        // begins exactly at the bytes appended here.
        m_buffer.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
        m_buffer.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace vellaris::ai
