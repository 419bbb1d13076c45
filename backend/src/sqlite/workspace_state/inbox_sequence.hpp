#pragma once

#include <cstdint>
#include <string_view>

#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// Pure: one above the larger of the two, or an error where that would pass
/// the largest signed 64-bit value.
Result<std::int64_t> next_inbox_number(std::int64_t stored, std::int64_t observed_max);

/// Raises the workspace's stored number to at least `minimum`, in one statement.
Result<void>
ensure_inbox_sequence(Connection& connection, std::string_view workspace_id, std::int64_t minimum);

/// Hands out and stores the workspace's next inbox number, under the write lock.
Result<std::int64_t> allocate_inbox_sequence(Connection& connection,
                                             std::string_view workspace_id,
                                             std::int64_t observed_max);

}  // namespace vellaris::sqlite
