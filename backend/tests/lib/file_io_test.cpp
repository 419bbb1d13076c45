/*
 * Exercises reading, atomic replacement, exclusive creation and in-place overwriting against real
 * files in a temporary folder, including what is left on disk after a failure. Two helpers provoke
 * the failures: one lowers the file-size limit of this process for the length of a call, the other
 * forks a child in which one system call fails. The tests then read the files back independently
 * of the code under test and count folder entries to detect leftovers. Expected errors are
 * compared as full texts, so the wording is part of what is checked.
 */
#include "lib/file_io.hpp"

#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the bytes without the code under test. A file that cannot be opened gives an empty string,
// not an error.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts direct entries only, links included, so a forgotten temporary file shows up as one too
// many.
std::size_t entry_count(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs `write` with the file-size limit at 1 KiB, as a full disk would cut it.
template <class F>
Result<void> with_small_file_size_limit(F write) {
    rlimit saved{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with EFBIG, which reaches the caller as error 27.
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops; the hard one stays, so the saved value can be set again without
    // privileges.
    small.rlim_cur = 1024;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is held back until limit and signal handler are restored, so the caller's checks
    // run under normal conditions.
    Result<void> result = write();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}

// Runs `write` in a child in which the system call `number` always fails with
// EIO (a seccomp filter, as a failing disk would answer it); answers 0 when
// `write` reported that error, 77 when no filter could be set.
template <class F>
int with_failing_system_call(long number, F write) {
    // A seccomp filter cannot be taken off again, so it is confined to a child. The child inherits
    // the open descriptors and a copy of memory, which lets `write` use what it captured, while
    // its file changes stay visible to the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // Loads the system call number and compares it: on a match the jump skips 0 instructions
        // and reaches the EIO answer, otherwise it skips 1 and lands on the allow.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, hence
        // this order.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(77);
        }
        const Result<void> result = write();
        // Success and any other error both give 1. _exit leaves without running the exit handlers
        // and stream flushes copied from the parent.
        _exit(!result && result.error().message == "Input/output error (os error 5)" ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which differs from both 0 and 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadFile, ReadsRegularFilesUnderTheLimitAndRefusesEverythingElse) {
    TempDir temp;
    temp.write("ten.txt", "0123456789");
    temp.write("eleven.txt", "0123456789A");
    // Nothing writes to this fifo, so a plain blocking open for reading would wait forever; the
    // row also shows that read_file returns.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(temp.path() / "ten.txt", temp.path() / "link");
    struct Case {
        fs::path path;
        IfMissing missing;
        std::string want;  // the bytes, or "error: " and the text
    };
    // With the limit of 10 used below, ten bytes pass and eleven are refused. ReadEmpty forgives
    // only a missing entry: a path that runs through a regular file still fails. The last path has
    // a zero byte inside, which a C string would cut to "a".
    const Case cases[] = {
        {temp.path() / "ten.txt", IfMissing::Fail, "0123456789"},
        {temp.path() / "link", IfMissing::Fail, "0123456789"},
        {temp.path() / "eleven.txt",
         IfMissing::Fail,
         "error: file is too large to open (11 bytes)"},
        {temp.path() / "none", IfMissing::Fail, "error: No such file or directory (os error 2)"},
        {temp.path() / "none", IfMissing::ReadEmpty, ""},
        {temp.path() / "ten.txt" / "x",
         IfMissing::ReadEmpty,
         "error: Not a directory (os error 20)"},
        {temp.path(), IfMissing::Fail, "error: Is a directory (os error 21)"},
        {temp.path() / "fifo", IfMissing::Fail, "error: not a regular file"},
        {"/dev/zero", IfMissing::Fail, "error: not a regular file"},
        {"/dev/null", IfMissing::ReadEmpty, "error: not a regular file"},
        {std::string("a\0b", 3), IfMissing::Fail, "error: Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = read_file(c.path, c.missing, 10);
        // Folds both outcomes into one string, so a single column of the table can hold either the
        // bytes or the error.
        EXPECT_EQ(got ? *got : "error: " + got.error().message, c.want);
    }
    // Unlike IfMissing::ReadEmpty, this call keeps a missing file distinct from an empty one.
    EXPECT_EQ(read_file_if_present(temp.path() / "none", 10).value(), std::nullopt);
    // A file that states no size (as /proc does) is read to its end all the same.
    const auto status = read_file("/proc/self/status", IfMissing::Fail, NO_SIZE_LIMIT);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    // The limit has to hold for the bytes actually read, as no size is stated beforehand. Only the
    // start of the message is compared (rfind at 0 is a prefix test), since the byte count varies.
    EXPECT_EQ(read_file("/proc/self/status", IfMissing::Fail, 4)
                  .error()
                  .message.rfind("file is too large to open (", 0),
              0U);
}

TEST(ReplaceFileAtomically, KeepsModeAndOwnerAndLeavesNoTemporaryFile) {
    TempDir temp;
    const auto secret = temp.write("secret", "old");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // Giving a file to another user needs root, and the other rows expect owner 0, so this test
    // has to run as root.
    ASSERT_EQ(::chown(secret.c_str(), 1000, 1001), 0);
    const auto script = temp.write("script", "old");
    ASSERT_EQ(::chmod(script.c_str(), 0750), 0);
    struct Case {
        fs::path file;
        mode_t mode;
        uid_t owner;
    };
    // A replaced file keeps its own mode, while a new one gets 0644 less the umask: 022 leaves
    // 0644, 077 leaves 0600.
    const Case cases[] = {
        {secret, 0600, 1000},
        {script, 0750, 0},
        {temp.path() / "new",
         0644 &
             ~[] {
                 // The umask can be read only by setting it, so it is put back at once.
                 const mode_t mask = ::umask(0);
                 ::umask(mask);
                 return mask;
             }(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(replace_file_atomically(c.file, "new content").has_value());
        EXPECT_EQ(read_text(c.file), "new content");
        struct stat info {};
        ASSERT_EQ(::stat(c.file.c_str(), &info), 0);
        // The mask drops the file type bits, which st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.owner);
    }
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 1001U);
    // secret, script and new; a temporary file left behind would make four.
    EXPECT_EQ(entry_count(temp.path()), 3U);
}

TEST(ReplaceFileAtomically, AFailedWriteKeepsTheOldFileWhole) {
    TempDir temp;
    const auto file = temp.write("kept", "old content");
    // The 4096 bytes cross the 1024-byte limit, so the write breaks off after it has begun.
    const auto cut = with_small_file_size_limit(
        [&] { return replace_file_atomically(file, std::string(4096, 'x')); });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "File too large (os error 27)");
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(entry_count(temp.path()), 1U);
    EXPECT_EQ(replace_file_atomically(temp.path() / "kept" / "x", "y").error().message,
              "Not a directory (os error 20)");
}

TEST(ReplaceFileAtomically, WritesThroughALinkAndKeepsIt) {
    TempDir temp;
    const auto target = temp.write("real/data.json", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_directory(temp.path() / "links");
    // A relative target is resolved from the link's own folder. The chain is links/data.json to
    // hop to real/data.json, so one step of following is not enough.
    fs::create_symlink("../real/data.json", temp.path() / "links" / "hop");
    fs::create_symlink("hop", temp.path() / "links" / "data.json");
    ASSERT_TRUE(replace_file_atomically(temp.path() / "links" / "data.json", "new").has_value());
    EXPECT_TRUE(fs::is_symlink(temp.path() / "links" / "data.json"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "links" / "hop"));
    EXPECT_EQ(read_text(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    // The temporary file went next to the target, and is gone.
    EXPECT_EQ(entry_count(temp.path() / "real"), 1U);
    EXPECT_EQ(entry_count(temp.path() / "links"), 2U);

    // A link to itself never resolves, and the chain has to end in an error instead of an endless
    // walk.
    fs::create_symlink("loop", temp.path() / "loop");
    EXPECT_EQ(replace_file_atomically(temp.path() / "loop", "x").error().message,
              "Too many levels of symbolic links (os error 40)");
}

TEST(CreateNewFile, CreatesOnlyNewFilesAndLeavesNothingHalfWritten) {
    TempDir temp;
    const auto existing = temp.write("existing", "old");
    // The name is taken although its target does not exist. Creation must fail and must not create
    // the target through the link.
    fs::create_symlink(temp.path() / "nowhere", temp.path() / "dangling");
    ASSERT_TRUE(create_new_file(temp.path() / "fresh", "content").has_value());
    EXPECT_EQ(read_text(temp.path() / "fresh"), "content");
    EXPECT_EQ(create_new_file(existing, "new").error().message, "File exists (os error 17)");
    EXPECT_EQ(read_text(existing), "old");
    EXPECT_EQ(create_new_file(temp.path() / "dangling", "new").error().message,
              "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));

    const auto cut = with_small_file_size_limit(
        [&] { return create_new_file(temp.path() / "big", std::string(4096, 'x')); });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "File too large (os error 27)");
    // A partial file would also block a second attempt, since creation refuses existing names.
    EXPECT_FALSE(fs::exists(temp.path() / "big"));
}

TEST(OverwriteInPlace, KeepsTheFileAndRefusesATooLongTextBeforeTheFirstByte) {
    TempDir temp;
    const auto file = temp.write("note", "an old text, longer than the next");
    // A second name for the same inode. Replacing the file by rename would leave the old text
    // here, so reading through this name proves that the write was in place.
    fs::create_hard_link(file, temp.path() / "second name");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // The first text is shorter than the old one, so the tail has to be cut off; the second grows
    // the file but stays under 1024 bytes.
    for (const std::string& text : {std::string("short"), std::string(900, 'g')}) {
        ASSERT_TRUE(overwrite_in_place(fd.get(), text).has_value());
        EXPECT_EQ(read_text(temp.path() / "second name"), text);
    }
    const auto cut = with_small_file_size_limit(
        [&] { return overwrite_in_place(fd.get(), std::string(4096, 'x')); });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "File too large (os error 27)");
    // Not one byte of the old text may be lost, because no second copy exists to fall back on.
    EXPECT_EQ(read_text(file), std::string(900, 'g'));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
}

TEST(OverwriteInPlace, AFailedCutOrFlushPutsTheOldTextBack) {
    const std::string old_text = "an old text, longer than the short one\n";
    struct Case {
        const char* call;
        long number;
        std::string text;
    };
    // The short text leaves an old tail to cut. The 9000 bytes outgrow the old text, so putting it
    // back must also shorten the file.
    const Case cases[] = {
        {"ftruncate", SYS_ftruncate, "short"},
        {"fdatasync", SYS_fdatasync, "short"},
        {"fdatasync", SYS_fdatasync, std::string(9000, 'g')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.text.size()));
        TempDir temp;
        const auto file = temp.write("note", old_text);
        // Readable as well as writable, so the old text can be fetched through the descriptor
        // before it is overwritten.
        UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        const int status = with_failing_system_call(
            c.number, [&] { return overwrite_in_place(fd.get(), c.text); });
        // Skipping returns from the test at once, so the remaining rows do not run either.
        if (status == 77) {
            GTEST_SKIP() << "no seccomp filters here";
        }
        EXPECT_EQ(status, 0) << "the write did not answer the failure";
        EXPECT_EQ(read_text(file), old_text);
    }
}

TEST(OverwriteInPlace, AnOutsideWriteSinceTheCheckIsLeftAlone) {
    TempDir temp;
    const auto file = temp.write("note", "what the editor read\n");
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Another program writes between the caller's check and the overwrite.
    temp.write("note", "an outside edit\n");
    // The last argument is the text the caller believes is in the file; a mismatch refuses the
    // write and leaves the outside edit in place.
    const auto refused = overwrite_in_place(fd.get(), "the app's text\n", "what the editor read\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, CONTENT_CHANGED_TEXT);
    EXPECT_EQ(read_text(file), "an outside edit\n");
    // With the current content as the expected text, the same descriptor is accepted again.
    ASSERT_TRUE(overwrite_in_place(fd.get(), "the app's text\n", "an outside edit\n"));
    EXPECT_EQ(read_text(file), "the app's text\n");
}

TEST(CheckStillNamed, AnswersWhetherThePathStillLeadsToTheOpenFile) {
    struct Case {
        const char* label;
        std::function<void(TempDir&)> meanwhile;  ///< what happens after the open
        bool still_named;
    };
    // What counts is the identity of the file, not its content: an edit in place keeps the name
    // valid, while a rename, even with a new file under the old name, does not.
    const Case cases[] = {
        {"untouched", [](TempDir&) {}, true},
        {"written in place", [](TempDir& temp) { temp.write("note", "an outside edit\n"); }, true},
        {"renamed over",
         [](TempDir& temp) {
             temp.write("other", "saved by rename\n");
             fs::rename(temp.path() / "other", temp.path() / "note");
         },
         false},
        {"moved away",
         [](TempDir& temp) {
             fs::rename(temp.path() / "note", temp.path() / "note~");
             temp.write("note", "a new file\n");
         },
         false},
        {"deleted", [](TempDir& temp) { fs::remove(temp.path() / "note"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir temp;
        const auto file = temp.write("note", "the text\n");
        fs::create_symlink("note", temp.path() / "link");
        // The second round opens through the link, so the check has to follow it to the file and
        // not compare the link itself.
        for (const fs::path& opened_as : {file, temp.path() / "link"}) {
            UniqueFd fd(::open(opened_as.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            c.meanwhile(temp);
            const auto checked = check_still_named(fd.get(), opened_as);
            EXPECT_EQ(checked.has_value(), c.still_named);
            if (!checked) {
                EXPECT_EQ(checked.error().message, CONTENT_CHANGED_TEXT);
            }
            if (!c.still_named) {
                break;  // the folder is no longer as the next round needs it
            }
        }
    }
}

}  // namespace
}  // namespace vellaris
