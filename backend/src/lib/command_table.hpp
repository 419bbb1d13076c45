#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/args.hpp"
#include "lib/json.hpp"
#include "lib/reply.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// One call from a window: the command's name, its argument object, the
/// calling window's label (taken by the host, never from the message), the
/// caller whose writes keep their order (the window, or one input stream), and
/// the reply, answered exactly once.
struct Invocation {
    std::string name;
    JsonDocument args;
    std::string window_label;
    Reply reply;
    /// Empty: the window label.
    std::string caller;
};

/// What a command handler sees of its call besides its arguments.
struct CommandCall {
    AppContext& app;
    const std::string& window_label;
};

/// The arguments of a command that reads none (any given are ignored).
struct NoArgs {
    static constexpr auto FIELDS = std::make_tuple();
};

/// How an asynchronous command runs.
struct AsyncOptions {
    /// On the blocking pool (files, the database) instead of an async worker.
    bool blocking = false;
    /// The command writes: one caller's writing commands run one at a time,
    /// in the order they arrived; reads stay concurrent.
    bool writes = false;
    /// Lasts minutes (an agent turn): runs on a thread of its own, so that it
    /// never holds a worker that other commands (its own cancel) need.
    bool own_thread = false;
};

enum class CommandKind { Sync, Async };

using CommandRunner = std::function<Result<ordered_json>(
    CommandCall& call, std::string_view name, const JsonDocument& args)>;

/// Reads a command's arguments as its runner does and drops them: the
/// argument error, or nothing. Lets checks walk the table without running a
/// handler.
using ArgsCheck = Result<void> (*)(std::string_view name, const JsonDocument& args);

struct CommandEntry {
    CommandKind kind;
    AsyncOptions options;
    CommandRunner run;
    ArgsCheck check_args;
    /// The argument object's keys, in the order they are read.
    std::span<const std::string_view> arg_keys;
};

/// The keys of an argument record's FIELDS.
template <IsRecord A>
inline constexpr auto ARG_KEYS = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    A::FIELDS);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

/// A handler's value as its JSON answer: JSON as it is, null, booleans,
/// numbers and text as themselves, optionals as null or the value, vectors as
/// arrays, and records through their `to_json`. A value handed over is moved
/// into the answer: answers can carry whole note texts.
template <class T>
ordered_json to_answer(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, ordered_json> || std::is_same_v<V, std::nullptr_t> ||
                  std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
        return ordered_json(std::forward<T>(value));
    } else if constexpr (IsOptional<V>::value) {
        return value ? to_answer(*std::forward<T>(value)) : ordered_json(nullptr);
    } else if constexpr (IsVector<V>::value) {
        ordered_json out = ordered_json::array();
        if constexpr (std::is_lvalue_reference_v<T> ||
                      std::is_same_v<typename V::value_type, bool>) {
            for (const auto& item : std::as_const(value)) {
                out.push_back(to_answer(item));
            }
        } else {
            for (auto& item : value) {
                out.push_back(to_answer(std::move(item)));
            }
        }
        return out;
    } else {
        return to_json(std::forward<T>(value));
    }
}

/// The table of every command, filled once at start-up by each subsystem's
/// register function. A handler is `fn(CommandCall&, const Args&) -> Result<T>`:
/// the table reads `Args` (a record) with the strict argument reader, so an
/// argument error is answered before the handler runs, and answers `T`
/// through `to_answer` (`Result<void>` answers null).
class CommandTable {
public:
    /// Runs inside the caller's call, on the calling thread.
    template <class A, class F>
    void add_sync(std::string_view name, F fn) {
        add(std::string(name), make_entry<A>(CommandKind::Sync, {}, runner<A>(std::move(fn))));
    }

    /// Runs as a task of its own on the async runtime.
    template <class A, class F>
    void add_async(std::string_view name, F fn, AsyncOptions options = {}) {
        add(std::string(name),
            make_entry<A>(CommandKind::Async, options, runner<A>(std::move(fn))));
    }

    /// Exact, case-sensitive lookup without allocation.
    const CommandEntry* find(std::string_view name) const;

    std::size_t size() const { return m_entries.size(); }

    /// Every command's name, sorted.
    std::vector<std::string_view> names() const;

private:
    template <class A>
    static CommandEntry make_entry(CommandKind kind, AsyncOptions options, CommandRunner run) {
        return CommandEntry{
            kind,
            options,
            std::move(run),
            [](std::string_view name, const JsonDocument& document) -> Result<void> {
                auto args = read_args<A>(Args(name, document));
                if (!args) {
                    return tl::make_unexpected(args.error());
                }
                return {};
            },
            ARG_KEYS<A>};
    }

    template <class A, class F>
    static CommandRunner runner(F fn) {
        return [fn = std::move(fn)](CommandCall& call,
                                    std::string_view name,
                                    const JsonDocument& document) -> Result<ordered_json> {
            auto args = read_args<A>(Args(name, document));
            if (!args) {
                return tl::make_unexpected(args.error());
            }
            auto result = fn(call, static_cast<const A&>(*args));
            if (!result) {
                return tl::make_unexpected(result.error());
            }
            using Value = typename decltype(result)::value_type;
            if constexpr (std::is_void_v<Value>) {
                return nullptr;
            } else {
                return to_answer(std::move(*result));
            }
        };
    }

    /// Refuses, stopping the program, a name given twice or a name no caller
    /// could send (anything but lower-case snake_case).
    void add(std::string name, CommandEntry entry);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> m_entries;
};

}  // namespace vellaris
