#include "host/host_router.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "host/app_config.hpp"
#include "host/base64.hpp"
#include "host/fs_service.hpp"
#include "host/http_service.hpp"
#include "host/info_services.hpp"
#include "host/shell_service.hpp"
#include "host/store_service.hpp"
#include "host/updater_service.hpp"

namespace vellaris::host {

struct HostRouter::Services {
    AppContext& app;
    EventHub& events;
    DesktopServices& desktop;
    CapabilityCheck check;
    KeyValueStore store;
    DeepLinks& deep_links;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<FileService> files;
    std::unique_ptr<UpdaterService> updater;
};

namespace {

using Reply = std::function<void(Result<ordered_json>)>;

std::string not_supported(const PluginName& name) {
    return fmt::format("plugin:{}|{} is not supported by this host", name.service, name.command);
}

// The one store the interface uses; any other name would reach files outside it.
constexpr std::uint64_t STORE_RESOURCE_ID = 1;

Result<ordered_json>
store_command(HostRouter::Services& services, const PluginName& name, const Args& args);

}  // namespace

HostRouter::HostRouter(std::unique_ptr<Services> services) : m_services(std::move(services)) {}
HostRouter::~HostRouter() = default;

Result<std::unique_ptr<HostRouter>>
HostRouter::create(AppContext& app,
                   EventHub& events,
                   DesktopServices& desktop,
                   DeepLinks& deep_links,
                   std::vector<std::filesystem::path> file_roots,
                   std::optional<std::vector<std::string>> release_endpoints) {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read at start-up
    auto check = CapabilityCheck::compile(app_config().capability, home != nullptr ? home : "/");
    if (!check) {
        return tl::make_unexpected(check.error());
    }
    check->confine_paths(std::move(file_roots));
    auto services =
        std::unique_ptr<Services>(new Services{app,
                                               events,
                                               desktop,
                                               std::move(*check),
                                               KeyValueStore(app.data_dir / STORE_FILE_NAME),
                                               deep_links,
                                               nullptr,
                                               nullptr,
                                               nullptr});
    services->http = std::make_unique<HttpClient>(services->check, app.runtime);
    services->files = std::make_unique<FileService>(services->check, events);
    const UpdaterConfig& updater = app_config().updater;
    services->updater = std::make_unique<UpdaterService>(UpdaterSettings{
        std::move(release_endpoints)
            .value_or(std::vector<std::string>(updater.endpoints.begin(), updater.endpoints.end())),
        std::string(updater.public_key),
        std::string(app_config().version)});
    return std::unique_ptr<HostRouter>(new HostRouter(std::move(services)));
}

namespace {

Result<ordered_json> event_command(HostRouter::Services& services,
                                   const PluginName& name,
                                   const Args& args,
                                   const std::string& label) {
    EventHub& events = services.events;
    if (name.command == "listen") {
        auto event = args.get<std::string>("event");
        if (!event) {
            return tl::make_unexpected(event.error());
        }
        auto id = events.listen(label, *event);
        if (!id) {
            return tl::make_unexpected(id.error());
        }
        return *id;
    }
    if (name.command == "unlisten") {
        auto id = args.get<std::uint64_t>("eventId");
        if (!id) {
            return tl::make_unexpected(id.error());
        }
        events.unlisten(label, *id);
        return nullptr;
    }
    auto event = args.get<std::string>("event");
    if (!event) {
        return tl::make_unexpected(event.error());
    }
    if (auto valid = check_event_name(*event); !valid) {
        return tl::make_unexpected(valid.error());
    }
    auto payload = args.get<json>("payload");
    const ordered_json body = payload ? to_ordered(*payload) : ordered_json(nullptr);
    if (name.command == "emit") {
        events.emit_all(*event, body);
        return nullptr;
    }
    // emit_to: a window label, or {"kind": "App"} for the back end's listeners.
    auto target = args.get<json>("target");
    if (!target) {
        return tl::make_unexpected(target.error());
    }
    if (target->is_string()) {
        events.emit_to_window(target->get<std::string>(), *event, body);
        return nullptr;
    }
    if (target->is_object() && target->value("kind", "") == "App") {
        events.emit_to_app(*event, body);
        return nullptr;
    }
    if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        events.emit_to_window((*target)["label"].get<std::string>(), *event, body);
        return nullptr;
    }
    return fail("invalid args `target` for command `plugin:event|emit_to`: expected a window "
                "label or {\"kind\": \"App\"}");
}

Result<ordered_json>
store_command(HostRouter::Services& services, const PluginName& name, const Args& args) {
    KeyValueStore& store = services.store;
    if (name.command == "load") {
        auto path = args.get<std::string>("path");
        if (!path) {
            return tl::make_unexpected(path.error());
        }
        if (*path != STORE_FILE_NAME) {
            return fail(fmt::format("Unknown store file: {}", *path));
        }
        if (auto loaded = store.load(); !loaded) {
            return tl::make_unexpected(loaded.error());
        }
        return STORE_RESOURCE_ID;
    }
    auto rid = args.get<std::uint64_t>("rid");
    if (!rid) {
        return tl::make_unexpected(rid.error());
    }
    if (*rid != STORE_RESOURCE_ID) {
        return fail(fmt::format("Unknown store resource id {}", *rid));
    }
    if (name.command == "save") {
        if (auto saved = store.save(); !saved) {
            return tl::make_unexpected(saved.error());
        }
        return nullptr;
    }
    auto key = args.get<std::string>("key");
    if (!key) {
        return tl::make_unexpected(key.error());
    }
    if (name.command == "get") {
        auto value = store.get(*key);
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        ordered_json answer = ordered_json::object();
        answer["value"] = value->value_or(nullptr);
        answer["exists"] = value->has_value();
        return answer;
    }
    auto value = args.get<json>("value");
    if (!value) {
        return tl::make_unexpected(value.error());
    }
    if (auto set = store.set(*key, to_ordered(*value)); !set) {
        return tl::make_unexpected(set.error());
    }
    return nullptr;
}

Result<ordered_json>
shell_command(HostRouter::Services& services, const PluginName& name, const Args& args) {
    if (name.command != "execute") {
        return fail(not_supported(name));
    }
    auto entry = args.get<std::string>("name");
    if (!entry) {
        return tl::make_unexpected(entry.error());
    }
    auto arguments = args.get<std::optional<std::vector<std::string>>>("args");
    if (!arguments) {
        return tl::make_unexpected(arguments.error());
    }
    return shell_execute(services.check, *entry, arguments->value_or(std::vector<std::string>{}));
}

Result<ordered_json>
deep_link_command(HostRouter::Services& services, const PluginName& name, const Args& args) {
    if (name.command == "get_current") {
        const auto current = services.deep_links.get();
        if (current.empty()) {
            return nullptr;
        }
        return ordered_json(current);
    }
    if (name.command == "is_registered") {
        auto protocol = args.get<std::string>("protocol");
        if (!protocol) {
            return tl::make_unexpected(protocol.error());
        }
        for (const auto scheme : app_config().deep_link_schemes) {
            if (scheme == *protocol) {
                return true;
            }
        }
        return false;
    }
    // Registration belongs to start-up; the page's calls change nothing.
    return nullptr;
}

// Opener calls are scope-checked here, then carried out by the host.
Result<void>
check_opener_target(const CapabilityCheck& check, const PluginName& name, const Args& args) {
    if (name.command == "open_url") {
        auto url = args.get<std::string>("url");
        if (!url) {
            return tl::make_unexpected(url.error());
        }
        if (auto allowed = check.check_url(name, *url); !allowed) {
            return tl::make_unexpected(allowed.error());
        }
        return {};
    }
    auto path = args.get<std::string>("path");
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    if (name.command == "open_path") {
        if (auto allowed = check.check_path(name, *path); !allowed) {
            return tl::make_unexpected(allowed.error());
        }
        return {};
    }
    if (!std::filesystem::path(*path).is_absolute()) {
        return fail(fmt::format("Not an absolute path: {}", *path));
    }
    return {};
}

Result<ordered_json>
http_command(HostRouter::Services& services, const PluginName& name, const Args& args) {
    HttpClient& http = *services.http;
    if (name.command == "fetch") {
        HttpRequest request;
        auto method = args.get<std::optional<std::string>>("method");
        auto url = args.get<std::string>("url");
        auto headers = args.get<std::optional<std::vector<std::vector<std::string>>>>("headers");
        auto body = args.get<std::optional<std::string>>("body");
        for (const Error* error : {method ? nullptr : &method.error(),
                                   url ? nullptr : &url.error(),
                                   headers ? nullptr : &headers.error(),
                                   body ? nullptr : &body.error()}) {
            if (error != nullptr) {
                return tl::make_unexpected(*error);
            }
        }
        request.method = method->value_or("GET");
        request.url = *url;
        for (const auto& pair : headers->value_or(std::vector<std::vector<std::string>>{})) {
            if (pair.size() != 2 || pair[0].find_first_of("\r\n:") != std::string::npos ||
                pair[1].find_first_of("\r\n") != std::string::npos) {
                return fail("invalid args `headers` for command `plugin:http|fetch`: expected "
                            "[name, value] pairs without line breaks");
            }
            request.headers.emplace_back(pair[0], pair[1]);
        }
        if (body->has_value()) {
            auto bytes = base64_decode(**body);
            if (!bytes) {
                return tl::make_unexpected(bytes.error());
            }
            request.body = std::move(*bytes);
        }
        auto rid = http.fetch(std::move(request));
        if (!rid) {
            return tl::make_unexpected(rid.error());
        }
        return *rid;
    }
    auto rid = args.get<std::uint64_t>("rid");
    if (!rid) {
        return tl::make_unexpected(rid.error());
    }
    if (name.command == "fetch_read_body") {
        return http.read_body(*rid);
    }
    http.cancel(*rid);
    return nullptr;
}

enum class Where { Inline, Blocking };

Where where_to_run(const PluginName& name) {
    const std::string_view service = name.service;
    if (service == "shell" || service == "http" || service == "fs" || service == "updater" ||
        (service == "store" && name.command == "save")) {
        return Where::Blocking;
    }
    return Where::Inline;
}

Result<ordered_json> run_service(HostRouter::Services& services,
                                 const PluginName& name,
                                 const Args& args,
                                 const std::string& label) {
    const std::string_view service = name.service;
    if (service == "event") {
        return event_command(services, name, args, label);
    }
    if (service == "store") {
        return store_command(services, name, args);
    }
    if (service == "shell") {
        return shell_command(services, name, args);
    }
    if (service == "http") {
        return http_command(services, name, args);
    }
    if (service == "fs") {
        return services.files->call(name.command, args, label);
    }
    if (service == "updater") {
        return services.updater->call(name.command, args);
    }
    if (service == "os") {
        return os_command(name.command);
    }
    if (service == "app") {
        return app_command(name.command);
    }
    if (service == "path") {
        return path_command(name.command, args, services.app.data_dir);
    }
    if (service == "deep-link") {
        return deep_link_command(services, name, args);
    }
    return fail(not_supported(name));
}

}  // namespace

void HostRouter::call(PluginCall&& call) {
    auto name = parse_plugin_name(call.name);
    if (!name) {
        call.reply(tl::make_unexpected(name.error()));
        return;
    }
    if (auto allowed = m_services->check.check_command(call.window_label, *name); !allowed) {
        call.reply(tl::make_unexpected(allowed.error()));
        return;
    }
    Services& services = *m_services;
    const Where where = where_to_run(*name);
    if (services.desktop.handles(name->service)) {
        const Args args(call.name, call.args);
        if (name->service == "opener") {
            if (auto allowed = check_opener_target(services.check, *name, args); !allowed) {
                call.reply(tl::make_unexpected(allowed.error()));
                return;
            }
        }
        services.desktop.call(*name, args, call.window_label, std::move(call.reply));
        return;
    }
    if (name->service == "http" && name->command == "fetch_send") {
        // The transfer itself answers once the head arrives; no thread waits for it.
        const Args args(call.name, call.args);
        auto rid = args.get<std::uint64_t>("rid");
        if (!rid) {
            call.reply(tl::make_unexpected(rid.error()));
            return;
        }
        services.http->send(*rid, std::move(call.reply));
        return;
    }
    auto run = [&services, name = std::move(*name), call = std::move(call)]() mutable {
        Result<ordered_json> answer = fail("");
        try {
            const Args args(call.name, call.args);
            answer = run_service(services, name, args, call.window_label);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[vellaris] %s failed: %s\n", call.name.c_str(), error.what());
            answer = fail(fmt::format("Failed to run {}: {}", call.name, error.what()));
        }
        call.reply(std::move(answer));
    };
    if (where == Where::Blocking) {
        services.app.runtime.spawn_blocking(std::move(run));
    } else {
        run();
    }
}

void HostRouter::cancel_transfers() {
    m_services->http->cancel_all();
}

}  // namespace vellaris::host
