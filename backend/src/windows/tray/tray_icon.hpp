#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "windows/tray/tray_image.hpp"
#include "windows/tray/tray_menu.hpp"
#include "windows/window_state.hpp"

namespace vellaris::windows {

/// The status icon as the desktop shows it. Every member runs on the host's
/// UI thread; dropping the last handle takes the icon away.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual Result<void> set_menu(const TrayMenu& menu) = 0;
    virtual Result<void> set_image(const TrayImage& image) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
};

/// Makes the host's icon from a picture and a menu; a chosen entry's id goes
/// to the handler on the UI thread.
using TrayIconFactory =
    std::function<Result<std::shared_ptr<TrayIcon>>(const TrayImage& image, const TrayMenu& menu)>;

/// The tray's start-up on the UI thread: picture, empty menu, icon,
/// visibility from the hidden flag, then stored. A failure writes one line
/// and leaves no icon.
void create_tray(VellarisTray& tray, TrayTheme theme, const TrayIconFactory& make_icon);

/// A new picture for a new theme, under the tray lock; the old one stays on failure.
void refresh_tray_image(VellarisTray& tray, TrayTheme theme);

/// Takes the icon out, hides it and drops it (the main window is closing).
void drop_tray(VellarisTray& tray);

/// Unminimises, shows and focuses `main`, each failure ignored.
void show_main_window(WindowHost& host);

/// What a chosen menu entry does: events to `main`, or the exit.
void handle_tray_menu_event(AppContext& app,
                            std::string_view menu_id,
                            const std::function<void()>& request_exit);

}  // namespace vellaris::windows
