/*
 * Routes named events to the listeners that pages and the back end have registered. The listeners
 * sit in one table keyed by id: an empty window label marks one of the back end's, while a page's
 * listener is reached through the channel attached under its label. The emit methods differ in the
 * label and flags they hand to `deliver`, which picks the matching listeners under the mutex and
 * calls them after releasing it.
 */
#include "host/event_hub.hpp"

#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace vellaris::host {

Result<void> check_event_name(std::string_view event) {
    bool valid = !event.empty();
    for (const char c : event) {
        // `isalnum` is undefined for negative values, which a signed char holds for non-ASCII
        // bytes, hence the cast.
        valid = valid && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ||
                          c == '/' || c == ':' || c == '_');
    }
    if (!valid) {
        return fail(fmt::format(
            "Invalid event name `{}`: use only letters, digits, `-`, `/`, `:` and `_`", event));
    }
    return {};
}

Result<void> EventHub::attach_window(const std::string& label, WindowChannel channel) {
    std::lock_guard lock(m_mutex);
    if (m_windows.contains(label)) {
        return fail(fmt::format("A window labelled \"{}\" already exists", label));
    }
    m_windows.emplace(label, std::move(channel));
    return {};
}

void EventHub::detach_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_windows.erase(label);
    std::erase_if(m_listeners, [&](const auto& item) { return item.second.label == label; });
}

// The channel stays, so the window can listen again without being attached anew. The label must
// not be empty, because that is how back-end listeners are marked.
void EventHub::forget_listeners(const std::string& label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](const auto& item) { return item.second.label == label; });
}

bool EventHub::has_listener(const std::string& label, const std::string& event) {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, listener] : m_listeners) {
        if (listener.label == label && listener.event == event && !label.empty()) {
            return true;
        }
    }
    return false;
}

void EventHub::unlisten_app(std::uint64_t listener) {
    std::lock_guard lock(m_mutex);
    // Pages and the back end draw ids from the same counter; the label test keeps this call from
    // dropping a page's listener.
    if (const auto it = m_listeners.find(listener);
        it != m_listeners.end() && it->second.label.empty()) {
        m_listeners.erase(it);
    }
}

// The window need not be attached: `deliver` skips a listener whose label has no channel.
Result<std::uint64_t> EventHub::listen(const std::string& label, const std::string& event) {
    if (auto valid = check_event_name(event); !valid) {
        return tl::make_unexpected(valid.error());
    }
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_next_id++;
    m_listeners.emplace(id, Listener{label, event, nullptr});
    return id;
}

void EventHub::unlisten(const std::string& label, std::uint64_t listener) {
    std::lock_guard lock(m_mutex);
    // A page may only drop its own listeners.
    if (const auto it = m_listeners.find(listener);
        it != m_listeners.end() && it->second.label == label && !label.empty()) {
        m_listeners.erase(it);
    }
}

std::uint64_t EventHub::listen_app(const std::string& event,
                                   std::function<void(const ordered_json&)> handler) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_next_id++;
    m_listeners.emplace(id, Listener{"", event, std::move(handler)});
    return id;
}

void EventHub::deliver(const std::string& event,
                       const ordered_json& payload,
                       const std::optional<std::string>& only_label,
                       bool to_windows,
                       bool to_app) {
    struct Delivery {
        WindowChannel channel;
        std::uint64_t listener;
    };
    // Copies are taken so that the calls can run without the lock; a handler may then listen,
    // unlisten or emit itself without deadlocking. A listener removed after the copy can still get
    // this one event.
    std::vector<Delivery> windows;
    std::vector<std::function<void(const ordered_json&)>> app;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners) {
            if (listener.event != event) {
                continue;
            }
            if (listener.label.empty()) {
                if (to_app) {
                    app.push_back(listener.app_handler);
                }
                continue;
            }
            if (!to_windows || (only_label && listener.label != *only_label)) {
                continue;
            }
            if (const auto window = m_windows.find(listener.label); window != m_windows.end()) {
                windows.push_back({window->second, id});
            }
        }
    }
    // A channel is called once per matching listener, in id order, and back-end handlers follow.
    // With listeners 1 and 3 of one window and 2 of the back end, the order is 1, 3, 2.
    for (const auto& delivery : windows) {
        delivery.channel(event, delivery.listener, payload);
    }
    for (const auto& handler : app) {
        handler(payload);
    }
}

void EventHub::emit_all(const std::string& event, const ordered_json& payload) {
    deliver(event, payload, std::nullopt, true, true);
}

void EventHub::emit_to_window(const std::string& label,
                              const std::string& event,
                              const ordered_json& payload) {
    deliver(event, payload, label, true, false);
}

void EventHub::emit_to_app(const std::string& event, const ordered_json& payload) {
    deliver(event, payload, std::nullopt, false, true);
}

void EventHub::emit(std::string_view event,
                    const ordered_json& payload,
                    const std::optional<std::string>& target) {
    if (target) {
        emit_to_window(*target, std::string(event), payload);
    } else {
        // Without a target the back end's own listeners are left out, unlike in `emit_all`.
        deliver(std::string(event), payload, std::nullopt, true, false);
    }
}

}  // namespace vellaris::host
