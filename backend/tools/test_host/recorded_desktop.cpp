/*
 * Answers the desktop plugin calls of pages from memory, with no real dialogs, clipboard or
 * shortcuts behind them. A call is worked out in full by answer and handed to the reply at once.
 * Open and save dialogs consume answers the test has queued beforehand, and focus goes through the
 * shared window table. The clipboard text and the shortcuts live here under m_mutex, shared by all
 * pages, while most other requests get fixed values.
 */
#include "recorded_desktop.hpp"

#include <fmt/format.h>

namespace vellaris::test_host {

// Matches the service name exactly and ignores the command. A service listed here can still be
// refused in answer, as "tray" is.
bool RecordedDesktop::handles(std::string_view service) const {
    for (const std::string_view known : {"window",
                                         "dialog",
                                         "clipboard-manager",
                                         "menu",
                                         "notification",
                                         "global-shortcut",
                                         "opener",
                                         "process",
                                         "tray",
                                         "image",
                                         "webview",
                                         "window-state"}) {
        if (service == known) {
            return true;
        }
    }
    return false;
}

void RecordedDesktop::call(const host::PluginName& name,
                           const Args& args,
                           const std::string& window_label,
                           std::function<void(Result<ordered_json>)> reply) {
    // The reply runs on the caller's thread before call returns. By then answer has released
    // m_mutex, so the reply may lead to another call here.
    reply(answer(name, args, window_label));
}

// Checks the whole array before storing any of it, so one bad entry leaves the queue as it was:
// ["/a.md", null, []] is refused entirely because of the empty list.
Result<void> RecordedDesktop::queue_dialog_answers(const json& answers) {
    if (!answers.is_array()) {
        return fail("dialog answers must be a JSON array");
    }
    for (const auto& answer : answers) {
        // Starts false for anything but a non-empty array, and the loop can only turn it false, so
        // text and null have to be accepted by their own tests below.
        bool paths = answer.is_array() && !answer.empty();
        for (const auto& path : answer) {
            paths = paths && path.is_string();
        }
        if (!answer.is_null() && !answer.is_string() && !paths) {
            return fail(fmt::format("a dialog answer is a path, a list of paths or null, not {}",
                                    answer.dump()));
        }
    }
    std::lock_guard lock(m_mutex);
    for (const auto& answer : answers) {
        m_dialog_answers.push_back(to_ordered(answer));
    }
    return {};
}

// Each dialog takes one answer, oldest first. With nothing queued it gets null, the same as a
// queued null, so an unexpected dialog does not block the page.
Result<ordered_json> RecordedDesktop::dialog_answer(const std::string& command) {
    std::lock_guard lock(m_mutex);
    if (m_dialog_answers.empty()) {
        return nullptr;
    }
    ordered_json answer = std::move(m_dialog_answers.front());
    // The answer leaves the queue before the check for save, so a list that does not fit is used
    // up and the next dialog gets the following entry.
    m_dialog_answers.pop_front();
    if (command == "save" && answer.is_array()) {
        return fail("the queued dialog answer is a list of paths, which a save dialog cannot give");
    }
    return answer;
}

Result<ordered_json> RecordedDesktop::answer(const host::PluginName& name,
                                             const Args& args,
                                             const std::string& window_label) {
    const std::string& service = name.service;
    const std::string& command = name.command;
    // Handled before the lock further down, because dialog_answer takes m_mutex itself.
    if (service == "dialog" && (command == "open" || command == "save")) {
        return dialog_answer(command);
    }
    // Focus is kept in m_windows rather than here, so a page's request and the test's focus
    // endpoint change the same state and raise the same events.
    if (service == "window" && command == "set_focus") {
        // The calling page's own window: it exists while the page is connected.
        if (auto focused = m_windows.set_focus(window_label); !focused) {
            return tl::make_unexpected(focused.error());
        }
        return nullptr;
    }
    if (service == "window" && command == "is_focused") {
        // A window that no longer exists counts as not focused instead of failing the call.
        return m_windows.is_focused(window_label).value_or(false);
    }
    std::lock_guard lock(m_mutex);
    if (service == "window") {
        // Has to come before the prefix test, which would match this name too and answer false.
        // The value is fixed and not looked up in m_windows.
        if (command == "is_visible") {
            return true;
        }
        // True only when the name begins with "is_", so a question such as "is_maximized" gets
        // false.
        if (command.rfind("is_", 0) == 0) {
            return false;
        }
        if (command == "inner_size" || command == "outer_size") {
            // Inner and outer size are equal, so a page sees a window without a frame.
            return ordered_json{{"width", 1280}, {"height", 768}};
        }
        if (command == "scale_factor") {
            return 1.0;
        }
        if (command == "title") {
            return "Vellaris";
        }
        // Remaining window commands succeed without any effect.
        return nullptr;
    }
    if (service == "clipboard-manager") {
        if (command == "write_text") {
            auto text = args.get<std::string>("text");
            if (!text) {
                return tl::make_unexpected(text.error());
            }
            m_clipboard = *text;
            return nullptr;
        }
        // Any clipboard command other than write_text gets the stored text back.
        return m_clipboard;
    }
    if (service == "global-shortcut") {
        // Read before the command is looked at, so a missing shortcut fails every command of this
        // service.
        auto shortcut = args.get<std::string>("shortcut");
        if (!shortcut) {
            return tl::make_unexpected(shortcut.error());
        }
        if (command == "register") {
            m_shortcuts.insert(*shortcut);
        } else if (command == "unregister") {
            m_shortcuts.erase(*shortcut);
        } else {
            // Any other command asks whether the shortcut is held: true after it is registered,
            // false again once it is unregistered.
            return m_shortcuts.contains(*shortcut);
        }
        return nullptr;
    }
    if (service == "notification" &&
        (command == "is_permission_granted" || command == "request_permission" ||
         command == "permission_state")) {
        // The yes-or-no query needs a boolean, while the other two answer with the permission's
        // state as text.
        return command == "is_permission_granted" ? ordered_json(true) : ordered_json("granted");
    }
    if (service == "tray" || service == "image" || service == "webview") {
        // These fail openly, since a null would look to the page like success.
        return fail(fmt::format("plugin:{}|{} is not supported by this host", service, command));
    }
    // Message dialogs answer as if cancelled; the rest only records.
    return nullptr;
}

}  // namespace vellaris::test_host
