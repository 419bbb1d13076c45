#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "desktop_session.hpp"
#include "lib/json.hpp"

namespace vellaris::testing {

/// A client connection to a session's bus, for looking at what the
/// application exports there.
class SessionBus {
public:
    explicit SessionBus(const DesktopSession& session);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    /// Calls a method; its answer as JSON (tuples and arrays as arrays,
    /// dictionaries as objects), or {"error": text}.
    json call(const std::string& destination,
              const std::string& path,
              const std::string& interface,
              const std::string& method,
              GVariant* arguments = nullptr);
    /// One property's value as JSON ({"error": text} when it cannot be read).
    json property(const std::string& destination,
                  const std::string& path,
                  const std::string& interface,
                  const std::string& name);
    bool has_owner(const std::string& name);
    /// The unique name of the connection that process `pid` holds, if any.
    std::optional<std::string> name_of_process(int pid);

private:
    GDBusConnection* m_connection = nullptr;
};

/// A service on the session's bus made with python-dbusmock from a template
/// (a name dbusmock ships, or a path), with its call log.
class MockService {
public:
    MockService(const DesktopSession& session,
                SessionBus& bus,
                const std::string& template_name,
                const std::string& bus_name,
                const std::string& parameters = "");
    ~MockService();
    MockService(const MockService&) = delete;
    MockService& operator=(const MockService&) = delete;

    /// The calls of `method` on the object at `path`: each its argument list.
    std::vector<json> calls(const std::string& path, const std::string& method);

private:
    SessionBus& m_bus;
    std::string m_name;
    int m_pid = -1;
};

/// A StatusNotifierWatcher stand-in that says a host shows the items.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher(const DesktopSession& session, SessionBus& bus);

    /// The object paths items have registered, in order.
    std::vector<std::string> registrations();

private:
    MockService m_service;
};

/// The application's status icon as a host sees it: its bus name and path.
struct TrayItem {
    std::string name;
    std::string path;

    json property(SessionBus& bus, const std::string& key) const;
    /// The menu's layout from dbusmenu's GetLayout: each entry as
    /// {"id", "label", "enabled", "type", "shortcut", "children"} where set.
    json menu(SessionBus& bus) const;
    /// Sends dbusmenu's Event(id, "clicked").
    json click(SessionBus& bus, int id) const;
};

/// The entry whose label is `label` anywhere in a `menu()` layout; null when none.
json menu_entry(const json& layout, const std::string& label);

}  // namespace vellaris::testing
