/*
 * Turns shortcut texts into system-wide X11 key grabs and reports their presses and releases to a
 * handler. Registering parses the text, resolves the key to a keycode, grabs it on the root window
 * and records it in a table under the text as given. The first success also installs a GDK event
 * filter, which matches incoming key events against that table and calls the handler. The filter
 * holds a bare pointer to the object, so destruction releases the grabs and then takes the filter
 * out.
 */
#include "windows/gtk/global_shortcuts.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

namespace vellaris::windows::gtk {
namespace {

// Caps Lock and Num Lock must not stop a shortcut, so each grab is repeated
// with every combination of the two.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Bits compared between a grab and an event; the lock bits are left out. With Num Lock on, Ctrl
// arrives as ControlMask | Mod2Mask and is masked back to ControlMask, which equals the stored
// value.
constexpr unsigned MATCHED_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Goes through unsigned char because std::tolower is undefined for negative values other than EOF,
// which a plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return out;
}

// Text made only of spaces comes back empty, which parse_shortcut reports as a missing key or an
// unknown modifier.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Answers 0 when the name matches nothing, and parse_shortcut turns that into an error. The "Key"
// and "Digit" prefixes are case-sensitive, while the named keys and function keys are compared in
// lower case.
guint key_from_name(const std::string& name) {
    const std::string low = lower(name);
    if (name.size() == 1) {
        return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(name[0])));
    }
    // "KeyA" and "Digit1" name the same keys as "A" and "1".
    if (name.size() == 4 && name.starts_with("Key")) {
        return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(name[3])));
    }
    if (name.size() == 6 && name.starts_with("Digit")) {
        return gdk_unicode_to_keyval(static_cast<guint32>(name[5]));
    }
    static const std::pair<std::string_view, guint> names[] = {
        {"space", GDK_KEY_space},
        {"enter", GDK_KEY_Return},
        {"return", GDK_KEY_Return},
        {"tab", GDK_KEY_Tab},
        {"escape", GDK_KEY_Escape},
        {"esc", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},
        {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},
        {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},
        {"up", GDK_KEY_Up},
        {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},
        {"right", GDK_KEY_Right},
        {"arrowup", GDK_KEY_Up},
        {"arrowdown", GDK_KEY_Down},
        {"arrowleft", GDK_KEY_Left},
        {"arrowright", GDK_KEY_Right},
    };
    for (const auto& [known, keyval] : names) {
        if (low == known) {
            return keyval;
        }
    }
    // The length limit leaves at most two digits, so std::stoi cannot overflow. "F12" gives number
    // 12 and GDK_KEY_F1 + 11; "F0" and "F25" fall through to 0.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        std::all_of(low.begin() + 1, low.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int number = std::stoi(low.substr(1));
        if (number >= 1 && number <= 24) {
            return GDK_KEY_F1 + static_cast<guint>(number - 1);
        }
    }
    return 0;
}

}  // namespace

// Splits at each plus sign: the last part is the key and those before it are modifiers in any
// order. "Ctrl + Shift + KeyA" becomes "Ctrl", "Shift", "KeyA", giving the control and shift masks
// with the keyval of "a". A plus sign cannot itself be the key, since "Ctrl++" leaves an empty
// middle part that fails as an unknown modifier.
Result<ParsedShortcut> parse_shortcut(std::string_view text) {
    const auto invalid = [text](std::string_view why) {
        return fail(fmt::format("Invalid shortcut `{}`: {}", text, why));
    };
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        parts.push_back(
            trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    ParsedShortcut parsed;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string modifier = lower(parts[i]);
        // The combined command-or-control names mean Control here, whereas "cmd" or "command"
        // alone selects Mod4 below.
        if (modifier == "ctrl" || modifier == "control" || modifier == "commandorcontrol" ||
            modifier == "cmdorctrl" || modifier == "commandorctrl") {
            parsed.modifiers = static_cast<GdkModifierType>(parsed.modifiers | GDK_CONTROL_MASK);
        } else if (modifier == "alt" || modifier == "option") {
            parsed.modifiers = static_cast<GdkModifierType>(parsed.modifiers | GDK_MOD1_MASK);
        } else if (modifier == "shift") {
            parsed.modifiers = static_cast<GdkModifierType>(parsed.modifiers | GDK_SHIFT_MASK);
        } else if (modifier == "super" || modifier == "meta" || modifier == "cmd" ||
                   modifier == "command") {
            parsed.modifiers = static_cast<GdkModifierType>(parsed.modifiers | GDK_MOD4_MASK);
        } else {
            return invalid(fmt::format("unknown modifier `{}`", parts[i]));
        }
    }
    // There is always at least one part, even for empty text, so back() is valid.
    if (parts.back().empty()) {
        return invalid("no key");
    }
    parsed.keyval = key_from_name(parts.back());
    if (parsed.keyval == 0) {
        return invalid(fmt::format("unknown key `{}`", parts.back()));
    }
    return parsed;
}

GlobalShortcuts::GlobalShortcuts(Handler on_event) : m_on_event(std::move(on_event)) {}

GlobalShortcuts::~GlobalShortcuts() {
    // Each remove() erases its entry, whether or not a display is still there, so the loop ends.
    while (!m_grabs.empty()) {
        (void)remove(m_grabs.begin()->first);
    }
    if (m_filtering) {
        gdk_window_remove_filter(nullptr, filter, this);
    }
}

Result<void> GlobalShortcuts::add(const std::string& shortcut) {
    // The lookup uses the exact text, so remove(), set_owner() and owner() need the same spelling
    // that was registered.
    if (m_grabs.contains(shortcut)) {
        return fail(fmt::format("The global shortcut {} is already registered", shortcut));
    }
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) {
        return tl::make_unexpected(parsed.error());
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return fail("Global shortcuts need an X11 session: this desktop allows applications no "
                    "system-wide key grabs");
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // GDK keyvals share their numbers with X keysyms, so the value passes straight through. The
    // keycode is resolved once, here, and stays with the grab.
    const int keycode = XKeysymToKeycode(xdisplay, parsed->keyval);
    if (keycode == 0) {
        return fail(fmt::format("Invalid shortcut `{}`: the keyboard has no such key", shortcut));
    }
    unsigned modifiers = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkModifierType state = parsed->modifiers;
    // Virtual modifiers such as Super are mapped to the real bits that X grabs and key events
    // carry; the mask then keeps only what filter() compares.
    gdk_keymap_map_virtual_modifiers(keymap, &state);
    modifiers = static_cast<unsigned>(state) & MATCHED_MODIFIERS;
    const Window root = DefaultRootWindow(xdisplay);
    // A refused grab comes back as an asynchronous X error, which would otherwise reach GDK's
    // default handling. Popping the trap waits for the server's answer, so the check below covers
    // all the variants.
    gdk_x11_display_error_trap_push(display);
    for (const unsigned variant : LOCK_VARIANTS) {
        XGrabKey(xdisplay, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Some variants may have been granted before one was refused, so all are released and a
        // failed call leaves no partial grab.
        gdk_x11_display_error_trap_push(display);
        for (const unsigned variant : LOCK_VARIANTS) {
            XUngrabKey(xdisplay, keycode, modifiers | variant, root);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
        return fail(fmt::format(
            "Failed to register the global shortcut {}: another application holds it", shortcut));
    }
    // One filter serves every shortcut. It stays installed when the table becomes empty and is
    // removed only by the destructor.
    if (!m_filtering) {
        gdk_window_add_filter(nullptr, filter, this);
        m_filtering = true;
    }
    m_grabs[shortcut] = Grab{keycode, modifiers, {}};
    return {};
}

// An unknown shortcut counts as success, so removing twice is harmless. The argument may refer to
// the key inside the table, as it does from the destructor, so it must not be read after the
// erase.
Result<void> GlobalShortcuts::remove(const std::string& shortcut) {
    const auto it = m_grabs.find(shortcut);
    if (it == m_grabs.end()) {
        return {};
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        for (const unsigned variant : LOCK_VARIANTS) {
            XUngrabKey(xdisplay,
                       it->second.keycode,
                       it->second.modifiers | variant,
                       DefaultRootWindow(xdisplay));
        }
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    m_grabs.erase(it);
    return {};
}

// A label for an unregistered shortcut is dropped, so this has to follow a successful add().
void GlobalShortcuts::set_owner(const std::string& shortcut, const std::string& label) {
    if (const auto it = m_grabs.find(shortcut); it != m_grabs.end()) {
        it->second.owner = label;
    }
}

// An empty answer means either that the shortcut is not registered or that no label has been set.
std::string GlobalShortcuts::owner(const std::string& shortcut) const {
    const auto it = m_grabs.find(shortcut);
    return it == m_grabs.end() ? std::string() : it->second.owner;
}

// Sees X events before GDK translates them. Unmatched events continue on their normal way; a
// matched one is consumed after the handler has run.
GdkFilterReturn GlobalShortcuts::filter(GdkXEvent* event, GdkEvent* /*unused*/, gpointer data) {
    auto* self = static_cast<GlobalShortcuts*>(data);
    const auto* xevent = static_cast<XEvent*>(event);
    if (xevent->type != KeyPress && xevent->type != KeyRelease) {
        return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = xevent->xkey;
    // Grabs are made on the root window with owner_events False, so their events name the root as
    // their window. Ordinary typing in the application's own windows is passed on.
    if (key.window != key.root) {
        return GDK_FILTER_CONTINUE;
    }
    for (const auto& [shortcut, grab] : self->m_grabs) {
        if (static_cast<int>(key.keycode) == grab.keycode &&
            (key.state & MATCHED_MODIFIERS) == grab.modifiers) {
            const std::string name = shortcut;  // the handler may change the table
            self->m_on_event(name, xevent->type == KeyPress ? "Pressed" : "Released");
            // Returning at once also matters because a handler that changes the table may have
            // invalidated the loop's iterator.
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace vellaris::windows::gtk
