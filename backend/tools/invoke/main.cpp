// vellaris-invoke: runs back-end commands by name against a data folder, for
// scripts and black-box tests. Not part of the application itself.
//
//   vellaris-invoke [--data-dir DIR] [--window LABEL] [--diagnostics-out FILE] COMMAND [JSON_ARGS]
//   vellaris-invoke --stdio [--data-dir DIR] [--diagnostics-out FILE]
//   vellaris-invoke --vellaris-mcp-proxy PORT TOKEN   (the MCP proxy, as the application)
//
// The back end's diagnostic lines for standard output go to FILE (appended)
// or else to standard error, so that standard output holds only answers.
//
// Besides command lines, --stdio takes {"closeWindow":"LABEL"} (with an
// optional "id"): it runs what a window's destruction runs (its registrations
// cleared, its watcher stopped) and is answered {"id":…,"ok":null}.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/backend.hpp"
#include "app/proxy_entry.hpp"
#include "lib/app_identity.hpp"
#include "lib/diagnostics.hpp"
#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/json_append.hpp"
#include "lib/os_error.hpp"
#include "windows/manager/registry.hpp"

namespace vellaris {
namespace {

using namespace std::chrono_literals;

// Background jobs a command started (a heading refresh, say) get this long to
// finish before the tool exits, so back-to-back calls see each other's effects.
constexpr auto BACKGROUND_GRACE = 5s;

constexpr const char* USAGE =
    "usage: vellaris-invoke [--data-dir DIR] [--window LABEL] [--diagnostics-out FILE] COMMAND "
    "[JSON_ARGS]\n"
    "       vellaris-invoke --stdio [--data-dir DIR] [--diagnostics-out FILE]\n"
    "  --diagnostics-out FILE  append the back end's standard-output diagnostic lines to FILE\n"
    "                          (without it they go to standard error)\n";

struct Options {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> diagnostics_out;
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
        } else if (arg == "--diagnostics-out" && i + 1 < argc) {
            options.diagnostics_out.emplace(argv[++i]);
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

/// Writes whole lines to standard output from any thread, in the order they
/// come. A burst (an agent streaming thousands of pieces) leaves in a few
/// large writes: one thread takes everything queued so far at once, and a
/// line never waits for a later one. Between the lines of a burst the writer
/// looks again for a few microseconds before it sleeps: waking it for each
/// line would cost more than the lines.
class LineWriter {
public:
    LineWriter() : m_thread([this] { run(); }) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    /// Everything written before is out when this returns.
    ~LineWriter() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_queued.notify_one();
        m_thread.join();
    }

    void write(std::string_view line) {
        bool asleep = false;
        {
            std::lock_guard lock(m_mutex);
            m_pending.append(line);
            m_pending.push_back('\n');
            m_has_pending.store(true, std::memory_order_release);
            asleep = m_asleep;
        }
        if (asleep) {
            m_queued.notify_one();
        }
    }

private:
    static constexpr auto LINGER = std::chrono::microseconds(50);

    void run() {
        std::string out;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_pending.empty() && !m_closing) {
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + LINGER;
                while (!m_has_pending.load(std::memory_order_acquire) &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
                lock.lock();
                m_asleep = true;
                m_queued.wait(lock, [this] { return !m_pending.empty() || m_closing; });
                m_asleep = false;
            }
            if (m_pending.empty()) {
                return;
            }
            out.swap(m_pending);
            m_has_pending.store(false, std::memory_order_relaxed);
            lock.unlock();
            // A reader that went away loses the lines, as it would have anyway.
            (void)write_all(STDOUT_FILENO, out);
            out.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::string m_pending;
    std::atomic<bool> m_has_pending{false};
    bool m_asleep = false;
    bool m_closing = false;
    std::thread m_thread;
};

class StdoutEvents final : public EventSink {
    // Enough for a streamed piece of an answer in one allocation.
    static constexpr std::size_t LINE_RESERVE = 256;

public:
    explicit StdoutEvents(LineWriter& writer) : m_writer(writer) {}

    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        // Written as {"event", "target", "payload"} without copying the payload.
        std::string line;
        line.reserve(LINE_RESERVE);
        line += R"({"event":)";
        append_json(line, ordered_json(event));
        line += R"(,"target":)";
        if (target) {
            append_json(line, ordered_json(*target));
        } else {
            line += "null";
        }
        line += R"(,"payload":)";
        append_json(line, payload);
        line += '}';
        m_writer.write(line);
    }

private:
    LineWriter& m_writer;
};

int run_one(app::Backend& backend, const Options& options) {
    auto args = parse_json(options.json_args);
    if (!args) {
        std::fprintf(stderr, "invalid JSON arguments: %s\n", args.error().message.c_str());
        return 2;
    }
    std::promise<Result<ordered_json>> answer;
    auto answered = answer.get_future();
    backend.call(
        options.command,
        std::move(*args),
        options.window,
        Reply([&answer](Result<ordered_json> result) { answer.set_value(std::move(result)); }));
    const Result<ordered_json> result = answered.get();
    backend.runtime().wait_idle(BACKGROUND_GRACE);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", dump_json(*result).c_str());
    return 0;
}

/// Counts the requests read but not answered yet.
class Outstanding {
public:
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void done() {
        std::lock_guard lock(m_mutex);
        if (--m_count == 0) {
            m_none.notify_all();
        }
    }
    void wait_none() {
        std::unique_lock lock(m_mutex);
        m_none.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_none;
    std::size_t m_count = 0;
};

// One stream of requests is one caller: its writing commands keep their order.
constexpr const char* STDIO_CALLER = "stdio";

int run_stdio(app::Backend& backend, LineWriter& writer) {
    std::ios::sync_with_stdio(false);
    Outstanding outstanding;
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
        if (const auto closed = root.find("closeWindow"); closed != root.end()) {
            if (!closed->is_string()) {
                writer.write(dump_json(ordered_json{
                    {"id", to_ordered(id)}, {"err", "\"closeWindow\" needs a window label"}}));
                continue;
            }
            windows::run_window_cleanup(backend.app(), closed->get<std::string>());
            writer.write(dump_json(ordered_json{{"id", to_ordered(id)}, {"ok", nullptr}}));
            continue;
        }
        const auto cmd = root.find("cmd");
        if (cmd == root.end() || !cmd->is_string()) {
            writer.write(dump_json(
                ordered_json{{"id", to_ordered(id)}, {"err", "a request needs a \"cmd\" string"}}));
            continue;
        }
        const auto window = root.find("window");
        std::string name = cmd->get<std::string>();
        std::string label = window != root.end() && window->is_string() ? window->get<std::string>()
                                                                        : std::string("main");
        outstanding.add();
        Reply reply([&writer, &outstanding, id = to_ordered(id)](Result<ordered_json> result) {
            ordered_json answer = {{"id", id}};
            if (result) {
                answer["ok"] = std::move(*result);
            } else {
                answer["err"] = result.error().message;
            }
            writer.write(dump_json(answer));
            outstanding.done();
        });
        backend.call(Invocation{std::move(name),
                                std::move(*request).take_member("args"),
                                std::move(label),
                                std::move(reply),
                                STDIO_CALLER});
    }
    // Every request read is answered before the tool exits.
    outstanding.wait_none();
    backend.runtime().wait_idle(BACKGROUND_GRACE);
    return 0;
}

int run_tool(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // Kept open until the process ends: late lines of background jobs still land.
    std::FILE* diagnostics = stderr;
    if (options->diagnostics_out) {
        diagnostics = std::fopen(options->diagnostics_out->c_str(), "ae");
        if (diagnostics == nullptr) {
            std::fprintf(stderr,
                         "cannot open %s: %s\n",
                         options->diagnostics_out->c_str(),
                         os_error_text(errno).c_str());
            return 2;
        }
    }
    send_output_diagnostics_to(diagnostics);
    auto data_dir = application_data_dir(options->data_dir);
    if (!data_dir) {
        std::fprintf(stderr, "%s\n", data_dir.error().message.c_str());
        return 1;
    }
    LineWriter writer;
    StdoutEvents stdout_events(writer);
    app::BackendOptions backend_options;
    backend_options.data_dir = *data_dir;
    if (options->stdio) {
        backend_options.events = &stdout_events;
    }
    auto backend = app::Backend::create(backend_options);
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().message.c_str());
        return 1;
    }
    const int status = options->stdio ? run_stdio(**backend, writer) : run_one(**backend, *options);
    backend->reset();
    return status;
}

}  // namespace
}  // namespace vellaris

int main(int argc, char** argv) {
    // A write to a dead agent's pipe is an error answer, not the end of the tool.
    std::signal(SIGPIPE, SIG_IGN);
    // The bridge names the running executable as the proxy: this tool serves
    // the proxy mode as the application does.
    if (const auto status =
            vellaris::app::run_proxy_entry(std::vector<std::string>(argv, argv + argc))) {
        return *status;
    }
    // Whatever escapes is one line and a failure status, never an abort.
    try {
        return vellaris::run_tool(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
