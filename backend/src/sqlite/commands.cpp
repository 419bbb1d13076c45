/*
 * Gathers the command registrations of the database features into one call that fills the table.
 * Four groups need the table alone; the heading, search and embedding groups also take state that
 * the caller passes by reference. Both embedding groups receive the same state object, so they
 * must not be given separate ones.
 */
#include "sqlite/commands.hpp"

#include "sqlite/agent_changes/commands.hpp"
#include "sqlite/chat_history/commands.hpp"
#include "sqlite/embeddings/commands/commands.hpp"
#include "sqlite/embeddings/store/commands.hpp"
#include "sqlite/headings/commands.hpp"
#include "sqlite/properties/commands.hpp"
#include "sqlite/workspace_state/commands.hpp"

namespace vellaris::sqlite {

void register_sqlite_commands(CommandTable& table,
                              HeadingIndexState& headings,
                              search::SearchState& search,
                              vellaris::embeddings::AppEmbeddingState& embedding) {
    register_indexed_property_commands(table);
    register_agent_change_commands(table);
    register_chat_history_commands(table);
    register_workspace_state_commands(table);
    register_heading_index_commands(table, headings);
    search::register_search_commands(table, search);
    embeddings::register_embedding_store_commands(table, embedding);
    embeddings::register_embedding_engine_commands(table, embedding);
}

}  // namespace vellaris::sqlite
