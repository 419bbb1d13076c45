#pragma once

// A workspace's note types, kept in `.vellaris/types.json`: each a name, a
// description, optional display attributes and its property slots. The back
// end finds them by `id`, keeps their names apart (A to Z compared without
// case) and stamps `modified`; everything else is stored as received.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

/// One property slot of a note type.
struct NoteTypeProperty {
    std::string name;
    std::string type;
    std::optional<std::string> description;
    static constexpr std::string_view NAME = "NoteTypeProperty";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS =
        std::make_tuple(field("name", &NoteTypeProperty::name),
                        field("type", &NoteTypeProperty::type),
                        field("description", &NoteTypeProperty::description));
};

struct NoteType {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::int32_t> order;
    std::vector<NoteTypeProperty> properties;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    static constexpr std::string_view NAME = "NoteType";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("id", &NoteType::id),
                                                   field("name", &NoteType::name),
                                                   field("description", &NoteType::description),
                                                   field("icon", &NoteType::icon),
                                                   field("color", &NoteType::color),
                                                   field("order", &NoteType::order),
                                                   field("properties", &NoteType::properties),
                                                   field("created", &NoteType::created),
                                                   field("modified", &NoteType::modified));
};

/// Absent optional keys are left out; `properties` is always written.
ordered_json to_json(const NoteTypeProperty& property);
ordered_json to_json(const NoteType& note_type);

std::filesystem::path note_types_file_path(std::string_view workspace_path);

/// The list, or "Failed to read note types file: {}" / "Failed to parse note
/// types file: {}". The file must exist.
Result<std::vector<NoteType>> read_note_types_file(const std::filesystem::path& path);

/// As read_note_types_file, but a missing file is an empty list.
Result<std::vector<NoteType>> read_note_types_file_or_empty(const std::filesystem::path& path);

/// Replaces the file whole ("Failed to write note types file: {}").
Result<void> write_note_types_file(const std::filesystem::path& path,
                                   const std::vector<NoteType>& note_types);

/// The commands' cores, each given the workspace path as received.
Result<std::vector<NoteType>> get_workspace_note_types(std::string_view workspace_path);
bool workspace_note_types_file_exists(std::string_view workspace_path);
Result<NoteType> save_workspace_note_type(std::string_view workspace_path, NoteType note_type);
Result<NoteType> update_workspace_note_type(std::string_view workspace_path,
                                            std::string_view note_type_id,
                                            const json& updates);
Result<void> delete_workspace_note_type(std::string_view workspace_path,
                                        std::string_view note_type_id);

}  // namespace vellaris::workspace
