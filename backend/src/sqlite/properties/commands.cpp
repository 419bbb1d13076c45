#include "sqlite/properties/commands.hpp"

#include <string>
#include <vector>

#include "sqlite/command_support.hpp"
#include "sqlite/properties/indexed_properties.hpp"

// These commands run their statements inside their own task on the async
// worker, not on the blocking pool: a call that waits out SQLite's busy
// timeout holds that worker meanwhile.

namespace vellaris::sqlite {
namespace {

Result<ordered_json> put_indexed_properties_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::vector<IndexedProperty>>(
        call.args, {"workspaceId", "properties"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) {
        const auto& [workspace_id, properties] = *args;
        return null_answer(put_indexed_properties(connection, workspace_id, properties));
    });
}

Result<ordered_json> merge_answer(Connection& connection,
                                  const std::string& workspace_id,
                                  const std::vector<IndexedPropertyValues>& entries) {
    auto changed = merge_indexed_property_values(connection, workspace_id, entries);
    if (!changed) {
        return tl::make_unexpected(changed.error());
    }
    return *changed;
}

Result<ordered_json> add_indexed_property_values_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::vector<IndexedPropertyValues>>(
        call.args, {"workspaceId", "properties"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) {
        const auto& [workspace_id, entries] = *args;
        return merge_answer(connection, workspace_id, entries);
    });
}

Result<ordered_json> add_indexed_property_value_command(CommandCall& call) {
    auto args = read_arguments<std::string, std::string, std::string>(
        call.args, {"workspaceId", "propertyName", "value"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    auto& [workspace_id, name, value] = *args;
    const std::vector<IndexedPropertyValues> entries{{std::move(name), {std::move(value)}}};
    const std::string& workspace = workspace_id;
    return with_app_database_inline(call, [&workspace, &entries](Connection& connection) {
        return merge_answer(connection, workspace, entries);
    });
}

Result<ordered_json> get_indexed_property_command(CommandCall& call) {
    auto args =
        read_arguments<std::string, std::string>(call.args, {"workspaceId", "propertyName"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) -> Result<ordered_json> {
        const auto& [workspace_id, name] = *args;
        auto property = load_indexed_property(connection, workspace_id, name);
        if (!property) {
            return tl::make_unexpected(property.error());
        }
        return *property ? to_json(**property) : ordered_json(nullptr);
    });
}

Result<ordered_json> get_indexed_properties_command(CommandCall& call) {
    auto args = read_arguments<std::string>(call.args, {"workspaceId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) -> Result<ordered_json> {
        const auto& [workspace_id] = *args;
        auto properties = get_indexed_properties(connection, workspace_id);
        if (!properties) {
            return tl::make_unexpected(properties.error());
        }
        ordered_json answer = ordered_json::array();
        for (const IndexedProperty& property : *properties) {
            answer.push_back(to_json(property));
        }
        return answer;
    });
}

Result<ordered_json> delete_indexed_property_command(CommandCall& call) {
    auto args =
        read_arguments<std::string, std::string>(call.args, {"workspaceId", "propertyName"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) {
        const auto& [workspace_id, name] = *args;
        return null_answer(delete_indexed_property(connection, workspace_id, name));
    });
}

Result<ordered_json> clear_indexed_properties_command(CommandCall& call) {
    auto args = read_arguments<std::string>(call.args, {"workspaceId"});
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return with_app_database_inline(call, [&args](Connection& connection) {
        const auto& [workspace_id] = *args;
        return null_answer(clear_indexed_properties(connection, workspace_id));
    });
}

}  // namespace

void register_indexed_property_commands(CommandTable& table) {
    table.add_async("put_indexed_properties", put_indexed_properties_command);
    table.add_async("add_indexed_property_values", add_indexed_property_values_command);
    table.add_async("add_indexed_property_value", add_indexed_property_value_command);
    table.add_async("get_indexed_property", get_indexed_property_command);
    table.add_async("get_indexed_properties", get_indexed_properties_command);
    table.add_async("delete_indexed_property", delete_indexed_property_command);
    table.add_async("clear_indexed_properties", clear_indexed_properties_command);
}

}  // namespace vellaris::sqlite
