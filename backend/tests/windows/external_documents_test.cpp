/*
 * Drives the external document commands through an in-process app with a fake window host and real
 * files in temporary folders. Opening a file gives a window labelled external- plus a session id;
 * reading, saving and watching take that id, and closing the window ends the session. A save
 * carries the version the caller last read, so a file changed since then gives a conflict instead
 * of being overwritten, unless the save is forced. The watcher tests record when change events
 * arrive, and prove that none came by waiting for the event of a second document.
 */
#include "windows/external_documents/external_documents.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/url_text.hpp"
#include "support/test_support.hpp"
#include "windows/external_documents/document_watcher.hpp"
#include "windows/fake_window_host.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::FakeWindowHost;
using testing::InProcessApp;
using testing::TempDir;
using testing::wait_until;

// The longest a wait for an event may last. It is large so that a busy machine does not fail a
// test, and no timing is measured against it.
constexpr milliseconds DEADLINE{20000};

/// Keeps each change event with the time it was raised.
class TimedEvents final : public EventSink {
public:
    // The time comes from the steady clock, so tests can subtract their own readings of that clock
    // from it.
    struct Event {
        std::string session;
        steady_clock::time_point at;
    };
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        if (event != EXTERNAL_DOCUMENT_CHANGED_EVENT) {
            return;
        }
        EXPECT_FALSE(target.has_value()) << "the event goes to every window";
        // The session id is the whole payload; an added field would fail here.
        EXPECT_EQ(payload.size(), 1U);
        // Events can arrive while the test thread is polling the list, so both sides take the
        // lock.
        std::lock_guard lock(m_mutex);
        m_events.push_back({payload.at("sessionId").get<std::string>(), steady_clock::now()});
    }
    // Answers a copy, which the caller can examine without the lock while further events arrive.
    std::vector<Event> of(const std::string& session) {
        std::lock_guard lock(m_mutex);
        std::vector<Event> out;
        std::copy_if(m_events.begin(),
                     m_events.end(),
                     std::back_inserter(out),
                     [&](const Event& e) { return e.session == session; });
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

std::string file_url(const fs::path& path) {
    return "file://" + percent_encode(path.native(), "/");
}

// Writes into the existing file instead of replacing it, and closes it before returning.
// Truncating and writing are separate changes, so one call can give the watcher several notices.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets the access time as well as the modification time. Negative seconds mean a time before 1970.
// A failed assertion here leaves this helper only; the calling test goes on.
void set_mtime(const fs::path& path, time_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ExternalDocuments : public ::testing::Test {
protected:
    // The main window has to exist first, because commands are called in its name by default.
    void SetUp() override { ASSERT_TRUE(host.build_window("main", "/workspace/A/notes", {})); }

    // Runs a command as the given window and answers one text: the JSON result, or "error: " and
    // the message.
    std::string
    call(const std::string& command, const ordered_json& args, const std::string& window = "main") {
        return app.call_text(command, dump_json(args), window);
    }
    /// Opens and answers the window's label, or the error text.
    std::string open(const std::string& file_url) {
        const auto answer = app.call("open_external_document_window",
                                     dump_json(ordered_json{{"fileUrl", file_url}}));
        // The error prefix keeps a failure from looking like a label, so tests can check for
        // "external-" at the start.
        return answer ? answer->at("window_label").get<std::string>()
                      : "error: " + answer.error().message;
    }
    // Keeps the whole JSON answer, which says whether a window was created or an existing one was
    // focused.
    std::string open_action(const std::string& file_url) {
        return call("open_external_document_window", {{"fileUrl", file_url}});
    }
    // Cuts off nine characters without checking them. Given the error text of a failed opening, it
    // would answer a meaningless id.
    static std::string session_of(const std::string& label) {
        return label.substr(std::string("external-").size());
    }
    // A failure comes back as a JSON string holding the bare message, without the "error: " that
    // call puts before it.
    ordered_json read(const std::string& session) {
        const auto answer =
            app.call("read_external_document", dump_json(ordered_json{{"sessionId", session}}));
        return answer ? *answer : ordered_json(answer.error().message);
    }
    // With a null force the key is left out of the arguments, so the command is tested with force
    // absent and not with an explicit null.
    std::string save(const std::string& session,
                     const std::string& markdown,
                     const std::string& version,
                     const ordered_json& force = nullptr) {
        ordered_json args = {
            {"sessionId", session}, {"markdown", markdown}, {"expectedVersion", version}};
        if (!force.is_null()) {
            args["force"] = force;
        }
        return call("save_external_document", args);
    }
    // The window matters: the watch belongs to the window that asks for it and ends when that
    // window does.
    std::string watch(const std::string& session, const std::string& window) {
        return call("watch_external_document", {{"sessionId", session}}, window);
    }

    TempDir data;
    TempDir files;
    FakeWindowHost host;
    TimedEvents events;
    // Declared last so that it is destroyed first, while the host, the event sink and the folders
    // it was given still exist.
    InProcessApp app{data.path(), &events, &host};
};

TEST_F(ExternalDocuments, EveryNameOfOneFileFindsItsOneWindow) {
    const fs::path doc = files.write("notes/My Doc.md", "# Hi\n");
    fs::create_symlink(doc, files.path() / "link.md");
    const std::string label = open(doc.string());
    ASSERT_TRUE(label.starts_with("external-")) << label;
    const std::string id = session_of(label);
    ASSERT_EQ(id.size(), 36U);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    // Eight digits, a hyphen, four digits and another hyphen take up indexes 0 to 13, so the
    // version digit is at 14.
    EXPECT_EQ(id[14], '4') << "a version-4 UUID";

    const auto& window = host.windows.at(label);
    EXPECT_EQ(window.route, "/popout/external/" + id);
    EXPECT_EQ(window.options.title, "My Doc.md \u2014 Vellaris");
    EXPECT_EQ(window.options.width, 880);
    EXPECT_EQ(window.options.height, 720);
    EXPECT_EQ(window.options.min_width, 400);
    EXPECT_EQ(window.options.min_height, 320);
    EXPECT_FALSE(window.options.always_on_top);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.focused);

    // Hiding the window and moving the focus away lets the checks after the loop prove that
    // opening the file again shows and focuses it.
    host.windows.at(label).visible = false;
    (void)host.set_focus("main");
    // Dot segments, a symbolic link, a URL with an empty host and one with localhost all lead to
    // the same file.
    const std::string others[] = {
        (files.path() / "notes/./../notes/My Doc.md").string(),
        (files.path() / "link.md").string(),
        file_url(doc),
        "file://localhost" + percent_encode(doc.native(), "/"),
    };
    for (const auto& other : others) {
        EXPECT_EQ(open_action(other),
                  R"({"action":"focused-existing","window_label":")" + label + R"("})")
            << other;
    }
    EXPECT_TRUE(host.windows.at(label).visible);
    EXPECT_TRUE(host.windows.at(label).focused);
    // The name is still that of the real file, although one of the openings went through link.md.
    EXPECT_EQ(read(id).at("name"), "My Doc.md");
    EXPECT_EQ(read(id).at("parentName"), "notes");
}

TEST_F(ExternalDocuments, OnlyExistingMarkdownFilesOpen) {
    files.write("upper.MD", "");
    files.write("long.Markdown", "");
    files.write("plain", "");
    files.write("notes.txt", "");
    // A name that is nothing but a dot and letters has no extension, so this file does not count
    // as Markdown.
    files.write(".md", "");
    fs::create_directories(files.path() / "folder.md");
    // Opening a pipe for reading can block until a writer comes, so its kind must be checked
    // without waiting on it.
    ASSERT_EQ(::mkfifo((files.path() / "pipe.md").c_str(), 0600), 0);
    const fs::path missing = files.path() / "missing.md";
    // The extension is compared without regard to case. The folder and the pipe have a Markdown
    // extension and still fail on what they are, while a URL naming another host has no local path
    // at all.
    const struct {
        std::string text;
        std::string error;  // empty: opens
    } cases[] = {
        {(files.path() / "upper.MD").string(), ""},
        {(files.path() / "long.Markdown").string(), ""},
        {(files.path() / "plain").string(), "Vellaris can only open Markdown documents"},
        {(files.path() / "notes.txt").string(), "Vellaris can only open Markdown documents"},
        {(files.path() / ".md").string(), "Vellaris can only open Markdown documents"},
        {(files.path() / "folder.md").string(), "Only files can be opened as external documents"},
        {(files.path() / "pipe.md").string(), "Only files can be opened as external documents"},
        {missing.string(),
         "Could not open " + missing.string() + ": No such file or directory (os error 2)"},
        {"https://x/a.md", "Unsupported URL scheme: https"},
        {"file://server/share/a.md", "Could not convert file URL to a local path"},
    };
    for (const auto& c : cases) {
        const std::string label = open(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(label.starts_with("external-")) << c.text << ": " << label;
        } else {
            EXPECT_EQ(label, "error: " + c.error) << c.text;
        }
    }
    // The eight refused openings must not leave a window behind.
    EXPECT_EQ(host.window_labels().size(), 3U) << "main and the two Markdown files";
}

TEST_F(ExternalDocuments, AWindowThatCannotBeBuiltRegistersNothing) {
    const fs::path doc = files.write("a.md", "a");
    host.build_error = "no display";
    EXPECT_EQ(open(doc.string()), "error: Failed to create external document window: no display");
    host.build_error.clear();
    // Had the failed opening left a session behind, the answer would be focused-existing. Only the
    // first 20 characters are compared, since the label after them is new each time.
    EXPECT_EQ(open_action(doc.string()).substr(0, 20), R"({"action":"created",)");
}

TEST_F(ExternalDocuments, OverlappingOpensOfOneFileMakeOneWindow) {
    const fs::path doc = files.write("a.md", "a");
    // Either call may be the one that builds the window, so the test asks only that both answer
    // the same label.
    auto first = std::async(std::launch::async, [&] { return open(doc.string()); });
    auto second = std::async(std::launch::async, [&] { return open(doc.string()); });
    const std::string label = first.get();
    EXPECT_TRUE(label.starts_with("external-")) << label;
    EXPECT_EQ(second.get(), label);
    // The main window and a single document window.
    EXPECT_EQ(host.window_labels().size(), 2U);
}

TEST_F(ExternalDocuments, ReadsNamesTextAndVersionAsTheFileHasThem) {
    fs::create_directories(files.path() / "sub");
    // The byte FF is never valid in UTF-8. The name therefore falls back to Untitled.md and the
    // title to the bare application name.
    const fs::path odd = files.path() / "sub" / "\xFF.md";
    // Ten bytes: a, a four-byte character cut off after three, b, two invalid bytes, c and the
    // line end. The cut-off character becomes one U+FFFD and the two invalid bytes one each. The
    // literal is split because a b or c right after a hex escape would be read as part of it.
    write_bytes(odd,
                "a\xF0\x9F\x98"
                "b\xFF\xFE"
                "c\r\n");
    set_mtime(odd, 1700000000, 123456789);
    const std::string label = open(file_url(odd));
    ASSERT_TRUE(label.starts_with("external-")) << label;
    EXPECT_EQ(host.windows.at(label).options.title, "Vellaris");
    const std::string id = session_of(label);
    // The version is the modification time in seconds, its nanoseconds and the size. The size 10
    // counts the bytes on disk; the decoded text would take 14.
    EXPECT_EQ(dump_json(read(id)),
              dump_json(ordered_json{{"sessionId", id},
                                     {"name", "Untitled.md"},
                                     {"parentName", "sub"},
                                     {"markdown", "a\uFFFDb\uFFFD\uFFFDc\r\n"},
                                     {"version", "1700000000:123456789:10"}}));

    // A time before 1970 gives zero for both time parts, so the 5 nanoseconds vanish as well.
    set_mtime(odd, -86400, 5);
    EXPECT_EQ(read(id).at("version"), "0:0:10");

    // A changed text writes U+FFFD for the bad bytes and keeps the line ends.
    const std::string version = read(id).at("version");
    EXPECT_EQ(ordered_json::parse(save(id, "a\uFFFDb\r\nnew", version)).at("status"), "saved");
    EXPECT_EQ(read_bytes(odd),
              "a\xEF\xBF\xBD"
              "b\r\nnew");
}

TEST_F(ExternalDocuments, SaveWritesOnlyWhenItMayAndTheTextChanged) {
    const fs::path doc = files.write("a.md", "disk");
    set_mtime(doc, 1600000000, 0);
    const std::string id = session_of(open(doc.string()));
    // It has the right size but the wrong time, so the time alone must make it stale.
    const std::string stale = "1:0:4";
    const std::string disk_version = "1600000000:0:4";

    // Unchanged text with a stale version: saved, nothing written.
    auto answer = ordered_json::parse(save(id, "disk", stale));
    EXPECT_EQ(answer.at("status"), "saved");
    // The old time is still in the version, which shows that the file was not rewritten with the
    // same text.
    EXPECT_EQ(answer.at("document").at("version"), disk_version);

    const struct {
        const char* what;
        std::string version;
        ordered_json force;
        std::string status;
    } cases[] = {
        {"stale, force absent", stale, nullptr, "conflict"},
        {"stale, force false", stale, false, "conflict"},
        {"current version", disk_version, false, "saved"},
        {"stale, forced", stale, true, "saved"},
    };
    for (const auto& c : cases) {
        // A saved row changes both text and time, so each row starts by putting the file back to
        // the version the table names.
        write_bytes(doc, "disk");
        set_mtime(doc, 1600000000, 0);
        answer = ordered_json::parse(save(id, "mine", c.version, c.force));
        EXPECT_EQ(answer.at("status"), c.status) << c.what;
        const bool saved = c.status == "saved";
        EXPECT_EQ(read_bytes(doc), saved ? "mine" : "disk") << c.what;
        // A conflict answers the document as it is on disk, so the caller gets the text it would
        // have overwritten.
        EXPECT_EQ(answer.at("document").at("markdown"), saved ? "mine" : "disk") << c.what;
        // Both texts are four bytes long, so the size cannot tell them apart. A save moves the
        // time from the one set above to the present, and that is what changes the version.
        EXPECT_EQ(answer.at("document").at("version") == disk_version, !saved) << c.what;
    }
}

TEST_F(ExternalDocuments, SaveKeepsTheFileItselfAndItsHardLinks) {
    const fs::path doc = files.write("a.md", "old");
    // The second name shows whether the save wrote into the file. Saving to a new file and
    // renaming it over the old one would change the inode and leave other.md with the old text.
    fs::create_hard_link(doc, files.path() / "other.md");
    struct stat before {};
    ASSERT_EQ(::stat(doc.c_str(), &before), 0);
    const std::string id = session_of(open(doc.string()));
    const std::string version = read(id).at("version");
    EXPECT_EQ(ordered_json::parse(save(id, "new and longer", version)).at("status"), "saved");
    struct stat after {};
    ASSERT_EQ(::stat(doc.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
    EXPECT_EQ(read_bytes(files.path() / "other.md"), "new and longer");
}

TEST_F(ExternalDocuments, AFileThatGoesAwayFailsWithItsOwnTexts) {
    const fs::path doc = files.write("a.md", "text");
    const std::string id = session_of(open(doc.string()));
    EXPECT_EQ(call("external_document_exists", {{"sessionId", id}}), "true");
    fs::remove(doc);
    EXPECT_EQ(call("external_document_exists", {{"sessionId", id}}), "false");
    EXPECT_EQ(read(id), "Could not read document: No such file or directory (os error 2)");
    // Even a forced save must read the file first, so it does not create a missing document anew.
    EXPECT_EQ(save(id, "x", "1:0:4", true),
              "error: Could not read document: No such file or directory (os error 2)");
    // A folder now stands at the document's path. It does not count as an existing document, and
    // reading it gives a different system error.
    fs::create_directory(doc);
    EXPECT_EQ(call("external_document_exists", {{"sessionId", id}}), "false");
    EXPECT_EQ(read(id), "Could not read document: Is a directory (os error 21)");
    EXPECT_FALSE(fs::is_regular_file(doc));
}

TEST_F(ExternalDocuments, ClosingTheWindowEndsTheSession) {
    const fs::path doc = files.write("a.md", "text");
    const std::string label = open(doc.string());
    const std::string id = session_of(label);
    // Closing the window has to cope with a running watch too.
    ASSERT_EQ(watch(id, label), "null");
    host.destroy(label);
    const std::string gone = "error: External document session no longer exists";
    for (const char* command : {"read_external_document",
                                "external_document_exists",
                                "reveal_external_document",
                                "watch_external_document"}) {
        EXPECT_EQ(call(command, {{"sessionId", id}}), gone) << command;
    }
    // The ended session is reported even though the save is forced, and the check of the file at
    // the end shows that nothing was written.
    EXPECT_EQ(save(id, "x", "", true), gone);
    // Unwatching succeeds for an ended session and for an id that never existed, so a caller may
    // clean up late.
    EXPECT_EQ(call("unwatch_external_document", {{"sessionId", id}}), "null");
    EXPECT_EQ(call("unwatch_external_document", {{"sessionId", "unknown"}}), "null");

    // The file must not stay tied to its ended session: opening it again makes a new window with a
    // new id.
    const std::string again = open(doc.string());
    EXPECT_TRUE(again.starts_with("external-")) << again;
    EXPECT_NE(again, label);
    EXPECT_EQ(read_bytes(doc), "text");
}

// A size limit below the new text: the save fails before the old text is touched.
TEST(ExternalDocumentSave, ASizeLimitLeavesTheOldTextWhole) {
    TempDir files;
    const fs::path doc = files.write("a.md", "old text");
    // Carries the child's answer back, since the child shares no memory with the parent after the
    // fork.
    int answer_pipe[2];
    ASSERT_EQ(::pipe(answer_pipe), 0);
    // The size limit and the ignored signal apply to a whole process, so they are set in a child
    // and leave the other tests alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer_pipe[0]);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with error 27, which the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The 8 bytes of old text fit within 16, and the 1000 bytes of new text do not.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Lives outside the inner block so that the app, the host and the data folder are
        // destroyed before _exit, which runs no destructors.
        std::string answer;
        {
            TempDir data;
            FakeWindowHost host;
            InProcessApp app(data.path(), nullptr, &host);
            const auto opened = app.call("open_external_document_window",
                                         dump_json(ordered_json{{"fileUrl", doc.string()}}));
            const std::string id = opened->at("window_label")
                                       .get<std::string>()
                                       .substr(std::string("external-").size());
            const auto read =
                app.call("read_external_document", dump_json(ordered_json{{"sessionId", id}}));
            answer =
                app.call_text("save_external_document",
                              dump_json(ordered_json{{"sessionId", id},
                                                     {"markdown", std::string(1000, 'x')},
                                                     {"expectedVersion", read->at("version")}}));
        }
        (void)!::write(answer_pipe[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(answer_pipe[1]);
    std::string answer;
    char buffer[512];
    // The read answers 0 once no write end is open, which is why the parent closes its own copy
    // first; otherwise this loop would never end.
    for (ssize_t n; (n = ::read(answer_pipe[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer_pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed is reported by its status and not merely by an empty answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, "error: Could not save document: File too large (os error 27)");
    // Neither a truncated file nor the first 16 bytes of the new text may be left.
    EXPECT_EQ(read_bytes(doc), "old text");
}

// ---------------------------------------------------------------- the watcher

class ExternalDocumentWatch : public ExternalDocuments {
protected:
    // The base set-up comes first, as opening a document needs the main window. Each document is
    // watched by its own window, so each test starts with both watches running.
    void SetUp() override {
        ExternalDocuments::SetUp();
        doc = files.write("docs/a.md", "one");
        label = open(doc.string());
        id = session_of(label);
        ASSERT_EQ(watch(id, label), "null");
        // A second document in a folder of its own: its event, raised 75 ms
        // after a later write, shows that an earlier event would have come.
        witness_doc = files.write("witness/w.md", "w");
        witness_label = open(witness_doc.string());
        witness = session_of(witness_label);
        ASSERT_EQ(watch(witness, witness_label), "null");
    }

    std::size_t count() { return events.of(id).size(); }
    // Here n is the total since the start of the test, not the number still to come. More events
    // also satisfy it, so tests that need an exact count call settle first and then compare.
    bool wait_for_events(std::size_t n) {
        return wait_until([&] { return count() >= n; }, DEADLINE);
    }
    /// Waits until anything due for the document before now has been raised.
    void settle() {
        // Counted before the write, so that an event from an earlier call does not end the wait.
        const std::size_t seen = events.of(witness).size();
        write_bytes(witness_doc, "w" + std::to_string(seen));
        ASSERT_TRUE(wait_until([&] { return events.of(witness).size() > seen; }, DEADLINE));
    }

    fs::path doc;
    std::string label;
    std::string id;
    fs::path witness_doc;
    std::string witness_label;
    std::string witness;
};

TEST_F(ExternalDocumentWatch, ABurstGivesOneEventAfterItsLastChange) {
    steady_clock::time_point last;
    milliseconds longest_gap{0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_until(last + milliseconds(20));  // the burst's pacing
            // Measures how long the pause really was, as a busy machine may sleep well past 20 ms.
            longest_gap = std::max(
                longest_gap, std::chrono::duration_cast<milliseconds>(steady_clock::now() - last));
        }
        // Read before the write, so the change is never earlier than this time and the quiet time
        // measured from it cannot come out too short.
        last = steady_clock::now();
        write_bytes(doc, "write " + std::to_string(i));
    }
    ASSERT_TRUE(wait_for_events(1));
    settle();
    const auto raised = events.of(id);
    EXPECT_GE(raised.front().at - last, EXTERNAL_DOCUMENT_QUIET);
    // A pause longer than the quiet time would rightly split the burst in two, so a single event
    // is demanded only when the pauses stayed clearly shorter.
    if (longest_gap < milliseconds(50)) {
        EXPECT_EQ(raised.size(), 1U);
    }

    // A change after the quiet time is a burst of its own.
    write_bytes(doc, "later");
    EXPECT_TRUE(wait_for_events(2));
}

TEST_F(ExternalDocumentWatch, EveryKindOfChangeInTheFolderCounts) {
    const fs::path folder = doc.parent_path();
    // The rows depend on their order: b.txt is created, changed, renamed to c.txt and removed.
    // None of these touches the document itself, so the watch must cover its whole folder. The
    // last row changes nothing but the document's times.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"create",
         [&] {
             write_bytes(folder / "b.txt", "b");
         }},
        {"modify",
         [&] {
             write_bytes(folder / "b.txt", "bb");
         }},
        {"rename",
         [&] {
             fs::rename(folder / "b.txt", folder / "c.txt");
         }},
        {"remove",
         [&] {
             fs::remove(folder / "c.txt");
         }},
        {"touch",
         [&] {
             set_mtime(doc, 1700000000, 0);
         }},
    };
    for (const auto& c : cases) {
        // Taken before the change, so that its event is counted even if it arrives at once.
        const std::size_t before = count();
        c.change();
        EXPECT_TRUE(wait_for_events(before + 1)) << c.what;
    }
}

TEST_F(ExternalDocumentWatch, OnlyASaveThatWritesRaisesAnEvent) {
    std::string version = read(id).at("version");
    ASSERT_EQ(ordered_json::parse(save(id, "two", version)).at("status"), "saved");
    ASSERT_TRUE(wait_for_events(1));
    // The first save changed the version, so it is read again. The second save then brings the
    // same text with a current version and must write nothing.
    version = read(id).at("version");
    ASSERT_EQ(ordered_json::parse(save(id, "two", version)).at("status"), "saved");
    settle();
    EXPECT_EQ(count(), 1U);
}

TEST_F(ExternalDocumentWatch, WatchingAgainReplacesTheWatcher) {
    // The set-up already watches this document. If the first watcher lived on, the one write below
    // would raise two events.
    ASSERT_EQ(watch(id, label), "null");
    write_bytes(doc, "changed");
    ASSERT_TRUE(wait_for_events(1));
    settle();
    EXPECT_EQ(count(), 1U);
}

TEST_F(ExternalDocumentWatch, NoEventAfterUnwatchOrTheWindowsEnd) {
    ASSERT_EQ(call("unwatch_external_document", {{"sessionId", id}}), "null");
    write_bytes(doc, "unwatched");
    // The second document has a watch of its own, which still works and so can show that the first
    // stayed silent.
    settle();
    EXPECT_EQ(count(), 0U);

    ASSERT_EQ(watch(id, label), "null");
    write_bytes(doc, "watched");
    ASSERT_TRUE(wait_for_events(1));
    // Ends the watch without an unwatch call; the write after it must leave the count at 1.
    host.destroy(label);
    write_bytes(doc, "closed");
    settle();
    EXPECT_EQ(count(), 1U);
}

TEST_F(ExternalDocumentWatch, AWatchByAnotherWindowEndsWithThatWindow) {
    ASSERT_TRUE(host.build_window("note-x", "/n", {}));
    // Takes the watch over from the document's own window. When note-x closes the watch is gone,
    // although the document's window and its session are still there.
    ASSERT_EQ(watch(id, "note-x"), "null");
    host.destroy("note-x");
    write_bytes(doc, "changed");
    settle();
    EXPECT_EQ(count(), 0U);
}

TEST_F(ExternalDocumentWatch, TheFoldersOwnEndCounts) {
    // The document goes together with its folder, and one event must still come. The session lives
    // on, so reading fails with the file's error and not with the one about a missing session.
    fs::remove_all(doc.parent_path());
    EXPECT_TRUE(wait_for_events(1));
    EXPECT_EQ(read(id), "Could not read document: No such file or directory (os error 2)");
}

// Linux lists one entry in this folder for each thread of the process. The iterator can be walked
// just once, so it is made anew for each count.
std::size_t thread_count() {
    const auto tasks = fs::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

TEST_F(ExternalDocumentWatch, AFloodOfChangesKeepsItsThreads) {
    const fs::path folder = doc.parent_path();
    // Counted with both watches of the set-up already running, so their threads do not show up as
    // growth.
    const std::size_t threads = thread_count();
    std::size_t most = threads;
    // Changes to different names are never merged by the kernel, so its queue fills.
    for (int i = 0; i < 20000; ++i) {
        // Neighbouring changes hit different files, and each of the 1000 names comes round 20
        // times.
        const fs::path file = folder / ("flood-" + std::to_string(i % 1000));
        // The temporary stream closes at the end of the statement, so each pass opens, extends and
        // closes a file.
        std::ofstream(file, std::ios::app) << 'x';
        // Samples the threads 40 times during the flood, because a thread started for a change
        // could be gone again by its end.
        if (i % 500 == 0) {
            most = std::max(most, thread_count());
        }
    }
    ASSERT_TRUE(wait_for_events(1));
    settle();
    // One thread more than before is tolerated.
    EXPECT_LE(most, threads + 1) << "no thread per change";
    // 20000 writes must shrink to fewer than 200 events, less than one for each hundred writes.
    EXPECT_LT(count(), 200U);
}

}  // namespace
}  // namespace vellaris::windows
