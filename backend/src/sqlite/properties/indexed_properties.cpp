/*
 * Stores a catalogue of properties per workspace, one row per property name, with the value list
 * kept as JSON text in one column. Reads go through indexed_property_from_row, which expects the
 * column order id, type, values_json, description, and writes of entries go through
 * upsert_indexed_property. Merging joins the two: it loads a row, extends its list and writes it
 * back inside one transaction. The functions hold no state of their own and work on the caller's
 * connection.
 */
#include "sqlite/properties/indexed_properties.hpp"

#include <unordered_set>

namespace vellaris::sqlite {
namespace {

// One text for both unparsable JSON and JSON of the wrong shape, so callers cannot tell the two
// apart.
constexpr std::string_view BAD_VALUES_JSON =
    "column `values_json` does not hold a JSON array of strings";

// Accepts nothing but an array made up of strings. `["a","b"]` gives two values and `[]` an empty
// list, while `{}`, `null` or `["a",1]` fail as a whole; no partial list is returned.
Result<std::vector<std::string>> decode_property_values(const std::string& text) {
    auto document = parse_json(text);
    if (!document || !document->root.is_array()) {
        return fail(std::string(BAD_VALUES_JSON));
    }
    std::vector<std::string> values;
    values.reserve(document->root.size());
    for (const json& item : document->root) {
        if (!item.is_string()) {
            return fail(std::string(BAD_VALUES_JSON));
        }
        values.push_back(item.get<std::string>());
    }
    return values;
}

// The comparison is exact and case-sensitive. Merging skips properties of other types without an
// error.
bool allows_added_values(std::string_view type) {
    return type == "list" || type == "string";
}

}  // namespace

ordered_json to_json(const IndexedProperty& property) {
    ordered_json answer = ordered_json::object();
    answer["id"] = property.id;
    answer["type"] = property.type;
    // The explicit null keeps the key present, so a reader can tell "no list" (null) from "empty
    // list" ([]).
    answer["values"] = property.values ? ordered_json(*property.values) : ordered_json(nullptr);
    answer["description"] =
        property.description ? ordered_json(*property.description) : ordered_json(nullptr);
    return answer;
}

std::string encode_property_values(const std::vector<std::string>& values) {
    return dump_json(json(values));
}

// The set is seeded with the current list, and insert().second is true only for a value not met
// before. With list {a, b} and values {b, c, c} the list becomes {a, b, c} and the answer is true.
// Existing entries keep their order, and duplicates already in the list are left there.
bool append_new_values(std::vector<std::string>& list, const std::vector<std::string>& values) {
    std::unordered_set<std::string> present(list.begin(), list.end());
    bool appended = false;
    for (const std::string& value : values) {
        if (present.insert(value).second) {
            list.push_back(value);
            appended = true;
        }
    }
    return appended;
}

// Columns are read by position, so a SELECT passed through here must keep the order id, type,
// values_json, description. The first column that fails to read or decode fails the whole row.
Result<IndexedProperty> indexed_property_from_row(const Statement& row) {
    IndexedProperty property;
    auto id = row.text(0);
    if (!id) {
        return tl::make_unexpected(id.error());
    }
    property.id = std::move(*id);
    auto type = row.text(1);
    if (!type) {
        return tl::make_unexpected(type.error());
    }
    property.type = std::move(*type);
    auto values_json = row.optional_text(2);
    if (!values_json) {
        return tl::make_unexpected(values_json.error());
    }
    // A NULL column leaves `values` unset, which is how an entry without a list is told from one
    // with `[]`.
    if (*values_json) {
        auto values = decode_property_values(**values_json);
        if (!values) {
            return tl::make_unexpected(values.error());
        }
        property.values = std::move(*values);
    }
    auto description = row.optional_text(3);
    if (!description) {
        return tl::make_unexpected(description.error());
    }
    property.description = std::move(*description);
    return property;
}

Result<std::optional<IndexedProperty>> load_indexed_property(Connection& connection,
                                                             std::string_view workspace_id,
                                                             std::string_view name) {
    auto statement = connection.query(
        "SELECT id,type,values_json,description FROM workspace_properties WHERE workspace_id=?1 "
        "AND id=?2",
        workspace_id,
        name);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    // No matching row is a success holding an empty optional; an unreadable row is an error.
    return statement->first_row(indexed_property_from_row);
}

Result<void> upsert_indexed_property(Connection& connection,
                                     std::string_view workspace_id,
                                     const IndexedProperty& property) {
    // Stays empty when the property has no list, which the COALESCE below relies on to keep the
    // stored one.
    std::optional<std::string> values_json;
    if (property.values) {
        values_json = encode_property_values(*property.values);
    }
    // On conflict the type and description are overwritten, the description even by NULL, but
    // values_json only by a list. With `["a"]` stored, writing no list keeps `["a"]`, and writing
    // an empty list stores `[]`.
    return connection.run(
        "INSERT INTO workspace_properties(workspace_id,id,type,values_json,description)\n"
        "         VALUES(?1,?2,?3,?4,?5)\n"
        "         ON CONFLICT(workspace_id,id) DO UPDATE SET\n"
        "           type=excluded.type,\n"
        "           values_json=COALESCE(excluded.values_json,workspace_properties.values_json),\n"
        "           description=excluded.description",
        workspace_id,
        property.id,
        property.type,
        values_json,
        property.description);
}

Result<void> put_indexed_properties(Connection& connection,
                                    std::string_view workspace_id,
                                    const std::vector<IndexedProperty>& properties) {
    return in_transaction(connection, Begin::Deferred, [&]() -> Result<void> {
        for (const IndexedProperty& property : properties) {
            // Later entries win: if the same id appears twice, the second updates the row the
            // first wrote. The first error leaves the loop and is handed to in_transaction.
            if (auto written = upsert_indexed_property(connection, workspace_id, property);
                !written) {
                return written;
            }
        }
        return {};
    });
}

Result<bool> merge_indexed_property_values(Connection& connection,
                                           std::string_view workspace_id,
                                           const std::vector<IndexedPropertyValues>& entries) {
    // Immediate: the write lock comes before the first read, so two add calls
    // never both extend the same stored list and lose each other's values.
    return in_transaction(connection, Begin::Immediate, [&]() -> Result<bool> {
        bool changed = false;
        for (const IndexedPropertyValues& entry : entries) {
            // Loaded afresh for each entry, inside the transaction, so a second entry with the
            // same id extends the list the first one just wrote.
            auto stored = load_indexed_property(connection, workspace_id, entry.id);
            if (!stored) {
                return tl::make_unexpected(stored.error());
            }
            // Names that are not catalogued are skipped, never created, and so are types that take
            // no added values.
            if (!*stored || !allows_added_values((*stored)->type)) {
                continue;
            }
            IndexedProperty property = std::move(**stored);
            if (!property.values) {
                property.values.emplace();
            }
            // The append stands on the left of || so that it runs even when `changed` is already
            // true. Swapped, short-circuiting would skip every list after the first one that grew.
            changed = append_new_values(*property.values, entry.values) || changed;
            // Written back even unchanged, so a list-less entry comes out with "[]".
            if (auto written = upsert_indexed_property(connection, workspace_id, property);
                !written) {
                return tl::make_unexpected(written.error());
            }
        }
        return changed;
    });
}

Result<std::vector<IndexedProperty>> get_indexed_properties(Connection& connection,
                                                            std::string_view workspace_id) {
    // ORDER BY gives callers a stable order. One row that cannot be decoded fails the whole
    // listing.
    auto statement = connection.query("SELECT id,type,values_json,description FROM "
                                      "workspace_properties WHERE workspace_id=?1 ORDER BY id",
                                      workspace_id);
    if (!statement) {
        return tl::make_unexpected(statement.error());
    }
    return statement->all_rows(indexed_property_from_row);
}

Result<void> delete_indexed_property(Connection& connection,
                                     std::string_view workspace_id,
                                     std::string_view name) {
    return connection.run(
        "DELETE FROM workspace_properties WHERE workspace_id=?1 AND id=?2", workspace_id, name);
}

Result<void> clear_indexed_properties(Connection& connection, std::string_view workspace_id) {
    return connection.run("DELETE FROM workspace_properties WHERE workspace_id=?1", workspace_id);
}

}  // namespace vellaris::sqlite
