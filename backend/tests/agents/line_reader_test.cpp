/*
 * Feeds the line reader through real pipes: each test writes bytes into one end and reads from the
 * other until a line, the end, a failure or a time-out is reported. The table test closes the
 * write end before it reads, so the end of the stream is part of each case, while the deadline
 * test keeps it open so that a read can run out of time.
 */
#include "ai/line_reader.hpp"

#include <array>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vellaris::ai {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    platform::OwnedFd read;
    platform::OwnedFd write;
};

Pipe make_pipe() {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return {platform::OwnedFd(ends[0]), platform::OwnedFd(ends[1])};
}

void write_text(const platform::OwnedFd& fd, std::string_view text) {
    // The whole input is written before anyone reads, so it has to fit in the pipe's buffer. The
    // longest case, 20001 bytes, fits Linux's default of 64 KiB.
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(LineReader, SplitsStrictUtf8LinesAndStopsAtTheFirstBadOne) {
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
        const char* failure;  // nullptr: the output ends cleanly after `lines`
        // The line feed is not counted: with a cap of 8, "12345678\n" passes and "123456789\n"
        // fails.
        std::size_t max_line = MAX_LINE_BYTES;
    } cases[] = {
        {"a carriage return before a line feed is dropped", "a\r\nb\n", {"a", "b"}, nullptr},
        {"a lone carriage return stays", "a\rb\n", {"a\rb"}, nullptr},
        {"blank lines are lines", "\n\n", {"", ""}, nullptr},
        {"a last line without a line feed counts", "x\ny", {"x", "y"}, nullptr},
        {"several reads make one long line",
         std::string(20000, 'z') + "\n",
         {std::string(20000, 'z')},
         nullptr},
        {"multi-byte text", "\xC3\xA9t\xC3\xA9\n", {"\xC3\xA9t\xC3\xA9"}, nullptr},
        {"invalid UTF-8", "ok\n\xFF\n", {"ok"}, "stream did not contain valid UTF-8"},
        {"a line cut inside a character", "\xC3", {}, "stream did not contain valid UTF-8"},
        {"a line longer than the cap",
         "12345678\n123456789\n",
         {"12345678"},
         "line exceeds 8 bytes",
         8},
        {"an endless line is refused before its end",
         std::string(100, 'x'),
         {},
         "line exceeds 8 bytes",
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe = make_pipe();
        write_text(pipe.write, c.input);
        // With the only write end closed, the reader can see the end of the stream. Left open, a
        // read without a deadline would wait forever after the last line.
        pipe.write.reset();
        LineReader reader(std::move(pipe.read), c.max_line);
        std::vector<std::string> lines;
        LineRead read;
        while ((read = reader.read_line(std::nullopt)).status == LineStatus::Line) {
            lines.push_back(read.line);
        }
        EXPECT_EQ(lines, c.lines);
        if (c.failure == nullptr) {
            EXPECT_EQ(read.status, LineStatus::End);
        } else {
            EXPECT_EQ(read.status, LineStatus::Failed);
            EXPECT_EQ(read.error, c.failure);
        }
    }
}

TEST(LineReader, KeepsAPartialLineWhenTheDeadlinePasses) {
    Pipe pipe = make_pipe();
    LineReader reader(std::move(pipe.read));
    // A line handed out before the partial one must not come back with it.
    write_text(pipe.write, "done\npar");
    EXPECT_EQ(reader.read_line(Clock::now() + 30s).line, "done");
    EXPECT_EQ(reader.read_line(Clock::now() + 50ms).status, LineStatus::TimedOut);
    // A deadline that has already come must also report a time-out and leave "par" in place, so
    // that "tial\n" completes it to "partial".
    EXPECT_EQ(reader.read_line(Clock::now()).status, LineStatus::TimedOut);
    write_text(pipe.write, "tial\nnext\n");
    const LineRead first = reader.read_line(Clock::now() + 30s);
    EXPECT_EQ(first.status, LineStatus::Line);
    EXPECT_EQ(first.line, "partial");
    EXPECT_EQ(reader.read_line(Clock::now() + 30s).line, "next");
}

TEST(LineReader, CapsALineAtSixtyFourMebibytes) {
    // The unit follows the size: a cap of 8 is worded in bytes, this one in MiB.
    EXPECT_EQ(line_too_long_text(MAX_LINE_BYTES), "line exceeds 64 MiB");
}

}  // namespace
}  // namespace vellaris::ai
