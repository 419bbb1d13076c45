// The status icon as a desktop host sees it: a StatusNotifierItem on the
// session bus (a python-dbusmock watcher stands in for the panel) with its
// menu over dbusmenu, driven by the real application.

#include <filesystem>
#include <set>

#include "desktop_session.hpp"
#include "session_bus.hpp"
#include "windows/tray/tray_image.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;
using testing::menu_entry;
using testing::read_text;
using testing::SessionBus;
using testing::StatusNotifierWatcher;
using testing::TrayItem;
using testing::wait_until;
using testing::window_named;

/// The application's item once it has registered with the watcher.
TrayItem registered_item(AppProcess& app, SessionBus& bus, StatusNotifierWatcher& watcher) {
    TrayItem item;
    EXPECT_TRUE(wait_until([&] { return !watcher.registrations().empty(); }))
        << "no item registered; the application wrote:\n"
        << app.error_output();
    const auto paths = watcher.registrations();
    if (paths.empty()) {
        return item;
    }
    item.path = paths.front();
    item.name = bus.name_of_process(app.pid()).value_or("");
    return item;
}

/// The picture file named by IconName, decoded; `file` receives its path.
Result<windows::TrayImage> icon_picture(SessionBus& bus, const TrayItem& item, std::string& file) {
    const json name = item.property(bus, "IconName");
    if (!name.is_string()) {
        return fail("no IconName: " + name.dump());
    }
    file = name.get<std::string>();
    const std::string bytes = read_text(file);
    return windows::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

/// Whether every pixel of the picture is `glyph` grey (the alpha carries the mark).
bool painted_in(const windows::TrayImage& image, int glyph) {
    std::size_t opaque = 0;
    for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
        if (image.rgba[at] != glyph || image.rgba[at + 1] != glyph || image.rgba[at + 2] != glyph) {
            return false;
        }
        opaque += image.rgba[at + 3] == 255 ? 1 : 0;
    }
    return opaque > 0;
}

/// The labels of a layout's entries (separators as "---"), one level.
std::vector<std::string> labels(const json& node) {
    std::vector<std::string> out;
    for (const auto& child : node.value("children", json::array())) {
        out.push_back(child.value("type", "") == "separator" ? "---" : child.value("label", ""));
    }
    return out;
}

json items_json(int count) {
    json items = json::array();
    for (int n = 1; n <= count; ++n) {
        items.push_back(
            {{"id", "Inbox/" + std::to_string(n) + ".md"}, {"title", "Item " + std::to_string(n)}});
    }
    return items;
}

std::string sync_items(AppProcess& app, const json& items) {
    return app
        .eval("return await window.vellarisHost.invoke('sync_tray_active_inbox_items', { items: " +
              items.dump() + " }).then(() => 'ok', (error) => String(error));")
        .dump();
}

/// Makes main's page keep every `tray-menu-action` payload in window.trayEvents.
constexpr const char* RECORD_TRAY_EVENTS = R"(
    window.trayEvents = [];
    await window.vellarisHost.listen('tray-menu-action', (event) => {
        window.trayEvents.push(event.payload);
    });
    return true;)";

void present_and_wait(AppProcess& app, const std::string& label) {
    app.request({{"op", "present"}, {"window", label}});
    ASSERT_TRUE(wait_until([&] { return window_named(app, label).value("active", false); }))
        << label << " never got the focus: " << window_named(app, label);
}

TEST(Tray, TheItemFollowsTheThemeListsActiveItemsAndItsChoicesReachMain) {
    DesktopSession session;
    ASSERT_TRUE(session.start_window_manager());
    ASSERT_TRUE(session.start_xsettings("Adwaita"));
    SessionBus bus(session);
    StatusNotifierWatcher watcher(session, bus);
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();

    // The page announces the main window; one item registers.
    const TrayItem item = registered_item(app, bus, watcher);
    ASSERT_FALSE(item.name.empty()) << "the item's connection is not the application's";
    EXPECT_EQ(item.property(bus, "Title"), "Vellaris");
    EXPECT_EQ(item.property(bus, "Status"), "Active");
    std::string light_file;
    const auto light = icon_picture(bus, item, light_file);
    ASSERT_TRUE(light) << light.error().message;
    EXPECT_EQ(light->width, 48U);
    EXPECT_EQ(light->height, 48U);
    EXPECT_TRUE(painted_in(*light, 0x20));
    EXPECT_EQ(fs::status(light_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(light_file).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // A dark theme recolours the picture under a new name; the menu stays.
    const json menu_before = item.menu(bus);
    session.set_theme("Adwaita-dark");
    std::string dark_file;
    ASSERT_TRUE(wait_until([&] {
        const auto dark = icon_picture(bus, item, dark_file);
        return dark_file != light_file && dark && painted_in(*dark, 0xF2);
    })) << "the icon was not recoloured: "
        << item.property(bus, "IconName");
    EXPECT_FALSE(fs::exists(light_file)) << "the previous picture was left behind";
    EXPECT_EQ(item.menu(bus), menu_before);
    // The page sees the same theme as the icon.
    EXPECT_TRUE(wait_until([&] {
        return app.eval("return matchMedia('(prefers-color-scheme: dark)').matches;") == true;
    }));

    // The menu: no items, five, six.
    const std::vector<std::string> bare = {
        "Quick Capture\u2026", "---", "Open Inbox", "Settings\u2026", "---", "Quit Vellaris"};
    EXPECT_EQ(labels(item.menu(bus)), bare);
    const json quick = menu_entry(item.menu(bus), "Quick Capture\u2026");
    EXPECT_EQ(quick.value("shortcut", json()), json::parse(R"([["Control","Alt","space"]])"));
    EXPECT_EQ(menu_entry(item.menu(bus), "Settings\u2026").value("shortcut", json()),
              json::parse(R"([["Control","comma"]])"));

    ASSERT_EQ(sync_items(app, items_json(5)), "\"ok\"");
    std::vector<std::string> five = {"Quick Capture\u2026", "---", "Active"};
    for (int n = 1; n <= 5; ++n) {
        five.push_back("Item " + std::to_string(n));
    }
    five.insert(five.end(), bare.begin() + 1, bare.end());
    EXPECT_TRUE(wait_until([&] { return labels(item.menu(bus)) == five; }))
        << item.menu(bus).dump();
    EXPECT_EQ(menu_entry(item.menu(bus), "Active").value("enabled", true), false);

    ASSERT_EQ(sync_items(app, items_json(6)), "\"ok\"");
    std::vector<std::string> six = five;
    six.insert(six.begin() + 8, "More\u2026");
    EXPECT_TRUE(wait_until([&] { return labels(item.menu(bus)) == six; })) << item.menu(bus).dump();
    const json more = menu_entry(item.menu(bus), "More\u2026");
    EXPECT_EQ(labels(more), std::vector<std::string>{"Item 6"});

    // Choices: main comes forward for an item, the inbox and the settings.
    ASSERT_EQ(app.eval(RECORD_TRAY_EVENTS), true);
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-1"));
    const struct {
        std::string label;
        json payload;
        bool raises_main;
    } choices[] = {
        {"Item 2", {{"action", "open-inbox-item"}, {"fileId", "Inbox/2.md"}}, true},
        {"Item 6", {{"action", "open-inbox-item"}, {"fileId", "Inbox/6.md"}}, true},
        {"Open Inbox", {{"action", "open-inbox"}}, true},
        {"Settings\u2026", {{"action", "open-settings"}}, true},
        {"Quick Capture\u2026", {{"action", "quick-capture"}}, false},
    };
    for (const auto& choice : choices) {
        present_and_wait(app, "ws-1");
        ASSERT_EQ(app.eval("window.trayEvents = []; return true;"), true);
        const json entry = menu_entry(item.menu(bus), choice.label);
        ASSERT_FALSE(entry.is_null()) << choice.label;
        EXPECT_FALSE(item.click(bus, entry["id"].get<int>()).contains("error"));
        EXPECT_TRUE(wait_until([&] {
            return app.eval("return window.trayEvents;") == json::array({choice.payload});
        })) << choice.label
            << ": " << app.eval("return window.trayEvents;");
        if (choice.raises_main) {
            EXPECT_TRUE(wait_until([&] {
                return window_named(app, "main").value("active", false);
            })) << choice.label
                << " left main behind";
        } else {
            EXPECT_FALSE(window_named(app, "main").value("active", true)) << choice.label;
            EXPECT_TRUE(window_named(app, "ws-1").value("active", false)) << choice.label;
        }
    }

    // A late announcement adds nothing. (The library registers its one item
    // again whenever its menu changes.)
    const auto registered = watcher.registrations();
    app.eval("await window.vellarisHost.emit('vellaris:main-window-ready', null); return true;");
    EXPECT_EQ(app.eval("await new Promise((r) => setTimeout(r, 1000)); return true;"), true);
    EXPECT_EQ(watcher.registrations(), registered);
    EXPECT_EQ(std::set(registered.begin(), registered.end()).size(), 1U);

    // Quit: the normal exit, with the session saved and the picture gone.
    const json quit = menu_entry(item.menu(bus), "Quit Vellaris");
    item.click(bus, quit["id"].get<int>());
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    EXPECT_TRUE(fs::exists(session.data_dir() / "workspace-windows.json"));
    EXPECT_FALSE(bus.has_owner(item.name));
    EXPECT_TRUE(fs::is_empty(fs::path(dark_file).parent_path()));
}

/// Replaces main's page before the placeholder can announce the window, so
/// only the time-out builds the tray.
void keep_main_quiet(AppProcess& app) {
    app.request({{"op", "load_html"},
                 {"window", "main"},
                 {"html", "<!doctype html><title>quiet</title>"},
                 {"base", "vellaris-ui://localhost/quiet-test-page"}});
}

TEST(Tray, HiddenBeforeItExistsThenShownAndClosingMainTakesItAway) {
    DesktopSession session;
    SessionBus bus(session);
    StatusNotifierWatcher watcher(session, bus);
    AppProcess app(session, {});
    // The wait starts before the application reads the control channel, so
    // the answer comes later than the wait's start.
    keep_main_quiet(app);
    const auto waiting_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] {
        return app.eval("return typeof window.vellarisHost + ' ' + location.pathname;") ==
               "object /quiet-test-page";
    })) << app.error_output();
    EXPECT_EQ(app.eval("return await window.vellarisHost.invoke('set_system_tray_hidden', "
                       "{ hidden: true });"),
              nullptr);

    // No announcement: the tray comes after ten seconds, invisible.
    const TrayItem item = registered_item(app, bus, watcher);
    ASSERT_FALSE(item.name.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - waiting_since, std::chrono::seconds(9))
        << "the tray did not wait for the announcement";
    EXPECT_EQ(item.property(bus, "Status"), "Passive");
    EXPECT_EQ(app.eval("return await window.vellarisHost.invoke('set_system_tray_hidden', "
                       "{ hidden: false });"),
              nullptr);
    EXPECT_TRUE(wait_until([&] { return item.property(bus, "Status") == "Active"; }));
    // An announcement now adds nothing.
    const auto registered = watcher.registrations();
    app.eval("await window.vellarisHost.emit('vellaris:main-window-ready', null); return true;");
    EXPECT_EQ(app.eval("await new Promise((r) => setTimeout(r, 1000)); return true;"), true);
    EXPECT_EQ(watcher.registrations(), registered);

    // Many visibility changes while the main thread rebuilds menus and
    // pictures: no deadlock, and the last call wins.
    EXPECT_EQ(app.eval(R"(
        const host = window.vellarisHost;
        const calls = [];
        for (let i = 0; i < 1000; i++) {
            calls.push(host.invoke('set_system_tray_hidden', { hidden: i % 2 === 0 }));
            if (i % 10 === 0) {
                calls.push(host.invoke('sync_tray_active_inbox_items',
                                       { items: [['Inbox/' + i + '.md', 'Item ' + i]] }));
            }
        }
        const answers = await Promise.all(calls);
        await host.invoke('set_system_tray_hidden', { hidden: true });
        return answers.every((answer) => answer === null);)"),
              true);
    EXPECT_TRUE(wait_until([&] { return item.property(bus, "Status") == "Passive"; }));
    const auto paths = watcher.registrations();
    EXPECT_EQ(std::set(paths.begin(), paths.end()).size(), 1U);

    // Closing main quits even with a workspace window open; the item and its picture go.
    std::string file;
    ASSERT_TRUE(icon_picture(bus, item, file));
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("shown", "ws-1"));
    app.request({{"op", "close"}, {"window", "main"}});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    EXPECT_FALSE(bus.has_owner(item.name));
    EXPECT_FALSE(fs::exists(file));
}

TEST(Tray, WithoutAWatcherTheApplicationRunsAndQuitsAsUsual) {
    DesktopSession session;
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    ASSERT_TRUE(wait_until([&] {
        return app.error_output().find("No status notifier host") != std::string::npos;
    })) << app.error_output();
    EXPECT_EQ(app.eval("return await window.vellarisHost.invoke('sync_tray_active_inbox_items', "
                       "{ items: [['a', 'A']] });"),
              nullptr);
    app.request({{"op", "close"}, {"window", "main"}});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    const std::string errors = app.error_output();
    EXPECT_EQ(errors.find("Failed to create tray icon"), std::string::npos) << errors;
}

}  // namespace
}  // namespace vellaris
