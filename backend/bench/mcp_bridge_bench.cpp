// A tool call's round trip through the whole route: an MCP SDK client, the
// proxy process, the tool bridge, an event sink that submits the result at
// once, and back; 1,000 sequential calls, timed by the client. The anchor is
// a bare loopback TCP line ping-pong in this process, measured in the same
// run. Counters p50_ms and p99_ms (aim: at most 2 ms and 10 ms).

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ai/agent_state.hpp"
#include "ai/line_reader.hpp"
#include "ai/mcp/bridge.hpp"
#include "app/backend.hpp"
#include "baseline_runs.hpp"
#include "lib/json.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

// Measures 1,000 sequential round trips twice: as lines echoed over a plain loopback socket, and
// as tool calls that pass through the MCP client, the proxy and the bridge. In the second case the
// client process does the timing and sends back its percentiles, while SubmittingSink answers the
// calls from inside the backend's event path. The sink needs the agent state, which exists only
// once the backend does, so it is connected after creation and before the bridge starts.
constexpr int ROUND_TRIPS = 1000;

double percentile(std::vector<double> times, double q) {
    // The vector is taken by value, so sorting leaves the caller's order alone.
    std::sort(times.begin(), times.end());
    // Picks an element without interpolating: of 1,000 times, q = 0.5 takes index 500 and q = 0.99
    // index 990. The minimum keeps q = 1 on the last element.
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
}

void BM_LoopbackLinePingPongAnchor(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's cast
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The connection can complete from the listen backlog, so the client does not depend on this
    // thread having reached accept.
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        // The reader gets a duplicate descriptor to own, leaving peer for sending and for its own
        // close.
        ai::LineReader reader{platform::OwnedFd(::dup(peer))};
        // Echoes until a read yields something other than a line, which is how the client's
        // shutdown ends this thread.
        for (ai::LineRead read = reader.read_line(std::nullopt);
             read.status == ai::LineStatus::Line;
             read = reader.read_line(std::nullopt)) {
            (void)ai::mcp::send_all(peer, read.line + "\n");
        }
        ::close(peer);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    ai::LineReader reader{platform::OwnedFd(::dup(client))};
    // The line end is part of the message: the echo side answers per line and would keep waiting
    // without it.
    const std::string line = R"({"callId":"c","tool":"t","arguments":{"i":1}})"
                             "\n";
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            const auto start = std::chrono::steady_clock::now();
            (void)ai::mcp::send_all(client, line);
            // Blocks until the echo is back, so one message is in flight at a time and each sample
            // is a full round trip.
            benchmark::DoNotOptimize(reader.read_line(std::nullopt));
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    // Closing client alone would leave the reader's duplicate open and the echo thread waiting.
    // The shutdown above ends the connection for both descriptors, so this join can return.
    echo.join();
    ::close(listener);
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(BM_LoopbackLinePingPongAnchor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

/// Answers every bridge tool call at once, as a fast interface would.
class SubmittingSink final : public EventSink {
public:
    // Null until the backend has been created; events that arrive before then are ignored.
    ai::AgentState* agents = nullptr;
    void emit(std::string_view /*event*/,
              const ordered_json& payload,
              const std::optional<std::string>& /*target*/) override {
        // Events are told apart by their payload, not their name: one without a callId asks for no
        // answer.
        const auto call_id = payload.find("callId");
        if (agents != nullptr && call_id != payload.end()) {
            (void)ai::mcp::cli_mcp_submit_tool_result(*agents,
                                                      {call_id->get<std::string>(), {"ok", true}});
        }
    }
};

void BM_McpToolCallRoundTrip(benchmark::State& state) {
    // With the signal ignored, writing to a client that has exited returns an error for the check
    // below instead of ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    bench::ScratchFolder scratch(std::filesystem::temp_directory_path());
    // Declared before the backend, and so destroyed after it, because the options hand over a
    // plain pointer to it.
    SubmittingSink sink;
    app::BackendOptions options;
    options.data_dir = scratch.path();
    options.events = &sink;
    auto backend = app::Backend::create(options);
    if (!backend) {
        state.SkipWithError(backend.error().message.c_str());
        return;
    }
    auto& agents = *(*backend)->states().get<ai::AgentState>();
    sink.agents = &agents;
    double p50 = 0;
    double p99 = 0;
    for (auto _ : state) {
        // Offers a single tool named "t", the name the request below asks the client to call.
        auto launch = ai::mcp::start_tool_bridge(
            agents, (*backend)->app(), "bench", {{"t", "", json::object()}}, "claude-code");
        if (!launch) {
            state.SkipWithError(launch.error().message.c_str());
            return;
        }
        std::array<int, 2> to_client{};
        std::array<int, 2> from_client{};
        // Close-on-exec keeps the parent's pipe ends out of the client. If it inherited the write
        // end of its own input, that input would not end when the parent closes its copy.
        if (::pipe2(to_client.data(), O_CLOEXEC) != 0 ||
            ::pipe2(from_client.data(), O_CLOEXEC) != 0) {
            state.SkipWithError("no pipes");
            return;
        }
        // Running through env puts the token in the client's environment without changing this
        // process's own.
        std::vector<std::string> argv = {
            "env",
            std::string(ai::mcp::TOKEN_VARIABLE) + "=" +
                launch->environment.at(std::string(ai::mcp::TOKEN_VARIABLE)),
            "node",
            (std::filesystem::path(VELLARIS_STAND_IN_PATH).parent_path() / "mcp_client.js")
                .string(),
            VELLARIS_INVOKE_PATH};
        // The client script receives the invoke program followed by the launch arguments, which
        // together form the proxy command.
        argv.insert(argv.end(), launch->arguments.begin(), launch->arguments.end());
        // The client writes to from_client[1] and reads from to_client[0]. The parent closes its
        // copies of both right after, so a client that dies shows up as the end of its output.
        const pid_t pid = bench::start_process(argv, from_client[1], to_client[0]);
        ::close(from_client[1]);
        ::close(to_client[0]);
        (void)bench::read_line(from_client[0], std::chrono::seconds(120));  // connected
        // A single request covers the whole batch, {"op":"bench","name":"t","count":1000}, and a
        // single line comes back with the timings.
        const std::string request =
            R"({"op":"bench","name":"t","count":)" + std::to_string(ROUND_TRIPS) + "}\n";
        if (::write(to_client[1], request.data(), request.size()) !=
            static_cast<ssize_t>(request.size())) {
            state.SkipWithError("the client took no request");
        }
        const std::string answer = bench::read_line(from_client[0], std::chrono::seconds(600));
        ::close(to_client[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(from_client[0]);
        // With exceptions turned off, a malformed or empty answer parses to a discarded value,
        // which is not an object and so ends in the error below along with the raw text.
        const json parsed = json::parse(answer, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("p50")) {
            state.SkipWithError(("no timings: " + answer).c_str());
            return;
        }
        p50 = parsed["p50"].get<double>();
        p99 = parsed["p99"].get<double>();
    }
    // These are the client's own measurements. The iteration time also covers starting the bridge
    // and the processes, so it says little about a single call.
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    // Runs while the backend and the sink still exist; both go away when the function returns.
    agents.stop_all();
}
BENCHMARK(BM_McpToolCallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vellaris
