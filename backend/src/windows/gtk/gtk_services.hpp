#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/desktop_services.hpp"
#include "windows/gtk/global_shortcuts.hpp"

namespace vellaris::windows::gtk {

/// What the services need of the desktop host. Main thread only.
class ServiceWindows {
public:
    virtual ~ServiceWindows() = default;
    /// Null when no window has the label.
    virtual GtkWindow* find_window(const std::string& label) = 0;
    virtual WebKitWebView* find_view(const std::string& label) = 0;
    virtual void show_window(const std::string& label) = 0;
    virtual Result<void> start_dragging(const std::string& label) = 0;
    virtual void emit_to_window(const std::string& label,
                                const std::string& event,
                                const ordered_json& payload) = 0;
    virtual void request_exit(int code, bool restart) = 0;
    /// Asks the window's page, then closes it (see the host's close protocol).
    virtual void close_window(const std::string& label) = 0;
    /// The page's answer to the close request `request` of its window.
    virtual Result<void>
    answer_close_request(const std::string& label, std::uint64_t request, bool allow) = 0;
};

/// The window-system services of the desktop host: window operations,
/// dialogs, the clipboard, pop-up menus, notifications, global shortcuts, the
/// opener and the process. Calls run on the main thread; a call from another
/// thread waits for it.
class GtkDesktopServices final : public host::DesktopServices {
public:
    explicit GtkDesktopServices(ServiceWindows& windows);
    ~GtkDesktopServices() override;
    GtkDesktopServices(const GtkDesktopServices&) = delete;
    GtkDesktopServices& operator=(const GtkDesktopServices&) = delete;

    bool handles(std::string_view service) const override;

    /// Shows a notification with exactly this title and body (main thread).
    /// Servers that read the body as markup get it escaped, so it shows as given.
    Result<void> show_notification(const std::string& title,
                                   const std::optional<std::string>& body);
    void call(const host::PluginName& name,
              const Args& args,
              const std::string& window_label,
              std::function<void(Result<ordered_json>)> reply) override;

private:
    using Reply = std::function<void(Result<ordered_json>)>;

    void call_on_main(const host::PluginName& name,
                      const Args& args,
                      const std::string& label,
                      Reply& reply);
    Result<ordered_json>
    window_command(const std::string& command, const Args& args, const std::string& label);
    void dialog_command(const std::string& command,
                        const Args& args,
                        const std::string& label,
                        Reply& reply);
    void clipboard_command(const std::string& command, const Args& args, Reply& reply);
    void menu_command(const std::string& command,
                      const Args& args,
                      const std::string& label,
                      Reply& reply);
    Result<ordered_json> notification_command(const std::string& command, const Args& args);
    Result<ordered_json>
    shortcut_command(const std::string& command, const Args& args, const std::string& label);
    Result<ordered_json> opener_command(const std::string& command, const Args& args);
    Result<ordered_json> process_command(const std::string& command, const Args& args);

    ServiceWindows& m_windows;
    GlobalShortcuts m_shortcuts;
    bool m_notify_started = false;
};

}  // namespace vellaris::windows::gtk
