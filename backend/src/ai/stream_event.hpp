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
    return {{"requestId", event.request_id},
            {"kind", event.kind},
            {"content", text(event.content)},
            {"error", text(event.error)}};
}

}  // namespace vellaris::ai
