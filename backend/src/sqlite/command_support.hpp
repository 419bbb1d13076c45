#pragma once

// The common course of the database commands: find the file, open a
// connection of the job's own, do the work, close it by dropping it.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "lib/args.hpp"
#include "lib/command_table.hpp"
#include "sqlite/database.hpp"

namespace vellaris::sqlite {

namespace detail {
template <class... T, std::size_t... I>
Result<std::tuple<T...>> read_arguments(const Args& args,
                                        const std::array<std::string_view, sizeof...(T)>& keys,
                                        std::index_sequence<I...> /*indexes*/) {
    std::tuple<T...> out;
    std::optional<Error> error;
    (
        [&] {
            if (error) {
                return;
            }
            auto value = args.get<T>(keys[I]);
            if (!value) {
                error = value.error();
                return;
            }
            std::get<I>(out) = std::move(*value);
        }(),
        ...);
    if (error) {
        return tl::make_unexpected(*error);
    }
    return out;
}
}  // namespace detail

/// Reads the arguments `keys` as the types T..., in that order; the first
/// that cannot be read is the answer and nothing after it is read.
template <class... T>
Result<std::tuple<T...>> read_arguments(const Args& args,
                                        const std::array<std::string_view, sizeof...(T)>& keys) {
    return detail::read_arguments<T...>(args, keys, std::index_sequence_for<T...>{});
}

/// Runs `work(connection)` (returning Result<ordered_json>) on the blocking
/// pool with a fresh connection. The path is found before any job starts.
template <class Work>
Result<ordered_json> with_app_database_blocking(CommandCall& call, Work work) {
    auto path = app_database_path(call.app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    return call.app.runtime.run_blocking(
        [path = std::move(*path), work = std::move(work)]() -> Result<ordered_json> {
            auto connection = open_app_database(path);
            if (!connection) {
                return tl::make_unexpected(connection.error());
            }
            return work(*connection);
        });
}

/// The same, but on the calling task's own thread.
template <class Work>
Result<ordered_json> with_app_database_inline(CommandCall& call, Work work) {
    auto path = app_database_path(call.app);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto connection = open_app_database(*path);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    return work(*connection);
}

/// Maps a finished Result<void> to the JSON null answer.
inline Result<ordered_json> null_answer(const Result<void>& done) {
    if (!done) {
        return tl::make_unexpected(done.error());
    }
    return nullptr;
}

}  // namespace vellaris::sqlite
