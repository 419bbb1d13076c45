/*
 * Keeps a list of note types in one JSON file. Save, update and delete each read the whole list,
 * change it in memory and write it all back, with no state held between calls. Errors from
 * reading, checking or writing are returned as results, and the checks for a missing id or a taken
 * name run before the write. Get, save and delete treat a missing file as an empty list, while
 * update needs the file to exist.
 */
#include "workspace/catalogues/note_types.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "workspace/catalogues/catalogue_file.hpp"

namespace vellaris::workspace {
namespace {

// Shared by save and update so both refuse with the same words. The message shows the incoming
// spelling, not the stored one: saving "task" against a stored "Task" reports 'task'.
tl::unexpected<Error> name_taken(std::string_view name) {
    return fail(fmt::format("Note type '{}' already exists", name));
}

// Whether a note type other than the one at `skip` holds a clashing name.
bool name_clashes(const std::vector<NoteType>& note_types,
                  std::string_view name,
                  std::optional<std::size_t> skip) {
    for (std::size_t index = 0; index < note_types.size(); ++index) {
        // An empty `skip` compares unequal to every index, so then no entry is passed over.
        if (index != skip && equal_ignoring_ascii_case(note_types[index].name, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ordered_json keeps keys in insertion order, so the order of these statements is the order of the
// keys in the output.
ordered_json to_json(const NoteTypeProperty& property) {
    ordered_json out = ordered_json::object();
    out["name"] = property.name;
    out["type"] = property.type;
    if (property.description) {
        out["description"] = *property.description;
    }
    return out;
}

ordered_json to_json(const NoteType& note_type) {
    ordered_json out = ordered_json::object();
    out["id"] = note_type.id;
    out["name"] = note_type.name;
    out["description"] = note_type.description;
    if (note_type.icon) {
        out["icon"] = *note_type.icon;
    }
    if (note_type.color) {
        out["color"] = *note_type.color;
    }
    if (note_type.order) {
        out["order"] = *note_type.order;
    }
    // Built even when there are no slots, which gives an empty array rather than a missing key.
    ordered_json properties = ordered_json::array();
    for (const NoteTypeProperty& property : note_type.properties) {
        properties.push_back(to_json(property));
    }
    out["properties"] = std::move(properties);
    out["created"] = note_type.created;
    out["modified"] = note_type.modified;
    return out;
}

std::filesystem::path note_types_file_path(std::string_view workspace_path) {
    return catalogue_file_path(workspace_path, NOTE_TYPES_FILE);
}

Result<std::vector<NoteType>> read_note_types_file(const std::filesystem::path& path) {
    return read_catalogue<NoteType>(path, NOTE_TYPES_FILE, IfMissing::Fail);
}

Result<std::vector<NoteType>> read_note_types_file_or_empty(const std::filesystem::path& path) {
    return read_catalogue<NoteType>(path, NOTE_TYPES_FILE, IfMissing::ReadEmpty);
}

Result<void> write_note_types_file(const std::filesystem::path& path,
                                   const std::vector<NoteType>& note_types) {
    return write_catalogue(path, NOTE_TYPES_FILE, note_types);
}

Result<std::vector<NoteType>> get_workspace_note_types(std::string_view workspace_path) {
    return read_note_types_file_or_empty(note_types_file_path(workspace_path));
}

bool workspace_note_types_file_exists(std::string_view workspace_path) {
    struct stat info {};
    // True for whatever stat can reach at that path. A failed stat gives false whatever the
    // reason, and the content is not read or parsed.
    return ::stat(note_types_file_path(workspace_path).c_str(), &info) == 0;
}

// Inserts or replaces by id. The note type is taken by value, so the stamped copy that is stored
// is also the one returned.
Result<NoteType> save_workspace_note_type(std::string_view workspace_path, NoteType note_type) {
    if (auto ensured = ensure_app_folder(workspace_path); !ensured) {
        return tl::make_unexpected(ensured.error());
    }
    const auto path = note_types_file_path(workspace_path);
    auto note_types = read_note_types_file_or_empty(path);
    if (!note_types) {
        return tl::make_unexpected(note_types.error());
    }
    note_type.modified = now_unix_millis();
    std::optional<std::size_t> same_id;
    // The scan does not stop at the id match, because a clashing name may come later. With entries
    // (1, "Task") and (2, "Person"), saving id 2 as "task" is refused at index 0, while saving id
    // 2 as "PERSON" passes, since an entry with the same id skips the name test.
    for (std::size_t index = 0; index < note_types->size(); ++index) {
        if ((*note_types)[index].id == note_type.id) {
            // Keeps the first index found, so if an id occurs twice the earlier entry is the one
            // replaced.
            same_id = same_id.value_or(index);
        } else if (equal_ignoring_ascii_case((*note_types)[index].name, note_type.name)) {
            return name_taken(note_type.name);
        }
    }
    if (same_id) {
        (*note_types)[*same_id] = note_type;
    } else {
        note_types->push_back(note_type);
    }
    if (auto written = write_note_types_file(path, *note_types); !written) {
        return tl::make_unexpected(written.error());
    }
    return note_type;
}

// Applies a partial change by going through JSON: the stored entry is serialised, merged with
// `updates` and decoded again. A merged value that does not decode as a NoteType is refused before
// the list is touched.
Result<NoteType> update_workspace_note_type(std::string_view workspace_path,
                                            std::string_view note_type_id,
                                            const json& updates) {
    if (auto ensured = ensure_app_folder(workspace_path); !ensured) {
        return tl::make_unexpected(ensured.error());
    }
    const auto path = note_types_file_path(workspace_path);
    auto note_types = read_note_types_file(path);
    if (!note_types) {
        return tl::make_unexpected(note_types.error());
    }
    std::optional<std::size_t> position;
    for (std::size_t index = 0; index < note_types->size() && !position; ++index) {
        if ((*note_types)[index].id == note_type_id) {
            position = index;
        }
    }
    if (!position) {
        return fail("Note type not found");
    }
    const json merged =
        merge_updates(json(to_json((*note_types)[*position])), updates, now_unix_millis());
    // A merged value holds each key once: nothing repeats in it.
    auto updated = decode<NoteType>(merged, JsonDocument{});
    if (!updated) {
        return fail(fmt::format("Failed to parse updated note type: {}", updated.error().message));
    }
    // Checked after the merge, because only then is the final name known. The entry's own position
    // is skipped, so changing just the case of its name is allowed.
    if (name_clashes(*note_types, updated->name, position)) {
        return name_taken(updated->name);
    }
    (*note_types)[*position] = *updated;
    if (auto written = write_note_types_file(path, *note_types); !written) {
        return tl::make_unexpected(written.error());
    }
    return updated;
}

Result<void> delete_workspace_note_type(std::string_view workspace_path,
                                        std::string_view note_type_id) {
    const auto path = note_types_file_path(workspace_path);
    auto note_types = read_note_types_file_or_empty(path);
    if (!note_types) {
        return tl::make_unexpected(note_types.error());
    }
    // Removes every entry with this id, not just the first. A missing file reads as an empty list,
    // so it ends in "Note type not found" and no file is created.
    const auto removed = std::erase_if(
        *note_types, [&](const NoteType& note_type) { return note_type.id == note_type_id; });
    if (removed == 0) {
        return fail("Note type not found");
    }
    return write_note_types_file(path, *note_types);
}

}  // namespace vellaris::workspace
