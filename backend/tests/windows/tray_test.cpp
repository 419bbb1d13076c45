/*
 * Tests the tray from its pure parts up to the commands that drive it. Titles, menu ids, the menu
 * model and the icon picture are checked as plain functions; the fixture then runs an in-process
 * app with a fake window host and a recording icon, and sends commands and menu choices through
 * it. The hidden flag lives in the tray state and outlasts the icon's absence, so it can be set
 * before an icon is created. Several tests depend on that order of calls, and on the one image and
 * one menu that creating the tray records.
 */
#include <algorithm>
#include <future>
#include <stdexcept>

#include "support/test_support.hpp"
#include "windows/fake_window_host.hpp"
#include "windows/tray/tray_icon.hpp"
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows {
namespace {

using testing::FakeWindowHost;
using testing::InProcessApp;
using testing::RecordingEvents;
using testing::TempDir;
using Kind = TrayMenuEntry::Kind;

// The count is in units, not bytes: 72 times "é" is 144 bytes but 72 characters, which tells a
// limit in characters from one in bytes.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(TrayTitle, IsTrimmedNamedWhenEmptyAndCutInCharactersAfterSeventyTwo) {
    const std::string ellipsis = "\u2026";
    // The ellipsis counts towards the limit. A title of 72 characters stays whole, while one of 73
    // keeps its first 71 and gains the ellipsis, 72 in all. Trimming covers the no-break and
    // ideographic spaces too, and markup characters pass through unchanged.
    const struct {
        std::string title;
        std::string shown;
    } cases[] = {
        {"   ", "Untitled"},
        {"", "Untitled"},
        {"\u00a0\u3000 Plan \t\n", "Plan"},
        {repeat("a", 72), repeat("a", 72)},
        {repeat("a", 73), repeat("a", 71) + ellipsis},
        {repeat("é", 72), repeat("é", 72)},
        {repeat("é", 73), repeat("é", 71) + ellipsis},
        {repeat("😀", 100), repeat("😀", 71) + ellipsis},
        {"a_b <b>bold</b> &amp;", "a_b <b>bold</b> &amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_tray_title(c.title), c.shown) << c.title;
    }
}

TEST(TrayItemIds, EncodeAsLowerHexAndDecodeOnlyWhenWellFormed) {
    EXPECT_EQ(tray_item_menu_id("Inbox/Note.md"), "tray_ai_496e626f782f4e6f74652e6d64");
    // An empty id gives the bare prefix, which decodes back to an empty string and not to "no
    // item"; callers must keep the two apart.
    EXPECT_EQ(tray_item_menu_id(""), "tray_ai_");
    EXPECT_EQ(tray_item_menu_id("\xc3\xa9"), "tray_ai_c3a9");
    // Decoding accepts upper-case digits although encoding writes lower case. The decoded bytes
    // must form valid UTF-8 as a whole: in "ff41" the second byte is a plain "A", but the first
    // one spoils the id.
    const struct {
        std::string menu_id;
        std::optional<std::string> item;
    } cases[] = {
        {"tray_ai_496e626f782f4e6f74652e6d64", "Inbox/Note.md"},
        {"tray_ai_496E626F782F4E6F74652E6D64", "Inbox/Note.md"},
        {"tray_ai_", ""},
        {"tray_ai_4", std::nullopt},     // odd length
        {"tray_ai_zz", std::nullopt},    // not hexadecimal
        {"tray_ai_c3", std::nullopt},    // half a character
        {"tray_ai_ff41", std::nullopt},  // never UTF-8
        {"tray_ai", std::nullopt},       // too short
        {"tray_quit", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_item_from_menu_id(c.menu_id), c.item) << c.menu_id;
    }
}

std::vector<TrayActiveInboxItem> items(std::size_t count) {
    std::vector<TrayActiveInboxItem> list;
    // Counting starts at 1, so the ids and titles match the numbers used by the expected menu
    // lines.
    for (std::size_t i = 1; i <= count; ++i) {
        list.push_back({"Inbox/" + std::to_string(i) + ".md", "Item " + std::to_string(i)});
    }
    return list;
}

/// The menu as lines: "id|text|accelerator|enabled", "---" for separators,
/// "> text" and indented children for a submenu.
std::vector<std::string> describe(const TrayMenu& menu, const std::string& indent = "") {
    std::vector<std::string> lines;
    for (const auto& entry : menu) {
        if (entry.kind == Kind::Separator) {
            lines.push_back(indent + "---");
        } else if (entry.kind == Kind::Submenu) {
            lines.push_back(indent + "> " + entry.text);
            // Children are described by the same function with two more blanks of indent, so
            // nested submenus would come out deeper still.
            for (auto& child : describe(entry.children, indent + "  ")) {
                lines.push_back(child);
            }
        } else {
            // An enabled entry gets no fourth field; only a disabled one ends in "|disabled". The
            // bar after the text is written even without an accelerator, as in
            // "tray_open_inbox|Open Inbox|".
            lines.push_back(indent + entry.id + "|" + entry.text + "|" + entry.accelerator +
                            (entry.enabled ? "" : "|disabled"));
        }
    }
    return lines;
}

TEST(TrayMenuModel, ListsTheFirstFiveItemsAndTheRestUnderMore) {
    const std::vector<std::string> head = {"tray_quick_capture|Quick Capture\u2026|Ctrl+Alt+Space"};
    const std::vector<std::string> tail = {"---",
                                           "tray_open_inbox|Open Inbox|",
                                           "tray_open_settings|Settings\u2026|CmdOrCtrl+,",
                                           "---",
                                           "tray_quit|Quit Vellaris|Alt+F4"};
    const auto item_line = [](int n) {
        return tray_item_menu_id("Inbox/" + std::to_string(n) + ".md") + "|Item " +
               std::to_string(n) + "|";
    };
    const auto expected = [&](int count) {
        std::vector<std::string> lines = head;
        // With no items the separator and the "Active" heading both disappear, leaving head and
        // tail next to each other.
        if (count > 0) {
            lines.insert(lines.end(), {"---", "tray_section_active_hdr|Active||disabled"});
        }
        for (int n = 1; n <= std::min(count, 5); ++n) {
            lines.push_back(item_line(n));
        }
        // The submenu appears from the sixth item on. With 6 items it holds just number 6; with 8
        // it holds 6, 7 and 8.
        if (count > 5) {
            lines.push_back("> More\u2026");
            for (int n = 6; n <= count; ++n) {
                lines.push_back("  " + item_line(n));
            }
        }
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    for (const int count : {0, 5, 6, 8}) {
        EXPECT_EQ(describe(build_tray_menu(items(count))), expected(count)) << count;
    }
    // No other limit: ten thousand items all reach the submenu.
    const TrayMenu big = build_tray_menu(items(10'000));
    const auto more = std::find_if(
        big.begin(), big.end(), [](const auto& entry) { return entry.kind == Kind::Submenu; });
    // Must stop the test here, since the next line dereferences the iterator. Of the 10,000 items
    // five stay at the top level, which leaves 9,995 children.
    ASSERT_NE(more, big.end());
    EXPECT_EQ(more->children.size(), 9'995U);
}

// Index of a pixel's first byte in row-order RGBA data; add 3 for its alpha. In a picture 48 wide,
// x 47 and y 10 give (10 * 48 + 47) * 4 = 2108.
std::size_t pixel(const TrayImage& image, std::size_t x, std::size_t y) {
    return (y * image.width + x) * 4;
}

TEST(TrayPicture, IsTheGlyphsAlphaAtFortyEightPixelsInTheThemesColour) {
    const auto source = decode_png(tray_glyph_png());
    ASSERT_TRUE(source) << source.error().message;
    EXPECT_EQ(source->width, 256U);
    EXPECT_EQ(source->height, 256U);
    // Serves as the reference for alpha: the finished icon must carry the same alpha bytes as the
    // resized glyph, while its colour bytes are replaced by the theme's value.
    const TrayImage scaled = resize_triangle(*source, 48, 48);
    // A light theme gets the dark glyph and a dark theme the light one. An unknown theme is
    // treated like a dark one.
    for (const auto& [theme, glyph] : {std::pair{TrayTheme::Light, 0x20},
                                       std::pair{TrayTheme::Dark, 0xF2},
                                       std::pair{TrayTheme::Unknown, 0xF2}}) {
        const auto image = build_tray_icon_image(tray_glyph_png(), theme);
        ASSERT_TRUE(image) << image.error().message;
        ASSERT_EQ(image->width, 48U);
        ASSERT_EQ(image->height, 48U);
        std::size_t opaque = 0;
        std::size_t clear = 0;
        for (std::size_t at = 0; at < image->rgba.size(); at += 4) {
            // The colour is required in fully transparent pixels too, so a test may read the theme
            // from the very first byte of an icon.
            ASSERT_EQ(image->rgba[at], glyph);
            ASSERT_EQ(image->rgba[at + 1], glyph);
            ASSERT_EQ(image->rgba[at + 2], glyph);
            ASSERT_EQ(image->rgba[at + 3], scaled.rgba[at + 3]);
            opaque += image->rgba[at + 3] == 255 ? 1 : 0;
            clear += image->rgba[at + 3] == 0 ? 1 : 0;
        }
        // The mark is there, and so is the space around it.
        EXPECT_GT(opaque, 100U);
        EXPECT_GT(clear, 100U);
    }
    // A PNG round trip keeps every byte.
    const auto image = build_tray_icon_image(tray_glyph_png(), TrayTheme::Light);
    const auto encoded = encode_png(*image);
    ASSERT_TRUE(encoded);
    const auto decoded = decode_png(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, image->rgba);

    // Bytes that are not a PNG have to come back as an error result, whatever the theme.
    const std::vector<std::uint8_t> not_png = {'n', 'o', 't'};
    EXPECT_FALSE(build_tray_icon_image(not_png, TrayTheme::Light));
}

TEST(TrayPicture, TheLongerSideBecomesFortyEightAndSmallPicturesKeepTheirSize) {
    // The shorter side is scaled by the same factor, rounded, and kept at 1 or more. For 49x7 it
    // is 7 * 48 / 49 = 6.86, which becomes 7; for 1000x10 it is 0.48, which would round to 0 and
    // is raised to 1.
    const struct {
        std::uint32_t width, height, new_width, new_height;
    } cases[] = {
        {256, 256, 48, 48},
        {256, 128, 48, 24},
        {100, 300, 16, 48},
        {1000, 10, 48, 1},
        {10, 1000, 1, 48},
        {48, 20, 48, 20},
        {12, 12, 12, 12},
        {49, 7, 48, 7},
        {97, 2, 48, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_icon_size(c.width, c.height), std::pair(c.new_width, c.new_height))
            << c.width << "x" << c.height;
    }
    // Resampling: a uniform picture stays uniform, and a half-opaque edge averages.
    TrayImage flat{200, 100, std::vector<std::uint8_t>(200UL * 100 * 4, 77)};
    const TrayImage small = resize_triangle(flat, 48, 24);
    EXPECT_TRUE(std::all_of(small.rgba.begin(), small.rgba.end(), [](auto v) { return v == 77; }));
    TrayImage halves{96, 96, std::vector<std::uint8_t>(96UL * 96 * 4, 0)};
    // Sets only the alpha of the right half, so the edge lies exactly between columns 47 and 48.
    for (std::size_t y = 0; y < 96; ++y) {
        for (std::size_t x = 48; x < 96; ++x) {
            halves.rgba[pixel(halves, x, y) + 3] = 255;
        }
    }
    const TrayImage half = resize_triangle(halves, 48, 48);
    // The outer columns lie too far from the edge to mix both halves, so they keep pure 0 and pure
    // 255.
    EXPECT_EQ(half.rgba[pixel(half, 0, 10) + 3], 0);
    EXPECT_EQ(half.rgba[pixel(half, 47, 10) + 3], 255);
    // Halving the width puts the edge between output columns 23 and 24. Their weights mirror each
    // other across it, so whatever share of opacity one lacks the other has, and the two alphas
    // add up to 255.
    const int middle = half.rgba[pixel(half, 23, 10) + 3] + half.rgba[pixel(half, 24, 10) + 3];
    EXPECT_EQ(middle, 255);
}

/// Records what the commands ask of the icon; the real one runs under Xvfb.
class RecordingTrayIcon final : public TrayIcon {
public:
    // A refused menu is not recorded, so the size of the list counts accepted menus and its last
    // element is the one in force.
    Result<void> set_menu(const TrayMenu& menu) override {
        std::lock_guard lock(mutex);
        if (!failure.empty()) {
            return fail(failure);
        }
        menus.push_back(menu);
        return {};
    }
    // Ignores the failure text: pictures are accepted even while menus and visibility are refused.
    Result<void> set_image(const TrayImage& image) override {
        std::lock_guard lock(mutex);
        images.push_back(image);
        return {};
    }
    Result<void> set_visible(bool shown) override {
        std::lock_guard lock(mutex);
        if (!failure.empty()) {
            return fail(failure);
        }
        visible = shown;
        return {};
    }
    // Guards the recorded fields against commands running on several threads. The tests read them
    // without it, after those calls have finished.
    std::mutex mutex;
    std::vector<TrayMenu> menus;
    std::vector<TrayImage> images;
    // Stays empty until visibility is first set, so "never asked" differs from "asked to hide".
    std::optional<bool> visible;
    // While this is not empty, menu and visibility calls fail with exactly this text.
    std::string failure;
};

class TrayCommands : public ::testing::Test {
protected:
    // The app takes the directory, events and host by address or path, so it must be declared
    // after them: members are built in this order and destroyed in reverse.
    TempDir data;
    FakeWindowHost host;
    RecordingEvents events;
    InProcessApp app{data.path(), &events, &host};

    VellarisTray& tray() { return *app.app().states.get<VellarisTray>(); }
    // Creates the tray through the normal path and keeps a second owner of its icon, so a test can
    // see what the tray asked for. The factory records the first image and menu itself. It
    // captures the local pointer by reference and therefore has to run before create_tray returns.
    std::shared_ptr<RecordingTrayIcon> install_icon() {
        auto icon = std::make_shared<RecordingTrayIcon>();
        create_tray(tray(), TrayTheme::Light, [&](const TrayImage& image, const TrayMenu& menu) {
            (void)icon->set_image(image);
            (void)icon->set_menu(menu);
            return Result<std::shared_ptr<TrayIcon>>(icon);
        });
        return icon;
    }
};

TEST_F(TrayCommands, BeforeTheTrayExistsSyncDropsTheListAndHiddenIsRemembered) {
    // With no icon to update, the call still succeeds, but the item is not stored: the menu built
    // further down equals that of an empty list.
    EXPECT_EQ(app.call_text("sync_tray_active_inbox_items", R"({"items":[["a","A"]]})"), "null");
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":true})"), "null");
    EXPECT_TRUE(tray().hidden.load());
    // The tray built later starts invisible, with no items.
    const auto icon = install_icon();
    EXPECT_EQ(icon->visible, false);
    ASSERT_EQ(icon->menus.size(), 1U);
    EXPECT_EQ(icon->menus[0], build_tray_menu({}));
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":false})"), "null");
    EXPECT_EQ(icon->visible, true);
}

TEST_F(TrayCommands, ArgumentsAreReadStrictly) {
    install_icon();
    // The expected answer is only a part of the real one, since the command adds wording around
    // it. Items may be objects with extra fields or pairs of id and title, but a missing title, a
    // wrong type or null is refused.
    const struct {
        std::string command;
        std::string args;
        std::string answer;
    } cases[] = {
        {"sync_tray_active_inbox_items",
         R"({"items":[{"id":"a","title":"A","extra":1},["b","B"]]})",
         "null"},
        {"sync_tray_active_inbox_items", R"({"items":[{"id":"a"}]})", "missing field `title`"},
        {"sync_tray_active_inbox_items", R"({"items":[["a"]]})", "invalid length 1"},
        {"sync_tray_active_inbox_items", R"({"items":{}})", "invalid type"},
        {"sync_tray_active_inbox_items", R"({})", "items"},
        {"set_system_tray_hidden", R"({"hidden":"yes"})", "invalid type"},
        {"set_system_tray_hidden", R"({"hidden":null})", "invalid type"},
        {"set_system_tray_hidden", R"({})", "hidden"},
    };
    for (const auto& c : cases) {
        const std::string answer = app.call_text(c.command, c.args);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.command << c.args << answer;
    }
    // The refused "hidden" calls must not have touched the flag.
    EXPECT_FALSE(tray().hidden.load());
}

TEST_F(TrayCommands, SyncRebuildsTheMenuAndAFailureKeepsTheOldOne) {
    const auto icon = install_icon();
    EXPECT_EQ(app.call_text("sync_tray_active_inbox_items",
                            R"({"items":[{"id":"Inbox/Note.md","title":"  Note_1 "}]})"),
              "null");
    // The first menu came from creating the tray, the second from the sync. The expected one is
    // built with "Note_1", so the title must have been trimmed on the way while its underscore
    // stayed.
    ASSERT_EQ(icon->menus.size(), 2U);
    EXPECT_EQ(icon->menus[1], build_tray_menu({{"Inbox/Note.md", "Note_1"}}));
    icon->failure = "menu refused";
    EXPECT_EQ(app.call_text("sync_tray_active_inbox_items", R"({"items":[]})"),
              "error: menu refused");
    EXPECT_EQ(icon->menus.size(), 2U);
}

TEST_F(TrayCommands, APoisonedTrayLockIsNamedAndHidingSkipsIt) {
    install_icon();
    try {
        // The guard lives for the whole if statement, so the throw unwinds through it and poisons
        // the lock.
        if (auto guard = tray().tray.lock()) {
            throw std::runtime_error("a task failed inside");
        }
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app.call_text("sync_tray_active_inbox_items", R"({"items":[]})"),
              "error: tray lock: poisoned lock: another task failed inside");
    // Unlike the sync, hiding does not report the poisoned lock: it answers normally and the flag
    // still takes the new value.
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":true})"), "null");
    EXPECT_TRUE(tray().hidden.load());
}

TEST_F(TrayCommands, HidingTheTrayHidesQuickCaptureAndShowingLeavesItHidden) {
    const auto icon = install_icon();
    // The window has to exist and be shown first; otherwise finding it hidden afterwards would
    // prove nothing.
    ASSERT_TRUE(host.build_window("quick-capture", "/popout", {}));
    ASSERT_TRUE(host.show("quick-capture"));
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":true})"), "null");
    EXPECT_EQ(icon->visible, false);
    EXPECT_FALSE(host.windows.at("quick-capture").visible);
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":false})"), "null");
    EXPECT_EQ(icon->visible, true);
    EXPECT_FALSE(host.windows.at("quick-capture").visible);

    // A visibility failure answers its text; the flag already holds the new value.
    icon->failure = "status refused";
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":true})"),
              "error: status refused");
    EXPECT_TRUE(tray().hidden.load());
}

TEST_F(TrayCommands, ManyHideCallsBesideMenuSyncsEndWithTheLastValue) {
    const auto icon = install_icon();
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 200; ++i) {
        // Each call is forced onto its own thread, 400 in all, and takes the counter by value
        // because the loop moves on before the call runs. For 0 the spliced arguments read
        // {"items":[["id0","t"]]}.
        calls.push_back(std::async(std::launch::async, [&, i] {
            return app.call_text("sync_tray_active_inbox_items",
                                 R"({"items":[["id)" + std::to_string(i) + R"(","t"]]})");
        }));
        calls.push_back(std::async(std::launch::async, [&, i] {
            return app.call_text("set_system_tray_hidden",
                                 i % 2 == 0 ? R"({"hidden":true})" : R"({"hidden":false})");
        }));
    }
    // Waiting for every call comes before the last one. Among the concurrent calls the order is
    // open, so only a call made after them all has a predictable result.
    for (auto& call : calls) {
        EXPECT_EQ(call.get(), "null");
    }
    EXPECT_EQ(app.call_text("set_system_tray_hidden", R"({"hidden":true})"), "null");
    EXPECT_EQ(icon->visible, false);
}

TEST_F(TrayCommands, MenuChoicesRaiseMainAndSendTheExactPayloads) {
    ASSERT_TRUE(host.build_window("main", "/", {}));
    ASSERT_TRUE(host.build_window("ws-w", "/", {}));
    int exits = 0;
    // Puts main out of sight and the focus elsewhere, and empties the event list, before each
    // choice. Without this reset an earlier choice could make the next one look as if it had
    // raised main.
    const auto choose = [&](std::string_view id) {
        host.windows.at("main").visible = false;
        ASSERT_TRUE(host.set_focus("ws-w"));
        events.events.clear();
        handle_tray_menu_event(app.app(), id, [&] { ++exits; });
    };
    // An item id that decodes to an empty string still sends its event, while one that does not
    // decode sends none. Quick capture sends an event but leaves main hidden.
    const struct {
        std::string id;
        std::string payload;  // empty: no event
        bool raises_main;
    } cases[] = {
        {tray_item_menu_id("Inbox/Note.md"),
         R"({"action":"open-inbox-item","fileId":"Inbox/Note.md"})",
         true},
        {"tray_ai_", R"({"action":"open-inbox-item","fileId":""})", true},
        {"tray_open_inbox", R"({"action":"open-inbox"})", true},
        {"tray_open_settings", R"({"action":"open-settings"})", true},
        {"tray_quick_capture", R"({"action":"quick-capture"})", false},
        {"tray_ai_4", "", false},
        {"tray_ai_ff", "", false},
        {"tray_section_active_hdr", "", false},
        {"unknown", "", false},
    };
    for (const auto& c : cases) {
        choose(c.id);
        if (c.payload.empty()) {
            EXPECT_TRUE(events.events.empty()) << c.id;
        } else {
            ASSERT_EQ(events.events.size(), 1U) << c.id;
            EXPECT_EQ(events.events[0].name, "tray-menu-action");
            EXPECT_EQ(events.events[0].payload, c.payload);
            EXPECT_EQ(events.events[0].target, "main");
        }
        EXPECT_EQ(host.windows.at("main").visible, c.raises_main) << c.id;
        EXPECT_EQ(host.windows.at("main").focused, c.raises_main) << c.id;
    }
    // None of the choices in the table may end the program; only the quit entry runs the exit
    // callback, and it sends no event.
    EXPECT_EQ(exits, 0);
    choose("tray_quit");
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(events.events.empty());

    // Without a main window the event still goes out; nothing is raised.
    host.destroy("main");
    events.events.clear();
    // Called directly because the helper above needs a main window to reset.
    handle_tray_menu_event(app.app(), "tray_open_inbox", [] {});
    EXPECT_EQ(events.events.size(), 1U);
}

TEST_F(TrayCommands, ThemeChangesRecolourAndClosingDropsTheIcon) {
    const auto icon = install_icon();
    ASSERT_EQ(icon->images.size(), 1U);
    // The first byte is enough to tell the theme, as the glyph's colour fills every pixel.
    EXPECT_EQ(icon->images[0].rgba[0], 0x20);
    refresh_tray_image(tray(), TrayTheme::Dark);
    ASSERT_EQ(icon->images.size(), 2U);
    EXPECT_EQ(icon->images[1].rgba[0], 0xF2);
    EXPECT_EQ(icon->menus.size(), 1U);  // the menu is left alone
    drop_tray(tray());
    EXPECT_EQ(icon->visible, false);
    // One owner left means the tray has let go of its share and only this test still holds the
    // icon.
    EXPECT_EQ(icon.use_count(), 1);
    // After the drop a sync behaves as it did before the tray existed: it succeeds without an
    // icon.
    EXPECT_EQ(app.call_text("sync_tray_active_inbox_items", R"({"items":[]})"), "null");
}

}  // namespace
}  // namespace vellaris::windows
