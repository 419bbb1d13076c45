#pragma once

#include <optional>
#include <string>

#include "lib/json.hpp"

namespace vellaris::ai {

/// The payload of every agent stream event; `kind` is "chunk", "complete" or
/// "error". All four keys are always written, null where there is no value.
struct AiStreamEvent {
    std::string request_id;
    std::string kind;
    std::optional<std::string> content;
    std::optional<std::string> error;
};

inline ordered_json to_json(const AiStreamEvent& event) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? ordered_json(*value) : ordered_json(nullptr);
    };
    // Built in place: an initializer list copies every pair through an array
    // of its own, which cost more than writing a streamed piece's whole line.
    ordered_json out(ordered_json::value_t::object);
    auto& members = out.get_ref<ordered_json::object_t&>();
    members.reserve(4);
    members.emplace_back("requestId", event.request_id);
    members.emplace_back("kind", event.kind);
    members.emplace_back("content", text(event.content));
    members.emplace_back("error", text(event.error));
    return out;
}

}  // namespace vellaris::ai
