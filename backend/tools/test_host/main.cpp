// vellaris-test-host [--data-dir DIR] [--port N] [--root DIR] [--allow DIR]... [--endpoints FILE]
//
// The loopback test host for browser tests: the real dispatcher and host
// services behind http://localhost:PORT and ws://localhost:PORT/bridge. It
// prints one JSON line {"url", "token", "port"} once it listens, and runs
// until SIGINT, SIGTERM or the end of standard input. Its pages reach local
// files ("plugin:fs", /asset/) only inside the data folder and the folders
// given with --allow. --endpoints names a JSON object of outside addresses
// (name → URL) that the pages use in place of the compiled ones, so browser
// tests can point them at fake servers on 127.0.0.1. Built only with the tests.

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
#include "host/app_config.hpp"
#include "host/event_hub.hpp"
#include "lib/app_identity.hpp"
#include "loopback_server.hpp"
#include "recorded_desktop.hpp"

namespace {

using namespace vellaris;  // NOLINT(google-build-using-namespace): a tool's entry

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
                         "[--allow DIR]... [--endpoints FILE]\n");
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
    test_host::RecordedDesktop desktop;
    app::BackendOptions backend_options;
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

    test_host::ServerOptions options;
    options.root = root;
    options.port = port;
    options.file_roots = allowed;
    const std::string token = random_token();
    options.token = token;
    options.content_security_policy = content_security_policy_text(app_config());
    options.events = &events;
    options.endpoints = std::move(endpoints);
    options.recorded_calls = [&desktop] {
        return desktop.record();
    };
    options.handle_call = [&backend](std::string name,
                                     JsonDocument args,
                                     std::string label,
                                     std::function<void(Result<ordered_json>)> reply) {
        (*backend)->call(
            std::move(name), std::move(args), std::move(label), Reply(std::move(reply)));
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
    server->reset();
    (*backend)->runtime().wait_idle(std::chrono::seconds(5));
    backend->reset();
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
