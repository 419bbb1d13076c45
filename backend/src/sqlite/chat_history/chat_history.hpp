/*
 * Declares the store's request shapes, its result type and the functions that carry requests out.
 * Each request struct pairs its JSON keys with its members in FIELDS, and ChatHistoryRequest joins
 * the structs into one union whose alternative is picked by TAG. run_chat_history_request turns
 * such a request into a ChatHistoryOutcome: an answer for the caller plus the (workspace, kind)
 * pairs to announce. The import and the ask migration return such pairs directly, and the row
 * functions are shared with them.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite {

/// The one text every failure of the chat history answers.
inline constexpr std::string_view CHAT_HISTORY_FAILED = "chat history operation failed";
// Event name that the command emits once per changed (workspace, kind) pair. Listeners have to use
// exactly this text, so a change here must be made on both sides.
inline constexpr std::string_view CHAT_HISTORY_CHANGED_EVENT = "vellaris:chat-history-changed";

// Both lists travel in one request because they are hashed together: a repeated import is
// recognised by the content of the pair, including the order of the records in each list.
struct ImportLegacyRequest {
    std::string workspace_id;
    // Records stay raw JSON instead of a typed struct, so fields unknown to this code are still
    // part of what is written and compared. Their shape is checked when each one is written, not
    // by this type.
    std::vector<json> chat;
    std::vector<json> ask;
    static constexpr std::string_view NAME = "ImportLegacy";
    static constexpr std::string_view TAG = "import_legacy";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ImportLegacyRequest::workspace_id),
                        field("chat", &ImportLegacyRequest::chat),
                        field("ask", &ImportLegacyRequest::ask));
};

// Needs no kind, since the migration has a fixed direction: it reads rows of kind 'ask' and writes
// rows of kind 'chat'.
struct MigrateAskToChatRequest {
    std::string workspace_id;
    static constexpr std::string_view NAME = "MigrateAskToChat";
    static constexpr std::string_view TAG = "migrate_ask_to_chat";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &MigrateAskToChatRequest::workspace_id));
};

// Workspace, kind and id together name one row. The same id can therefore stand under both "chat"
// and "ask" without a clash, and a caller must supply all three parts.
struct ReadChatRequest {
    std::string workspace_id;
    // Plain text, so the type itself admits any value; the two conversions work with "chat" and
    // "ask".
    std::string kind;
    std::string id;
    static constexpr std::string_view NAME = "Read";
    static constexpr std::string_view TAG = "read";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ReadChatRequest::workspace_id),
                        field("kind", &ReadChatRequest::kind),
                        field("id", &ReadChatRequest::id));
};

struct ListChatsRequest {
    std::string workspace_id;
    std::string kind;
    static constexpr std::string_view NAME = "List";
    static constexpr std::string_view TAG = "list";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ListChatsRequest::workspace_id),
                        field("kind", &ListChatsRequest::kind));
};

struct ExportChatsRequest {
    std::string workspace_id;
    std::string kind;
    static constexpr std::string_view NAME = "Export";
    static constexpr std::string_view TAG = "export";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ExportChatsRequest::workspace_id),
                        field("kind", &ExportChatsRequest::kind));
};

// One kind covers all ids in the request, so a caller holding ids of both kinds needs two
// requests.
struct ChatTitlesRequest {
    std::string workspace_id;
    std::string kind;
    std::vector<std::string> ids;
    static constexpr std::string_view NAME = "Titles";
    static constexpr std::string_view TAG = "titles";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ChatTitlesRequest::workspace_id),
                        field("kind", &ChatTitlesRequest::kind),
                        field("ids", &ChatTitlesRequest::ids));
};

// Has no separate id, unlike read, update and delete: the new row's id is the one inside `record`.
struct AddChatRequest {
    std::string workspace_id;
    std::string kind;
    json record;
    static constexpr std::string_view NAME = "Add";
    static constexpr std::string_view TAG = "add";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &AddChatRequest::workspace_id),
                        field("kind", &AddChatRequest::kind),
                        field("record", &AddChatRequest::record));
};

// The row is named by `id`, apart from `changes`, which is untyped JSON: this struct sets no limit
// on which keys it may hold.
struct UpdateChatRequest {
    std::string workspace_id;
    std::string kind;
    std::string id;
    json changes;
    static constexpr std::string_view NAME = "Update";
    static constexpr std::string_view TAG = "update";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &UpdateChatRequest::workspace_id),
                        field("kind", &UpdateChatRequest::kind),
                        field("id", &UpdateChatRequest::id),
                        field("changes", &UpdateChatRequest::changes));
};

struct DeleteChatRequest {
    std::string workspace_id;
    std::string kind;
    std::string id;
    static constexpr std::string_view NAME = "Delete";
    static constexpr std::string_view TAG = "delete";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &DeleteChatRequest::workspace_id),
                        field("kind", &DeleteChatRequest::kind),
                        field("id", &DeleteChatRequest::id));
};

// Carries no kind, so a caller cannot narrow this request to only the chats or only the asks of a
// workspace.
struct ClearChatWorkspaceRequest {
    std::string workspace_id;
    static constexpr std::string_view NAME = "ClearWorkspace";
    static constexpr std::string_view TAG = "clear_workspace";
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &ClearChatWorkspaceRequest::workspace_id));
};

/// One operation on the store, chosen by its "op".
struct ChatHistoryRequest : TaggedUnion<ImportLegacyRequest,
                                        MigrateAskToChatRequest,
                                        ReadChatRequest,
                                        ListChatsRequest,
                                        ExportChatsRequest,
                                        ChatTitlesRequest,
                                        AddChatRequest,
                                        UpdateChatRequest,
                                        DeleteChatRequest,
                                        ClearChatWorkspaceRequest> {
    // The value under this key is matched with the TAG of the alternatives, not with NAME. For
    // example {"op":"read","workspaceId":"w1","kind":"chat","id":"c1"} selects ReadChatRequest.
    static constexpr std::string_view TAG_KEY = "op";
};

/// One (workspace, kind) whose records changed: the event's payload.
struct ChatHistoryChanged {
    // Owned strings rather than views: the pair is used for the event after the database work that
    // produced it has ended.
    std::string workspace_id;
    std::string kind;
};

// Builds the payload that the command hands to the event sink.
ordered_json to_json(const ChatHistoryChanged& changed);

// Keeps the answer apart from the changes so that the caller can finish the database work first,
// then emit events, then return the answer.
struct ChatHistoryOutcome {
    ordered_json answer;
    // One event follows per entry, and an empty list means silence. A first import yields two
    // entries, "chat" and "ask"; repeating the same import yields none.
    std::vector<ChatHistoryChanged> changes;
};

/// Performs one request on an open connection. Errors carry a cause for
/// tests; the command answers every one with CHAT_HISTORY_FAILED.
Result<ChatHistoryOutcome> run_chat_history_request(Connection& connection,
                                                    const ChatHistoryRequest& request);

/// Writes one new row for `record` (checked again here); an existing
/// (workspace, kind, id) fails.
Result<void> insert_chat_row(Connection& connection,
                             std::string_view workspace_id,
                             std::string_view kind,
                             const json& record);

/// The stored text of one record, if there is a row.
Result<std::optional<std::string>> read_chat_payload(Connection& connection,
                                                     std::string_view workspace_id,
                                                     std::string_view kind,
                                                     std::string_view id);

/// Takes over the records the interface kept before, once per workspace.
Result<std::vector<ChatHistoryChanged>> import_legacy_chats(Connection& connection,
                                                            const ImportLegacyRequest& request);

/// Turns every "ask" record of the workspace into a "chat" record.
Result<std::vector<ChatHistoryChanged>> migrate_ask_to_chat(Connection& connection,
                                                            std::string_view workspace_id);

/// The chat record that an "ask" record becomes under `destination_id`.
Result<json> convert_ask_record(const json& record, std::string_view destination_id);

/// SHA-256 of `text`, 64 lowercase hexadecimal digits.
std::string chat_source_hash(std::string_view text);

}  // namespace vellaris::sqlite
