/*
 * Runs as a process of its own between an agent, which speaks JSON-RPC in lines over standard
 * input and output, and the application's tool bridge on a loopback socket. run_mcp_proxy connects
 * first, proves the token and fetches the tool list, then answers requests one after another.
 * Calls of tools go over the socket; other methods are answered from what the process already
 * holds. As one line is sent and one read back per call, replies are matched to calls by order
 * alone.
 */
#include "ai/mcp/proxy.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/line_reader.hpp"
#include "ai/mcp/bridge.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "lib/uuid_text.hpp"

namespace vellaris::ai {
namespace {

using mcp::CliMcpToolResult;
using mcp::CliMcpToolSpec;
using platform::OwnedFd;

tl::unexpected<Error> failed(std::string_view what, std::string_view cause) {
    return fail(fmt::format("{}: {}", what, cause));
}

// A non-empty argument wins over the environment; with neither, the token is empty. The value is
// copied before unsetenv, after which the pointer from getenv may no longer be used.
std::string token_to_use(const std::string& argument) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the proxy process has one thread
    const char* from_environment = std::getenv(std::string(mcp::TOKEN_VARIABLE).c_str());
    std::string token =
        argument.empty() && from_environment != nullptr ? from_environment : argument;
    // Nothing this process starts later should inherit it.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the proxy process has one thread
    ::unsetenv(std::string(mcp::TOKEN_VARIABLE).c_str());
    return token;
}

/// The bridge's next line as `T`, white space around it removed; `read_text`
/// and `parse_text` name the failures.
template <class T>
Result<T>
read_bridge_line(LineReader& bridge, std::string_view read_text, std::string_view parse_text) {
    // At the end of the stream the line is empty, which is no JSON value, so a closed bridge is
    // reported under `parse_text`, not `read_text`.
    LineRead read = bridge.read_line(std::nullopt);
    if (read.status == LineStatus::Failed) {
        return failed(read_text, read.error);
    }
    auto value = mcp::read_record_line<T>(trim_white_space(read.line));
    if (!value) {
        return failed(parse_text, value.error().message);
    }
    return value;
}

// The counterpart of mcp::send_all for standard output, which need not be a socket and so cannot
// be given to send. Partial writes are continued with the remaining bytes.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// -32601 is the code JSON-RPC reserves for an unknown method.
json method_not_found() {
    return {{"code", -32601}, {"message", "Method not found"}};
}

// A fixed answer: the protocol version the agent asks for is not looked at.
json initialize_result() {
    return {{"capabilities", {{"tools", json::object()}}},
            {"protocolVersion", "2024-11-05"},
            {"serverInfo", {{"name", "vellaris"}, {"version", "1.0.0"}}}};
}

json tools_list_result(const std::vector<CliMcpToolSpec>& tools) {
    json listed = json::array();
    for (const auto& tool : tools) {
        listed.push_back({{"description", tool.description},
                          {"inputSchema", tool.input_schema},
                          {"name", tool.name}});
    }
    return {{"tools", std::move(listed)}};
}

// Holds two descriptors of one connection: m_socket for sending calls and the one inside m_bridge
// for reading results. The tool list is the one received at connection and does not change
// afterwards.
class Proxy {
public:
    Proxy(OwnedFd socket, LineReader bridge, std::vector<CliMcpToolSpec> tools)
        : m_socket(std::move(socket)), m_bridge(std::move(bridge)), m_tools(std::move(tools)) {}

    /// The response to one request; an error ends the proxy.
    Result<json> answer(const json& id, const json& message) {
        // A missing or non-string method becomes an empty name and ends up as "Method not found".
        // `name` points into `message` and copies nothing.
        const auto method = message.find("method");
        const std::string_view name = method != message.end() && method->is_string()
                                          ? std::string_view(method->get_ref<const std::string&>())
                                          : std::string_view();
        // The id goes back exactly as it came, whatever its JSON type.
        json response = {{"id", id}, {"jsonrpc", "2.0"}};
        if (name == "initialize") {
            response["result"] = initialize_result();
        } else if (name == "tools/list") {
            response["result"] = tools_list_result(m_tools);
        } else if (name == "ping") {
            response["result"] = json::object();
        } else if (name == "tools/call") {
            auto result = call_tool(message);
            // A broken connection to the bridge ends the proxy. A tool that ran and failed, or
            // timed out, is a normal response with `isError` true.
            if (!result) {
                return tl::make_unexpected(result.error());
            }
            response["result"] = {
                {"content", json::array({{{"text", result->text}, {"type", "text"}}})},
                {"isError", !result->success}};
        } else {
            response["error"] = method_not_found();
        }
        return response;
    }

private:
    // Does not check the request: without usable `params` the call goes out with an empty name and
    // an empty object as arguments, and the answer is left to the application.
    Result<CliMcpToolResult> call_tool(const json& message) {
        const auto params = message.find("params");
        const json* name = nullptr;
        const json* arguments = nullptr;
        if (params != message.end() && params->is_object()) {
            if (const auto found = params->find("name"); found != params->end()) {
                name = &*found;
            }
            if (const auto found = params->find("arguments"); found != params->end()) {
                arguments = &*found;
            }
        }
        // The id is new for every call and unrelated to the JSON-RPC id. It is the key under which
        // the bridge files the call in a map that other bridges may use too, where agents' own ids
        // could collide.
        const mcp::ProxyToolCall call{
            new_uuid_v4(),
            name != nullptr && name->is_string() ? name->get<std::string>() : std::string(),
            arguments != nullptr ? *arguments : json::object()};
        if (auto sent = mcp::send_all(m_socket.get(), dump_json(to_json(call)) + "\n"); !sent) {
            return failed("Failed to send Vellaris tool call", sent.error().message);
        }
        return read_bridge_line<CliMcpToolResult>(m_bridge,
                                                  "Failed to read Vellaris tool result",
                                                  "Failed to parse Vellaris tool result");
    }

    OwnedFd m_socket;
    LineReader m_bridge;
    std::vector<CliMcpToolSpec> m_tools;
};

// The order is fixed by serve_proxy on the other side: the hello goes first, then the tool list is
// read, and calls may follow after that.
Result<Proxy> connect_proxy(std::uint16_t port, const std::string& token) {
    OwnedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return failed("Failed to connect Vellaris MCP proxy", os_error_text(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failed("Failed to connect Vellaris MCP proxy", os_error_text(errno));
    }
    if (auto sent = mcp::send_all(socket.get(), dump_json(to_json(mcp::ProxyHello{token})) + "\n");
        !sent) {
        return failed("Failed to initialize Vellaris MCP proxy", sent.error().message);
    }
    // The line reader closes the descriptor it owns, so it gets a duplicate and `socket` stays
    // open for sending.
    const int reading = ::dup(socket.get());
    if (reading < 0) {
        return failed("Failed to clone Vellaris MCP proxy", os_error_text(errno));
    }
    LineReader bridge{OwnedFd(reading)};
    auto tools = read_bridge_line<std::vector<CliMcpToolSpec>>(
        bridge, "Failed to read Vellaris MCP tools", "Failed to parse Vellaris MCP tools");
    // A refused token also shows up here, because the bridge then closes the connection instead of
    // sending a list.
    if (!tools) {
        return tl::make_unexpected(tools.error());
    }
    return Proxy(std::move(socket), std::move(bridge), std::move(*tools));
}

}  // namespace

Result<void> run_mcp_proxy(std::uint16_t port, const std::string& token) {
    auto proxy = connect_proxy(port, token_to_use(token));
    if (!proxy) {
        return tl::make_unexpected(proxy.error());
    }
    // A duplicate, so that closing the reader leaves descriptor 0 itself open.
    const int input_fd = ::dup(STDIN_FILENO);
    if (input_fd < 0) {
        return failed("Failed to read MCP request", os_error_text(errno));
    }
    LineReader input{OwnedFd(input_fd)};
    for (;;) {
        LineRead read = input.read_line(std::nullopt);
        // The agent closing its end is the normal way to finish. Returning closes the socket,
        // which in turn ends the bridge's read loop.
        if (read.status == LineStatus::End) {
            return {};
        }
        if (read.status == LineStatus::Failed) {
            return failed("Failed to read MCP request", read.error);
        }
        auto document = parse_json(read.line);
        // Lines that are not a JSON object, blank lines and arrays included, get no response.
        if (!document || !document->root.is_object()) {
            continue;
        }
        const json& message = document->root;
        const auto id = message.find("id");
        // Presence decides, not the value: a message with "id": null is still answered.
        if (id == message.end()) {
            continue;  // a notification
        }
        auto response = proxy->answer(*id, message);
        if (!response) {
            return tl::make_unexpected(response.error());
        }
        if (auto written = write_all(STDOUT_FILENO, dump_json(*response) + "\n"); !written) {
            return failed("Failed to write MCP response", written.error().message);
        }
    }
}

}  // namespace vellaris::ai
