#pragma once

// What the three catalogue files of a workspace's `.vellaris` folder
// (`types.json`, `properties.json`, `views.json`) share: where they live, how
// they are read (all or nothing, every failure behind the file's own prefix)
// and how they are written (two-space layout, no final line break, replaced
// whole through a temporary file so that a failure never leaves half a file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

/// One catalogue file: its name and the words its error texts use.
struct CatalogueFile {
    std::string_view file_name;  // "views.json"
    std::string_view what;       // "views file": "Failed to read views file: …"
    std::string_view records;    // "views": "Failed to serialize views: …"
};

inline constexpr CatalogueFile NOTE_TYPES_FILE{"types.json", "note types file", "note types"};
inline constexpr CatalogueFile PROPERTIES_FILE{"properties.json", "properties file", "properties"};
inline constexpr CatalogueFile VIEWS_FILE{"views.json", "views file", "views"};

/// The workspace path as given, joined with `.vellaris` and the file's name.
std::filesystem::path catalogue_file_path(std::string_view workspace_path,
                                          const CatalogueFile& file);

/// The workspace folder must exist ("Workspace path does not exist: {}");
/// `.vellaris` is created in it with any missing parent ("Failed to create
/// .vellaris directory: {}").
Result<void> ensure_app_folder(std::string_view workspace_path);

/// The file's bytes, or none when it (or a folder on its path) does not
/// exist. Other failures, invalid UTF-8 included: "Failed to read {what}: {}".
Result<std::optional<std::string>> read_catalogue_text(const std::filesystem::path& path,
                                                       const CatalogueFile& file);

/// The text of a catalogue file holds one JSON array, nested less than 128
/// levels deep, without a byte-order mark or a repeated key.
Result<JsonDocument> parse_catalogue_document(std::string_view text);

/// As read_catalogue_text, but a missing file is a read failure too.
Result<std::string> read_catalogue_text_or_fail(const std::filesystem::path& path,
                                                const CatalogueFile& file);

/// The records of a catalogue text, or the reader's message.
template <class T>
Result<std::vector<T>> decode_catalogue(std::string_view text) {
    auto document = parse_catalogue_document(text);
    if (!document) {
        return tl::make_unexpected(document.error());
    }
    return decode<std::vector<T>>(document->root, *document);
}

/// Reads the file's records: "Failed to read {what}: {}" or "Failed to parse
/// {what}: {}"; a missing file is an empty list or a read failure, as asked.
template <class T>
Result<std::vector<T>>
read_catalogue(const std::filesystem::path& path, const CatalogueFile& file, IfMissing missing) {
    std::optional<std::string> text;
    if (missing == IfMissing::ReadEmpty) {
        auto read = read_catalogue_text(path, file);
        if (!read) {
            return tl::make_unexpected(read.error());
        }
        if (!*read) {
            return std::vector<T>();
        }
        text = std::move(*read);
    } else {
        auto read = read_catalogue_text_or_fail(path, file);
        if (!read) {
            return tl::make_unexpected(read.error());
        }
        text = std::move(*read);
    }
    auto records = decode_catalogue<T>(*text);
    if (!records) {
        return fail(fmt::format("Failed to parse {}: {}", file.what, records.error().message));
    }
    return records;
}

/// The file's layout: two spaces per level, ": " after a key, no final line break.
std::string render_catalogue(const ordered_json& records);

/// Replaces the file whole with `text` ("Failed to write {what}: {}"). The
/// folder is not created; a link in the file's place is written through.
Result<void> write_catalogue_text(const std::filesystem::path& path,
                                  const CatalogueFile& file,
                                  std::string_view text);

/// How many levels of arrays and objects `value` nests (0 for a scalar).
int json_depth(const ordered_json& value);

/// Renders the records (each through its `to_json`) and writes them. Records
/// nested too deep for the file to be read again are refused ("Failed to
/// serialize {records}: recursion limit exceeded") and nothing is written.
template <class T>
Result<void> write_catalogue(const std::filesystem::path& path,
                             const CatalogueFile& file,
                             const std::vector<T>& records) {
    ordered_json array = ordered_json::array();
    for (const T& record : records) {
        array.push_back(to_json(record));
    }
    if (json_depth(array) >= MAX_JSON_DEPTH) {
        return fail(fmt::format("Failed to serialize {}: recursion limit exceeded", file.records));
    }
    return write_catalogue_text(path, file, render_catalogue(array));
}

/// Now, as whole milliseconds since the Unix epoch.
std::int64_t now_unix_millis();

/// `record` with every top-level member of `updates` put in its place (when
/// `updates` is an object), and `modified` set to `now`.
json merge_updates(json record, const json& updates, std::int64_t now);

/// Whether two names are equal once A to Z are taken as a to z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vellaris::workspace
