#include "recorded_desktop.hpp"

#include <fmt/format.h>

namespace vellaris::test_host {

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
    Result<ordered_json> answered = fail("");
    {
        std::lock_guard lock(m_mutex);
        m_record.push_back({{"window", window_label},
                            {"call", fmt::format("{}|{}", name.service, name.command)},
                            {"args", to_ordered(args.document().root)}});
        answered = answer(name, args);
    }
    reply(std::move(answered));
}

Result<ordered_json> RecordedDesktop::answer(const host::PluginName& name, const Args& args) {
    const std::string& service = name.service;
    const std::string& command = name.command;
    if (service == "window") {
        if (command == "is_focused" || command == "is_visible") {
            return true;
        }
        if (command.rfind("is_", 0) == 0) {
            return false;
        }
        if (command == "inner_size" || command == "outer_size") {
            return ordered_json{{"width", 1280}, {"height", 768}};
        }
        if (command == "scale_factor") {
            return 1.0;
        }
        if (command == "title") {
            return "Vellaris";
        }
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
        return m_clipboard;
    }
    if (service == "global-shortcut") {
        auto shortcut = args.get<std::string>("shortcut");
        if (!shortcut) {
            return tl::make_unexpected(shortcut.error());
        }
        if (command == "register") {
            m_shortcuts.insert(*shortcut);
        } else if (command == "unregister") {
            m_shortcuts.erase(*shortcut);
        } else {
            return m_shortcuts.contains(*shortcut);
        }
        return nullptr;
    }
    if (service == "notification" &&
        (command == "is_permission_granted" || command == "request_permission" ||
         command == "permission_state")) {
        return command == "is_permission_granted" ? ordered_json(true) : ordered_json("granted");
    }
    if (service == "tray" || service == "image" || service == "webview") {
        return fail(fmt::format("plugin:{}|{} is not supported by this host", service, command));
    }
    // Dialogs answer as if cancelled; the rest only records.
    return nullptr;
}

ordered_json RecordedDesktop::record() {
    std::lock_guard lock(m_mutex);
    return m_record;
}

}  // namespace vellaris::test_host
