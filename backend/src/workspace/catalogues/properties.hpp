#pragma once

// A workspace's property catalogue, kept in `.vellaris/properties.json`: the
// named properties with their type, choices and description. Names compare
// exactly; renaming or retyping an entry is carried into the note types.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

struct PropertyDefinition {
    std::string name;
    std::string type;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> description;
    static constexpr std::string_view NAME = "PropertyDefinition";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("name", &PropertyDefinition::name),
                        field("type", &PropertyDefinition::type),
                        field("options", &PropertyDefinition::options),
                        field("description", &PropertyDefinition::description));
};

/// `options` always (null when none); `description` only when present.
ordered_json to_json(const PropertyDefinition& property);

/// The seven entries a workspace starts its catalogue with.
std::vector<PropertyDefinition> default_properties();

/// The commands' cores, each given the workspace path as received.
Result<std::vector<PropertyDefinition>> get_workspace_properties(std::string_view workspace_path);
Result<void> save_workspace_properties(std::string_view workspace_path,
                                       const std::vector<PropertyDefinition>& properties);
Result<PropertyDefinition> add_workspace_property(std::string_view workspace_path,
                                                  const PropertyDefinition& property);
/// Replaces the entry named `property_name` and carries its new name and type
/// into every note type slot of that name. When the note types cannot be
/// read or written, the catalogue file gets its former bytes back.
Result<void> update_workspace_property(std::string_view workspace_path,
                                       std::string_view property_name,
                                       const PropertyDefinition& updated);
Result<void> delete_workspace_property(std::string_view workspace_path,
                                       std::string_view property_name);
Result<std::vector<PropertyDefinition>>
initialize_default_properties(std::string_view workspace_path);

}  // namespace vellaris::workspace
