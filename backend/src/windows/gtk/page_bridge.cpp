/*
 * Turns the JSON text a page posts into one BridgeMessage, and a result into the text of the
 * answer. parse_bridge_message first checks where the message comes from, then picks a reader by
 * its kind. The readers check only the fields of their own kind and report a bad one as an error
 * result.
 */
#include "windows/gtk/page_bridge.hpp"

#include <fmt/format.h>

namespace vellaris::windows::gtk {
namespace {

// A missing field and one of another type both give nullopt; numbers are not converted to text.
std::optional<std::string> text_field(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

Result<BridgeMessage> read_invoke(const json& message) {
    auto name = text_field(message, "name");
    const auto args_text = text_field(message, "args");
    if (!name || !args_text) {
        return fail("Malformed bridge message: invoke needs a name and arguments");
    }
    // The arguments are JSON text within a JSON string, so they need a second parse, which can
    // fail although the message itself was well formed.
    auto args = parse_json(*args_text);
    if (!args) {
        return fail(fmt::format("Malformed bridge message: {}", args.error().message));
    }
    return BridgeInvoke{std::move(*name), std::move(*args)};
}

Result<BridgeMessage> read_emit(const json& message) {
    auto event = text_field(message, "event");
    const auto payload_text = text_field(message, "payload");
    if (!event || !payload_text) {
        return fail("Malformed bridge message: emit needs an event and a payload");
    }
    auto payload = parse_json(*payload_text);
    if (!payload) {
        return fail(fmt::format("Malformed bridge message: {}", payload.error().message));
    }
    // Without a text `target` the event is meant for every window, so its absence is no error.
    return BridgeEmit{std::move(*event), to_ordered(payload->root), text_field(message, "target")};
}

Result<BridgeMessage> read_listen(const json& message) {
    auto event = text_field(message, "event");
    auto page = text_field(message, "page");
    if (!event || !page) {
        return fail("Malformed bridge message: listen needs an event and a page");
    }
    return BridgeListen{std::move(*event), std::move(*page)};
}

Result<BridgeMessage> read_unlisten(const json& message) {
    const auto it = message.find("listener");
    // 7 passes; -1, 7.5 and "7" are refused.
    if (it == message.end() || !it->is_number_unsigned()) {
        return fail("Malformed bridge message: unlisten needs a listener id");
    }
    return BridgeUnlisten{it->get<std::uint64_t>()};
}

}  // namespace

Result<BridgeMessage>
parse_bridge_message(std::string_view text, std::string_view window_token, bool from_app_page) {
    auto document = parse_json(text);
    // The object test must precede the field lookup. A missing token is nullopt, which equals no
    // string, and every failure here gives the same error.
    if (!document || !document->root.is_object() || !from_app_page ||
        text_field(document->root, "token") != std::string(window_token)) {
        return fail(std::string(FOREIGN_PAGE_ERROR));
    }
    const json& message = document->root;
    // A missing kind matches none of the names below and is reported as "(none)".
    const auto kind = text_field(message, "kind");
    if (kind == "invoke") {
        return read_invoke(message);
    }
    if (kind == "emit") {
        return read_emit(message);
    }
    if (kind == "listen") {
        return read_listen(message);
    }
    if (kind == "unlisten") {
        return read_unlisten(message);
    }
    if (kind == "show") {
        return BridgeShow{};
    }
    if (kind == "drag") {
        return BridgeDrag{};
    }
    return fail(fmt::format("Malformed bridge message: unknown kind {}", kind.value_or("(none)")));
}

std::string bridge_answer_text(const Result<ordered_json>& result) {
    ordered_json body = ordered_json::object();
    body["ok"] = result.has_value();
    if (result) {
        // The answer has either `value` or `error`, never both.
        body["value"] = *result;
    } else {
        body["error"] = result.error().message;
    }
    return dump_json(body);
}

}  // namespace vellaris::windows::gtk
