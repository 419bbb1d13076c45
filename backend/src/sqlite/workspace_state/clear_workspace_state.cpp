#include "sqlite/workspace_state/clear_workspace_state.hpp"

#include <array>

namespace vellaris::sqlite {
namespace {

// The statements come from this fixed list only; the workspace id is bound.
constexpr std::array<std::string_view, 3> CLEAR_STATEMENTS = {
    "DELETE FROM folder_configs WHERE workspace_id=?1",
    "DELETE FROM inbox_state WHERE workspace_id=?1",
    "DELETE FROM inline_rewrites WHERE workspace_id=?1",
};

}  // namespace

Result<void> clear_workspace_state(Connection& connection, std::string_view workspace_id) {
    return in_transaction(connection, Begin::Deferred, [&]() -> Result<void> {
        for (const std::string_view sql : CLEAR_STATEMENTS) {
            if (auto deleted = connection.run(sql, workspace_id); !deleted) {
                return deleted;
            }
        }
        return {};
    });
}

}  // namespace vellaris::sqlite
