// The interface's own title bar under a real window manager: a click on each
// control reaches it (the bar is no drag region except its empty space).

#include <chrono>
#include <functional>
#include <thread>

#include "desktop_session.hpp"

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vellaris {
namespace {

using testing::AppProcess;
using testing::DesktopSession;

/// Presses and releases the left button at a point of the screen.
void click_at(const DesktopSession& session, int x, int y) {
    Display* display = XOpenDisplay(session.environment().at("DISPLAY").c_str());
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

/// Waits until `script` (an async function body) answers true in the main window.
bool wait_for(AppProcess& app,
              const std::string& script,
              std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (app.eval(script) == true) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

/// Clicks the middle of the first element `selector` matches (whose text holds `text`).
void click_element(const DesktopSession& session,
                   AppProcess& app,
                   const std::string& selector,
                   const std::string& text = "") {
    const json point =
        app.eval("const wanted = " + json(text).dump() + ";\n" +
                 "const element = [...document.querySelectorAll(" + json(selector).dump() +
                 ")].find((e) => e.textContent.includes(wanted));\n"
                 "if (!element) return null;\n"
                 "const box = element.getBoundingClientRect();\n"
                 "return { x: Math.round(window.screenX + box.left + box.width / 2),\n"
                 "         y: Math.round(window.screenY + box.top + box.height / 2) };");
    ASSERT_TRUE(point.is_object()) << selector << " " << text << ": " << point.dump();
    click_at(session, point["x"].get<int>(), point["y"].get<int>());
}

TEST(TitleBar, ItsButtonsAndMenusActOnAClick) {
    DesktopSession session;
    ASSERT_TRUE(session.start_window_manager());
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    // The menus load after the first frame.
    ASSERT_TRUE(wait_for(app, "return document.querySelector('[role=menubar]') !== null;"));

    // A menu opens, and its item acts.
    click_element(session, app, "[role=menubar] [role=menuitem]", "View");
    ASSERT_TRUE(wait_for(app, "return document.querySelector('[role=menu]') !== null;"))
        << "the View menu did not open";
    click_element(session, app, "[role=menu] [role=menuitemcheckbox]", "Keep Always on Top");
    EXPECT_TRUE(wait_for(app,
                         "return await window.vellarisHost.invoke("
                         "'plugin:window|is_always_on_top', {});"))
        << "Keep Always on Top did not reach the window";

    click_element(session, app, "button[aria-label='Maximize or restore window']");
    EXPECT_TRUE(wait_for(app,
                         "return await window.vellarisHost.invoke("
                         "'plugin:window|is_maximized', {});"))
        << "Maximize did not maximise the window";

    click_element(session, app, "button[aria-label='Close window']");
    EXPECT_EQ(app.wait_exit(), 0) << "Close did not end the application\n" << app.error_output();
}

}  // namespace
}  // namespace vellaris
