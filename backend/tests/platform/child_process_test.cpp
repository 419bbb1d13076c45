/*
 * Starts real /bin/sh children through the process wrapper and compares what they print, and what
 * the kernel says about their pids, with what is expected. A typical test starts a shell, takes
 * its pipe ends, reads them to the end and then waits or stops. Scripts report their own pids
 * where a test must follow a process it holds no handle to.
 */
#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/invoke_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::platform {
namespace {

using testing::TempDir;
using testing::wait_until;
using namespace std::chrono_literals;

/// Everything the child writes until it closes the pipe.
std::string read_all(OwnedFd fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        // A read may return less than a full buffer, so the loop goes on until 0, which for a pipe
        // means that its write ends are all closed.
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            out.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return out;
        }
    }
}

/// The first line the child writes, without its line feed.
std::string read_line(int fd) {
    std::string out;
    char c = 0;
    // One byte per call, so nothing after the line feed is taken from the pipe. End of file or an
    // error ends the line too, possibly with no text.
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        out.push_back(c);
    }
    return out;
}

// Signal 0 delivers nothing and just checks that the pid exists. A zombie still exists, so ESRCH
// means ended and reaped; a refusal for lack of permission counts as still there.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ExitStatusText, NamesTheCodeOrTheSignal) {
    // As a 32-bit int, 0xC0000005 is negative, and that code is expected in hexadecimal, while 0,
    // 1 and 255 stay decimal.
    const struct {
        ExitStatus status;
        const char* text;
    } cases[] = {
        {{0, std::nullopt}, "exit code: 0"},
        {{1, std::nullopt}, "exit code: 1"},
        {{255, std::nullopt}, "exit code: 255"},
        {{static_cast<int>(0xC0000005U), std::nullopt}, "exit code: 0xc0000005"},
        {{std::nullopt, 9}, "signal: 9 (SIGKILL)"},
        {{std::nullopt, 15}, "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

TEST(ChildProcess, TalksThroughItsPipesInItsFolderWithTheEnvironmentOverlay) {
    TempDir folder;
    ChildOptions options{
        "/bin/sh",
        {"-c", "read line; echo \"$line|$ADDED|${REMOVED-unset}|$(pwd)\"; echo oops >&2"},
        {{{"ADDED", "yes"}}, {"REMOVED"}},
        folder.path(),
        Stdio::Pipe,
        Stdio::Pipe,
        Stdio::Pipe};
    // Set in this process before the start, so the child would inherit it without the overlay. The
    // script's ${REMOVED-unset} prints "unset" just when the variable is absent, not when it is
    // empty.
    ASSERT_EQ(::setenv("REMOVED", "present", 1), 0);  // NOLINT(concurrency-mt-unsafe)
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child) << child.error().os_error;
    OwnedFd input = child->take_input();
    ASSERT_EQ(::write(input.get(), "hello\n", 6), 6);
    input.reset();
    // Draining one pipe before the other works here because "oops" fits in the pipe's buffer; a
    // child that filled standard error would block while this read waits.
    EXPECT_EQ(read_all(child->take_output()), "hello|yes|unset|" + folder.path().string() + "\n");
    EXPECT_EQ(read_all(child->take_error()), "oops\n");
    const ExitStatus status = child->wait();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(::getpgid(child->pid()), -1) << "reaped";
}

TEST(ChildProcess, RunsInAGroupOfItsOwnThatStoppingAndDroppingKillAndReap) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "stop");
        // The background sleep gives the group a second member, and $! prints its pid. A kill
        // aimed at the shell alone would leave the sleep running.
        auto child = ChildProcess::start(
            {"/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}, {}, {}, Stdio::Null, Stdio::Pipe});
        ASSERT_TRUE(child);
        const pid_t pid = child->pid();
        EXPECT_EQ(::getpgid(pid), pid);
        OwnedFd output = child->take_output();
        const pid_t grandchild = std::stoi(read_line(output.get()));
        EXPECT_EQ(::getpgid(grandchild), pid);
        if (drop) {
            // Replacing the value with an error destroys the held ChildProcess while its child
            // still runs, which is the drop case.
            child = tl::make_unexpected(StartFailure{});
        } else {
            EXPECT_EQ(exit_status_text(child->stop()), "signal: 9 (SIGKILL)");
            // The first call has already reaped the child, so the kernel has no status left to
            // give and the answer must come from a remembered one.
            EXPECT_EQ(exit_status_text(child->stop()), "signal: 9 (SIGKILL)") << "repeatable";
        }
        int raw = 0;
        // With WNOHANG a running child gives 0 and a zombie gives its pid; -1 with ECHILD shows
        // that someone has already reaped it.
        EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1) << "no zombie left to reap";
        EXPECT_EQ(errno, ECHILD);
        // The grandchild is reparented and reaped by the system once killed.
        EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, 30s));
    }
}

TEST(ChildProcess, InheritsNoDescriptorButItsThreeStreams) {
    TempDir folder;
    const auto marker = folder.write("marker", "x");
    // Opened as a careless library would: without close-on-exec.
    const int leaked = ::open(marker.c_str(), O_RDONLY);  // NOLINT(android-cloexec-open)
    ASSERT_GE(leaked, 0);
    // The marker is still open at this point, so plain inheritance would show its path in the
    // listing. The shell prints one "number target" line for each entry under its own /proc
    // folder.
    auto child = ChildProcess::start(
        {"/bin/sh",
         {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done"},
         {},
         {},
         Stdio::Null,
         Stdio::Pipe});
    ::close(leaked);
    ASSERT_TRUE(child);
    const std::string listing = read_all(child->take_output());
    EXPECT_EQ(listing.find(marker.string()), std::string::npos) << listing;
    EXPECT_NE(listing.find("0 /dev/null"), std::string::npos) << listing;
    EXPECT_EQ(child->wait().code, 0);
}

TEST(ChildProcess, StartFailureKeepsTheSystemsError) {
    const auto missing = ChildProcess::start({"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_number, ENOENT);
    EXPECT_EQ(missing.error().os_error, "No such file or directory (os error 2)");
}

TEST(RunToCompletion, ReadsBothStreamsAndKillsWhatOutlivesItsLimit) {
    TempDir folder;
    const std::string pid_file = (folder.path() / "pid").string();
    // The megabyte goes out before "out" is echoed and is more than a pipe holds by default, so a
    // runner that drained standard output first would hang. In the endless cases exec keeps the
    // shell's pid, so the pid in the file is that of the sleep.
    const struct {
        const char* name;
        std::string script;
        std::optional<int> code;  // none: the limit passes first
        std::size_t error_bytes = 0;
    } cases[] = {
        {"a megabyte of errors does not stall it",
         "head -c 1048576 /dev/zero >&2; echo out; exit 3",
         3,
         std::size_t{1} << 20},
        {"output that never ends", "echo $$ > " + pid_file + "; echo out; exec sleep 1000", {}},
        {"a child that closes its streams and lives on",
         "echo $$ > " + pid_file + "; exec >&- 2>&-; exec sleep 1000",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases write this file, and a pid left by the earlier one must not be read for the
        // later one.
        std::filesystem::remove(pid_file);
        const auto ran = run_to_completion(ChildOptions{"/bin/sh", {"-c", c.script}},
                                           std::chrono::milliseconds(1500));
        ASSERT_TRUE(ran) << ran.error().os_error;
        // The outer result tells whether the child started, the inner optional whether it ended
        // within the limit.
        if (c.code) {
            ASSERT_TRUE(*ran);
            EXPECT_EQ((*ran)->code, c.code);
            EXPECT_EQ((*ran)->out, "out\n");
            EXPECT_EQ((*ran)->err.size(), c.error_bytes);
        } else {
            EXPECT_FALSE(*ran);
            const pid_t pid = std::stoi(testing::read_text(pid_file));
            EXPECT_TRUE(process_gone(pid)) << "killed and reaped before the answer";
        }
    }
    const auto missing = run_to_completion(ChildOptions{"/nonexistent/program"}, 1s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_error, "No such file or directory (os error 2)");
}

TEST(StartChildDetached, StartsASessionOfItsOwnAndReapsIt) {
    TempDir folder;
    const auto report = folder.path() / "report";
    // Field 6 of the stat line is the session id. The report is written under another name and
    // then moved, so the wait below cannot see it half written.
    ChildOptions options{"/bin/sh",
                         {"-c",
                          "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > " + report.string() +
                              ".part; mv " + report.string() + ".part " + report.string()}};
    options.new_session = true;
    ASSERT_TRUE(start_child_detached(options));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(report); }, 30s));
    std::istringstream fields(testing::read_text(report));
    pid_t pid = 0;
    pid_t session = 0;
    fields >> pid >> session;
    EXPECT_EQ(session, pid) << "the leader of a new session";
    EXPECT_TRUE(wait_until([pid] { return process_gone(pid); }, 30s)) << "reaped, not a zombie";
}

}  // namespace
}  // namespace vellaris::platform
