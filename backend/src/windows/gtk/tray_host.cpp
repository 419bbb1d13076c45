// The status icon through libayatana-appindicator: a StatusNotifierItem on
// the session bus whose menu (a GtkMenu) is exported over dbusmenu. Hosts
// load the picture from a file and cache it by name, so every picture gets a
// new file and the one before is deleted.

#include "windows/gtk/tray_host.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace vellaris::windows::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* TOOLTIP = "Vellaris";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

using MenuHandler = std::function<void(const std::string&)>;

// Each menu item owns one of these through its "activate" connection, and the closure's destroy
// function deletes it. The handler is shared rather than copied, so every item calls the same
// function object that the icon holds.
struct ItemData {
    std::shared_ptr<MenuHandler> handler;
    std::string id;
};

/// "Ctrl+Alt+Space" as GTK's key and modifiers; false for text GTK cannot show.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
    // Both outputs are reset first, so a text without a key part, such as "Ctrl+Alt" or an empty
    // one, ends with key 0 and returns false. "Ctrl+Alt+Space" is split into "Ctrl", "Alt" and
    // "Space", giving the control and Mod1 bits together with GDK_KEY_space.
    modifiers = GdkModifierType(0);
    key = 0;
    while (!text.empty()) {
        // Searching from index 1 never yields an empty part, and each turn consumes at least one
        // character, so the loop ends. After a trailing plus, as in "Ctrl+", the rest is empty.
        const auto plus = text.find('+', 1);  // a "+" key itself stays a key
        const std::string_view part = text.substr(0, plus);
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        if (part == "Ctrl" || part == "CmdOrCtrl") {
            modifiers = GdkModifierType(modifiers | GDK_CONTROL_MASK);
        } else if (part == "Alt") {
            modifiers = GdkModifierType(modifiers | GDK_MOD1_MASK);
        } else if (part == "Shift") {
            modifiers = GdkModifierType(modifiers | GDK_SHIFT_MASK);
        } else if (part == "Space") {
            key = GDK_KEY_space;
        } else if (part == ",") {
            key = GDK_KEY_comma;
        } else {
            // GDK looks names up by its own spelling, so "F5" or "a" pass straight through, while
            // a name it does not know gives GDK_KEY_VoidSymbol. With several key parts the last
            // one wins.
            key = gdk_keyval_from_name(std::string(part).c_str());
        }
    }
    return key != 0 && key != GDK_KEY_VoidSymbol;
}

// Owns one indicator together with its current menu and picture file. Replacing either one hands
// the new one to the indicator first and discards the old one afterwards, so the indicator is not
// left pointing at something already gone. A new indicator starts out passive, so the icon shows
// only after set_visible(true).
class AyatanaTrayIcon final : public TrayIcon {
public:
    AyatanaTrayIcon(const std::string& identifier, fs::path folder, MenuHandler on_menu)
        : m_folder(std::move(folder)), m_handler(std::make_shared<MenuHandler>(std::move(on_menu))),
          m_indicator(
              app_indicator_new(identifier.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)),
          m_accelerators(gtk_accel_group_new()) {
        app_indicator_set_title(m_indicator, TOOLTIP);
        // Without a StatusNotifierWatcher the icon is simply not shown; the
        // library registers when a host appears later.
        m_watch = g_bus_watch_name(
            G_BUS_TYPE_SESSION,
            WATCHER_NAME,
            G_BUS_NAME_WATCHER_FLAGS_NONE,
            nullptr,
            +[](GDBusConnection*, const gchar*, gpointer) {
                // GLib calls this when the name has no owner at the start of the watch and again
                // each time the owner goes away. The static flag is shared by all icons, so the
                // message is printed once per process. No user data is used, so the callback does
                // not depend on the icon's lifetime.
                static std::atomic<bool> said{false};
                if (!said.exchange(true)) {
                    std::fprintf(stderr,
                                 "[vellaris] No status notifier host on the session bus: the "
                                 "tray icon appears when one starts; its choices are also in "
                                 "the window\n");
                }
            },
            nullptr,
            nullptr);
    }

    ~AyatanaTrayIcon() override {
        // The watch goes first, then the indicator, and only then the menu and the picture the
        // indicator was showing. Both are still there while the item is being taken down.
        g_bus_unwatch_name(m_watch);
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        // The last reference takes the item off the bus.
        g_object_unref(m_indicator);
        // Stays null until set_menu has run, as when the factory gives up after a failed
        // set_image. Destroying the widget takes the menu apart, and the unref then drops the
        // reference set_menu took.
        if (m_menu != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(m_menu));
            g_object_unref(m_menu);
        }
        g_object_unref(m_accelerators);
        if (!m_picture.empty()) {
            std::error_code ignored;
            fs::remove(m_picture, ignored);
        }
    }

    AyatanaTrayIcon(const AyatanaTrayIcon&) = delete;
    AyatanaTrayIcon& operator=(const AyatanaTrayIcon&) = delete;

    // A fresh menu comes with a floating reference, which g_object_ref_sink turns into one this
    // object owns. The old menu is destroyed only after the indicator has the new one. This can
    // run from inside a click on the old menu, which is why the item's callback copies its data
    // before calling the handler.
    Result<void> set_menu(const TrayMenu& menu) override {
        GtkMenu* built = build_menu(menu);
        g_object_ref_sink(built);
        app_indicator_set_menu(m_indicator, built);
        if (m_menu != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(m_menu));
            g_object_unref(m_menu);
        }
        m_menu = built;
        return {};
    }

    // Encoding and writing come before any change to the icon, so an error leaves the picture now
    // shown, its file and m_picture as they were.
    Result<void> set_image(const TrayImage& image) override {
        auto bytes = encode_png(image);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        auto written = write_picture(*bytes);
        if (!written) {
            return tl::make_unexpected(written.error());
        }
        // The indicator takes the file's full path in place of a themed icon name. The previous
        // file may go only after this call, since until then it is the one the indicator names.
        app_indicator_set_icon_full(m_indicator, written->c_str(), TOOLTIP);
        if (!m_picture.empty()) {
            std::error_code ignored;
            fs::remove(m_picture, ignored);
        }
        // Remembers the file now in use, so that the next set_image or the destructor can delete
        // it.
        m_picture = std::move(*written);
        return {};
    }

    Result<void> set_visible(bool visible) override {
        app_indicator_set_status(
            m_indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return {};
    }

private:
    // Calls itself for submenus, so the nesting follows the entries' own. The returned menu still
    // has its floating reference: gtk_menu_item_set_submenu takes it for a nested menu, and
    // set_menu sinks it for the outermost one.
    GtkMenu* build_menu(const TrayMenu& entries) {
        GtkWidget* menu = gtk_menu_new();
        for (const TrayMenuEntry& entry : entries) {
            GtkWidget* widget = nullptr;
            switch (entry.kind) {
            case TrayMenuEntry::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case TrayMenuEntry::Kind::Submenu:
                widget = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                          GTK_WIDGET(build_menu(entry.children)));
                break;
            case TrayMenuEntry::Kind::Item:
                widget = gtk_menu_item_new_with_label(entry.text.c_str());
                add_item(widget, entry);
                break;
            }
            // GTK 3 creates widgets hidden, so without this call the entry would be missing from
            // the menu.
            gtk_widget_show(widget);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        return GTK_MENU(menu);
    }

    void add_item(GtkWidget* widget, const TrayMenuEntry& entry) {
        gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
        // An accelerator that parse_accelerator rejects is left out without an error; the entry
        // still appears and can be chosen.
        guint key = 0;
        GdkModifierType modifiers{};
        // Shown beside the text only: the group belongs to no window, so the keys do nothing.
        if (!entry.accelerator.empty() && parse_accelerator(entry.accelerator, key, modifiers)) {
            gtk_widget_add_accelerator(
                widget, "activate", m_accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        g_signal_connect_data(
            widget,
            "activate",
            G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                const auto* item = static_cast<ItemData*>(data);
                // A copy: the handler may replace the menu that owns `item`.
                const std::shared_ptr<MenuHandler> handler = item->handler;
                const std::string id = item->id;
                (*handler)(id);
            }),
            new ItemData{m_handler, entry.id},
            +[](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
            GConnectFlags{});
    }

    // Returns the path of a complete file or an error, and on a failed write it removes the
    // partial file. The folder is checked and created on each call, so a folder deleted between
    // two pictures is made again.
    Result<fs::path> write_picture(const std::vector<std::uint8_t>& bytes) {
        std::error_code error;
        fs::create_directories(m_folder, error);
        if (error) {
            return fail(fmt::format("Failed to create the tray picture folder {}: {}",
                                    m_folder.string(),
                                    os_error_text(error)));
        }
        // Applied on every call, also to a folder that already existed, because create_directories
        // leaves the mode of an existing folder alone. Only the owner can then list or enter it.
        fs::permissions(m_folder, fs::perms::owner_all, error);
        if (error) {
            return fail(fmt::format("Failed to protect the tray picture folder {}: {}",
                                    m_folder.string(),
                                    os_error_text(error)));
        }
        // The counter is shared by all icons of the process and the process id separates running
        // processes. For process 4242 the names run tray-icon-4242-0.png, tray-icon-4242-1.png and
        // so on.
        static std::atomic<unsigned> serial{0};
        const fs::path path =
            m_folder / fmt::format("tray-icon-{}-{}.png", ::getpid(), serial.fetch_add(1));
        // O_TRUNC empties a file left behind by an earlier process with the same id. O_NOFOLLOW
        // makes the open fail if the name is a symbolic link, so the bytes cannot end up in the
        // link's target.
        UniqueFd file(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.valid()) {
            return fail(fmt::format(
                "Failed to write the tray picture {}: {}", path.string(), os_error_text(errno)));
        }
        auto written =
            write_all(file.get(),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Some file systems report a write error only on close, so the close result counts as part
        // of the write.
        if (written) {
            written = file.close();
        }
        if (!written) {
            fs::remove(path, error);
            return fail(fmt::format(
                "Failed to write the tray picture {}: {}", path.string(), written.error().message));
        }
        return path;
    }

    fs::path m_folder;
    std::shared_ptr<MenuHandler> m_handler;
    AppIndicator* m_indicator;
    GtkAccelGroup* m_accelerators;
    GtkMenu* m_menu = nullptr;
    fs::path m_picture;
    guint m_watch = 0;
};

// Only the end of the name counts and case matters: "Adwaita-dark" and "Adwaita:dark" match,
// "Adwaita-darker" does not.
bool ends_with_dark(std::string_view name) {
    return name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

// Without default settings, as when GTK has no display, the answer is Unknown rather than a guess
// at light.
TrayTheme settings_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return TrayTheme::Unknown;
    }
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings,
                 "gtk-application-prefer-dark-theme",
                 &prefer_dark,
                 "gtk-theme-name",
                 &name,
                 nullptr);
    // The preference alone is enough for dark, whatever the theme is called. g_object_get returned
    // a copy of the name, so it is freed only after this test.
    const bool dark = prefer_dark != FALSE || (name != nullptr && ends_with_dark(name));
    g_free(name);
    return dark ? TrayTheme::Dark : TrayTheme::Light;
}

fs::path tray_picture_folder(const std::string& identifier, const fs::path& data_dir) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; joined with the identifier it would give a path relative
    // to the working directory.
    if (runtime == nullptr || *runtime == '\0') {
        return data_dir;
    }
    return fs::path(runtime) / identifier;
}

TrayIconFactory ayatana_tray_factory(std::string identifier,
                                     fs::path folder,
                                     std::function<void(const std::string& menu_id)> on_menu) {
    return [identifier = std::move(identifier),
            folder = std::move(folder),
            on_menu = std::move(on_menu)](
               const TrayImage& image, const TrayMenu& menu) -> Result<std::shared_ptr<TrayIcon>> {
        // The factory keeps its captures and copies them here, so it can make more than one icon.
        // If a step below fails, `icon` is the only owner, and returning runs the destructor,
        // which takes the item down and deletes a picture already written.
        auto icon = std::make_shared<AyatanaTrayIcon>(identifier, folder, on_menu);
        if (auto set = icon->set_image(image); !set) {
            return tl::make_unexpected(set.error());
        }
        if (auto set = icon->set_menu(menu); !set) {
            return tl::make_unexpected(set.error());
        }
        return std::shared_ptr<TrayIcon>(std::move(icon));
    };
}

std::function<void()> watch_theme_settings(std::function<void()> changed) {
    // With no settings to watch, the caller still gets a function it can call, one that does
    // nothing.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return [] {
        };
    }
    // Both signal connections hold this one heap object as a raw pointer, so it has to outlive
    // them. A switch that alters both properties calls `changed` once for each.
    auto* boxed = new std::function<void()>(std::move(changed));
    const auto notify = +[](GObject*, GParamSpec*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    };
    const gulong theme =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(notify), boxed);
    const gulong prefer = g_signal_connect(
        settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(notify), boxed);
    // Both handlers are disconnected before the box is deleted, since a later notification would
    // otherwise call a freed function. Call the result once only: its copies share the same box.
    return [settings, theme, prefer, boxed] {
        g_signal_handler_disconnect(settings, theme);
        g_signal_handler_disconnect(settings, prefer);
        delete boxed;
    };
}

}  // namespace vellaris::windows::gtk
