/*
 * Stores inline rewrites, found either by their own id or by the file they belong to. Putting one
 * first deletes what the file had and then inserts the new row, so a file is left with just the
 * latest rewrite. Reading maps nine columns by position onto an InlineRewrite, which to_json
 * writes out under camel-case names. Range updates and deletions are single statements, so they
 * need no explicit transaction.
 */
#include "sqlite/workspace_state/inline_rewrites.hpp"

namespace vellaris::sqlite {
namespace {

// Relies on the column order of the SELECT in get_inline_rewrite_row: five texts, three integers,
// then the status. Adding or moving a column there means changing these lists too.
Result<InlineRewrite> rewrite_from(const Statement& row) {
    InlineRewrite rewrite;
    // Points into the local `rewrite`, so one loop can fill the members. The order of this list is
    // the order of columns 0 to 4.
    std::string* const texts[] = {&rewrite.id,
                                  &rewrite.file_id,
                                  &rewrite.original_markdown,
                                  &rewrite.rewritten_markdown,
                                  &rewrite.prompt};
    // One counter runs through both loops: it stands at 5 after the texts and at 8 after the
    // integers.
    int column = 0;
    for (std::string* text : texts) {
        auto value = row.text(column++);
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        *text = std::move(*value);
    }
    // Columns 5 to 7. The SQL calls the first two range_from and range_to.
    std::int64_t* const integers[] = {&rewrite.from, &rewrite.to, &rewrite.created_at};
    for (std::int64_t* integer : integers) {
        auto value = row.integer(column++);
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        *integer = *value;
    }
    // `column` is 8 here, the last one selected. The status is read apart because it is a text
    // that follows the integers.
    auto status = row.text(column);
    if (!status) {
        return tl::make_unexpected(status.error());
    }
    rewrite.status = std::move(*status);
    return rewrite;
}

}  // namespace

ordered_json to_json(const InlineRewrite& rewrite) {
    return {{"id", rewrite.id},
            {"fileId", rewrite.file_id},
            {"originalMarkdown", rewrite.original_markdown},
            {"rewrittenMarkdown", rewrite.rewritten_markdown},
            {"prompt", rewrite.prompt},
            {"from", rewrite.from},
            {"to", rewrite.to},
            {"createdAt", rewrite.created_at},
            {"status", rewrite.status}};
}

Result<void> put_inline_rewrite_row(Connection& connection,
                                    std::string_view workspace_id,
                                    const InlineRewrite& rewrite) {
    // Both steps succeed or neither does: if the insert fails, the file keeps the rewrite it had
    // before.
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<void> {
        // Deletes by file rather than by id, because the new rewrite may carry another id than the
        // one it replaces.
        if (auto deleted =
                connection.run("DELETE FROM inline_rewrites WHERE workspace_id=?1 AND file_id=?2",
                               workspace_id,
                               rewrite.file_id);
            !deleted) {
            return deleted;
        }
        // No conflict clause: an id that another note's row holds fails here,
        // and the whole call rolls back.
        return connection.run(
            "INSERT INTO inline_rewrites(\n"
            "           workspace_id,id,file_id,original_markdown,rewritten_markdown,prompt,\n"
            "           range_from,range_to,created_at,status\n"
            "         ) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
            workspace_id,
            rewrite.id,
            rewrite.file_id,
            rewrite.original_markdown,
            rewrite.rewritten_markdown,
            rewrite.prompt,
            rewrite.from,
            rewrite.to,
            rewrite.created_at,
            rewrite.status);
    });
}

Result<std::optional<InlineRewrite>> get_inline_rewrite_row(Connection& connection,
                                                            std::string_view workspace_id,
                                                            std::string_view file_id) {
    auto statement =
        connection.query("SELECT id,file_id,original_markdown,rewritten_markdown,prompt,\n"
                         "                range_from,range_to,created_at,status\n"
                         "         FROM inline_rewrites WHERE workspace_id=?1 AND file_id=?2",
                         workspace_id,
                         file_id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    // Reads at most one row; a file without a rewrite gives an empty optional.
    return statement->first_row(rewrite_from);
}

Result<void> update_inline_rewrite_row_range(Connection& connection,
                                             std::string_view workspace_id,
                                             std::string_view id,
                                             std::int64_t from,
                                             std::int64_t to) {
    // The numbered placeholders follow the argument order, not their place in the SQL: ?1 and ?2
    // pick the row, ?3 and ?4 are the new ends. An id that matches no row changes nothing, which
    // SQLite does not count as an error.
    return connection.run("UPDATE inline_rewrites SET range_from=?3,range_to=?4\n"
                          "         WHERE workspace_id=?1 AND id=?2",
                          workspace_id,
                          id,
                          from,
                          to);
}

Result<void> delete_inline_rewrite_row(Connection& connection,
                                       std::string_view workspace_id,
                                       const std::optional<std::string>& id,
                                       const std::optional<std::string>& file_id) {
    // The id wins when both are given, and `file_id` is then ignored, even if it names a different
    // file.
    if (id) {
        return connection.run(
            "DELETE FROM inline_rewrites WHERE workspace_id=?1 AND id=?2", workspace_id, *id);
    }
    if (file_id) {
        return connection.run("DELETE FROM inline_rewrites WHERE workspace_id=?1 AND file_id=?2",
                              workspace_id,
                              *file_id);
    }
    // With neither selector the call succeeds without touching the database, so it never widens to
    // the whole workspace.
    return {};
}

}  // namespace vellaris::sqlite
