/*
 * Carries out chat history requests on the SQLite tables. run_chat_history_request visits the
 * request variant, checks the kind where there is one, and overload resolution picks the `run` for
 * that request type. Each `run` answers a JSON value together with the workspace and kind pairs it
 * reports as changed; the reading ones report none. The full record lives in payload_json, while
 * title, created and preview_json are derived from it, so inserting and updating write all of them
 * together.
 */
#include "sqlite/chat_history/chat_history.hpp"

#include <array>
#include <utility>
#include <variant>

#include "sqlite/chat_history/preview.hpp"

namespace vellaris::sqlite {
namespace {

/// Both kinds, in the order clearing and the conversions report them.
std::vector<ChatHistoryChanged> both_kinds(std::string_view workspace_id) {
    return {{std::string(workspace_id), "chat"}, {std::string(workspace_id), "ask"}};
}

// The comparison is exact, so "Chat" is refused.
Result<void> check_kind(std::string_view kind) {
    if (kind != "chat" && kind != "ask") {
        return fail("unknown kind");
    }
    return {};
}

Result<json> parse_stored(std::string_view text) {
    auto document = parse_json(text);
    if (!document) {
        return tl::make_unexpected(document.error());
    }
    // The document is local to this call, so its root can be moved out instead of copied.
    return std::move(document->root);
}

/// Stored texts, each parsed, in the query's order.
Result<ordered_json> stored_values(Connection& connection,
                                   std::string_view sql,
                                   std::string_view workspace_id,
                                   std::string_view kind) {
    // `sql` must take the workspace as ?1 and the kind as ?2, and give the text as its first
    // column.
    auto statement = connection.query(sql, workspace_id, kind);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    ordered_json values = ordered_json::array();
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return tl::make_unexpected(more.error());
        }
        // The normal end of the rows. When there are none, the answer is an empty array, not null.
        if (!*more) {
            return values;
        }
        // A view is enough, since the text is parsed before the next step moves the statement on.
        auto text = statement->text_view(0);
        if (!text) {
            return tl::make_unexpected(text.error());
        }
        auto value = parse_stored(*text);
        if (!value) {
            // One text that does not parse fails the whole request, so a damaged row is reported
            // instead of silently missing from the list.
            return tl::make_unexpected(value.error());
        }
        values.push_back(to_ordered(*value));
    }
}

using Outcome = Result<ChatHistoryOutcome>;

// Without `changes` the outcome reports nothing as changed, which is what the reading requests
// rely on.
Outcome answer(ordered_json value, std::vector<ChatHistoryChanged> changes = {}) {
    return ChatHistoryOutcome{std::move(value), std::move(changes)};
}

// Equal `created` keeps insertion order: the index serves "created DESC,
// rowid" without a sort, where "rowid DESC" would need one.
Outcome run(Connection& connection, const ListChatsRequest& request) {
    // Only the stored previews are read, so listing does not parse the full records.
    auto previews = stored_values(connection,
                                  "SELECT preview_json FROM chat_history WHERE workspace_id=?1 "
                                  "AND kind=?2 ORDER BY created DESC, rowid",
                                  request.workspace_id,
                                  request.kind);
    if (!previews) {
        return tl::make_unexpected(previews.error());
    }
    return answer(std::move(*previews));
}

Outcome run(Connection& connection, const ExportChatsRequest& request) {
    // Same rows and order as the list above, but with the full records, all held in memory at
    // once.
    auto records = stored_values(connection,
                                 "SELECT payload_json FROM chat_history WHERE workspace_id=?1 "
                                 "AND kind=?2 ORDER BY created DESC, rowid",
                                 request.workspace_id,
                                 request.kind);
    if (!records) {
        return tl::make_unexpected(records.error());
    }
    return answer(std::move(*records));
}

Outcome run(Connection& connection, const ReadChatRequest& request) {
    auto text = read_chat_payload(connection, request.workspace_id, request.kind, request.id);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    // A chat that does not exist is a successful null; a stored text that does not parse is an
    // error.
    if (!*text) {
        return answer(nullptr);
    }
    auto record = parse_stored(**text);
    if (!record) {
        return tl::make_unexpected(record.error());
    }
    return answer(to_ordered(*record));
}

Outcome run(Connection& connection, const ChatTitlesRequest& request) {
    // Prepared once and run again for each id. Titles follow the order of the request, unknown ids
    // are left out and repeated ids are answered again: a, x, a with no x stored gives two entries
    // for a.
    auto statement = connection.prepare(
        "SELECT title FROM chat_history WHERE workspace_id=?1 AND kind=?2 AND id=?3");
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    ordered_json titles = ordered_json::array();
    for (const std::string& id : request.ids) {
        // SQLite refuses to bind values to a statement that has been stepped and not reset, so
        // this must come before bind_all.
        statement->reset();
        if (auto bound = statement->bind_all(request.workspace_id, request.kind, id); !bound) {
            return tl::make_unexpected(bound.error());
        }
        auto found = statement->step();
        if (!found) {
            return tl::make_unexpected(found.error());
        }
        if (!*found) {
            continue;
        }
        auto title = statement->text(0);
        if (!title) {
            return tl::make_unexpected(title.error());
        }
        ordered_json entry = ordered_json::object();
        entry["id"] = id;
        entry["title"] = std::move(*title);
        titles.push_back(std::move(entry));
    }
    return answer(std::move(titles));
}

Outcome run(Connection& connection, const AddChatRequest& request) {
    // Refuses a bad record before a transaction is opened, and supplies the id for the answer.
    // insert_chat_row checks again because it can also be called on its own.
    auto head = check_chat_record(request.record);
    if (!head) {
        return tl::make_unexpected(head.error());
    }
    // Deferred is enough: the first statement is already the write, so no earlier read can go
    // stale.
    auto added = in_transaction(connection, Begin::Deferred, [&] {
        return insert_chat_row(connection, request.workspace_id, request.kind, request.record);
    });
    if (!added) {
        return tl::make_unexpected(added.error());
    }
    return answer(head->id, {{request.workspace_id, request.kind}});
}

// Merges the changes into the stored record and writes it back. A stored {"a":{"x":1},"b":2} with
// the changes {"a":{"y":3}} becomes {"a":{"y":3},"b":2}, plus the id. Answers 1 when the record
// was updated and 0 when there is none.
Outcome run(Connection& connection, const UpdateChatRequest& request) {
    if (!request.changes.is_object()) {
        return fail("changes are not an object");
    }
    // The UPDATE below does not touch the id column, so a different id in the changes would make
    // the record disagree with its row. Leaving the id out is fine.
    if (const auto id = request.changes.find("id");
        id != request.changes.end() && (!id->is_string() || *id != request.id)) {
        return fail("changes name another id");
    }
    // Immediate takes the write lock before the read. No other connection can then change the
    // record between reading and writing it, which would lose that change.
    auto updated = in_transaction(connection, Begin::Immediate, [&]() -> Result<bool> {
        auto text = read_chat_payload(connection, request.workspace_id, request.kind, request.id);
        if (!text) {
            return tl::make_unexpected(text.error());
        }
        if (!*text) {
            return false;
        }
        auto merged = parse_stored(**text);
        if (!merged) {
            return tl::make_unexpected(merged.error());
        }
        // The merge below sets values by key, which works only on an object.
        if (!merged->is_object()) {
            return fail("stored record is not an object");
        }
        // Shallow: a changed key is replaced whole, null included.
        for (const auto& [key, value] : request.changes.items()) {
            (*merged)[key] = value;
        }
        (*merged)["id"] = request.id;
        // Checked after the merge, because a change may have replaced the title or the creation
        // time with something invalid. An error here leaves the row as it was.
        auto head = check_chat_record(*merged);
        if (!head) {
            return tl::make_unexpected(head.error());
        }
        // Title, creation time and preview are worked out anew from the merged record, so lists
        // and titles agree with the payload.
        auto written = connection.run(
            "UPDATE chat_history SET title=?4,created=?5,payload_json=?6,preview_json=?7 WHERE "
            "workspace_id=?1 AND kind=?2 AND id=?3",
            request.workspace_id,
            request.kind,
            request.id,
            head->title,
            head->created,
            dump_json(*merged),
            dump_json(build_chat_preview(*merged, request.kind)));
        if (!written) {
            return tl::make_unexpected(written.error());
        }
        return true;
    });
    if (!updated) {
        return tl::make_unexpected(updated.error());
    }
    // Nothing was written, so no change is reported either.
    if (!*updated) {
        return answer(0);
    }
    return answer(1, {{request.workspace_id, request.kind}});
}

Outcome run(Connection& connection, const DeleteChatRequest& request) {
    auto deleted =
        connection.run("DELETE FROM chat_history WHERE workspace_id=?1 AND kind=?2 AND id=?3",
                       request.workspace_id,
                       request.kind,
                       request.id);
    if (!deleted) {
        return tl::make_unexpected(deleted.error());
    }
    // The number of deleted rows is not looked at: an id that does not exist also answers null and
    // reports the kind as changed.
    return answer(nullptr, {{request.workspace_id, request.kind}});
}

// Inserts the workspace's row or overwrites the one it has, so clearing twice works. The conflict
// clause needs a unique key on workspace_id alone.
constexpr std::string_view MARK_CLEARED =
    "INSERT INTO chat_history_imports(workspace_id,source_hash,cleared) VALUES(?1,'cleared',1) "
    "ON CONFLICT(workspace_id) DO UPDATE SET source_hash='cleared',cleared=1";

// Clearing reaches beyond the chats to the workspace's search documents, properties, agent changes
// and import state. Each statement takes the workspace as ?1 and nothing else. The size is part of
// the type, so a new statement needs it raised.
constexpr std::array<std::string_view, 6> CLEAR_WORKSPACE = {
    "DELETE FROM search_documents WHERE workspace_id=?1",
    "DELETE FROM chat_history WHERE workspace_id=?1",
    "DELETE FROM workspace_properties WHERE workspace_id=?1",
    "DELETE FROM agent_changes WHERE workspace_id=?1",
    "DELETE FROM chat_history_ask_migrations WHERE workspace_id=?1",
    MARK_CLEARED,
};

Outcome run(Connection& connection, const ClearChatWorkspaceRequest& request) {
    // All statements share one transaction, and the first error ends the loop, so that a workspace
    // is not left half cleared.
    auto cleared = in_transaction(connection, Begin::Deferred, [&]() -> Result<void> {
        for (const std::string_view sql : CLEAR_WORKSPACE) {
            if (auto done = connection.run(sql, request.workspace_id); !done) {
                return done;
            }
        }
        return {};
    });
    if (!cleared) {
        return tl::make_unexpected(cleared.error());
    }
    // Both kinds are reported, even if the workspace held no chats of one of them.
    return answer(nullptr, both_kinds(request.workspace_id));
}

Outcome run(Connection& connection, const ImportLegacyRequest& request) {
    auto changes = import_legacy_chats(connection, request);
    if (!changes) {
        return tl::make_unexpected(changes.error());
    }
    // Which kinds changed is told by the import itself, not assumed here.
    return answer(nullptr, std::move(*changes));
}

Outcome run(Connection& connection, const MigrateAskToChatRequest& request) {
    auto changes = migrate_ask_to_chat(connection, request.workspace_id);
    if (!changes) {
        return tl::make_unexpected(changes.error());
    }
    return answer(nullptr, std::move(*changes));
}

// Whether the request type has a `kind` member is decided at compile time; types without one pass.
// A new request type with that member is checked without further code.
template <class R>
Result<void> check_request_kind(const R& request) {
    if constexpr (requires { request.kind; }) {
        return check_kind(request.kind);
    } else {
        return {};
    }
}

}  // namespace

ordered_json to_json(const ChatHistoryChanged& changed) {
    ordered_json payload = ordered_json::object();
    payload["workspaceId"] = changed.workspace_id;
    payload["kind"] = changed.kind;
    return payload;
}

Result<ChatHistoryOutcome> run_chat_history_request(Connection& connection,
                                                    const ChatHistoryRequest& request) {
    return std::visit(
        [&connection](const auto& operation) -> Outcome {
            // Runs before any SQL, so the `run` overloads can bind the kind without checking it. A
            // request type added to the variant without its own `run` does not compile.
            if (auto kind = check_request_kind(operation); !kind) {
                return tl::make_unexpected(kind.error());
            }
            return run(connection, operation);
        },
        request.value);
}

// Opens no transaction, so a caller can put several rows into one of its own. The kind is not
// checked here: a direct caller must pass "chat" or "ask".
Result<void> insert_chat_row(Connection& connection,
                             std::string_view workspace_id,
                             std::string_view kind,
                             const json& record) {
    auto head = check_chat_record(record);
    if (!head) {
        return tl::make_unexpected(head.error());
    }
    // Title and creation time are copied out of the record into columns, so that sorting and title
    // lookups need not parse the payload.
    return connection.run("INSERT INTO chat_history(workspace_id,kind,id,title,created,"
                          "payload_json,preview_json) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                          workspace_id,
                          kind,
                          head->id,
                          head->title,
                          head->created,
                          dump_json(record),
                          dump_json(build_chat_preview(record, kind)));
}

// The outer Result carries a database error, the inner optional a missing row. The text comes back
// unparsed, so each caller decides what to do with it.
Result<std::optional<std::string>> read_chat_payload(Connection& connection,
                                                     std::string_view workspace_id,
                                                     std::string_view kind,
                                                     std::string_view id) {
    auto statement = connection.query(
        "SELECT payload_json FROM chat_history WHERE workspace_id=?1 AND kind=?2 AND id=?3",
        workspace_id,
        kind,
        id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->first_row([](const Statement& row) { return row.text(0); });
}

}  // namespace vellaris::sqlite
