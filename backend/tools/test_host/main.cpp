// vellaris-test-host [--data-dir DIR] [--port N] [--root DIR] [--allow DIR]...
//                    [--endpoints FILE] [--launch ARG]... [--harness-root DIR]
//
// The loopback test host for browser tests: the real dispatcher and host
// services behind http://localhost:PORT and ws://localhost:PORT/bridge. It
// prints one JSON line {"url", "token", "port"} once it listens, and runs
// until SIGINT, SIGTERM or the end of standard input. Its pages reach local
// files ("plugin:fs", /asset/) only inside the data folder and the folders
// given with --allow. --endpoints names a JSON object of outside addresses
// (name → URL) that the pages use in place of the compiled ones, so browser
// tests can point them at fake servers on 127.0.0.1; its entry
// "updater.release" replaces the updater's release endpoints. --launch hands
// the host an argument of its command line, as the desktop host takes its
// own at start (a deep link, a Markdown file). Built only with the tests.
//
// The test's own endpoints (every one needs the run's token):
//   GET  /__test/recorded[?since=SEQ]  the call log, after SEQ
//   GET  /__test/endpoints             the address overrides
//   POST /__test/launch    ["arg", …]  what a second launch hands over
//   POST /__test/dialogs   [answer, …] answers for the next open/save dialogs
//   POST /__test/focus     {"label"}   gives a window the focus
//   POST /__test/close     {"label"}   closes a window
//   GET  /__test/driver/?label=L       the host's own page, as window L
//   GET  /__test/harness/…             the --harness-root pages

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "app/backend.hpp"
#include "call_log.hpp"
#include "host/app_config.hpp"
#include "host/deep_links.hpp"
#include "host/event_hub.hpp"
#include "lib/app_identity.hpp"
#include "loopback_server.hpp"
#include "page_windows.hpp"
#include "recorded_desktop.hpp"
#include "workspace/opened_files.hpp"

namespace {

using namespace vellaris;             // NOLINT(google-build-using-namespace): a tool's entry
using namespace vellaris::test_host;  // NOLINT(google-build-using-namespace): a tool's entry

std::string random_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::fprintf(stderr, "vellaris-test-host: no random bytes for the token\n");
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): before any thread starts
    }
    std::string out;
    for (const unsigned char byte : bytes) {
        out += fmt::format("{:02x}", byte);
    }
    return out;
}

/// A TCP port: 0 (any free one) to 65535, digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

/// The overrides file: one JSON object whose values are all text.
Result<ordered_json> read_endpoints(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return fail(fmt::format("--endpoints: cannot read {}", path));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = parse_json(text);
    if (!parsed || !parsed->root.is_object()) {
        return fail(fmt::format("--endpoints: {} is not a JSON object", path));
    }
    ordered_json out = ordered_json::object();
    for (const auto& [name, value] : parsed->root.items()) {
        if (!value.is_string()) {
            return fail(fmt::format("--endpoints: \"{}\" must be text", name));
        }
        out[name] = value.get<std::string>();
    }
    return out;
}

constexpr std::string_view RELEASE_ENDPOINT_ENTRY = "updater.release";

ControlAnswer refused(unsigned status, std::string message) {
    return {status, {{"error", std::move(message)}}};
}

/// The JSON body of a control request, or the answer that refuses it.
Result<JsonDocument> control_body(const ControlRequest& request) {
    auto body = parse_json(request.body);
    if (!body) {
        return fail(
            fmt::format("{}: the body is not JSON: {}", request.path, body.error().message));
    }
    return body;
}

/// The label of a {"label": "…"} body.
Result<std::string> label_of(const JsonDocument& body, const std::string& path) {
    const json& root = body.root;
    if (!root.is_object() || !root.contains("label") || !root["label"].is_string()) {
        return fail(fmt::format("{}: expected {{\"label\": \"…\"}}", path));
    }
    return root["label"].get<std::string>();
}

/// `?since=N` of a request target: 0 when absent, nothing when not a number.
std::optional<std::uint64_t> since_of(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return 0;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        if (pair.starts_with("since=")) {
            const std::string_view digits = pair.substr(6);
            std::uint64_t value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
                return std::nullopt;
            }
            return value;
        }
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
    }
    return 0;
}

/// What the host does with launches: the first at start, later ones as a
/// second instance hands them over.
struct Launches {
    host::DeepLinks& deep_links;
    workspace::OpenedFileQueue& opened_files;
    host::EventHub& events;

    void first(const std::vector<std::string>& arguments) {
        if (auto link = workspace::first_deep_link(arguments)) {
            deep_links.set({*link});
        }
        std::vector<std::string> command_line{"vellaris-test-host"};
        command_line.insert(command_line.end(), arguments.begin(), arguments.end());
        workspace::handle_opened_files(
            opened_files, events, workspace::startup_file_arguments(command_line));
    }

    ordered_json second(const std::vector<std::string>& arguments) {
        std::error_code error;
        const workspace::SecondLaunch launch =
            workspace::plan_second_launch(arguments, std::filesystem::current_path(error));
        if (launch.deep_link) {
            deep_links.set({*launch.deep_link});
            events.emit_all(std::string(workspace::NEW_URL_EVENT),
                            ordered_json::array({*launch.deep_link}));
        }
        workspace::handle_opened_files(opened_files, events, launch.files);
        ordered_json planned = ordered_json::object();
        planned["deepLink"] = launch.deep_link ? ordered_json(*launch.deep_link) : nullptr;
        planned["files"] = launch.files;
        return planned;
    }
};

struct Control {
    CallLog& log;
    PageWindows& windows;
    test_host::RecordedDesktop& desktop;
    Launches& launches;

    ControlAnswer answer(const ControlRequest& request) {
        const bool post = request.method == "POST";
        const std::string& path = request.path;
        if (path == "/__test/recorded") {
            if (post) {
                return refused(405, "Method not allowed");
            }
            const auto since = since_of(request.target);
            if (!since) {
                return refused(400, "/__test/recorded: since must be a sequence number");
            }
            return {200, log.entries_after(*since)};
        }
        if (path != "/__test/launch" && path != "/__test/dialogs" && path != "/__test/focus" &&
            path != "/__test/close") {
            return refused(404, fmt::format("Unknown test endpoint: {}", path));
        }
        if (!post) {
            return refused(405, "Method not allowed");
        }
        auto body = control_body(request);
        if (!body) {
            return refused(400, body.error().message);
        }
        const json& root = body->root;
        if (path == "/__test/launch") {
            bool texts = root.is_array();
            for (const auto& item : root) {
                texts = texts && item.is_string();
            }
            if (!texts) {
                return refused(400, "/__test/launch: expected a JSON array of argument texts");
            }
            return {200, launches.second(root.get<std::vector<std::string>>())};
        }
        if (path == "/__test/dialogs") {
            if (auto queued = desktop.queue_dialog_answers(root); !queued) {
                return refused(400, fmt::format("/__test/dialogs: {}", queued.error().message));
            }
            return {200, nullptr};
        }
        auto label = label_of(*body, path);
        if (!label) {
            return refused(400, label.error().message);
        }
        auto done = path == "/__test/focus" ? windows.set_focus(*label) : windows.close(*label);
        if (!done) {
            return refused(404, fmt::format("{}: {}", path, done.error().message));
        }
        return {200, nullptr};
    }
};

std::filesystem::path default_root() {
    const std::filesystem::path dist(VELLARIS_UI_DIST_DIR);
    return std::filesystem::exists(dist / "index.html")
               ? dist
               : std::filesystem::path(VELLARIS_TEST_PAGE_DIR);
}

int run(int argc, char** argv) {
    std::optional<std::filesystem::path> data_dir;
    std::filesystem::path root = default_root();
    std::uint16_t port = 0;
    std::vector<std::filesystem::path> allowed;
    ordered_json endpoints = ordered_json::object();
    std::vector<std::string> launch_arguments;
    std::filesystem::path harness_root;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vellaris-test-host: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--data-dir") {
            data_dir = value;
        } else if (option == "--root") {
            root = value;
        } else if (option == "--port") {
            const auto parsed = parse_port(value);
            if (!parsed) {
                std::fprintf(stderr,
                             "vellaris-test-host: --port needs a number from 0 to 65535, not "
                             "\"%s\"\n",
                             value.c_str());
                return 2;
            }
            port = *parsed;
        } else if (option == "--launch") {
            launch_arguments.push_back(value);
        } else if (option == "--harness-root") {
            harness_root = value;
        } else if (option == "--allow") {
            allowed.emplace_back(value);
        } else if (option == "--endpoints") {
            auto overrides = read_endpoints(value);
            if (!overrides) {
                std::fprintf(stderr, "vellaris-test-host: %s\n", overrides.error().message.c_str());
                return 2;
            }
            endpoints = std::move(*overrides);
        } else {
            std::fprintf(stderr,
                         "usage: vellaris-test-host [--data-dir DIR] [--port N] [--root DIR] "
                         "[--allow DIR]... [--endpoints FILE] [--launch ARG]... "
                         "[--harness-root DIR]\n");
            return 2;
        }
    }

    auto resolved = application_data_dir(data_dir);
    if (!resolved) {
        std::fprintf(stderr, "vellaris-test-host: %s\n", resolved.error().message.c_str());
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(*resolved, error);
    allowed.push_back(*resolved);
    host::EventHub events;
    CallLog log;
    PageWindows windows(events, log);
    test_host::RecordedDesktop desktop(windows);
    app::BackendOptions backend_options;
    backend_options.windows = &windows;
    if (endpoints.contains(RELEASE_ENDPOINT_ENTRY)) {
        backend_options.release_endpoints =
            std::vector<std::string>{endpoints[RELEASE_ENDPOINT_ENTRY].get<std::string>()};
    }
    backend_options.data_dir = *resolved;
    backend_options.events = &events;
    backend_options.hub = &events;
    backend_options.desktop = &desktop;
    backend_options.file_roots = allowed;
    auto backend = app::Backend::create(backend_options);
    if (!backend) {
        std::fprintf(stderr, "vellaris-test-host: %s\n", backend.error().message.c_str());
        return 1;
    }
    Launches launches{*(*backend)->states().get<host::DeepLinks>(),
                      *(*backend)->states().get<workspace::OpenedFileQueue>(),
                      events};
    launches.first(launch_arguments);
    Control control{log, windows, desktop, launches};

    test_host::ServerOptions options;
    options.root = root;
    options.driver_root = VELLARIS_TEST_PAGE_DIR;
    options.harness_root = harness_root;
    options.port = port;
    options.file_roots = allowed;
    const std::string token = random_token();
    options.token = token;
    options.content_security_policy = content_security_policy_text(app_config());
    options.events = &events;
    options.endpoints = std::move(endpoints);
    options.control = [&control](const ControlRequest& request) {
        return control.answer(request);
    };
    options.on_page = [&windows](const std::string& label, bool connected) {
        if (connected) {
            windows.page_connected(label);
        } else {
            windows.page_left(label);
        }
    };
    options.handle_call = [&backend, &log](std::string name,
                                           JsonDocument args,
                                           std::string label,
                                           std::function<void(Result<ordered_json>)> reply) {
        const std::string_view shown =
            std::string_view(name).starts_with(host::PLUGIN_PREFIX)
                ? std::string_view(name).substr(host::PLUGIN_PREFIX.size())
                : std::string_view(name);
        const std::uint64_t seq = log.begin(label, std::string(shown), args.root);
        (*backend)->call(std::move(name),
                         std::move(args),
                         std::move(label),
                         Reply([&log, seq, reply = std::move(reply)](Result<ordered_json> answer) {
                             log.finish(seq, answer);
                             reply(std::move(answer));
                         }));
    };
    auto server = test_host::LoopbackServer::start(std::move(options), 2);
    if (!server) {
        std::fprintf(stderr, "vellaris-test-host: %s\n", server.error().message.c_str());
        return 1;
    }
    const unsigned listening = (*server)->port();
    ordered_json ready = ordered_json::object();
    ready["url"] = fmt::format("http://localhost:{}/", listening);
    ready["port"] = listening;
    ready["token"] = token;
    std::printf("%s\n", dump_json(ready).c_str());
    std::fflush(stdout);
    (*server)->wait();
    // A command still running answers into its page's session: the server stops
    // reading first, the back end finishes, and only then do the sessions go.
    (*server)->stop();
    (*backend)->runtime().wait_idle(std::chrono::seconds(5));
    backend->reset();
    server->reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What escapes (a failed allocation, a library's exception) ends the tool
    // with one line and a failure status, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vellaris-test-host: %s\n", error.what());
        return 1;
    }
}
