#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::windows::gtk {

/// A shortcut such as "Ctrl+Alt+Space" as a key and modifiers.
struct ParsedShortcut {
    guint keyval = 0;
    GdkModifierType modifiers{};
};

/// Reads "Modifier+…+Key": modifiers Ctrl (Control, CommandOrControl,
/// CmdOrCtrl), Alt (Option), Shift, Super (Meta, Cmd, Command); the key is a
/// letter, a digit, or a key name (Space, Enter, Tab, Escape, F1…F24, arrows…).
Result<ParsedShortcut> parse_shortcut(std::string_view text);

/// System-wide shortcuts as passive key grabs on the X11 root window; presses
/// and releases reach `on_event(shortcut, state)`. Main thread only. Wayland
/// allows no grabs, so registration fails there with a clear error.
class GlobalShortcuts {
public:
    using Handler = std::function<void(const std::string& shortcut, const std::string& state)>;

    explicit GlobalShortcuts(Handler on_event);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    Result<void> add(const std::string& shortcut);
    Result<void> remove(const std::string& shortcut);
    bool contains(const std::string& shortcut) const { return m_grabs.contains(shortcut); }
    /// Who asked for it: presses go to that window.
    void set_owner(const std::string& shortcut, const std::string& label);
    std::string owner(const std::string& shortcut) const;

private:
    struct Grab {
        int keycode = 0;
        unsigned modifiers = 0;
        std::string owner;
    };

    static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer data);

    Handler m_on_event;
    std::map<std::string, Grab> m_grabs;
    bool m_filtering = false;
};

}  // namespace vellaris::windows::gtk
