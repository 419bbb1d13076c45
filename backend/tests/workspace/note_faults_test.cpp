// Note files under faults. A save killed at any moment leaves the note, as
// the restarted application reads it, byte-exactly as one of the texts saved
// into it, never a mix or a truncation, and no stray file beside it; a full disk fails a save, a
// duplicate and a create with the system's text and the note as it was;
// writers racing for one free name each get their own.
// CRASH_RUNS sets the number of kills over all cases (100 unless set);
// CRASH_LARGE=1 adds a 10 MiB note. Each case prints a "figure:" line.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "lib/cut_journal.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::InProcessApp;
using testing::TempDir;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A text of `size` bytes from `unit`, cut to size.
std::string filled(std::size_t size, std::string_view unit) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) {
        text.append(unit);
    }
    text.resize(size);
    return text;
}

struct CrashCase {
    std::string label;
    std::string initial;  ///< on disk before the first save
    std::string first;    ///< the saves alternate between these two
    std::string second;
};

std::vector<CrashCase> crash_cases(bool large) {
    constexpr std::size_t MIB = std::size_t{1024} * 1024;
    std::vector<CrashCase> cases = {
        {"0 B", "", "", "seven b"},
        {"1 B", "a", "a", "two lines\nof text\n"},
        {"4095 B", filled(4095, "old text "), filled(4095, "old text "), filled(2000, "new ")},
        {"1 MiB",
         filled(MIB, "old words in a line\n"),
         filled(MIB, "old words in a line\n"),
         filled(MIB / 3, "newer words ")},
        {"CRLF",
         filled(6000, "crlf line\r\n"),
         filled(6000, "crlf line\r\n"),
         filled(9000, "other\r\n")},
        {"non-UTF-8", "bytes \xff\xfe here\n", "now text\n", filled(3000, "then more\n")},
    };
    if (large) {
        cases.push_back({"10 MiB",
                         filled(10 * MIB, "ten mib old\n"),
                         filled(10 * MIB, "ten mib old\n"),
                         filled(4 * MIB, "shorter new\n")});
    }
    return cases;
}

std::string
save_args(const fs::path& work, const std::string& text, const std::string& id = "n.md") {
    return json({{"baseDir", work.string()},
                 {"id", id},
                 {"markdown", text},
                 {"customExtensions", json::array()}})
        .dump();
}

// The child: saves the two texts in turn for ever, one byte on `report` after
// each answer (the first before the first save).
[[noreturn]] void
save_forever(const fs::path& data, const fs::path& work, const CrashCase& c, int report) {
    InProcessApp app(data);
    const std::string args[2] = {save_args(work, c.first), save_args(work, c.second)};
    for (unsigned turn = 0;; ++turn) {
        if (::write(report, "s", 1) != 1) {
            _exit(3);
        }
        const auto answer = app.call("save_and_extract", args[turn % 2]);
        if (!answer) {
            _exit(2);
        }
    }
}

// A shrinking in-place save killed between its write and its cut leaves the
// new text followed by the old text's tail on the disk, until the cut
// journal's record of it is finished by the next start or read: counted on
// its own, so that the figure shows how often the journal did that.
bool is_uncut_shrink(const std::string& now, const std::string& from, const std::string& to) {
    return to.size() < from.size() && now.size() == from.size() && now.starts_with(to) &&
           now.compare(to.size(), std::string::npos, from, to.size()) == 0;
}

struct KillFigures {
    int kills = 0;
    int damaged = 0;
    int uncut = 0;  ///< seen on the disk right after the kill, then finished
    int stray_files = 0;
    int child_failures = 0;
};

// What the application reads of the note once it starts again: the
// answer of a read when it is text, and the note on the disk afterwards.
std::pair<std::optional<std::string>, std::string> read_after_restart(const fs::path& data,
                                                                      const fs::path& work) {
    std::optional<std::string> answered;
    {
        InProcessApp app(data);
        const auto answer = app.call("read_workspace_file_raw",
                                     json({{"id", "n.md"}, {"baseDir", work.string()}}).dump());
        if (answer && answer->is_string()) {
            answered = answer->get<std::string>();
        }
    }
    return {answered, read_all(work / "n.md")};
}

KillFigures kill_saves(const CrashCase& c, int runs, std::mt19937& random) {
    TempDir data;
    TempDir work;
    const fs::path note = work.write("n.md", c.initial);
    KillFigures figures;
    for (int run = 0; run < runs; ++run) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            ADD_FAILURE() << "pipe";
            return figures;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_fds[0]);
            save_forever(data.path(), work.path(), c, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        // The first byte: the app is up; the second: one save has answered,
        // which gives the duration the kill moment is drawn from.
        char byte = 0;
        const bool started = ::read(pipe_fds[0], &byte, 1) == 1;
        const auto from = std::chrono::steady_clock::now();
        const bool saved = started && ::read(pipe_fds[0], &byte, 1) == 1;
        const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - from);
        if (saved) {
            std::uniform_int_distribution<long> moment(0, 2 * one_save.count());
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe_fds[0]);
        if (!saved || !WIFSIGNALED(status)) {
            ++figures.child_failures;
            continue;
        }
        ++figures.kills;
        const auto is_whole = [&c](const std::string& text) {
            return text == c.initial || text == c.first || text == c.second;
        };
        const std::string killed = read_all(note);
        if (!is_whole(killed) && (is_uncut_shrink(killed, c.initial, c.first) ||
                                  is_uncut_shrink(killed, c.first, c.second) ||
                                  is_uncut_shrink(killed, c.second, c.first))) {
            ++figures.uncut;
        }
        // The restarted application finishes a cut the kill interrupted
        // before anyone reads the note: a mix left now is damage like any other.
        const auto [answered, now] = read_after_restart(data.path(), work.path());
        if (!is_whole(now) || (answered && *answered != now)) {
            ++figures.damaged;
            ADD_FAILURE() << c.label << ": run " << run << " left " << now.size()
                          << " bytes that are neither text"
                          << (is_whole(killed) ? "" : " (a mix right after the kill)");
        }
        if (!fs::is_empty(data.path() / CUT_JOURNAL_FOLDER)) {
            ++figures.stray_files;
            ADD_FAILURE() << c.label << ": run " << run << " left a cut record";
        }
        for (const auto& entry : fs::directory_iterator(work.path())) {
            if (entry.path().filename() != "n.md") {
                ++figures.stray_files;
                ADD_FAILURE() << c.label << ": left " << entry.path().filename();
                fs::remove(entry.path());
            }
        }
    }
    return figures;
}

TEST(NoteSaveCrashKill, AKilledSaveLeavesOneWholeTextAndNoStrayFile) {
    const char* runs_env = std::getenv("CRASH_RUNS");  // NOLINT(concurrency-mt-unsafe)
    const int total = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 100;
    const char* large = std::getenv("CRASH_LARGE");  // NOLINT(concurrency-mt-unsafe)
    const auto cases = crash_cases(large != nullptr && std::string_view(large) == "1");
    const int per_case = std::max(1, total / static_cast<int>(cases.size()));
    // A 1 MiB save takes seconds in a sanitizer build: in the short run it
    // gets a quarter share, and the small notes the rest.
    constexpr std::size_t BIG = std::size_t{512} * 1024;
    const int big_cases = static_cast<int>(std::count_if(
        cases.begin(), cases.end(), [&](const CrashCase& c) { return c.first.size() > BIG; }));
    const int big_runs = runs_env != nullptr ? per_case : std::max(1, per_case / 4);
    const int small_runs =
        runs_env != nullptr
            ? per_case
            : std::max(1,
                       (total - big_cases * big_runs) / static_cast<int>(cases.size() - big_cases));
    std::mt19937 random(20261219);
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const KillFigures figures =
            kill_saves(c, c.first.size() > BIG ? big_runs : small_runs, random);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        std::cout << "figure: A1 crash_kill " << c.label << ": " << figures.kills << " kills, "
                  << figures.damaged << " lost, truncated or mixed, " << figures.uncut
                  << " killed between write and cut of a shrinking save and finished on restart, "
                  << figures.stray_files << " stray files (" << seconds.count() << " s)\n";
        EXPECT_EQ(figures.child_failures, 0) << c.label;
        EXPECT_GT(figures.kills, 0) << c.label;
    }
}

// A 256 KiB file system of its own, filled up: in a child with its own mount
// namespace, so the mount goes away with it. Answers the child's exit status
// bits; 77: no mount namespaces here.
int on_full_disk(const fs::path& data, const fs::path& work, const std::string& old_text) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=256k") != 0) {
            _exit(77);
        }
        std::ofstream(work / "n.md", std::ios::binary) << old_text;
        {
            std::ofstream filler(work / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
                filler.flush();
            }
        }
        int status = 0;
        {
            InProcessApp app(data);
            const std::string no_space = "error: No space left on device (os error 28)";
            const std::string base = work.string();
            if (app.call_text("save_and_extract",
                              json({{"baseDir", base},
                                    {"id", "n.md"},
                                    {"markdown", filled(std::size_t{64} * 1024, "new text ")},
                                    {"customExtensions", json::array()},
                                    {"expectedCurrentContent", old_text}})
                                  .dump()) != no_space) {
                status |= 1;
            }
            if (app.call_text("duplicate_file", json({{"id", "n.md"}, {"baseDir", base}}).dump())
                    .find("No space left on device") == std::string::npos) {
                status |= 2;
            }
        }
        if (read_all(work / "n.md") != old_text) {
            status |= 4;
        }
        for (const auto& entry : fs::directory_iterator(work)) {
            if (entry.path().filename() != "n.md" && entry.path().filename() != "filler") {
                status |= 8;
            }
        }
        _exit(status);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(NoteDiskFull, AFullDiskFailsWritesWithTheSystemsTextAndKeepsTheNote) {
    TempDir data;
    TempDir work;
    const int status = on_full_disk(data.path(), work.path(), filled(8000, "old text\n"));
    if (status == 77) {
        GTEST_SKIP() << "no mount namespace or tmpfs here (needs root)";
    }
    EXPECT_EQ(status, 0) << "1: save answer, 2: duplicate answer, 4: note changed, 8: stray file";
}

TEST(FreeNameRace, WritersRacingForOneFreeNameEachGetTheirOwn) {
    TempDir data;
    TempDir work;
    const std::string original = "# original\n";
    work.write("p.md", original);
    InProcessApp app(data.path());
    constexpr int WRITERS = 8;
    std::latch start(WRITERS);
    std::vector<std::string> answers(WRITERS);
    std::vector<std::thread> writers;
    writers.reserve(WRITERS);
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            auto answer = app.call(
                "duplicate_file", json({{"id", "p.md"}, {"baseDir", work.path().string()}}).dump());
            answers[static_cast<std::size_t>(i)] =
                answer ? (*answer)[0]["id"].get<std::string>() : "error: " + answer.error().message;
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const std::set<std::string> distinct(answers.begin(), answers.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(WRITERS))
        << ::testing::PrintToString(answers);
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        ++copies;
        EXPECT_EQ(read_all(entry.path()), original) << entry.path();
    }
    EXPECT_EQ(copies, WRITERS + 1);
    std::cout << "figure: A8 free_name_race: " << distinct.size() << " distinct files of "
              << WRITERS << ", " << WRITERS + 1 - copies << " overwrites\n";
}

TEST(SaveMetadata, ASaveKeepsWhatTheNoteCarriesBesideItsText) {
    TempDir data;
    TempDir work;
    InProcessApp app(data.path());
    const auto save = [&](const std::string& id, const std::string& text) {
        return app.call_text("save_and_extract", save_args(work.path(), text, id));
    };
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> prepare;
        std::function<std::string(const fs::path&)> check;  ///< "" when kept
    };
    const auto mode_case = [](mode_t mode) {
        return Case{"mode " + std::to_string(mode),
                    [mode](const fs::path& note) { ::chmod(note.c_str(), mode); },
                    [mode](const fs::path& note) {
                        struct stat info {};
                        ::stat(note.c_str(), &info);
                        return (info.st_mode & 07777) == mode ? "" : "mode changed";
                    }};
    };
    const Case cases[] = {
        mode_case(0600),
        mode_case(0640),
        mode_case(0755),
        {"owner 1000",
         [](const fs::path& note) { (void)!::chown(note.c_str(), 1000, 1000); },
         [](const fs::path& note) {
             struct stat info {};
             ::stat(note.c_str(), &info);
             return info.st_uid == 1000 && info.st_gid == 1000 ? "" : "owner changed";
         }},
        {"user xattr",
         [](const fs::path& note) { ::setxattr(note.c_str(), "user.kept", "v", 1, 0); },
         [](const fs::path& note) {
             char value[4] = {};
             return ::getxattr(note.c_str(), "user.kept", value, sizeof value) == 1 &&
                            value[0] == 'v'
                        ? ""
                        : "xattr lost";
         }},
        {"hard link",
         [](const fs::path& note) { fs::create_hard_link(note, note.parent_path() / "twin"); },
         [](const fs::path& note) {
             return read_all(note.parent_path() / "twin") == read_all(note) ? ""
                                                                            : "twin not updated";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& entry : fs::directory_iterator(work.path())) {
            fs::remove(entry.path());
        }
        const auto note = work.write("n.md", "old\n");
        c.prepare(note);
        EXPECT_EQ(save("n.md", "new text\n").rfind("error", 0), std::string::npos);
        EXPECT_EQ(read_all(note), "new text\n");
        EXPECT_EQ(c.check(note), "");
    }

    // A link to a note inside: the link stays and its target takes the text.
    for (const auto& entry : fs::directory_iterator(work.path())) {
        fs::remove(entry.path());
    }
    work.write("target.md", "old\n");
    fs::create_symlink("target.md", work.path() / "n.md");
    EXPECT_EQ(save("n.md", "through the link\n").rfind("error", 0), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(work.path() / "n.md"));
    EXPECT_EQ(read_all(work.path() / "target.md"), "through the link\n");

    // A file where a folder should be: the system's text, nothing left behind.
    work.write("file.md", "a file\n");
    EXPECT_EQ(save("file.md/x.md", "x"), "error: Not a directory (os error 20)");
    EXPECT_EQ(read_all(work.path() / "file.md"), "a file\n");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"file.md", "n.md", "target.md"}));
}

}  // namespace
}  // namespace vellaris
