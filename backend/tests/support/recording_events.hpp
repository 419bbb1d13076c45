/*
 * Collects emitted events in memory, in order of arrival, for a test to inspect. One mutex
 * serializes emitters, and a reader must hold it too while emitters may still run.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"
#include "lib/json.hpp"

namespace vellaris::testing {

/// Keeps every event with its target.
class RecordingEvents final : public EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
        std::optional<std::string> target;
    };
    void emit(std::string_view event,
              const ordered_json& payload,
              const std::optional<std::string>& target) override {
        std::lock_guard lock(mutex);
        // The payload is kept as dumped text, so tests compare strings.
        events.push_back({std::string(event), dump_json(payload), target});
    }
    std::mutex mutex;
    std::mutex ui;
    std::vector<Event> events;
};

}  // namespace vellaris::testing
