#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace vellaris {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr int MAX_JSON_DEPTH = 128;

/// A parsed JSON value that remembers which objects repeated a key. nlohmann
/// keeps the last of two equal keys silently; the record readers must refuse them.
struct JsonDocument {  // NOLINT(bugprone-exception-escape): nlohmann's moves are noexcept
    json root;
    /// Per object, by its path of keys from the root (a JSON pointer, "" for
    /// the root itself): the keys it repeated. Paths, not addresses: a value
    /// dropped for a repeat frees storage that a later object may reuse.
    std::unordered_map<std::string, std::vector<std::string>> repeated_keys;

    /// Whether the object at `path` repeated `key` in its source text.
    bool repeats(std::string_view path, std::string_view key) const;

    /// Moves the root object's member `key` out as a document of its own (an
    /// empty object when absent), with the repeats below it.
    JsonDocument take_member(std::string_view key) &&;
};

/// `path` extended by one object key or array index, as in a JSON pointer.
std::string json_path_child(std::string_view path, std::string_view key);
std::string json_path_child(std::string_view path, std::size_t index);

enum class ByteOrderMark { Refuse, Skip };

/// Parses one JSON text strictly: arrays and objects nest at most `max_depth`
/// levels, repeated keys are recorded, and a byte-order mark is refused unless
/// asked to skip it.
Result<JsonDocument> parse_json(std::string_view text,
                                ByteOrderMark bom = ByteOrderMark::Refuse,
                                int max_depth = MAX_JSON_DEPTH);

/// Serialises an answer in one line; invalid UTF-8 is replaced, never thrown.
std::string dump_json(const ordered_json& value);
std::string dump_json(const json& value);

/// Converts between the two orderings (answers keep insertion order).
ordered_json to_ordered(const json& value);

}  // namespace vellaris
