/*
 * Manages the status icon from creation to removal and turns a chosen menu entry into an event for
 * `main` or a request to exit. Creating, repainting and dropping all work on one shared handle
 * behind the tray's lock, where an empty handle means there is no icon. Failures while creating or
 * repainting are written to stderr and not returned, so the application carries on without the
 * icon or with its old picture.
 */
#include "windows/tray/tray_icon.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace vellaris::windows {
namespace {

constexpr const char* TRAY_MENU_ACTION_EVENT = "tray-menu-action";

// Addressed to `main` alone. The `fileId` key is left out, not sent as null, when the action
// concerns no file.
void emit_tray_menu_action(EventSink& events,
                           std::string_view action,
                           const std::optional<std::string>& file_id = std::nullopt) {
    ordered_json payload = ordered_json::object();
    payload["action"] = action;
    if (file_id) {
        payload["fileId"] = *file_id;
    }
    events.emit(TRAY_MENU_ACTION_EVENT, payload, std::string("main"));
}

}  // namespace

void create_tray(VellarisTray& tray, TrayTheme theme, const TrayIconFactory& make_icon) {
    const auto report = [](const std::string& reason) {
        std::fprintf(stderr, "[vellaris] Failed to create tray icon: %s\n", reason.c_str());
    };
    auto image = build_tray_icon_image(tray_glyph_png(), theme);
    if (!image) {
        report(image.error().message);
        return;
    }
    // The menu starts with no inbox items; `sync_tray_active_inbox_items` replaces it once the
    // interface sends a list.
    auto icon = make_icon(*image, build_tray_menu({}));
    if (!icon) {
        report(icon.error().message);
        return;
    }
    // An icon made here and not stored is dropped on the way out.
    if (auto shown = (*icon)->set_visible(!tray.hidden.load()); !shown) {
        report(shown.error().message);
        return;
    }
    // Stored last, so whoever takes the lock finds either no icon or one whose visibility is
    // already set.
    if (auto guard = tray.tray.lock()) {
        **guard = std::move(*icon);
    }
}

void refresh_tray_image(VellarisTray& tray, TrayTheme theme) {
    auto guard = tray.tray.lock();
    // Tested before the picture is built, so a theme change without an icon costs no decoding.
    if (!guard || !**guard) {
        return;
    }
    auto image = build_tray_icon_image(tray_glyph_png(), theme);
    if (!image) {
        std::fprintf(stderr,
                     "[vellaris] Failed to build Windows tray icon: %s\n",
                     image.error().message.c_str());
        return;
    }
    if (auto set = (**guard)->set_image(*image); !set) {
        std::fprintf(stderr,
                     "[vellaris] Failed to update Windows tray icon: %s\n",
                     set.error().message.c_str());
    }
}

void drop_tray(VellarisTray& tray) {
    std::shared_ptr<TrayIcon> icon;
    if (auto guard = tray.tray.lock()) {
        // The move empties the shared handle, so a later repaint finds no icon. The local handle
        // outlives the guard, so if it is the last one, the icon is destroyed after the lock is
        // released.
        icon = std::move(**guard);
        if (icon) {
            (void)icon->set_visible(false);
        }
    }
}

void show_main_window(WindowHost& host) {
    if (!host.window_exists("main")) {
        return;
    }
    (void)host.unminimize("main");
    (void)host.show("main");
    (void)host.set_focus("main");
}

void handle_tray_menu_event(AppContext& app,
                            std::string_view menu_id,
                            const std::function<void()>& request_exit) {
    if (menu_id.starts_with(TRAY_ITEM_PREFIX)) {
        // An id with the prefix but no usable item is ignored; it does not go on to the other
        // branches.
        if (auto file_id = tray_item_from_menu_id(menu_id)) {
            show_main_window(app.windows());
            emit_tray_menu_action(app.events, "open-inbox-item", *file_id);
        }
    } else if (menu_id == TRAY_QUICK_CAPTURE) {
        // Unlike the inbox and settings entries, this one does not bring `main` forward; it only
        // sends the event there.
        emit_tray_menu_action(app.events, "quick-capture");
    } else if (menu_id == TRAY_OPEN_INBOX) {
        show_main_window(app.windows());
        emit_tray_menu_action(app.events, "open-inbox");
    } else if (menu_id == TRAY_OPEN_SETTINGS) {
        show_main_window(app.windows());
        emit_tray_menu_action(app.events, "open-settings");
    } else if (menu_id == TRAY_QUIT) {
        request_exit();
    }
}

}  // namespace vellaris::windows
