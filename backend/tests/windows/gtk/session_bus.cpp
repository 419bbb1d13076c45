/*
 * Lets tests look at a session's D-Bus from outside the application and put mock services on it.
 * Calls go through one synchronous connection, and each reply is turned from a GVariant into JSON;
 * since a reply is a tuple, success is an array and failure an object with "error", which is how
 * the callers tell them apart. Mock services run as child processes on the same bus, and their
 * call logs are read back over that connection. The bus object must therefore outlive the services
 * that refer to it. The tray helpers build on the same calls to read and click a status icon's
 * menu.
 */
#include "session_bus.hpp"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellaris::testing {
namespace {

// One minute in milliseconds, applied to each call separately.
constexpr int CALL_TIMEOUT_MS = 60'000;
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// Converts recursively and leaves the caller's reference to `value` alone. Variants are unwrapped,
// so a reply of type (v) holding the string "x" becomes ["x"].
json to_json(GVariant* value) {
    const GVariantType* type = g_variant_get_type(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        return g_variant_get_boolean(value) != FALSE;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE)) {
        return std::string(g_variant_get_string(value, nullptr));
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        return g_variant_get_int32(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        return g_variant_get_uint32(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
        return g_variant_get_int64(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
        return g_variant_get_uint64(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
        return g_variant_get_byte(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        json converted = to_json(inner);
        g_variant_unref(inner);
        return converted;
    }
    // Decided by the type and not the contents, so an empty dictionary still becomes {} and not
    // []. Whatever gets this far is read as a container, so a further basic type needs its own
    // branch above.
    const bool dictionary =
        g_variant_type_is_array(type) && g_variant_type_is_dict_entry(g_variant_type_element(type));
    json out = dictionary ? json::object() : json::array();
    const gsize count = g_variant_n_children(value);
    for (gsize index = 0; index < count; ++index) {
        GVariant* child = g_variant_get_child_value(value, index);
        if (dictionary) {
            // Each child fetched is a new reference and has to be released here.
            GVariant* key = g_variant_get_child_value(child, 0);
            GVariant* entry = g_variant_get_child_value(child, 1);
            // Object keys must be text: a dictionary keyed by numbers would make this conversion
            // throw.
            out[to_json(key).get<std::string>()] = to_json(entry);
            g_variant_unref(key);
            g_variant_unref(entry);
        } else {
            out.push_back(to_json(child));
        }
        g_variant_unref(child);
    }
    return out;
}

/// [id, {properties}, [children…]] as one object.
json menu_node(const json& node) {
    // For example [3, {"label": "Quit"}, []] becomes {"id": 3, "label": "Quit"}; an entry without
    // children gets no "children" key.
    json entry = node[1];
    entry["id"] = node[0];
    json children = json::array();
    for (const auto& child : node[2]) {
        children.push_back(menu_node(child));
    }
    if (!children.empty()) {
        entry["children"] = children;
    }
    return entry;
}

}  // namespace

// Connects by the session's own address rather than to the bus of whoever runs the tests. The
// message bus flag makes GIO register with the daemon, which must happen before other calls are
// accepted. Throws when the connection fails, so a constructed object always has one.
SessionBus::SessionBus(const DesktopSession& session) {
    GError* error = nullptr;
    const std::string address = session.environment().at("DBUS_SESSION_BUS_ADDRESS");
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr,
        nullptr,
        &error);
    if (m_connection == nullptr) {
        // The text is copied before the error that owns it is freed.
        const std::string reason = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the session bus: " + reason);
    }
}

SessionBus::~SessionBus() {
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

// Blocks until the reply or the timeout. A floating `arguments` is consumed by the call, so
// callers pass a fresh g_variant_new and do not release it. No reply type is demanded, so any
// signature is accepted; a method that returns nothing gives an empty array.
json SessionBus::call(const std::string& destination,
                      const std::string& path,
                      const std::string& interface,
                      const std::string& method,
                      GVariant* arguments) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(m_connection,
                                                   destination.c_str(),
                                                   path.c_str(),
                                                   interface.c_str(),
                                                   method.c_str(),
                                                   arguments,
                                                   nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE,
                                                   CALL_TIMEOUT_MS,
                                                   nullptr,
                                                   &error);
    if (answer == nullptr) {
        json failure = {{"error", error != nullptr ? error->message : "unknown"}};
        g_clear_error(&error);
        return failure;
    }
    json converted = to_json(answer);
    g_variant_unref(answer);
    return converted;
}

json SessionBus::property(const std::string& destination,
                          const std::string& path,
                          const std::string& interface,
                          const std::string& name) {
    json answer = call(destination,
                       path,
                       "org.freedesktop.DBus.Properties",
                       "Get",
                       g_variant_new("(ss)", interface.c_str(), name.c_str()));
    // Get replies with one variant, already unwrapped, so the value is the only element; a failure
    // is passed on as it is.
    return answer.is_array() ? answer[0] : answer;
}

// A failed call counts as no owner, which suits polling while a service starts.
bool SessionBus::has_owner(const std::string& name) {
    const json answer = call("org.freedesktop.DBus",
                             "/org/freedesktop/DBus",
                             "org.freedesktop.DBus",
                             "NameHasOwner",
                             g_variant_new("(s)", name.c_str()));
    return answer.is_array() && answer[0] == true;
}

// Asks the bus for the process behind each connection and returns the first match in the listed
// order.
std::optional<std::string> SessionBus::name_of_process(int pid) {
    const json names =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    if (!names.is_array()) {
        return std::nullopt;
    }
    for (const auto& name : names[0]) {
        const std::string text = name.get<std::string>();
        // Unique names begin with a colon; well-known names are skipped because they are only
        // further names for the same connections.
        if (!text.starts_with(":")) {
            continue;
        }
        const json owner = call("org.freedesktop.DBus",
                                "/org/freedesktop/DBus",
                                "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID",
                                g_variant_new("(s)", text.c_str()));
        // A connection that closed after the listing answers with an error object and is passed
        // over.
        if (owner.is_array() && owner[0] == pid) {
            return text;
        }
    }
    return std::nullopt;
}

// Starts dbusmock in a child process and returns only once its name is owned, so a test may call
// the service at once. The wait lasts up to 60 seconds.
MockService::MockService(const DesktopSession& session,
                         SessionBus& bus,
                         const std::string& template_name,
                         const std::string& bus_name,
                         const std::string& parameters)
    : m_bus(bus), m_name(bus_name) {
    // env sets the session's variables on top of the inherited ones before starting Python, so the
    // mock joins the session's bus without changing the test's own environment.
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const auto& [key, value] : session.environment()) {
        argv.push_back(key);
        argv.back() += "=";
        argv.back() += value;
    }
    argv.insert(argv.end(), {"/usr/bin/python3", "-m", "dbusmock", "-t", template_name});
    if (!parameters.empty()) {
        argv.insert(argv.end(), {"-p", parameters});
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Input and output are discarded, but standard error stays connected, so a failing mock
        // can still be heard.
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        for (auto& argument : argv) {
            raw.push_back(argument.data());
        }
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    m_pid = pid;
    if (!wait_until([&] { return m_bus.has_owner(bus_name); }, std::chrono::seconds(60))) {
        throw std::runtime_error("the dbusmock service " + bus_name + " did not start");
    }
}

MockService::~MockService() {
    // The check matters because kill with -1 would signal every process it is allowed to. Waiting
    // afterwards reaps the child and makes sure it has ended before the destructor returns.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Asks the mock for its log and keeps the entries of one method in their logged order. A failed
// request gives an empty list, the same as no calls.
std::vector<json> MockService::calls(const std::string& path, const std::string& method) {
    const json log = m_bus.call(m_name, path, "org.freedesktop.DBus.Mock", "GetCalls");
    std::vector<json> found;
    if (!log.is_array()) {
        return found;
    }
    // Each entry is [time, method, arguments], so 1 selects the method and 2 the argument list.
    for (const auto& entry : log[0]) {
        if (entry[1] == method) {
            found.push_back(entry[2]);
        }
    }
    return found;
}

// The template is given as a path in the test sources and not as one of dbusmock's own names.
StatusNotifierWatcher::StatusNotifierWatcher(const DesktopSession& session, SessionBus& bus)
    : m_service(session, bus, VELLARIS_TEST_SOURCE_DIR "/status_notifier_watcher.py", WATCHER) {}

// Takes the first argument of each logged registration; an item that registers twice appears
// twice.
std::vector<std::string> StatusNotifierWatcher::registrations() {
    std::vector<std::string> paths;
    for (const auto& arguments : m_service.calls(WATCHER_PATH, "RegisterStatusNotifierItem")) {
        paths.push_back(arguments[0].get<std::string>());
    }
    return paths;
}

json TrayItem::property(SessionBus& bus, const std::string& key) const {
    return bus.property(name, path, "org.kde.StatusNotifierItem", key);
}

// Finds the menu object through the icon's own property and then asks it for the whole tree. An
// error from either step is returned as it is.
json TrayItem::menu(SessionBus& bus) const {
    json menu_path = property(bus, "Menu");
    if (!menu_path.is_string()) {
        return menu_path;
    }
    // An empty list of names asks for all properties. The builder is used up by g_variant_new
    // below, so it needs no clearing.
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    // Parent 0 is the root of the menu and depth -1 means no limit.
    json layout = bus.call(name,
                           menu_path.get<std::string>(),
                           "com.canonical.dbusmenu",
                           "GetLayout",
                           g_variant_new("(iias)", 0, -1, &names));
    if (!layout.is_array()) {
        return layout;
    }
    // The reply is [revision, root], so the tree is the second element.
    return menu_node(layout[1]);
}

// The id is the one found in a `menu()` entry. Event returns nothing, so success is an empty array
// and failure an error object.
json TrayItem::click(SessionBus& bus, int id) const {
    json menu_path = property(bus, "Menu");
    if (!menu_path.is_string()) {
        return menu_path;
    }
    return bus.call(name,
                    menu_path.get<std::string>(),
                    "com.canonical.dbusmenu",
                    "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U));
}

// Searches depth first, testing an entry before its children, so the first of several equal labels
// wins. An error object from `menu()` has neither a label nor children and gives null.
json menu_entry(const json& layout, const std::string& label) {
    if (layout.value("label", "") == label) {
        return layout;
    }
    for (const auto& child : layout.value("children", json::array())) {
        if (json found = menu_entry(child, label); !found.is_null()) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace vellaris::testing
