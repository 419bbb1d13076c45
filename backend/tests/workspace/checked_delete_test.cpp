/*
 * Exercises delete_file and delete_folder against a real trash kept inside a temporary folder.
 * Most tests run the command in a child process whose HOME and XDG_DATA_HOME point there, then
 * compare its answer with what is left in the workspace and in the trash. One test forks into a
 * mount namespace to get a file system without a usable trash. The last test runs the commands in
 * its own process to observe refresh calls, so it must set the environment before GLib first reads
 * it.
 */
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gio/gio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/invoke_fixture.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

/// A workspace with a home and a data folder of its own on the same file
/// system, so that the trash is the test's, never the real one.
class CheckedDeletes : public ::testing::Test {
protected:
    // The order matters: create_directory makes one level, and the data folder lies inside home.
    CheckedDeletes() {
        fs::create_directory(home());
        fs::create_directory(data_home());
        fs::create_directory(root());
    }

    fs::path home() const { return m_temp.path() / "home"; }
    fs::path data_home() const { return m_temp.path() / "home" / ".local-share"; }
    fs::path root() const { return m_temp.path() / "ws"; }
    fs::path trash() const { return data_home() / "Trash"; }

    fs::path write(const std::string& relative, std::string_view content) const {
        return m_temp.write("ws/" + relative, content);
    }

    // Runs the command through env, so the two variables change for the child alone and each call
    // starts with fresh GLib state. The data folder is read from m_xdg_data_home at call time,
    // which lets a test redirect the trash before it invokes.
    ProcessResult invoke(const std::string& command, const ordered_json& args) {
        return testing::run_process({"/usr/bin/env",
                                     "HOME=" + home().native(),
                                     "XDG_DATA_HOME=" + m_xdg_data_home,
                                     VELLARIS_INVOKE_PATH,
                                     "--data-dir",
                                     m_data.path(),
                                     command,
                                     dump_json(args)});
    }
    // Success is exit status 0 and the JSON text null on standard output; a refusal puts its
    // message into the failure report.
    void expect_null(const std::string& command, const ordered_json& args) {
        const ProcessResult result = invoke(command, args);
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.out, "null\n");
    }
    // Expects exit status 1 and returns the message without its trailing newlines. With empty
    // output find_last_not_of gives npos, npos + 1 wraps to 0, and the result is "".
    std::string error(const std::string& command, const ordered_json& args) {
        const ProcessResult result = invoke(command, args);
        EXPECT_EQ(result.status, 1) << command << ": " << result.out;
        return result.err.substr(0, result.err.find_last_not_of('\n') + 1);
    }
    // Without an expected text the key is left out altogether, which asks for a delete with no
    // content check. An empty string is still sent and means that the note must be empty.
    ordered_json file_args(const std::string& id, std::optional<std::string> expected = {}) {
        ordered_json args{{"path", "unused"}, {"id", id}, {"baseDir", root()}};
        if (expected) {
            args["expectedContent"] = *expected;
        }
        return args;
    }
    // The flag is taken as JSON rather than bool so that tests can send null as well as true and
    // false.
    ordered_json folder_args(const std::string& id, const ordered_json& require_empty) {
        return {
            {"path", "unused"}, {"id", id}, {"baseDir", root()}, {"requireEmpty", require_empty}};
    }
    /// The trashed item's .trashinfo Path line, or "" when it is not in the trash.
    std::string trashed_from(const std::string& name) const {
        std::ifstream info(trash() / "info" / (name + ".trashinfo"));
        std::string line;
        while (std::getline(info, line)) {
            if (line.starts_with("Path=")) {
                // The value stays percent-encoded as it stands in the file, so callers compare
                // with "a%20b.md" and not "a b.md".
                return line.substr(5);
            }
        }
        return "";
    }

    TempDir m_temp;
    TempDir m_data;
    // Must stay declared after m_temp: members are initialised in declaration order, and
    // data_home() reads m_temp.
    std::string m_xdg_data_home = data_home().native();
};

TEST_F(CheckedDeletes, DeleteFileMovesTheNoteToTheTrashWhereItCanBeRestored) {
    // The space shows the encoding in the .trashinfo file, and the CR LF shows that the content is
    // compared and moved without newline translation.
    const fs::path note = write("notes/a b.md", "# A\r\ntext");
    expect_null("delete_file", file_args("notes/a b.md", std::string("# A\r\ntext")));
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(testing::read_text(trash() / "files" / "a b.md"), "# A\r\ntext");
    EXPECT_EQ(trashed_from("a b.md"), (root() / "notes" / "a%20b.md").native());
    // Restoring is moving it back to where its .trashinfo says it came from.
    fs::rename(trash() / "files" / "a b.md", note);
    EXPECT_EQ(testing::read_text(note), "# A\r\ntext");

    // Without an expected content the note goes whatever it holds.
    write("b.md", "\xff not text");
    expect_null("delete_file", file_args("b.md"));
    EXPECT_EQ(testing::read_text(trash() / "files" / "b.md"), "\xff not text");
}

// A note on a file system of its own (a tmpfs, in a mount namespace of a
// child) where no trash can be made: the delete fails and the note stays,
// never removed for good in the trash's place.
TEST_F(CheckedDeletes, WithoutATrashForItsFileSystemANoteIsNeverDeletedForGood) {
    // The child does the mounting, so the namespace and the tmpfs vanish with it and the test
    // process keeps its own view of the file system.
    const pid_t child = ::fork();
    if (child == 0) {
        // The mounts are made private before the tmpfs goes on, or the new mount could propagate
        // back out of the namespace. Exit code 77 tells the parent that the setup was not
        // possible, which is a skip and not a failure.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", root().c_str(), "tmpfs", 0, "size=1m") != 0) {
            _exit(77);
        }
        // Written after the mount, so the note lies on the tmpfs while home, and the trash in it,
        // stay on the outer file system.
        const fs::path note = write("n.md", "kept\n");
        // Files where the file system's trash folders would go.
        write(".Trash", "");
        write(".Trash-" + std::to_string(::getuid()), "");
        const ProcessResult result = invoke("delete_file", file_args("n.md"));
        // Two outcomes pass: the command succeeded and the whole note is in the home trash, or it
        // failed and the note is unchanged. A note that is gone without a trashed copy gives exit
        // code 1.
        const bool trashed = result.status == 0 && !fs::exists(note) &&
                             testing::read_text(trash() / "files" / "n.md") == "kept\n";
        const bool kept = result.status == 1 && testing::read_text(note) == "kept\n";
        // _exit skips destructors and the rest of the test run; a normal return would let the
        // child remove the temporary folders the parent still uses.
        _exit(trashed || kept ? 0 : 1);
    }
    // Starting from -1 makes a failed waitpid count as a failure: the low seven bits are all set,
    // WIFEXITED is false and the code becomes 255. A child killed by a signal ends up there too.
    int status = -1;
    ::waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    if (code == 77) {
        GTEST_SKIP() << "no mount namespace or tmpfs here (needs root)";
    }
    EXPECT_EQ(code, 0) << "the note was neither kept nor in the trash";
}

TEST_F(CheckedDeletes, DeleteFileRefusesAChangedOrUnreadableNoteAndKeepsIt) {
    const fs::path note = write("n.md", "line\n");
    write("latin1.md", "caf\xE9");
    // The first three rows differ from "line\n" by a missing newline, an added CR and one letter
    // of the same length, so neither a trimmed nor a length-only comparison would do. In the
    // latin1.md row the expected text is the same word in UTF-8, yet the undecodable file is
    // reported instead of a change. The missing.md row shows that a missing note is not taken for
    // an empty one.
    const struct {
        std::string id;
        std::string expected;
        std::string text;
    } cases[] = {
        {"n.md", "line", "the note changed before the operation could be applied"},
        {"n.md", "line\r\n", "the note changed before the operation could be applied"},
        {"n.md", "lina\n", "the note changed before the operation could be applied"},
        {"latin1.md", "caf\xC3\xA9", "stream did not contain valid UTF-8"},
        {"missing.md", "", "No such file or directory (os error 2)"},
        {"../n.md", "line\n", "path must stay within the workspace"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error("delete_file", file_args(c.id, c.expected)), c.text) << c.id;
    }
    EXPECT_EQ(testing::read_text(note), "line\n");
    EXPECT_TRUE(fs::exists(root() / "latin1.md"));
    // None of the refusals got as far as the trash, whose files folder does not exist yet.
    EXPECT_FALSE(fs::exists(trash() / "files"));

    // Without an expected content, a missing note is the trash's own refusal.
    const std::string refusal = error("delete_file", file_args("missing.md"));
    // Just the system's reason is matched, since the wording around it comes from the trash and
    // not from the content check.
    EXPECT_NE(refusal.find("No such file or directory"), std::string::npos) << refusal;

    // `path` is required though never used.
    const auto no_path = invoke("delete_file", {{"id", "n.md"}, {"baseDir", root()}});
    EXPECT_EQ(no_path.status, 1);
    EXPECT_NE(no_path.err.find("path"), std::string::npos) << no_path.err;
    EXPECT_EQ(testing::read_text(note), "line\n");
}

TEST_F(CheckedDeletes, AnIdThatLeavesTheWorkspaceThroughALinkMovesNothing) {
    TempDir outside;
    outside.write("secret.md", "s");
    // The id "escape/secret.md" has no ".." and looks inside the workspace as text; resolving the
    // link is what reveals that it is not.
    fs::create_directory_symlink(outside.path(), root() / "escape");
    EXPECT_EQ(error("delete_file", file_args("escape/secret.md")),
              "path resolves outside the workspace");
    // Here the id is the link itself, and it is refused as well rather than being moved to the
    // trash as a link.
    EXPECT_EQ(error("delete_folder", folder_args("escape", nullptr)),
              "path resolves outside the workspace");
    EXPECT_TRUE(fs::exists(outside.path() / "secret.md"));
}

TEST_F(CheckedDeletes, DeleteFolderChecksEmptinessOnlyWhenAsked) {
    // A hidden file is the folder's sole content, so the emptiness check has to count dot files.
    write("full/.hidden", "x");
    fs::create_directory(root() / "empty");
    EXPECT_EQ(error("delete_folder", folder_args("full", true)), "the folder is no longer empty");
    EXPECT_TRUE(fs::exists(root() / "full" / ".hidden"));
    EXPECT_EQ(error("delete_folder", folder_args("missing", true)),
              "No such file or directory (os error 2)");

    expect_null("delete_folder", folder_args("empty", true));
    EXPECT_TRUE(fs::is_directory(trash() / "files" / "empty"));
    // Null and false both mean no emptiness check. The folder is written anew in each round
    // because the round before moved it away.
    for (const ordered_json& flag : {ordered_json(nullptr), ordered_json(false)}) {
        write("full/.hidden", "x");
        write("full/sub/n.md", "n");
        expect_null("delete_folder", folder_args("full", flag));
        EXPECT_FALSE(fs::exists(root() / "full"));
    }
    // Left out entirely.
    write("full/n.md", "n");
    expect_null("delete_folder", {{"path", "unused"}, {"id", "full"}, {"baseDir", root()}});
    EXPECT_FALSE(fs::exists(root() / "full"));
    // The first folder trashed keeps the name "full" and later ones get other names beside it. The
    // sub/n.md read here is therefore from the first round of the loop, and shows that a later
    // delete did not overwrite it.
    EXPECT_EQ(testing::read_text(trash() / "files" / "full" / "sub" / "n.md"), "n");
}

TEST_F(CheckedDeletes, WhenTheTrashRefusesNothingIsDeleted) {
    // The trash folder cannot be made below a file (ENOTDIR).
    m_temp.write("home/blocker", "x");
    // Takes effect at the next invoke, which passes this path on as XDG_DATA_HOME. home/blocker is
    // a regular file, so no folder can be made beneath it.
    m_xdg_data_home = (home() / "blocker" / "share").native();
    const fs::path note = write("n.md", "keep");
    write("folder/n.md", "keep");
    const std::string file_refusal = error("delete_file", file_args("n.md", std::string("keep")));
    EXPECT_NE(file_refusal.find("Not a directory"), std::string::npos) << file_refusal;
    const std::string folder_refusal = error("delete_folder", folder_args("folder", nullptr));
    EXPECT_NE(folder_refusal.find("Not a directory"), std::string::npos) << folder_refusal;
    EXPECT_EQ(testing::read_text(note), "keep");
    EXPECT_EQ(testing::read_text(root() / "folder" / "n.md"), "keep");
}

TEST(CheckedDeleteRefresh, OnlyASuccessfulDeleteRefreshesTheHeadingsOfItsId) {
    TempDir temp;
    const fs::path home = temp.path() / "home";
    fs::create_directories(home / "share");
    // GLib reads these once per process: make sure this process's trash is
    // the test's before anything is moved.
    // NOLINTBEGIN(concurrency-mt-unsafe): no other thread of the test runs yet
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1), 0);
    // NOLINTEND(concurrency-mt-unsafe)
    ASSERT_EQ(std::string(g_get_user_data_dir()), (home / "share").native());
    ASSERT_EQ(std::string(g_get_home_dir()), home.native());

    const std::string root = (temp.path() / "ws").native();
    temp.write("ws/a.md", "a");
    temp.write("ws/f/b.md", "b");
    testing::RefreshRecorder recorder;
    // The app gets the recorder's callback, so recorder.calls() shows which deletes led to a
    // refresh.
    testing::InProcessApp app(temp.path() / "data", nullptr, nullptr, recorder.refresh());
    EXPECT_EQ(
        app.call_text(
            "delete_file",
            dump_json(ordered_json{
                {"path", ""}, {"id", "a.md"}, {"baseDir", root}, {"expectedContent", "changed"}})),
        "error: the note changed before the operation could be applied");
    EXPECT_EQ(
        app.call_text("delete_folder",
                      dump_json(ordered_json{
                          {"path", ""}, {"id", "f"}, {"baseDir", root}, {"requireEmpty", true}})),
        "error: the folder is no longer empty");
    // Checked between the refusals and the successes, so a refresh caused by a refused delete
    // cannot be mistaken for a later one.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(
        app.call_text("delete_file",
                      dump_json(ordered_json{{"path", ""}, {"id", "a.md"}, {"baseDir", root}})),
        "null");
    EXPECT_EQ(app.call_text("delete_folder",
                            dump_json(ordered_json{{"path", ""}, {"id", "f"}, {"baseDir", root}})),
              "null");
    // One entry for each successful delete, in call order, holding the workspace root and the id
    // as they were passed.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{root + " | a.md", root + " | f"}));
    EXPECT_TRUE(fs::exists(home / "share" / "Trash" / "files" / "a.md"));
}

}  // namespace
}  // namespace vellaris::workspace
