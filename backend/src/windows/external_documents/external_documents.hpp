#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "windows/window_state.hpp"

namespace vellaris::windows {

/// The file an external-document window edits, and that window.
struct ExternalDocumentSession {
    std::filesystem::path path;  ///< canonical
    std::string window_label;
};

/// A document as its page reads it.
struct ExternalDocument {
    std::string session_id;
    std::string name;         ///< "Untitled.md" when the name is not UTF-8
    std::string parent_name;  ///< "" at the root or when not UTF-8
    std::string markdown;     ///< invalid UTF-8 replaced by U+FFFD
    std::string version;      ///< "{secs}:{nanos}:{size}" of the last modification
};

ordered_json to_json(const ExternalDocument& document);

struct ExternalDocumentSaveResult {
    std::string status;  ///< "saved" or "conflict"
    ExternalDocument document;
};

ordered_json to_json(const ExternalDocumentSaveResult& result);

inline constexpr std::string_view EXTERNAL_DOCUMENT_CHANGED_EVENT =
    "vellaris://external-document-changed";

/// A copy of the session's path and label; "External document session no longer exists".
Result<ExternalDocumentSession> lookup_external_document_session(ExternalDocumentState& state,
                                                                 const std::string& session_id);

/// Reads the document and its version from one open of the file, so the
/// version always belongs to the text.
Result<ExternalDocument> load_external_document(const std::string& session_id,
                                                const std::filesystem::path& path);

/// Ends a session whose window is gone: stops its watcher (waiting for its
/// threads), then drops the session and its path's entry.
void forget_external_document_session(ExternalDocumentState& state, const std::string& session_id);

/// Stops every watcher, for shutdown: their threads raise events.
void stop_external_document_watchers(ExternalDocumentState& state);

/// The external-document window, session and watcher commands.
void register_external_document_commands(CommandTable& table, ExternalDocumentState& state);

}  // namespace vellaris::windows
