/*
 * Binds the named commands on the property catalogue to the functions that store it. For a call
 * the command table fills the argument struct named in add_async, using the wire keys and member
 * pointers in its FIELDS, and hands it to the lambda. The lambda obtains the application database
 * through with_app_database and returns the storage function's result unchanged, errors included.
 * No state is kept here between calls, and the rules on merging and kept lists live in the storage
 * functions.
 */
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

struct WorkspaceArgs {
    std::string workspace_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &WorkspaceArgs::workspace_id));
};

// Elements of `properties` are decoded through IndexedProperty's own FIELDS. An entry that arrives
// without `values` leaves the stored list alone, while an empty list replaces it.
struct PutPropertiesArgs {
    std::string workspace_id;
    std::vector<IndexedProperty> properties;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &PutPropertiesArgs::workspace_id),
                        field("properties", &PutPropertiesArgs::properties));
};

struct AddValuesArgs {
    std::string workspace_id;
    std::vector<IndexedPropertyValues> properties;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &AddValuesArgs::workspace_id),
                        field("properties", &AddValuesArgs::properties));
};

// The flat form of an add: one name and one value instead of a list of entries.
struct AddValueArgs {
    std::string workspace_id;
    std::string property_name;
    std::string value;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &AddValueArgs::workspace_id),
                        field("propertyName", &AddValueArgs::property_name),
                        field("value", &AddValueArgs::value));
};

struct PropertyArgs {
    std::string workspace_id;
    std::string property_name;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspaceId", &PropertyArgs::workspace_id),
                        field("propertyName", &PropertyArgs::property_name));
};

// Passed to the commands that insert, update or delete rows. The two get commands leave it out, so
// a new command that changes the catalogue has to pass it too.
constexpr AsyncOptions WRITES{.writes = true};

}  // namespace

void register_indexed_property_commands(CommandTable& table) {
    table.add_async<PutPropertiesArgs>(
        "put_indexed_properties",
        [](CommandCall& call, const PutPropertiesArgs& args) {
            // The inner lambda borrows `args` by reference, so it must have run by the time this
            // handler returns.
            return with_app_database(call, [&](Connection& connection) {
                return put_indexed_properties(connection, args.workspace_id, args.properties);
            });
        },
        WRITES);
    table.add_async<AddValuesArgs>(
        "add_indexed_property_values",
        [](CommandCall& call, const AddValuesArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return merge_indexed_property_values(
                    connection, args.workspace_id, args.properties);
            });
        },
        WRITES);
    table.add_async<AddValueArgs>(
        "add_indexed_property_value",
        [](CommandCall& call, const AddValueArgs& args) {
            // Wraps the single value as a one-entry list so both add commands share the same merge
            // rules: name "status" and value "done" become {{"status", {"done"}}}.
            const std::vector<IndexedPropertyValues> entries{{args.property_name, {args.value}}};
            return with_app_database(call, [&](Connection& connection) {
                return merge_indexed_property_values(connection, args.workspace_id, entries);
            });
        },
        WRITES);
    table.add_async<PropertyArgs>(
        "get_indexed_property", [](CommandCall& call, const PropertyArgs& args) {
            // A name that is not in the catalogue answers with an empty optional, not with an
            // error.
            return with_app_database(call, [&](Connection& connection) {
                return load_indexed_property(connection, args.workspace_id, args.property_name);
            });
        });
    table.add_async<WorkspaceArgs>(
        "get_indexed_properties", [](CommandCall& call, const WorkspaceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return get_indexed_properties(connection, args.workspace_id);
            });
        });
    table.add_async<PropertyArgs>(
        "delete_indexed_property",
        [](CommandCall& call, const PropertyArgs& args) {
            // Deleting a name that has no row succeeds, since a DELETE that matches nothing is no
            // error in SQL.
            return with_app_database(call, [&](Connection& connection) {
                return delete_indexed_property(connection, args.workspace_id, args.property_name);
            });
        },
        WRITES);
    table.add_async<WorkspaceArgs>(
        "clear_indexed_properties",
        [](CommandCall& call, const WorkspaceArgs& args) {
            return with_app_database(call, [&](Connection& connection) {
                return clear_indexed_properties(connection, args.workspace_id);
            });
        },
        WRITES);
}

}  // namespace vellaris::sqlite
