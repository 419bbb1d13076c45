// vellaris-invoke: runs back-end commands by name against a data folder, for
// scripts and black-box tests. Not part of the application itself.
//
//   vellaris-invoke [--data-dir DIR] [--window LABEL] COMMAND [JSON_ARGS]
//   vellaris-invoke --stdio [--data-dir DIR]

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/app_identity.hpp"
#include "lib/json.hpp"

namespace vellaris {
namespace {

using namespace std::chrono_literals;

// Background jobs a command started (a heading refresh, say) get this long to
// finish before the tool exits, so back-to-back calls see each other's effects.
constexpr auto BACKGROUND_GRACE = 5s;

constexpr const char* USAGE =
    "usage: vellaris-invoke [--data-dir DIR] [--window LABEL] COMMAND [JSON_ARGS]\n"
    "       vellaris-invoke --stdio [--data-dir DIR]\n";

struct Options {
    std::optional<std::filesystem::path> data_dir;
    std::string window = "main";
    bool stdio = false;
    std::string command;
    std::string json_args = "{}";
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            options.data_dir.emplace(argv[++i]);
        } else if (arg == "--window" && i + 1 < argc) {
            options.window = argv[++i];
        } else if (arg == "--stdio") {
            options.stdio = true;
        } else if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (options.stdio) {
        return positional.empty() ? std::optional(options) : std::nullopt;
    }
    if (positional.empty() || positional.size() > 2) {
        return std::nullopt;
    }
    options.command = positional[0];
    if (positional.size() == 2) {
        options.json_args = positional[1];
    }
    return options;
}

/// Writes whole lines to standard output from any thread.
class LineWriter {
public:
    void write(const std::string& line) {
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

class StdoutEvents final : public EventSink {
public:
    explicit StdoutEvents(LineWriter& writer) : m_writer(writer) {}

    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        ordered_json line = {{"event", event},
                             {"target", target ? ordered_json(*target) : ordered_json(nullptr)}};
        line["payload"] = payload;
        m_writer.write(dump_json(line));
    }

private:
    LineWriter& m_writer;
};

int run_one(AppContext& app, const CommandTable& table, const Options& options) {
    auto args = parse_json(options.json_args);
    if (!args) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", args.error().message.c_str());
        return 2;
    }
    std::promise<Result<ordered_json>> answer;
    auto answered = answer.get_future();
    Invocation invocation{
        options.command, std::move(*args), options.window, [&answer](Result<ordered_json> result) {
            answer.set_value(std::move(result));
        }};
    Result<ordered_json> result = fail(command_not_found_text(options.command));
    if (dispatch_command(app, table, std::move(invocation))) {
        result = answered.get();
    }
    app.runtime.wait_idle(BACKGROUND_GRACE);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", dump_json(*result).c_str());
    return 0;
}

int run_stdio(AppContext& app, const CommandTable& table, LineWriter& writer) {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        auto request = parse_json(line);
        if (!request || !request->root.is_object()) {
            const std::string why =
                request ? "a request must be a JSON object" : request.error().message;
            writer.write(dump_json(ordered_json{{"id", nullptr}, {"err", why}}));
            continue;
        }
        json& root = request->root;
        const json id = root.contains("id") ? root["id"] : json(nullptr);
        const auto cmd = root.find("cmd");
        if (cmd == root.end() || !cmd->is_string()) {
            writer.write(dump_json(
                ordered_json{{"id", to_ordered(id)}, {"err", "a request needs a \"cmd\" string"}}));
            continue;
        }
        const auto window = root.find("window");
        JsonDocument args;
        // Moving the value keeps its objects' storage, so the repeated-key
        // records stay valid for the argument object.
        args.root = root.contains("args") ? std::move(root["args"]) : json::object();
        args.repeated_keys = std::move(request->repeated_keys);
        Invocation invocation{cmd->get<std::string>(),
                              std::move(args),
                              window != root.end() && window->is_string()
                                  ? window->get<std::string>()
                                  : std::string("main"),
                              [&writer, id = to_ordered(id)](Result<ordered_json> result) {
                                  ordered_json reply = {{"id", id}};
                                  if (result) {
                                      reply["ok"] = std::move(*result);
                                  } else {
                                      reply["err"] = result.error().message;
                                  }
                                  writer.write(dump_json(reply));
                              }};
        const std::string name = invocation.name;
        if (!dispatch_command(app, table, std::move(invocation))) {
            writer.write(dump_json(
                ordered_json{{"id", to_ordered(id)}, {"err", command_not_found_text(name)}}));
        }
    }
    app.runtime.wait_idle(BACKGROUND_GRACE);
    return 0;
}

}  // namespace
}  // namespace vellaris

int main(int argc, char** argv) {
    using namespace vellaris;
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    LineWriter writer;
    StdoutEvents stdout_events(writer);
    NullEventSink no_events;
    StateRegistry states;
    register_managed_state(states);
    Runtime runtime;
    AppContext app{states,
                   runtime,
                   options->stdio ? static_cast<EventSink&>(stdout_events)
                                  : static_cast<EventSink&>(no_events),
                   application_data_dir(options->data_dir)};
    const CommandTable table = build_command_table();
    const int status =
        options->stdio ? run_stdio(app, table, writer) : run_one(app, table, *options);
    runtime.shutdown();
    return status;
}
