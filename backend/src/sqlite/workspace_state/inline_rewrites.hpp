#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// An AI rewrite of a passage that waits for the user to accept or reject it.
/// The positions and the time mean nothing here: stored and given back as they are.
struct InlineRewrite {
    std::string id;
    std::string file_id;
    std::string original_markdown;
    std::string rewritten_markdown;
    std::string prompt;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::string status;           // only "pending" can be stored
    static constexpr std::string_view NAME = "InlineRewrite";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("id", &InlineRewrite::id),
                        field("fileId", &InlineRewrite::file_id),
                        field("originalMarkdown", &InlineRewrite::original_markdown),
                        field("rewrittenMarkdown", &InlineRewrite::rewritten_markdown),
                        field("prompt", &InlineRewrite::prompt),
                        field("from", &InlineRewrite::from),
                        field("to", &InlineRewrite::to),
                        field("createdAt", &InlineRewrite::created_at),
                        field("status", &InlineRewrite::status));
};

ordered_json to_json(const InlineRewrite& rewrite);

/// Stores `rewrite` as the note's only rewrite, replacing any earlier one.
Result<void> put_inline_rewrite_row(Connection& connection,
                                    std::string_view workspace_id,
                                    const InlineRewrite& rewrite);

Result<std::optional<InlineRewrite>> get_inline_rewrite_row(Connection& connection,
                                                            std::string_view workspace_id,
                                                            std::string_view file_id);

Result<void> update_inline_rewrite_row_range(Connection& connection,
                                             std::string_view workspace_id,
                                             std::string_view id,
                                             std::int64_t from,
                                             std::int64_t to);

/// Deletes by `id` when given (even ""), else by `file_id`, else nothing.
Result<void> delete_inline_rewrite_row(Connection& connection,
                                       std::string_view workspace_id,
                                       const std::optional<std::string>& id,
                                       const std::optional<std::string>& file_id);

}  // namespace vellaris::sqlite
