/*
 * Drives the router's `plugin:fs|` commands against real folders and compares each answer with its
 * exact JSON or error text. A test builds arguments, `call` sends them through `HostRouter` under
 * a window label and blocks until the reply arrives, and the disk is then read directly to check
 * what really changed. The watch test adds a second path: events travel through `EventHub` to an
 * attached window and are collected under a mutex. The fixture's members depend on each other, so
 * their declaration order matters.
 */
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <sys/resource.h>

#include "host/base64.hpp"
#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::InProcessApp;
using vellaris::testing::TempDir;

// Claims no service, and `call` still answers at once, so a caller waiting on a future would not
// hang if a call were ever passed here.
class NoDesktop final : public DesktopServices {
public:
    bool handles(std::string_view /*service*/) const override { return false; }
    void call(const PluginName&,
              const Args&,
              const std::string&,
              std::function<void(Result<ordered_json>)> reply) override {
        reply(nullptr);
    }
};

// Reads without newline translation. A file that cannot be opened gives an empty string rather
// than an error, so compare against non-empty content when existence matters.
std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members are built in declaration order and destroyed in reverse: `events` must exist before
// `app`, which takes its address, and `router` goes first at the end because it was created from
// all the others.
class Files : public ::testing::Test {
protected:
    Files() : app(data.path(), &events) {
        // `DeepLinks` is looked up in the app's own state, so this can run only once `app` is
        // complete; that is why the router is assigned in the body.
        router = HostRouter::create(app.app(), events, desktop, *app.app().states.get<DeepLinks>())
                     .value();
    }

    // Turns an asynchronous plugin call into one comparable string: a successful result becomes
    // its JSON text, a failure becomes "error: " plus the message. A command that returns nothing
    // therefore reads as "null", and a returned string keeps its JSON quotes and escapes.
    std::string
    call(const std::string& command, const ordered_json& args, const std::string& label = "main") {
        std::promise<Result<ordered_json>> answer;
        auto answered = answer.get_future();
        // The callback captures `answer` by reference. That holds because `get()` below keeps this
        // frame alive until the reply is set; a second reply would make `set_value` throw.
        router->call(PluginCall{"plugin:fs|" + command,
                                parse_json(dump_json(args)).value(),
                                label,
                                [&](Result<ordered_json> got) {
                                    answer.set_value(std::move(got));
                                }});
        auto got = answered.get();
        return got ? dump_json(*got) : "error: " + got.error().message;
    }

    // Joins without normalising, so a ".." in `relative` reaches the command under test unchanged.
    std::string at(const std::string& relative) const { return (work.path() / relative).string(); }

    TempDir data;
    TempDir work;
    EventHub events;
    NoDesktop desktop;
    InProcessApp app;
    std::unique_ptr<HostRouter> router;
};

TEST_F(Files, BinaryAndTextRoundTripThroughBase64AndEveryPathCommandWorks) {
    // 3 MiB plus 5 bytes, filled with a repeating 0 to 255, so zero bytes and bytes that are not
    // valid UTF-8 all have to survive the trip.
    std::string model(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < model.size(); ++i) {
        model[i] = static_cast<char>(i % 256);
    }
    EXPECT_EQ(call("mkdir", {{"path", at("models/Qdrant")}, {"options", {{"recursive", true}}}}),
              "null");
    const std::string file = at("models/Qdrant/model.onnx");
    // The split at 1000 bytes is not a multiple of three, so this first part ends in base64
    // padding. Each part has to be decoded by itself before it is written; joining the encoded
    // texts would not give the file.
    EXPECT_EQ(call("write_file", {{"path", file}, {"data", base64_encode(model.substr(0, 1000))}}),
              "null");
    // A download arrives in chunks and is appended.
    EXPECT_EQ(call("write_file",
                   {{"path", file},
                    {"data", base64_encode(model.substr(1000))},
                    {"options", {{"append", true}}}}),
              "null");
    EXPECT_TRUE(read_bytes(file) == model);
    EXPECT_TRUE(call("read_file", {{"path", file}}) ==
                dump_json(ordered_json(base64_encode(model))));

    // Writing does not create missing parent folders, so the same write succeeds further down once
    // `mkdir` has made `notes`.
    EXPECT_EQ(call("write_text_file", {{"path", at("notes/a.md")}, {"data", "héllo\n"}}),
              "error: failed to write file " + at("notes/a.md") +
                  ": No such file or directory (os error 2)");
    EXPECT_EQ(call("mkdir", {{"path", at("notes")}}), "null");
    // Without the recursive option an existing folder is an error, not a silent success.
    EXPECT_EQ(call("mkdir", {{"path", at("notes")}}),
              "error: failed to create folder " + at("notes") + ": File exists (os error 17)");
    EXPECT_EQ(call("write_text_file", {{"path", at("notes/a.md")}, {"data", "héllo\n"}}), "null");
    // A ".." inside an absolute path is accepted here. The expected text holds a backslash and an
    // n because the answer is JSON, while the file holds a real newline.
    EXPECT_EQ(call("read_text_file", {{"path", at("notes/../notes/a.md")}}), "\"héllo\\n\"");
    EXPECT_EQ(call("copy_file", {{"fromPath", at("notes/a.md")}, {"toPath", at("notes/b.md")}}),
              "null");
    EXPECT_EQ(call("rename", {{"oldPath", at("notes/b.md")}, {"newPath", at("notes/.c.md")}}),
              "null");
    // The length counts bytes, not characters: "é" is C3 A9 in UTF-8, so keeping 2 bytes leaves
    // "h" and the first half of "é".
    EXPECT_EQ(call("truncate", {{"path", at("notes/.c.md")}, {"len", 2}}), "null");
    EXPECT_EQ(read_bytes(at("notes/.c.md")), "h\xC3");
    // The whole answer is compared as text, which fixes the key order and the entry order as well:
    // ".c.md" comes before "a.md", and dot files are listed.
    EXPECT_EQ(call("read_dir", {{"path", at("notes")}}),
              R"([{"name":".c.md","isFile":true,"isDirectory":false,"isSymlink":false},)"
              R"({"name":"a.md","isFile":true,"isDirectory":false,"isSymlink":false}])");
    const auto stat = parse_json(call("stat", {{"path", at("notes/a.md")}})).value().root;
    // Seven bytes for six characters: h, two for é, l, l, o and the newline.
    EXPECT_EQ(stat["size"], 7);
    EXPECT_EQ(stat["isFile"], true);
    EXPECT_EQ(call("exists", {{"path", at("notes/a.md")}}), "true");
    // The parent here is a regular file, so the lookup fails with "not a directory"; `exists` has
    // to answer false instead of passing that error on.
    EXPECT_EQ(call("exists", {{"path", at("notes/a.md/inside")}}), "false");
    EXPECT_EQ(call("remove", {{"path", at("notes")}}),
              "error: failed to remove " + at("notes") + ": Directory not empty (os error 39)");
    EXPECT_EQ(call("remove", {{"path", at("notes")}, {"options", {{"recursive", true}}}}), "null");
    EXPECT_EQ(call("exists", {{"path", at("notes")}}), "false");
}

TEST_F(Files, RefusalsAndFailuresChangeNothing) {
    // `kept.md` and `blocker` are the two entries that the folder count at the end expects.
    const std::string kept = work.write("kept.md", "old content").string();
    work.write("blocker", "a file where a folder should be");
    struct Case {
        const char* command;
        ordered_json args;
        const char* label;
        std::string error;
    };
    // Each row fails for one reason. Both paths of a rename must be in scope, so a bad target is
    // refused although the source is fine. In the `append` row "bmV3" is valid base64 for "new",
    // which leaves the option's type as the thing to reject. The last rows pass the scope and fail
    // in the operating system, or name a command the host lacks.
    const Case cases[] = {
        {"read_text_file",
         {{"path", "notes/a.md"}},
         "main",
         "error: Path is not allowed by the scope: notes/a.md"},
        {"write_text_file",
         {{"path", kept}, {"data", "new"}},
         "settings",
         "error: plugin:fs|write_text_file is not allowed for the window \"settings\""},
        {"rename",
         {{"oldPath", kept}, {"newPath", "moved.md"}},
         "main",
         "error: Path is not allowed by the scope: moved.md"},
        {"write_file",
         {{"path", kept}, {"data", "not base64!"}},
         "main",
         "error: Invalid base64 data"},
        {"write_file",
         {{"path", kept}, {"data", "bmV3"}, {"options", {{"append", "yes"}}}},
         "main",
         "error: invalid args `options` for command `plugin:fs|write_file`: `append` must be a "
         "boolean"},
        {"write_text_file",
         {{"path", at("blocker/a.md")}, {"data", "x"}},
         "main",
         "error: failed to write file " + at("blocker/a.md") + ": Not a directory (os error 20)"},
        {"read_file",
         {{"path", at("missing.bin")}},
         "main",
         "error: failed to read file " + at("missing.bin") +
             ": No such file or directory (os error 2)"},
        {"read_file",
         {{"path", work.path().string()}},
         "main",
         "error: failed to read file " + work.path().string() + ": Is a directory (os error 21)"},
        {"open", {{"path", kept}}, "main", "error: plugin:fs|open is not supported by this host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args, c.label), c.error);
    }
    EXPECT_EQ(read_bytes(kept), "old content");

    // A write the file-size limit cuts short leaves the old file whole, and no temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ would kill the test process; with it ignored, an oversized write fails
    // with error 27 instead. The old limit is kept here because the setting applies to the whole
    // process.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // The soft limit alone is lowered. The hard limit stays as it was, so the process may raise
    // the soft one again afterwards.
    limited.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // Both answers are stored and checked after the limit is restored, so that test output written
    // to a file is not cut by the same limit.
    const std::string overwrite =
        call("write_text_file", {{"path", kept}, {"data", std::string(8192, 'x')}});
    // `kept.md` holds 11 bytes, so 4085 of the 8192 new ones could still fit below 4096. The old
    // content checked below therefore requires that a partly written append is undone.
    const std::string append =
        call("write_text_file",
             {{"path", kept}, {"data", std::string(8192, 'y')}, {"options", {{"append", true}}}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(overwrite, "error: failed to write file " + kept + ": File too large (os error 27)");
    EXPECT_EQ(append, "error: failed to write file " + kept + ": File too large (os error 27)");
    EXPECT_EQ(read_bytes(kept), "old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(Files, WatchBelowADotFolderReportsToItsWindowUntilUnwatched) {
    // The window callback fills `seen` from outside the test's thread, so each access takes the
    // mutex. The callback holds references to these locals, so deliveries must have ended before
    // the test body returns.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    ASSERT_TRUE(
        events
            .attach_window("main",
                           [&](const std::string&, std::uint64_t, const ordered_json& payload) {
                               std::lock_guard lock(mutex);
                               seen.push_back(dump_json(payload));
                               changed.notify_all();
                           })
            .has_value());
    // Searches everything received so far, so an event that came before the call still counts, and
    // extra events or another order do no harm. It returns false after ten seconds.
    auto wait_for = [&](const std::string& text) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(seen.begin(), seen.end(), text) != seen.end();
        });
    };
    std::promise<Result<ordered_json>> listened;
    // Subscribes "main" and waits for the answer before starting a watch, so that no early event
    // is missed. It uses the router directly because the command belongs to `plugin:event`, while
    // `call` prefixes `plugin:fs|`.
    router->call(PluginCall{"plugin:event|listen",
                            parse_json(R"({"event":"fs://watch"})").value(),
                            "main",
                            [&](Result<ordered_json> got) {
                                listened.set_value(std::move(got));
                            }});
    ASSERT_TRUE(listened.get_future().get().has_value());

    std::filesystem::create_directories(work.path() / ".vellaris/inbox");
    EXPECT_EQ(call("watch", {{"paths", {at("missing")}}}),
              "error: failed to watch path " + at("missing") +
                  ": No such file or directory (os error 2)");
    // A path refused by the scope takes no watch id, unlike the missing one above: the next two
    // watches get 2 and 3.
    EXPECT_EQ(call("watch", {{"paths", {"relative/inbox"}}}),
              "error: Path is not allowed by the scope: relative/inbox");
    // The first watch covers one folder and the second the whole tree above it, so a file created
    // in the inbox must be reported twice, once under each id.
    const std::string inbox = call("watch", {{"paths", {at(".vellaris/inbox")}}});
    const std::string tree =
        call("watch", {{"paths", {work.path().string()}}, {"options", {{"recursive", true}}}});
    ASSERT_EQ(inbox, "2");  // the missing path used rid 1
    ASSERT_EQ(tree, "3");

    work.write(".vellaris/inbox/item.md", "x");
    const std::string item = dump_json(ordered_json(at(".vellaris/inbox/item.md")));
    EXPECT_TRUE(wait_for(R"({"rid":2,"kind":"create","paths":[)" + item + "]}"));
    EXPECT_TRUE(wait_for(R"({"rid":3,"kind":"create","paths":[)" + item + "]}"));
    // A folder made after the watch began is watched too.
    std::filesystem::create_directory(work.path() / "Daily");
    EXPECT_TRUE(wait_for(R"({"rid":3,"kind":"create","paths":[)" +
                         dump_json(ordered_json(at("Daily"))) + "]}"));
    // The event for `Daily` itself was awaited above, so this file is created in a folder the
    // watcher already knows about.
    work.write("Daily/today.md", "x");
    EXPECT_TRUE(wait_for(R"({"rid":3,"kind":"create","paths":[)" +
                         dump_json(ordered_json(at("Daily/today.md"))) + "]}"));

    // Another window cannot stop this window's watch.
    EXPECT_EQ(call("unwatch", {{"rid", 2}}, "ws-2"), "error: Unknown watch id 2");
    EXPECT_EQ(call("unwatch", {{"rid", 2}}), "null");
    EXPECT_EQ(call("unwatch", {{"rid", 3}}), "null");
    // Counted under the lock after both watches have ended; the file written next must not raise
    // it.
    std::size_t before = 0;
    {
        std::lock_guard lock(mutex);
        before = seen.size();
    }
    // The watcher threads have ended when unwatch answers: nothing can follow.
    work.write(".vellaris/inbox/later.md", "x");
    // The router is destroyed before the final count, so a delivery made during its shutdown would
    // be caught too.
    router.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.size(), before);
}

}  // namespace
}  // namespace vellaris::host
