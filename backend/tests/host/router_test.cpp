/*
 * Tests how a window's plugin calls are checked, routed and answered, and how the key-value store
 * treats its file. The fixture builds a HostRouter over an in-process app, a shared event hub and
 * a desktop that records calls; its call() waits for the router's reply and turns it into text to
 * compare. Within a test the calls build on each other: a store must be loaded before its rid is
 * used, and a window is attached before it listens. The KeyValueStoreFile tests leave the router
 * out and work on files in a temporary folder.
 */
#include <filesystem>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "host/desktop_services.hpp"
#include "host/event_hub.hpp"
#include "host/host_router.hpp"
#include "host/store_service.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

using vellaris::testing::InProcessApp;
using vellaris::testing::TempDir;

// The window system is not part of these tests: its calls are only recorded.
class RecordedDesktop final : public DesktopServices {
public:
    bool handles(std::string_view service) const override {
        return service == "window" || service == "opener";
    }
    void call(const PluginName& name,
              const Args& /*args*/,
              const std::string& window_label,
              std::function<void(Result<ordered_json>)> reply) override {
        // Gives entries such as "note-1 window|show". The reply is sent before call() returns, and
        // its null is what the caller sees as "null".
        calls.push_back(window_label + " " + name.service + "|" + name.command);
        reply(nullptr);
    }
    std::vector<std::string> calls;
};

class Router : public ::testing::Test {
protected:
    // The router gets the app's own DeepLinks object, so links that a test sets there show up in
    // the router's answers.
    Router() : app(data.path(), &events) {
        router = HostRouter::create(app.app(), events, desktop, *app.app().states.get<DeepLinks>())
                     .value();
    }

    // Sends one call as the window `label` and blocks until the reply comes, on whichever thread
    // that is. The callback refers to the local promise, which stays alive because get() waits for
    // it; a call that never replied would hang the test. `args` has to be valid JSON, as its parse
    // result is unwrapped unchecked.
    std::string
    call(const std::string& name, std::string_view args, const std::string& label = "main") {
        std::promise<Result<ordered_json>> answer;
        auto answered = answer.get_future();
        router->call(
            PluginCall{name, parse_json(args).value(), label, [&](Result<ordered_json> got) {
                           answer.set_value(std::move(got));
                       }});
        auto got = answered.get();
        return got ? dump_json(*got) : "error: " + got.error().message;
    }

    // The order of these members matters: the app is built from the folder and the hub, and the
    // router from the app, the hub and the desktop. Destruction runs the other way, so the router
    // goes before what it was built from.
    TempDir data;
    EventHub events;
    RecordedDesktop desktop;
    InProcessApp app;
    std::unique_ptr<HostRouter> router;
};

TEST_F(Router, ChecksTheCapabilityBeforeAnyService) {
    EXPECT_EQ(call("plugin:os|platform", "{}", "settings"),
              "error: plugin:os|platform is not allowed for the window \"settings\"");
    EXPECT_EQ(call("plugin:window|show", "{}", "settings"),
              "error: plugin:window|show is not allowed for the window \"settings\"");
    // The store is open to "main", as later tests show, but this command of it is not; the message
    // then leaves the window out.
    EXPECT_EQ(call("plugin:store|delete", R"({"rid":1,"key":"a"})"),
              "error: plugin:store|delete is not allowed");
    // Here the command passes and its argument is refused, which gives an error about the scope.
    EXPECT_EQ(call("plugin:opener|open_path", R"({"path":"notes/a.md"})"),
              "error: Path is not allowed by the scope: notes/a.md");
    // The desktop handles both "window" and "opener", so an empty record shows that the refusals
    // came before it was asked.
    EXPECT_TRUE(desktop.calls.empty());
    EXPECT_EQ(call("plugin:window|show", "{}", "note-1"), "null");
    EXPECT_EQ(desktop.calls, std::vector<std::string>{"note-1 window|show"});
    // Back-end commands stay open to a label that no pattern covers (the
    // answer itself depends on the session).
    const std::string answer =
        app.call_text("is_double_modifier_quick_capture_supported", "{}", "settings");
    EXPECT_TRUE(answer == "true" || answer == "false") << answer;
}

TEST_F(Router, DeepLinkCurrentIsTheLinkLastHanded) {
    EXPECT_EQ(call("plugin:deep-link|get_current", "{}"), "null");
    auto& links = *app.app().states.get<DeepLinks>();
    links.set({"vellaris://open?note=a.md"});
    EXPECT_EQ(call("plugin:deep-link|get_current", "{}"), R"(["vellaris://open?note=a.md"])");
    // A second launch hands over a newer link.
    links.set({"vellaris://open?note=b.md"});
    // The newer link replaces the older one; the list does not grow.
    EXPECT_EQ(call("plugin:deep-link|get_current", "{}"), R"(["vellaris://open?note=b.md"])");
}

TEST_F(Router, StoreIsOneInstanceSavedAtomically) {
    EXPECT_EQ(call("plugin:store|load", R"({"path":"../elsewhere.dat"})"),
              "error: Unknown store file: ../elsewhere.dat");
    // The answer is the resource id that the later calls pass as `rid`.
    EXPECT_EQ(call("plugin:store|load", R"({"path":".store.dat"})"), "1");
    EXPECT_EQ(call("plugin:store|get", R"({"rid":1,"key":"store"})"),
              R"({"value":null,"exists":false})");
    EXPECT_EQ(
        call("plugin:store|set", R"({"rid":1,"key":"store","value":{"config":{"zoomLevel":110}}})"),
        "null");
    // Another window sees the same memory before any save.
    EXPECT_EQ(call("plugin:store|get", R"({"rid":1,"key":"store"})", "ws-2"),
              R"({"value":{"config":{"zoomLevel":110}},"exists":true})");
    // Setting a value changes memory alone; the file first appears with the save below.
    EXPECT_FALSE(std::filesystem::exists(data.path() / ".store.dat"));
    EXPECT_EQ(call("plugin:store|save", R"({"rid":1})"), "null");
    std::ifstream in(data.path() / ".store.dat");
    // The parentheses around the first iterator keep this line from being parsed as a function
    // declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(parse_json(saved).value().root,
              json::parse(R"({"store":{"config":{"zoomLevel":110}}})"));
}

TEST(KeyValueStoreFile, MalformedFileLoadsEmptyAndIsCopiedAsideBeforeTheFirstWrite) {
    // A text cut off in the middle, valid JSON that is not an object, and an object behind a UTF-8
    // byte order mark; all three count as malformed.
    const std::string cases[] = {"{\"store\": ", "[1,2]", "\xEF\xBB\xBF{}"};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        TempDir data;
        const auto file = data.write(".store.dat", text);
        KeyValueStore store(file);
        ASSERT_TRUE(store.load().has_value());
        EXPECT_EQ(store.get("store").value(), std::nullopt);
        ASSERT_TRUE(store.set("store", ordered_json{{"ok", true}}).has_value());
        ASSERT_TRUE(store.save().has_value());
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
            // The name goes on after the prefix, so the copy is found by how its name starts.
            if (entry.path().filename().string().rfind(".store.dat.corrupt-", 0) == 0) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1U);
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            text);
        // A second save has nothing left to set aside.
        ASSERT_TRUE(store.save().has_value());
        // The two entries are the store file and the one copy, so no temporary file stays behind
        // either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

TEST(KeyValueStoreFile, SavingKeepsAPrivateFilePrivate) {
    TempDir data;
    const auto file = data.write(".store.dat", "{}");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    KeyValueStore store(file);
    // Nothing calls load() here; setting and saving must work without it.
    ASSERT_TRUE(store.set("store", ordered_json{{"ok", true}}).has_value());
    ASSERT_TRUE(store.save().has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions and the
    // set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

TEST(KeyValueStoreFile, UnreadableFileIsAnErrorAndNothingIsOverwritten) {
    TempDir data;
    // With a plain file in place of the folder, opening the store fails with ENOTDIR. Unlike
    // missing permissions, this also holds for a test run as root.
    data.write("blocker", "a file where a folder should be");
    KeyValueStore store(data.path() / "blocker" / ".store.dat");
    const auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().message.find("Not a directory (os error 20)"), std::string::npos);
    EXPECT_FALSE(store.save().has_value());
}

TEST_F(Router, EventsReachListenersByTarget) {
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    auto channel_for = [&](const std::string& label) {
        // The label is copied into the inner function because the reference ends with the outer
        // call; `seen` and the mutex are shared by all channels.
        return [&, label](const std::string& event, std::uint64_t, const ordered_json& payload) {
            std::lock_guard lock(seen_mutex);
            seen.push_back(label + " " + event + " " + dump_json(payload));
        };
    };
    ASSERT_TRUE(events.attach_window("main", channel_for("main")).has_value());
    ASSERT_TRUE(events.attach_window("ws-2", channel_for("ws-2")).has_value());
    // A label can be attached once; a second window of the same name is refused.
    EXPECT_FALSE(events.attach_window("main", channel_for("main")).has_value());
    std::vector<std::string> app_heard;
    events.listen_app("vellaris:main-window-ready", [&](const ordered_json& payload) {
        app_heard.push_back(dump_json(payload));
    });

    // The answer is the listener's id as JSON text, which goes unchanged into the unlisten
    // arguments below.
    const std::string main_id = call("plugin:event|listen", R"({"event":"note-saved"})");
    call("plugin:event|listen", R"({"event":"note-saved"})", "ws-2");
    EXPECT_EQ(
        call("plugin:event|listen", R"({"event":"bad name!"})"),
        "error: Invalid event name `bad name!`: use only letters, digits, `-`, `/`, `:` and `_`");

    EXPECT_EQ(call("plugin:event|emit", R"({"event":"note-saved","payload":1})"), "null");
    EXPECT_EQ(call("plugin:event|emit_to", R"({"target":"ws-2","event":"note-saved","payload":2})"),
              "null");
    // This call has no payload, and the app's listener hears that as null. No window is told, so
    // the event is missing from `seen`.
    EXPECT_EQ(call("plugin:event|emit_to",
                   R"({"target":{"kind":"App"},"event":"vellaris:main-window-ready"})"),
              "null");
    EXPECT_EQ(call("plugin:event|unlisten", "{\"eventId\":" + main_id + "}"), "null");
    // Emitted by the back end without a target, so it goes to all listening windows; "main" has
    // just stopped listening, which leaves "ws-2".
    app.app().events.emit("note-saved", 3, std::nullopt);
    // Sorting makes the comparison independent of which window was told first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            "main note-saved 1", "ws-2 note-saved 1", "ws-2 note-saved 2", "ws-2 note-saved 3"}));
    EXPECT_EQ(app_heard, std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace vellaris::host
