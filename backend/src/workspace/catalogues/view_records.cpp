/*
 * Turns the records of a saved view into JSON objects with a fixed key order. Enum members are
 * written as their text spellings, and loosely typed values pass through to_ordered. An absent
 * member is either written as null or left out, and the choice differs from key to key.
 */
#include "workspace/catalogues/view_records.hpp"

namespace vellaris::workspace {

// Calls itself for each inner filter, so the output nests as deeply as the filter tree.
ordered_json to_json(const Filter& filter) {
    ordered_json out = ordered_json::object();
    out["id"] = filter.id;
    out["field"] = filter.field;
    out["operator"] = spelling(filter.op);
    out["value"] = to_ordered(filter.value);
    if (filter.type) {
        out["type"] = spelling(*filter.type);
    }
    out["combinator"] =
        filter.combinator ? ordered_json(spelling(*filter.combinator)) : ordered_json(nullptr);
    if (filter.nested) {
        ordered_json nested = ordered_json::array();
        for (const Filter& inner : *filter.nested) {
            nested.push_back(to_json(inner));
        }
        out["nested"] = std::move(nested);
    } else {
        // An absent group is written as null, whereas a present but empty one becomes an empty
        // array.
        out["nested"] = nullptr;
    }
    return out;
}

ordered_json to_json(const Column& column) {
    ordered_json out = ordered_json::object();
    out["field"] = column.field;
    if (column.header) {
        out["header"] = *column.header;
    }
    if (column.type) {
        out["type"] = spelling(*column.type);
    }
    // Not optional, so it is written even when it is 0.
    out["order"] = column.order;
    if (column.visible) {
        out["visible"] = *column.visible;
    }
    if (column.pinned) {
        out["pinned"] = *column.pinned;
    }
    if (column.tooltip) {
        out["tooltip"] = *column.tooltip;
    }
    return out;
}

ordered_json to_json(const Sort& sort) {
    ordered_json out = ordered_json::object();
    out["field"] = sort.field;
    out["direction"] = spelling(sort.direction);
    out["priority"] = sort.priority ? ordered_json(*sort.priority) : ordered_json(nullptr);
    return out;
}

ordered_json to_json(const ViewSettings& settings) {
    ordered_json out = ordered_json::object();
    out["rowHeight"] =
        settings.row_height ? ordered_json(spelling(*settings.row_height)) : ordered_json(nullptr);
    out["pageSize"] =
        settings.page_size ? ordered_json(*settings.page_size) : ordered_json(nullptr);
    // The extra keys follow in byte order, as a JSON value keeps them.
    for (const auto& [key, value] : settings.extra.items()) {
        // Added after the two named keys, so `rowHeight` and `pageSize` come first.
        out[key] = to_ordered(value);
    }
    return out;
}

}  // namespace vellaris::workspace
