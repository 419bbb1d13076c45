/*
 * Declares the enums and records for a view and describes to the decoder how each looks in JSON.
 * Each enum gets an EnumSpellings specialisation that lists its texts, and each record carries a
 * FIELDS tuple that ties JSON keys to members. The enums come first, then their spellings, then
 * the records that use both. The to_json overloads at the end cover the opposite direction.
 */
#pragma once

// The records a saved view is made of: its filter tree, its table columns,
// its sort keys and its display settings. The back end keeps their shape and
// nothing more; the interface gives them meaning.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"

namespace vellaris::workspace {

// Tied to EnumSpellings<FilterOperator>::VALUES by position alone. Adding, removing or moving an
// enumerator needs the same change there, or the later values take on wrong texts.
enum class FilterOperator {
    Equals,
    NotEquals,
    Contains,
    NotContains,
    StartsWith,
    EndsWith,
    GreaterThan,
    LessThan,
    GreaterThanOrEqual,
    LessThanOrEqual,
    Between,
    In,
    NotIn,
    IsEmpty,
    IsNotEmpty,
    IsTrue,
    IsFalse,
    Before,
    After,
    On,
    ThisWeek,
    ThisMonth,
    ThisYear,
};
// Seven values, in the same order as the seven texts of its EnumSpellings below.
enum class FilterSource { Property, Metadata, Content, Path, Tags, Links, Tasks };
enum class FilterCombinator { And, Or };
// Follows the same positional rule: FilePath is at index 12, and so is "file_path" in VALUES.
enum class ColumnType {
    String,
    Number,
    Date,
    Datetime,
    Boolean,
    Checkbox,
    List,
    Tags,
    Link,
    Progress,
    Status,
    File,
    FilePath,
    WordCount,
    Tasks,
    Custom,
};
enum class SortDirection { Asc, Desc };
enum class RowHeight { Compact, Normal, Comfortable };

}  // namespace vellaris::workspace

namespace vellaris {

// A specialisation has to be declared in a namespace that encloses the template, so the workspace
// namespace is closed for this block and reopened for the records.
template <>
struct EnumSpellings<workspace::FilterOperator> {
    static constexpr std::string_view NAME = "FilterOperator";
    // Listed in enumerator order: GreaterThanOrEqual has the value 8 and VALUES[8] is
    // "greater_than_or_equal". The size is written out, so a surplus text fails to compile, but a
    // missing one just leaves an empty string at the end.
    static constexpr std::array<std::string_view, 23> VALUES = {"equals",
                                                                "not_equals",
                                                                "contains",
                                                                "not_contains",
                                                                "starts_with",
                                                                "ends_with",
                                                                "greater_than",
                                                                "less_than",
                                                                "greater_than_or_equal",
                                                                "less_than_or_equal",
                                                                "between",
                                                                "in",
                                                                "not_in",
                                                                "is_empty",
                                                                "is_not_empty",
                                                                "is_true",
                                                                "is_false",
                                                                "before",
                                                                "after",
                                                                "on",
                                                                "this_week",
                                                                "this_month",
                                                                "this_year"};
};

template <>
struct EnumSpellings<workspace::FilterSource> {
    static constexpr std::string_view NAME = "FilterSource";
    static constexpr std::array<std::string_view, 7> VALUES = {
        "property", "metadata", "content", "path", "tags", "links", "tasks"};
};

template <>
struct EnumSpellings<workspace::FilterCombinator> {
    static constexpr std::string_view NAME = "FilterCombinator";
    // Upper case, unlike the other spellings here; these are the exact texts used in the JSON.
    static constexpr std::array<std::string_view, 2> VALUES = {"AND", "OR"};
};

template <>
struct EnumSpellings<workspace::ColumnType> {
    static constexpr std::string_view NAME = "ColumnType";
    // Sixteen texts for sixteen enumerators; the count has to grow together with ColumnType.
    static constexpr std::array<std::string_view, 16> VALUES = {"string",
                                                                "number",
                                                                "date",
                                                                "datetime",
                                                                "boolean",
                                                                "checkbox",
                                                                "list",
                                                                "tags",
                                                                "link",
                                                                "progress",
                                                                "status",
                                                                "file",
                                                                "file_path",
                                                                "word_count",
                                                                "tasks",
                                                                "custom"};
};

template <>
struct EnumSpellings<workspace::SortDirection> {
    static constexpr std::string_view NAME = "SortDirection";
    static constexpr std::array<std::string_view, 2> VALUES = {"asc", "desc"};
};

template <>
struct EnumSpellings<workspace::RowHeight> {
    static constexpr std::string_view NAME = "RowHeight";
    // The order matches RowHeight, from Compact at 0 to Comfortable at 2.
    static constexpr std::array<std::string_view, 3> VALUES = {"compact", "normal", "comfortable"};
};

}  // namespace vellaris

namespace vellaris::workspace {

// These records have a member named `field`, which hides the function of that
// name inside them: their field lists name it in full.

/// One condition of a view, or a group of them under `nested`.
struct Filter {
    std::string id;
    std::string field;
    // Stored under the key "operator", which is a reserved word in C++ and cannot be a member
    // name.
    FilterOperator op = FilterOperator::Equals;
    // Held as raw JSON because the operand has no fixed type; it is null until set.
    json value;
    // Left out of the output when absent, while an absent `combinator` or `nested` is written as
    // null.
    std::optional<FilterSource> type;
    std::optional<FilterCombinator> combinator;
    // A filter can hold a vector of its own type because std::vector accepts an element type that
    // is still incomplete at this point. The optional keeps an absent group distinct from an empty
    // one.
    std::optional<std::vector<Filter>> nested;
    static constexpr std::string_view NAME = "Filter";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(vellaris::field("id", &Filter::id),
                        vellaris::field("field", &Filter::field),
                        vellaris::field("operator", &Filter::op),
                        vellaris::field("value", &Filter::value),
                        vellaris::field("type", &Filter::type),
                        vellaris::field("combinator", &Filter::combinator),
                        vellaris::field("nested", &Filter::nested));
};

// One table column. Only `field` and `order` are plain members; the other five are optional, and
// their keys are left out when absent.
struct Column {
    std::string field;
    std::optional<std::string> header;
    std::optional<ColumnType> type;
    std::int32_t order = 0;
    // Optional rather than a plain bool, so a column that never stated its visibility stays
    // distinct from one set to false.
    std::optional<bool> visible;
    std::optional<bool> pinned;
    std::optional<std::string> tooltip;
    static constexpr std::string_view NAME = "Column";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(vellaris::field("field", &Column::field),
                                                   vellaris::field("header", &Column::header),
                                                   vellaris::field("type", &Column::type),
                                                   vellaris::field("order", &Column::order),
                                                   vellaris::field("visible", &Column::visible),
                                                   vellaris::field("pinned", &Column::pinned),
                                                   vellaris::field("tooltip", &Column::tooltip));
};

// One sort key: a field and a direction, with an optional priority that is written as null when
// absent.
struct Sort {
    std::string field;
    SortDirection direction = SortDirection::Asc;
    std::optional<std::int32_t> priority;
    static constexpr std::string_view NAME = "Sort";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(vellaris::field("field", &Sort::field),
                                                   vellaris::field("direction", &Sort::direction),
                                                   vellaris::field("priority", &Sort::priority));
};

/// Display settings; every key besides the two it names is kept as given.
struct ViewSettings {
    // Both named settings are optional, and an absent one is written as null, so the two keys
    // appear in every output.
    std::optional<RowHeight> row_height;
    std::optional<std::int32_t> page_size;
    // Starts as an empty object, so settings without further keys write just the two named ones.
    json extra = json::object();
    static constexpr std::string_view NAME = "ViewSettings";
    // No member is called `field` here, so the plain function name works without its namespace.
    // The record also has no ARRAY_FORM, unlike the other three.
    static constexpr auto FIELDS = std::make_tuple(field("rowHeight", &ViewSettings::row_height),
                                                   field("pageSize", &ViewSettings::page_size));
    // Points at the member that holds the keys FIELDS does not name; to_json writes them back from
    // there.
    static constexpr auto EXTRA = &ViewSettings::extra;
};

/// The object forms, keys in declaration order (each Part of the record
/// says which absent keys are written as null and which are left out).
ordered_json to_json(const Filter& filter);
// Leaves out absent optional keys instead of writing null.
ordered_json to_json(const Column& column);
ordered_json to_json(const Sort& sort);
// Writes the two named settings first and the extra keys after them.
ordered_json to_json(const ViewSettings& settings);

}  // namespace vellaris::workspace
