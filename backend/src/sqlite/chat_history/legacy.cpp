/*
 * Converts older records into rows of chat_history, either by importing lists sent by the
 * interface or by turning stored "ask" rows into chats. Each conversion runs in one immediate
 * transaction and stops at the first error, so finished rows depend on that transaction for their
 * undoing. Both write a row, read it back and compare it before they record the work as done. The
 * records in chat_history_imports and chat_history_ask_migrations are what make a second run
 * recognise earlier work by its hash.
 */
#include <cstdint>
#include <set>
#include <utility>

#include "sqlite/chat_history/chat_history.hpp"
#include "sqlite/chat_history/preview.hpp"
#include "sqlite/sha256.hpp"

// The two one-time conversions into the store: the interface's older records,
// and the "ask" records into chats.

namespace vellaris::sqlite {
namespace {

// Names both kinds whether or not each had records, so listeners may be told of a kind that stayed
// the same. For "w1" the result is (w1, chat) and (w1, ask).
std::vector<ChatHistoryChanged> both_kinds(std::string_view workspace_id) {
    return {{std::string(workspace_id), "chat"}, {std::string(workspace_id), "ask"}};
}

/// Equality in which an integer and a float differ, even of one value.
bool same_json(const json& a, const json& b) {
    // Signed and unsigned integers count as one kind here, because a 0 built in C++ is signed
    // while a 0 parsed from text is unsigned. Without this branch the type test below would reject
    // a correctly stored row. 1 against 1.0 still fails, since the right side is no integer.
    if (a.is_number_integer() || a.is_number_unsigned()) {
        return (b.is_number_integer() || b.is_number_unsigned()) && a == b;
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        // Walking both objects in step works because json keeps its keys sorted, so equal objects
        // meet the same key at each step. The size test above keeps `right` from running past its
        // end.
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left.key() != right.key() || !same_json(*left, *right)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        // Order counts in arrays: [1,2] and [2,1] differ.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    // What is left here is null, booleans, strings and floats, for which the library's own
    // equality is enough once the types agree.
    return a == b;
}

/// Whether the stored row holds exactly `value` (an integer and a float differ).
Result<void> read_back(Connection& connection,
                       std::string_view workspace_id,
                       std::string_view kind,
                       std::string_view id,
                       const json& value) {
    // There are two layers to unwrap: the result says whether the read worked, and the optional
    // inside it says whether a row exists.
    auto text = read_chat_payload(connection, workspace_id, kind, id);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    if (!*text) {
        return fail("written row is missing");
    }
    // Compares parsed values rather than text, so spacing or key order in the stored form makes no
    // difference.
    auto stored = parse_json(**text);
    if (!stored || !same_json(stored->root, value)) {
        return fail("written row differs");
    }
    return {};
}

// Checks and inserts the records of one kind in list order, stopping at the first bad one. An
// empty list succeeds without writing.
Result<void> write_records(Connection& connection,
                           std::string_view workspace_id,
                           std::string_view kind,
                           const std::vector<json>& records) {
    // Lives for one call, hence for one kind: an id repeated within the list fails, while the same
    // id in the chat list and in the ask list is allowed.
    std::set<std::string> seen;
    for (const json& record : records) {
        auto head = check_chat_record(record);
        if (!head) {
            return tl::make_unexpected(head.error());
        }
        if (!seen.insert(head->id).second) {
            return fail("repeated id");
        }
        if (auto written = insert_chat_row(connection, workspace_id, kind, record); !written) {
            return written;
        }
    }
    return {};
}

// Must follow a successful write_records on the same list. It takes record["id"] as a present
// string without testing it, and relies on the check made there.
Result<void> read_records_back(Connection& connection,
                               std::string_view workspace_id,
                               std::string_view kind,
                               const std::vector<json>& records) {
    for (const json& record : records) {
        if (auto same = read_back(
                connection, workspace_id, kind, record["id"].get_ref<const std::string&>(), record);
            !same) {
            return same;
        }
    }
    return {};
}

/// The value under `key` when the object has it (null included), else `fallback`.
json value_or(const json& object, const char* key, const json& fallback) {
    const auto found = object.find(key);
    return found != object.end() ? *found : fallback;
}

/// The text under `key` when it is one, else `fallback`.
std::string text_or(const json& object, const char* key, std::string_view fallback) {
    const auto found = object.find(key);
    // A present but empty string is kept, while a value of another type gives way to the fallback:
    // {"content":5} yields the fallback, {"content":""} yields "".
    return found != object.end() && found->is_string() ? found->get<std::string>()
                                                       : std::string(fallback);
}

// Derives at most one attachment from the message's context. Without a file object that has a text
// "id" the list stays empty, even if the context holds selected text, because an attachment needs
// a path.
json attachments_of(const json& message) {
    json attachments = json::array();
    const auto context = message.find("context");
    if (context == message.end() || !context->is_object()) {
        return attachments;
    }
    const auto file = context->find("file");
    if (file == context->end() || !file->is_object()) {
        return attachments;
    }
    const auto path = file->find("id");
    if (path == file->end() || !path->is_string()) {
        return attachments;
    }
    json item = json::object();
    // The file's "id" serves as the attachment's path.
    item["path"] = *path;
    item["category"] = text_or(*file, "category", "notes");
    const std::string selected = text_or(*context, "content", "");
    // Selected text decides the form. With content "abc" the attachment is a "selection" snapshot
    // that carries the text itself; with empty or absent content it is a "note" that refers to the
    // file by path.
    if (!selected.empty()) {
        item["kind"] = "selection";
        item["markdown"] = selected;
        // An existing range is copied as it stands; a missing one becomes from 0 to 0.
        item["range"] = value_or(*context, "range", json{{"from", 0}, {"to", 0}});
        item["documentRevision"] = "legacy";
        item["mode"] = "snapshot";
    } else {
        item["kind"] = "note";
        item["mode"] = "reference";
    }
    attachments.push_back(std::move(item));
    return attachments;
}

// One ask message already holds both a prompt and a response, so it becomes exactly one chat
// message. Those two objects are required; the fields inside them fall back to defaults. `created`
// is the record's creation time and stands in for a missing timestamp.
Result<json> convert_ask_message(const json& message,
                                 std::string_view destination_id,
                                 std::size_t position,
                                 double created) {
    if (!message.is_object()) {
        return fail("message is not an object");
    }
    const auto prompt = message.find("prompt");
    const auto response = message.find("response");
    if (prompt == message.end() || !prompt->is_object() || response == message.end() ||
        !response->is_object()) {
        return fail("message lacks a prompt or a response");
    }
    const json contexts = value_or(*prompt, "mentionContextIds", json::array());
    const std::string answer_text = text_or(*response, "content", "");
    json converted = json::object();
    // The position keeps ids distinct within one chat. Destination "legacy-ask-7" at position 2
    // gives "legacy-legacy-ask-7-2"; the doubled prefix comes from the destination id.
    converted["id"] = "legacy-" + std::string(destination_id) + "-" + std::to_string(position);
    converted["model"] = {{"provider", text_or(*prompt, "provider", "legacy")},
                          {"id", text_or(*prompt, "model", "unknown")}};
    converted["query"] = {{"content", text_or(*prompt, "content", "")},
                          {"ts", value_or(*prompt, "ts", json(created))},
                          {"contexts", contexts},
                          {"displayContexts", contexts},
                          {"attachments", attachments_of(message)}};
    converted["response"] = {{"content", answer_text},
                             {"finalText", answer_text},
                             {"ts", value_or(*response, "ts", json(created))},
                             {"steps", json::array()}};
    converted["error"] = value_or(message, "error", nullptr);
    // Keeps the source message whole, so fields that have no place in the new shape are not lost.
    converted["legacyCompatibility"] = {{"kind", "writing-assistant"}, {"message", message}};
    return converted;
}

// `payload` is the stored text itself, not a parsed form, because the migration hashes exactly
// these characters.
struct AskRow {
    std::string id;
    std::string payload;
};

// Moves one ask row into a chat row. The ask row is deleted last, after the chat has been written,
// read back and recorded, so no path removes it before its replacement is confirmed.
Result<void> migrate_row(Connection& connection, std::string_view workspace_id, const AskRow& row) {
    // Taken over the raw text, so even a change in spacing gives a different hash and counts as a
    // changed record.
    const std::string hash = chat_source_hash(row.payload);
    auto earlier =
        connection.query("SELECT destination_id,source_hash FROM chat_history_ask_migrations "
                         "WHERE workspace_id=?1 AND source_id=?2",
                         workspace_id,
                         row.id);
    if (!earlier) {
        return tl::make_unexpected(earlier.error());
    }
    // An empty optional means that this ask id has not been migrated in this workspace before.
    auto earlier_hash = earlier->first_row([](const Statement& found) { return found.text(1); });
    if (!earlier_hash) {
        return tl::make_unexpected(earlier_hash.error());
    }
    // Shared by both successful exits: the row that was migrated earlier and the row that is
    // migrated now.
    const auto delete_ask = [&] {
        return connection.run(
            "DELETE FROM chat_history WHERE workspace_id=?1 AND kind='ask' AND id=?2",
            workspace_id,
            row.id);
    };
    // An ask row with a recorded migration is not converted twice. If its text is unchanged it is
    // simply removed; if the text differs the call fails, so the newer content is not silently
    // dropped.
    if (*earlier_hash) {
        if (**earlier_hash != hash) {
            return fail("the ask record changed since its migration");
        }
        return delete_ask();
    }
    auto record = parse_json(row.payload);
    if (!record) {
        return tl::make_unexpected(record.error());
    }
    std::string destination = "legacy-ask-" + row.id;
    auto taken = connection.query("SELECT EXISTS(SELECT 1 FROM chat_history WHERE "
                                  "workspace_id=?1 AND kind='chat' AND id=?2)",
                                  workspace_id,
                                  destination);
    if (!taken) {
        return tl::make_unexpected(taken.error());
    }
    auto exists = taken->first_row([](const Statement& found) { return found.integer(0); });
    if (!exists) {
        return tl::make_unexpected(exists.error());
    }
    // Ask id "42" normally becomes "legacy-ask-42". If a chat already has that id, a hyphen and
    // the first 12 digits of the hash are appended. The longer id is not looked up again; should
    // it be taken too, the insert below fails.
    if (exists->value_or(0) != 0) {
        destination += "-" + hash.substr(0, 12);
    }
    auto chat = convert_ask_record(record->root, destination);
    if (!chat) {
        return tl::make_unexpected(chat.error());
    }
    if (auto written = insert_chat_row(connection, workspace_id, "chat", *chat); !written) {
        return written;
    }
    if (auto same = read_back(connection, workspace_id, "chat", destination, *chat); !same) {
        return same;
    }
    // The hash stored here is what a later run compares when the same ask id turns up again.
    if (auto recorded =
            connection.run("INSERT INTO chat_history_ask_migrations(workspace_id,source_id,"
                           "destination_id,source_hash) VALUES(?1,?2,?3,?4)",
                           workspace_id,
                           row.id,
                           destination,
                           hash);
        !recorded) {
        return recorded;
    }
    return delete_ask();
}

}  // namespace

std::string chat_source_hash(std::string_view text) {
    return sha256_hex(text);
}

// Builds the chat without touching the database. The check comes first because the rest reads
// "messages", the title and the creation time on the strength of it. One message that cannot be
// converted fails the whole record.
Result<json> convert_ask_record(const json& record, std::string_view destination_id) {
    auto head = check_chat_record(record);
    if (!head) {
        return tl::make_unexpected(head.error());
    }
    json messages = json::array();
    // Counts from 0 within this record and goes into the message ids, so the order of the messages
    // must stay as stored.
    std::size_t position = 0;
    for (const json& message : record["messages"]) {
        auto converted = convert_ask_message(message, destination_id, position++, head->created);
        if (!converted) {
            return tl::make_unexpected(converted.error());
        }
        messages.push_back(std::move(*converted));
    }
    json chat = json::object();
    chat["id"] = destination_id;
    chat["title"] = head->title;
    chat["created"] = head->created;
    chat["messages"] = std::move(messages);
    // The full source record is kept beside the converted messages, each of which also holds its
    // own source message, so a migrated row is larger than the ask row it replaces.
    chat["legacyCompatibility"] = {{"kind", "writing-assistant"}, {"source", record}};
    return chat;
}

Result<std::vector<ChatHistoryChanged>> import_legacy_chats(Connection& connection,
                                                            const ImportLegacyRequest& request) {
    // json sorts object keys, so the order of these two assignments and of the keys inside a
    // record does not affect the hash. The order of the records in each list does.
    json source = json::object();
    source["ask"] = request.ask;
    source["chat"] = request.chat;
    const std::string hash = chat_source_hash(dump_json(source));
    const std::string_view workspace_id = request.workspace_id;
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // import the same workspace between the lookup below and the insert that records it.
    return in_transaction(
        connection, Begin::Immediate, [&]() -> Result<std::vector<ChatHistoryChanged>> {
            auto earlier = connection.query(
                "SELECT source_hash,cleared FROM chat_history_imports WHERE workspace_id=?1",
                workspace_id);
            if (!earlier) {
                return tl::make_unexpected(earlier.error());
            }
            auto import = earlier->first_row(
                [](const Statement& row) -> Result<std::pair<std::string, std::int64_t>> {
                    auto stored = row.text(0);
                    if (!stored) {
                        return tl::make_unexpected(stored.error());
                    }
                    auto cleared = row.integer(1);
                    if (!cleared) {
                        return tl::make_unexpected(cleared.error());
                    }
                    return std::pair{std::move(*stored), *cleared};
                });
            if (!import) {
                return tl::make_unexpected(import.error());
            }
            if (*import) {
                const auto& [stored_hash, cleared] = **import;
                // With an earlier import on record, an empty request is accepted without effect,
                // and so is the same content as long as `cleared` is 0. The same content with
                // `cleared` at 1 fails, so repeating an import cannot bring back cleared records.
                // Both accepted cases return no changes, hence no events.
                if ((request.chat.empty() && request.ask.empty()) ||
                    (cleared == 0 && stored_hash == hash)) {
                    return std::vector<ChatHistoryChanged>{};
                }
                return fail("the workspace took over other records before, or was cleared");
            }
            for (const auto& [kind, records] :
                 {std::pair{"chat", &request.chat}, std::pair{"ask", &request.ask}}) {
                if (auto written = write_records(connection, workspace_id, kind, *records);
                    !written) {
                    return tl::make_unexpected(written.error());
                }
            }
            // A second pass, begun once both lists are written, so the comparison covers the final
            // state of the rows and not just each one right after its insert.
            for (const auto& [kind, records] :
                 {std::pair{"chat", &request.chat}, std::pair{"ask", &request.ask}}) {
                if (auto same = read_records_back(connection, workspace_id, kind, *records);
                    !same) {
                    return tl::make_unexpected(same.error());
                }
            }
            // Recorded for empty lists too. A first import with nothing in it therefore settles
            // the workspace, and a later import with records is refused.
            if (auto recorded = connection.run("INSERT INTO chat_history_imports(workspace_id,"
                                               "source_hash,cleared) VALUES(?1,?2,0)",
                                               workspace_id,
                                               hash);
                !recorded) {
                return tl::make_unexpected(recorded.error());
            }
            return both_kinds(workspace_id);
        });
}

Result<std::vector<ChatHistoryChanged>> migrate_ask_to_chat(Connection& connection,
                                                            std::string_view workspace_id) {
    return in_transaction(
        connection, Begin::Immediate, [&]() -> Result<std::vector<ChatHistoryChanged>> {
            // Ordering by id after the creation time gives rows with equal times a fixed order, so
            // runs over the same data proceed alike.
            auto statement = connection.query("SELECT id,payload_json FROM chat_history WHERE "
                                              "workspace_id=?1 AND kind='ask' ORDER BY created,id",
                                              workspace_id);
            if (!statement) {
                return tl::make_unexpected(statement.error());
            }
            // All rows first: the conversion deletes from the table being read.
            auto rows = statement->all_rows([](const Statement& row) -> Result<AskRow> {
                auto id = row.text(0);
                auto payload = row.text(1);
                if (!id || !payload) {
                    return fail("unreadable ask row");
                }
                return AskRow{std::move(*id), std::move(*payload)};
            });
            if (!rows) {
                return tl::make_unexpected(rows.error());
            }
            // All rows share the surrounding transaction, and the first one that fails ends the
            // run with its error.
            for (const AskRow& row : *rows) {
                if (auto migrated = migrate_row(connection, workspace_id, row); !migrated) {
                    return tl::make_unexpected(migrated.error());
                }
            }
            // Reached even when there were no ask rows, so a successful migration always reports
            // both kinds.
            return both_kinds(workspace_id);
        });
}

}  // namespace vellaris::sqlite
