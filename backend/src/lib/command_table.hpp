#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/app_context.hpp"
#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// One call from a window: the command's name, its argument object, the
/// calling window's label (taken by the host, never from the message) and the
/// reply channel, which is answered exactly once.
struct Invocation {
    std::string name;
    JsonDocument args;
    std::string window_label;
    std::function<void(Result<ordered_json>)> reply;
};

/// What a command handler sees of its call.
struct CommandCall {
    AppContext& app;
    const Args& args;
    const std::string& window_label;
};

using CommandHandler = std::function<Result<ordered_json>(CommandCall&)>;

enum class CommandKind { Sync, Async };

struct CommandEntry {
    CommandKind kind;
    CommandHandler handler;
};

/// The table of every command, filled once at start-up by each subsystem.
class CommandTable {
public:
    /// Runs inside the dispatcher's call, on the calling thread.
    void add_sync(std::string name, CommandHandler handler);
    /// Runs as a detached task on the async runtime.
    void add_async(std::string name, CommandHandler handler);

    /// Exact, case-sensitive lookup without allocation.
    const CommandEntry* find(std::string_view name) const;

    std::size_t size() const { return m_entries.size(); }

private:
    void add(std::string name, CommandKind kind, CommandHandler handler);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> m_entries;
};

}  // namespace vellaris
