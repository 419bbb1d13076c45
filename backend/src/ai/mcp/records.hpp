#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "lib/decode.hpp"
#include "lib/json.hpp"

namespace vellaris::ai::mcp {

/// One interface tool offered to an agent; `inputSchema` passes through as it is.
struct CliMcpToolSpec {
    std::string name;
    std::string description;
    json input_schema;
    static constexpr std::string_view NAME = "CliMcpToolSpec";
    static constexpr auto FIELDS =
        std::make_tuple(field("name", &CliMcpToolSpec::name),
                        field("description", &CliMcpToolSpec::description),
                        field("inputSchema", &CliMcpToolSpec::input_schema));
};

/// The outcome of one tool call.
struct CliMcpToolResult {
    std::string text;
    bool success = false;
    static constexpr std::string_view NAME = "CliMcpToolResult";
    static constexpr auto FIELDS = std::make_tuple(field("text", &CliMcpToolResult::text),
                                                   field("success", &CliMcpToolResult::success));
};

/// The proxy's first line on the bridge socket.
struct ProxyHello {
    std::string token;
    static constexpr std::string_view NAME = "ProxyHello";
    static constexpr auto FIELDS = std::make_tuple(field("token", &ProxyHello::token));
};

/// One tool call from the proxy.
struct ProxyToolCall {
    std::string call_id;
    std::string tool;
    json arguments;
    static constexpr std::string_view NAME = "ProxyToolCall";
    static constexpr auto FIELDS = std::make_tuple(field("callId", &ProxyToolCall::call_id),
                                                   field("tool", &ProxyToolCall::tool),
                                                   field("arguments", &ProxyToolCall::arguments));
};

struct CliMcpSubmitToolResultRequest {
    std::string call_id;
    CliMcpToolResult result;
    static constexpr std::string_view NAME = "CliMcpSubmitToolResultRequest";
    static constexpr auto FIELDS =
        std::make_tuple(field("callId", &CliMcpSubmitToolResultRequest::call_id),
                        field("result", &CliMcpSubmitToolResultRequest::result));
};

/// The payload of a tool-call event.
struct CliToolCallEvent {
    std::string request_id;
    std::string call_id;
    std::string tool;
    json arguments;
};

// Typed records keep their listed key order; the values that pass through
// keep their members with object keys ascending.
inline ordered_json to_json(const CliMcpToolSpec& spec) {
    return {{"name", spec.name},
            {"description", spec.description},
            {"inputSchema", to_ordered(spec.input_schema)}};
}

inline ordered_json to_json(const CliMcpToolResult& result) {
    return {{"text", result.text}, {"success", result.success}};
}

inline ordered_json to_json(const ProxyHello& hello) {
    return {{"token", hello.token}};
}

inline ordered_json to_json(const ProxyToolCall& call) {
    return {
        {"callId", call.call_id}, {"tool", call.tool}, {"arguments", to_ordered(call.arguments)}};
}

inline ordered_json to_json(const CliToolCallEvent& event) {
    return {{"requestId", event.request_id},
            {"callId", event.call_id},
            {"tool", event.tool},
            {"arguments", to_ordered(event.arguments)}};
}

}  // namespace vellaris::ai::mcp
