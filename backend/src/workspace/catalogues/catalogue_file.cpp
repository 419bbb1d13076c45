/*
 * Holds the file access and small helpers that the catalogues share. Reading goes from
 * size-limited bytes through a UTF-8 check to text, then to a JSON document; writing goes from an
 * ordered JSON array to text and then to an atomic replacement. Read and write failures take their
 * wording from the CatalogueFile passed in. No state is kept between calls.
 */
#include "workspace/catalogues/catalogue_file.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

constexpr std::string_view APP_FOLDER = ".vellaris";

tl::unexpected<Error> read_failure(const CatalogueFile& file, std::string_view cause) {
    return fail(fmt::format("Failed to read {}: {}", file.what, cause));
}

Result<std::string> checked_utf8(std::string bytes, const CatalogueFile& file) {
    if (!is_valid_utf8(bytes)) {
        return read_failure(file, "stream did not contain valid UTF-8");
    }
    return bytes;
}

}  // namespace

std::filesystem::path catalogue_file_path(std::string_view workspace_path,
                                          const CatalogueFile& file) {
    return std::filesystem::path(workspace_path) / APP_FOLDER / file.file_name;
}

Result<void> ensure_app_folder(std::string_view workspace_path) {
    auto workspace = require_workspace_path(workspace_path);
    if (!workspace) {
        return tl::make_unexpected(workspace.error());
    }
    std::error_code error;
    // create_directories would also create a missing workspace, which is why the path is checked
    // first. An existing folder is not an error.
    std::filesystem::create_directories(*workspace / APP_FOLDER, error);
    if (error) {
        return fail(fmt::format("Failed to create .vellaris directory: {}", os_error_text(error)));
    }
    return {};
}

Result<std::optional<std::string>> read_catalogue_text(const std::filesystem::path& path,
                                                       const CatalogueFile& file) {
    auto bytes = read_file_if_present(path, TEXT_READ_LIMIT);
    if (!bytes) {
        return read_failure(file, bytes.error().message);
    }
    // Only a missing file gives none. A file of zero bytes goes on as an empty string, which the
    // JSON parser then refuses.
    if (!*bytes) {
        return std::optional<std::string>();
    }
    auto text = checked_utf8(std::move(**bytes), file);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::string> read_catalogue_text_or_fail(const std::filesystem::path& path,
                                                const CatalogueFile& file) {
    auto bytes = read_file(path, IfMissing::Fail, TEXT_READ_LIMIT);
    if (!bytes) {
        return read_failure(file, bytes.error().message);
    }
    return checked_utf8(std::move(*bytes), file);
}

Result<JsonDocument> parse_catalogue_document(std::string_view text) {
    // A file is refused one level sooner than a command argument: text nested
    // 128 levels deep does not load.
    return parse_json(text, ByteOrderMark::Refuse, MAX_JSON_DEPTH - 1);
}

int json_depth(const ordered_json& value) {
    if (!value.is_structured()) {
        return 0;
    }
    int deepest = 0;
    for (const auto& item : value) {
        // Iterating an object visits its values. For [{"a": [1]}] the scalar gives 0, the inner
        // array 1, the object 2 and the outer array 3.
        deepest = std::max(deepest, json_depth(item));
    }
    return deepest + 1;
}

std::string render_catalogue(const ordered_json& records) {
    return records.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<void> write_catalogue_text(const std::filesystem::path& path,
                                  const CatalogueFile& file,
                                  std::string_view text) {
    if (auto written = replace_file_atomically(path, text); !written) {
        return fail(fmt::format("Failed to write {}: {}", file.what, written.error().message));
    }
    return {};
}

std::int64_t now_unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json merge_updates(json record, const json& updates, std::int64_t now) {
    if (updates.is_object()) {
        for (const auto& [key, value] : updates.items()) {
            // Members are replaced whole, not merged deeper: {"a": {"x": 1, "y": 2}} updated with
            // {"a": {"x": 3}} keeps no "y". A null is stored as null and does not remove the key.
            record[key] = value;
        }
    }
    // Set after the loop, so a "modified" inside the updates cannot win, and set even when the
    // updates are not an object.
    record["modified"] = now;
    return record;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) {
        // In ASCII the two cases lie 32 apart: 'A' is 65 and 'a' is 97. Other bytes stay as they
        // are, so accented letters in different case do not match.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (lower(a[index]) != lower(b[index])) {
            return false;
        }
    }
    return true;
}

}  // namespace vellaris::workspace
