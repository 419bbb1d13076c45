#pragma once

// The common course of the database commands: find the file, open a
// connection of the job's own, do the work, close it by dropping it.

#include <type_traits>

#include "lib/command_table.hpp"
#include "sqlite/database.hpp"

namespace vellaris::sqlite {

/// Runs `work(connection)` (returning a Result) with a fresh connection on
/// the calling thread.
template <class Work, class R = std::invoke_result_t<Work, Connection&>>
R with_app_database(CommandCall& call, Work work) {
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

}  // namespace vellaris::sqlite
