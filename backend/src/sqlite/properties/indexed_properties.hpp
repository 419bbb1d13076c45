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

/// One catalogue entry. No `values` (no list) is not the same as an empty list.
struct IndexedProperty {
    std::string id;  // the property's name
    std::string type;
    std::optional<std::vector<std::string>> values;
    std::optional<std::string> description;
    static constexpr std::string_view NAME = "IndexedProperty";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("id", &IndexedProperty::id),
                        field("type", &IndexedProperty::type),
                        field("values", &IndexedProperty::values),
                        field("description", &IndexedProperty::description));
};

/// Values to add to the list of one catalogued property.
struct IndexedPropertyValues {
    std::string id;
    std::vector<std::string> values;
    static constexpr std::string_view NAME = "IndexedPropertyValues";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("id", &IndexedPropertyValues::id),
                                                   field("values", &IndexedPropertyValues::values));
};

/// All four keys, `values` and `description` as null when absent.
ordered_json to_json(const IndexedProperty& property);

/// The compact JSON text stored in `values_json`.
std::string encode_property_values(const std::vector<std::string>& values);

/// Pure: appends each of `values` that `list` does not hold yet, byte for byte
/// (counting what this call appended). True when anything was appended.
bool append_new_values(std::vector<std::string>& list, const std::vector<std::string>& values);

/// Reads the row of a SELECT of id, type, values_json, description.
Result<IndexedProperty> indexed_property_from_row(const Statement& row);

Result<std::optional<IndexedProperty>>
load_indexed_property(Connection& connection, std::string_view workspace_id, std::string_view name);

/// Writes one entry; a stored list is kept when `property` has none.
Result<void> upsert_indexed_property(Connection& connection,
                                     std::string_view workspace_id,
                                     const IndexedProperty& property);

/// Upserts every entry in one deferred transaction; unnamed entries stay.
Result<void> put_indexed_properties(Connection& connection,
                                    std::string_view workspace_id,
                                    const std::vector<IndexedProperty>& properties);

/// Adds values to the lists of catalogued "list" and "string" properties, in
/// one write transaction. True when at least one value was appended.
Result<bool> merge_indexed_property_values(Connection& connection,
                                           std::string_view workspace_id,
                                           const std::vector<IndexedPropertyValues>& entries);

/// The workspace's entries ordered by name, byte order.
Result<std::vector<IndexedProperty>> get_indexed_properties(Connection& connection,
                                                            std::string_view workspace_id);

Result<void> delete_indexed_property(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view name);

Result<void> clear_indexed_properties(Connection& connection, std::string_view workspace_id);

}  // namespace vellaris::sqlite
