// The application database: where the file lies, and the migrations that
// bring any older file up to SCHEMA_VERSION. Migration step N takes a file
// from version N-1 to N; all steps a file needs run in one write transaction.

#include "sqlite/database.hpp"

#include <array>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "lib/os_error.hpp"

namespace vellaris::sqlite {
namespace {

// Only steps 1 and 2 say IF NOT EXISTS; a later table that already exists
// fails its step, and with it the whole migration.
constexpr std::array<std::string_view, SCHEMA_VERSION> MIGRATION_STEPS = {
    // 1: the workspace registry and the heading index
    R"(CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY NOT NULL,
  path TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS heading_index_notes (
  workspace_id TEXT NOT NULL,
  note_path TEXT NOT NULL,
  modified_secs INTEGER NOT NULL,
  modified_nanos INTEGER NOT NULL,
  byte_size INTEGER NOT NULL,
  PRIMARY KEY(workspace_id, note_path),
  FOREIGN KEY(workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS note_headings (
  workspace_id TEXT NOT NULL,
  note_path TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  text TEXT NOT NULL,
  level INTEGER NOT NULL CHECK(level BETWEEN 1 AND 6),
  anchor TEXT NOT NULL,
  PRIMARY KEY(workspace_id, note_path, ordinal),
  UNIQUE(workspace_id, note_path, anchor),
  FOREIGN KEY(workspace_id, note_path) REFERENCES heading_index_notes(workspace_id, note_path) ON DELETE CASCADE
);)",
    // 2: chat history
    R"(CREATE TABLE IF NOT EXISTS chat_history (
  workspace_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('chat','ask')),
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  created REAL NOT NULL,
  payload_json TEXT NOT NULL,
  preview_json TEXT NOT NULL,
  PRIMARY KEY(workspace_id, kind, id)
);
CREATE INDEX IF NOT EXISTS chat_history_list ON chat_history(workspace_id, kind, created DESC);
CREATE TABLE IF NOT EXISTS chat_history_imports (
  workspace_id TEXT PRIMARY KEY NOT NULL,
  source_hash TEXT NOT NULL,
  cleared INTEGER NOT NULL DEFAULT 0 CHECK(cleared IN (0,1))
);)",
    // 3: full-text search documents
    R"(CREATE TABLE search_documents (
  workspace_id TEXT NOT NULL,
  root TEXT NOT NULL,
  path TEXT NOT NULL,
  modified_secs INTEGER NOT NULL,
  modified_nanos INTEGER NOT NULL,
  byte_size INTEGER NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY(workspace_id, root, path)
);)",
    // 4: content statistics; -1 matches no file's stamp, so every document is read again
    R"(ALTER TABLE search_documents ADD COLUMN word_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE search_documents ADD COLUMN char_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE search_documents ADD COLUMN line_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE search_documents ADD COLUMN reading_time_secs INTEGER NOT NULL DEFAULT 0;
UPDATE search_documents SET modified_secs = -1;)",
    // 5: frontmatter and the indexed property values
    R"(ALTER TABLE search_documents ADD COLUMN frontmatter TEXT NOT NULL DEFAULT '';
UPDATE search_documents SET modified_secs = -1;
CREATE TABLE workspace_properties (
  workspace_id TEXT NOT NULL,
  id TEXT NOT NULL,
  type TEXT NOT NULL,
  values_json TEXT,
  description TEXT,
  PRIMARY KEY(workspace_id, id)
);)",
    // 6: the agent change log
    R"(CREATE TABLE agent_changes (
  workspace_id TEXT NOT NULL,
  id TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('create-note','create-folder','update-note','move-path')),
  path TEXT NOT NULL,
  previous_content TEXT,
  next_content TEXT,
  destination TEXT,
  undone_at INTEGER,
  PRIMARY KEY(workspace_id, id)
);
CREATE INDEX agent_changes_recent ON agent_changes(workspace_id, created_at DESC);)",
    // 7
    R"(ALTER TABLE agent_changes ADD COLUMN created_directories TEXT;)",
    // 8: per-workspace state of the interface
    R"(CREATE TABLE folder_configs (
  workspace_id TEXT NOT NULL,
  id TEXT NOT NULL,
  config_json TEXT NOT NULL,
  PRIMARY KEY(workspace_id, id)
);
CREATE TABLE inbox_state (
  workspace_id TEXT PRIMARY KEY NOT NULL,
  max_inbox_number INTEGER NOT NULL
);
CREATE TABLE inline_rewrites (
  workspace_id TEXT NOT NULL,
  id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  original_markdown TEXT NOT NULL,
  rewritten_markdown TEXT NOT NULL,
  prompt TEXT NOT NULL,
  range_from INTEGER NOT NULL,
  range_to INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status = 'pending'),
  PRIMARY KEY(workspace_id, id),
  UNIQUE(workspace_id, file_id)
);)",
    // 9: chat history's record of migrated ask threads
    R"(CREATE TABLE chat_history_ask_migrations (
  workspace_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  destination_id TEXT NOT NULL,
  source_hash TEXT NOT NULL,
  PRIMARY KEY(workspace_id, source_id),
  UNIQUE(workspace_id, destination_id)
);)",
};

std::mutex recorded_path_mutex;
std::optional<std::filesystem::path> recorded_path;  // guarded by recorded_path_mutex

Result<std::int64_t> read_user_version(Connection& connection) {
    auto statement = connection.prepare("PRAGMA user_version");
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    auto row = statement->step();
    if (!row) {
        return tl::make_unexpected(row.error());
    }
    return statement->integer(0);
}

// Runs inside the write transaction: the version read here is the one that counts.
Result<void> migrate(Connection& connection) {
    auto version = read_user_version(connection);
    if (!version) {
        return tl::make_unexpected(version.error());
    }
    if (*version > SCHEMA_VERSION) {
        connection.rollback_if_open();
        return fail(fmt::format(
            "application database schema {} is newer than supported {}", *version, SCHEMA_VERSION));
    }
    for (std::int64_t step = 1; step <= SCHEMA_VERSION; ++step) {
        if (*version >= step) {
            continue;
        }
        auto applied = connection.execute(MIGRATION_STEPS[static_cast<std::size_t>(step - 1)]);
        if (!applied) {
            return applied;
        }
    }
    auto stamped = connection.execute(fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION));
    if (!stamped) {
        return stamped;
    }
    return connection.execute("COMMIT");
}

}  // namespace

Result<std::filesystem::path> app_database_path(const AppContext& app) {
    if (app.data_dir.empty()) {
        return fail("unknown path");
    }
    auto path = app.data_dir / "vellaris.sqlite";
    const std::lock_guard lock(recorded_path_mutex);
    if (!recorded_path) {
        recorded_path = path;
    }
    return path;
}

std::optional<std::filesystem::path> recorded_app_database_path() {
    const std::lock_guard lock(recorded_path_mutex);
    return recorded_path;
}

Result<Connection> open_app_database(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return fail(os_error_text(error));
        }
    }
    auto connection = Connection::open(path);
    if (!connection) {
        return connection;
    }
    auto version = read_user_version(*connection);
    if (!version) {
        return tl::make_unexpected(version.error());
    }
    if (*version == SCHEMA_VERSION) {
        return connection;
    }
    // A failure from here on drops the connection without a further
    // statement; closing discards the open transaction, so the file keeps its
    // earlier version with none of the steps applied.
    auto begun = connection->execute("BEGIN IMMEDIATE");
    if (!begun) {
        return tl::make_unexpected(begun.error());
    }
    auto migrated = migrate(*connection);
    if (!migrated) {
        return tl::make_unexpected(migrated.error());
    }
    return connection;
}

}  // namespace vellaris::sqlite
