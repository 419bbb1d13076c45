// A shorter save killed between its write and its cut: the cut journal's
// record is finished by the next start or read of the note, wherever the note
// was renamed, and never cuts a text another program wrote since. The kill
// lands exactly there: the child dies by a seccomp rule at the note's cut.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/cut_journal.hpp"
#include "lib/file_io.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::InProcessApp;
using testing::TempDir;

const std::string OLD_TEXT = "# old\nthe text before the save, longer than the new one\n";
const std::string NEW_TEXT = "# new text\n";
const std::string MIX = NEW_TEXT + OLD_TEXT.substr(NEW_TEXT.size());

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string save_args(const fs::path& work, const std::string& text) {
    return json({{"baseDir", work.string()},
                 {"id", "n.md"},
                 {"markdown", text},
                 {"customExtensions", json::array()}})
        .dump();
}

std::string read_args(const fs::path& work, const std::string& id) {
    return json({{"id", id}, {"baseDir", work.string()}}).dump();
}

// Kills this process (all its threads) at the first cut of a file to `length`.
bool kill_at_cut(std::uint32_t length) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, length, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) ==
               0;
}

constexpr int NO_SECCOMP = 77;

// A child, forked before this process starts an application of its own,
// that saves NEW_TEXT over the note when told to and dies at the cut.
class KilledSave {
public:
    KilledSave(const fs::path& data, const fs::path& work) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(fds[1]);
            char go = 0;
            if (::read(fds[0], &go, 1) != 1) {
                _exit(3);
            }
            InProcessApp app(data);
            if (!kill_at_cut(static_cast<std::uint32_t>(NEW_TEXT.size()))) {
                _exit(NO_SECCOMP);
            }
            (void)app.call("save_and_extract", save_args(work, NEW_TEXT));
            _exit(1);  // the save got past its cut
        }
        ::close(fds[0]);
        m_go = fds[1];
    }

    /// Lets the child save; 0 once it died at the cut, else its exit status.
    int run() {
        if (m_child <= 0 || ::write(m_go, "g", 1) != 1) {
            return -1;
        }
        ::close(m_go);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
            return 0;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_child = -1;
    int m_go = -1;
};

struct Case {
    std::string label;
    /// What happens after the kill, before the application reads the note.
    std::function<void(const fs::path& work)> meanwhile;
    /// The note's name then.
    std::string id = "n.md";
    /// Started before the kill (its read finishes the cut), or after it.
    bool running = false;
    std::string expected;
};

TEST(NoteCutJournal, AKilledShorterSaveIsFinishedByTheNextReaderUnlessTheNoteChanged) {
    const Case cases[] = {
        {"read by a running application", {}, "n.md", true, NEW_TEXT},
        {"the application starts again", {}, "n.md", false, NEW_TEXT},
        {"renamed since, read by its new name",
         [](const fs::path& work) { fs::rename(work / "n.md", work / "m.md"); },
         "m.md",
         true,
         NEW_TEXT},
        {"rewritten since in place to as many bytes",
         [](const fs::path& work) {
             std::fstream(work / "n.md", std::ios::in | std::ios::out | std::ios::binary)
                 << std::string(MIX.size(), 'x');
         },
         "n.md",
         false,
         std::string(MIX.size(), 'x')},
        {"appended to since",
         [](const fs::path& work) {
             std::ofstream(work / "n.md", std::ios::app | std::ios::binary) << "more\n";
         },
         "n.md",
         true,
         MIX + "more\n"},
        {"its tail edited since",
         [](const fs::path& work) {
             std::fstream file(work / "n.md", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(MIX.size() - 2));
             file << "!";
         },
         "n.md",
         false,
         MIX.substr(0, MIX.size() - 2) + "!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir data;
        TempDir work;
        const fs::path note = work.write("n.md", OLD_TEXT);
        KilledSave save(data.path(), work.path());
        std::optional<InProcessApp> app;
        if (c.running) {
            app.emplace(data.path());
        }
        const int died = save.run();
        if (died == NO_SECCOMP) {
            GTEST_SKIP() << "no seccomp filters here";
        }
        ASSERT_EQ(died, 0) << "the save was not killed at its cut";
        ASSERT_EQ(read_all(note), MIX);
        if (c.meanwhile) {
            c.meanwhile(work.path());
        }
        if (!c.running) {
            app.emplace(data.path());
            EXPECT_EQ(read_all(work.path() / c.id), c.expected) << "after the start";
        }
        const auto answer = app->call("read_workspace_file_raw", read_args(work.path(), c.id));
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(read_all(work.path() / c.id), c.expected);
        EXPECT_TRUE(fs::is_empty(data.path() / CUT_JOURNAL_FOLDER));
    }
}

/// A note whose shorter save was killed at its cut, beside a running
/// application (started after the fork, so the child has no thread of it).
class NoteCutJournalKilled : public ::testing::Test {
protected:
    void SetUp() override {
        const int died = save.run();
        if (died == NO_SECCOMP) {
            GTEST_SKIP() << "no seccomp filters here";
        }
        ASSERT_EQ(died, 0) << "the save was not killed at its cut";
    }

    TempDir data;
    TempDir work;
    const fs::path note = work.write("n.md", OLD_TEXT);
    KilledSave save{data.path(), work.path()};
    InProcessApp app{data.path()};
};

TEST_F(NoteCutJournalKilled, TheNextSaveStartsFromTheFinishedCut) {
    // The editor that sent the killed save expects its own text.
    auto args = json::parse(save_args(work.path(), "# new text\nand a second line\n"));
    args["expectedCurrentContent"] = NEW_TEXT;
    const auto saved = app.call("save_and_extract", args.dump());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(read_all(note), "# new text\nand a second line\n");
    EXPECT_TRUE(fs::is_empty(data.path() / CUT_JOURNAL_FOLDER));
}

TEST_F(NoteCutJournalKilled, ABatchReadOfManyNotesFinishesTheCutToo) {
    work.write("other.md", "# other\n");
    const json args = {{"fileIds", {"n.md", "other.md"}},
                       {"directory", work.path().string()},
                       {"customExtensions", json::array()}};
    const auto answer = app.call("process_markdown_files", args.dump());
    ASSERT_TRUE(answer) << answer.error().message;
    const json& rows = *answer;
    EXPECT_EQ(rows[0][0]["content"], NEW_TEXT);
    EXPECT_EQ(rows[0][1]["content"], "# other\n");
    EXPECT_EQ(read_all(note), NEW_TEXT);
    EXPECT_TRUE(fs::is_empty(data.path() / CUT_JOURNAL_FOLDER));
}

TEST(NoteCutJournal, ARecordOfANoteDeletedOrReplacedSinceIsDropped) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by another file" : "deleted");
        TempDir data;
        TempDir work;
        const fs::path note = work.write("n.md", OLD_TEXT);
        KilledSave save(data.path(), work.path());
        const int died = save.run();
        if (died == NO_SECCOMP) {
            GTEST_SKIP() << "no seccomp filters here";
        }
        ASSERT_EQ(died, 0);
        if (replaced) {
            // The same bytes in another file, renamed over it as editors save.
            fs::rename(work.write("n.md.new", MIX), note);
        } else {
            fs::remove(note);
        }
        InProcessApp app(data.path());
        EXPECT_TRUE(fs::is_empty(data.path() / CUT_JOURNAL_FOLDER));
        if (replaced) {
            EXPECT_EQ(read_all(note), MIX);
        }
    }
}

TEST_F(NoteCutJournalKilled, ARecordWhoseSaveStillRunsIsLeftToIt) {
    // A save in progress holds its record's lock.
    const fs::path record = fs::directory_iterator(data.path() / CUT_JOURNAL_FOLDER)->path();
    UniqueFd held(::open(record.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const auto read = [&] {
        auto answer = app.call("read_workspace_file_raw", read_args(work.path(), "n.md"));
        return answer ? answer->get<std::string>() : "error: " + answer.error().message;
    };
    EXPECT_EQ(read(), MIX);
    EXPECT_TRUE(fs::exists(record));
    held.reset();
    EXPECT_EQ(read(), NEW_TEXT);
    EXPECT_EQ(read_all(note), NEW_TEXT);
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace vellaris
