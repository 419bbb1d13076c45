/*
 * Carries an agent's turn to its end: build_transcript flattens messages to text, and
 * finish_cli_turn writes the input, closes it and reads the child's output line by line until
 * something ends the turn. The agent's own handlers decide what a line or an exit means, while
 * this code keeps the time limits and watches the shared cancel set. record_cancellation fills
 * that set and the reading loop removes the turn's id from it, so a cancellation takes effect
 * between two reads.
 */
#include "ai/cli_turn.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "ai/stream_event.hpp"
#include "lib/os_error.hpp"
#include "lib/text/lowercase.hpp"

namespace vellaris::ai {

std::string build_transcript(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::string out;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        if (index > 0) {
            out += "\n\n";
        }
        out += fmt::format(
            "{}:\n{}", text::to_uppercase(messages[index].first), messages[index].second);
    }
    return out;
}

Result<void> write_before(int fd, std::string_view bytes, Clock::time_point deadline) {
    // poll only promises room for some bytes, so a blocking write of a long input could still hang
    // past the deadline; non-blocking mode makes it write what fits or give EAGAIN. The flag is
    // not restored afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(os_error_text(errno));
    }
    while (!bytes.empty()) {
        // Rounded up, so that 0.4 ms left becomes a 1 ms wait; rounding down would give 0 and
        // report a timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return fail("timed out");
        }
        pollfd ready{fd, POLLOUT, 0};
        // The cap of 60,000 ms keeps the value within int; when a capped wait runs out, poll gives
        // 0 and the loop works out the time left anew.
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (polled == 0) {
            continue;
        }
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return fail(os_error_text(errno));
        }
        if (written == 0) {
            return fail("failed to write whole buffer");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

bool take_cancellation(Locked<std::set<std::string>>& cancellations,
                       const std::string& request_id) {
    auto cancelled = cancellations.lock();
    if (!cancelled) {
        return false;
    }
    // Erasing uses the cancellation up, so a later turn with the same id is not stopped by it.
    return (*cancelled)->erase(request_id) > 0;
}

void record_cancellation(Locked<std::set<std::string>>& cancellations,
                         const std::string& request_id) {
    auto cancelled = cancellations.lock();
    if (!cancelled) {
        return;
    }
    (*cancelled)->insert(request_id);
}

void emit_stream_event(AppContext& app,
                       std::string_view event_name,
                       const std::string& request_id,
                       std::string kind,
                       std::optional<std::string> text) {
    AiStreamEvent event{request_id, std::move(kind), std::nullopt, std::nullopt};
    (event.kind == "error" ? event.error : event.content) = std::move(text);
    app.events.emit(event_name, to_json(event), std::nullopt);
}

Result<void> finish_cli_turn(AppContext& app,
                             const std::string& request_id,
                             AgentProcess& process,
                             std::string_view input,
                             Locked<std::set<std::string>>& cancellations,
                             const AgentTimeLimits& limits,
                             const CliTurnTexts& texts,
                             const CliTurnHandlers& handlers) {
    platform::OwnedFd writing = process.child().take_input();
    if (!writing) {
        return fail(std::string(texts.input_missing));
    }
    // An empty input writes nothing: the input is closed at once.
    if (auto written = write_before(writing.get(), input, Clock::now() + limits.cli_turn);
        !written) {
        return fail(std::string(texts.input_failed) + written.error().message);
    }
    // Closing our end is what gives the child end of input; one that reads to the end first would
    // otherwise never start answering.
    writing.reset();

    platform::OwnedFd output = process.child().take_output();
    if (!output) {
        return fail(std::string(texts.output_missing));
    }
    LineReader reader(std::move(output));
    // Counted afresh after the write, so writing and reading may each use the full limit.
    const auto deadline = Clock::now() + limits.cli_turn;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            process.stop();
            emit_stream_event(
                app, texts.event_name, request_id, "error", std::string(texts.timed_out));
            return {};
        }
        if (take_cancellation(cancellations, request_id)) {
            process.stop();
            return {};
        }
        // The slice bounds how long a cancellation can go unnoticed, and min keeps the last slice
        // from running past the deadline: with 30 ms left and a 100 ms slice it waits 30 ms.
        LineRead read = reader.read_line(std::min(now + limits.read_slice, deadline));
        switch (read.status) {
        case LineStatus::TimedOut:
            continue;
        case LineStatus::Failed:
            return fail(std::string(texts.output_failed) + read.error);
        case LineStatus::End: {
            const platform::ExitStatus status = process.wait();
            if (!status.code && !status.signal) {
                return fail(std::string(texts.exit_unknown));
            }
            handlers.on_exit(status);
            return {};
        }
        case LineStatus::Line:
            if (handlers.on_line(read.line) == LineOutcome::EndsTurn) {
                process.stop();
                return {};
            }
            continue;
        }
    }
}

const json* json_member(const json& value, const char* key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// Starts at the value itself, so an empty path gives the value back; the result points into
// `value` and must not outlive it.
const json* json_at(const json& value, std::initializer_list<const char*> keys) {
    const json* at = &value;
    for (const char* key : keys) {
        at = json_member(*at, key);
        if (at == nullptr) {
            return nullptr;
        }
    }
    return at;
}

}  // namespace vellaris::ai
