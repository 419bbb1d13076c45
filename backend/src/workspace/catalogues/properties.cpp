/*
 * Keeps the list of property definitions in one JSON file and pushes renames and type changes on
 * into the note types file. Each change reads the whole list, edits it in memory and writes it
 * back through write_properties_file. An update touches two files in a fixed order, catalogue
 * first and note types second, and uses the bytes from its first read to undo the catalogue write
 * if the second step fails.
 */
#include "workspace/catalogues/properties.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "workspace/catalogues/catalogue_file.hpp"
#include "workspace/catalogues/note_types.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

// Pairs the decoded list with its source text. `bytes` stays empty when there was no text to read,
// so a non-empty list implies that `bytes` is set.
struct ReadCatalogue {
    std::vector<PropertyDefinition> properties;
    std::optional<std::string> bytes;  // the file as read, for a rollback
};

// Has three outcomes: a read or parse error, an empty result when there is no text, or the decoded
// list with its text.
Result<ReadCatalogue> read_properties_file_or_empty(std::string_view workspace_path) {
    const auto path = catalogue_file_path(workspace_path, PROPERTIES_FILE);
    auto text = read_catalogue_text(path, PROPERTIES_FILE);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    if (!*text) {
        return ReadCatalogue{};
    }
    auto properties = decode_catalogue<PropertyDefinition>(**text);
    if (!properties) {
        return fail(fmt::format("Failed to parse properties file: {}", properties.error().message));
    }
    // The text is moved out only now, after decoding has finished reading it.
    return ReadCatalogue{std::move(*properties), std::move(*text)};
}

Result<void> write_properties_file(std::string_view workspace_path,
                                   const std::vector<PropertyDefinition>& properties) {
    // The folder has to be in place before the file is written, since the first write may come
    // before the folder exists.
    if (auto ensured = ensure_app_folder(workspace_path); !ensured) {
        return ensured;
    }
    return write_catalogue(
        catalogue_file_path(workspace_path, PROPERTIES_FILE), PROPERTIES_FILE, properties);
}

// Carries a catalogue entry's new name and type into every note type slot
// named like `property_name` (A to Z without case). Nothing is written when
// no slot changes; a missing types file means there is nothing to carry.
Result<void> cascade_into_note_types(std::string_view workspace_path,
                                     std::string_view property_name,
                                     const PropertyDefinition& updated) {
    const auto path = note_types_file_path(workspace_path);
    struct stat info {};
    // A failed stat ends the cascade as a success. Past this point the strict reader is used, so a
    // types file that cannot be read or parsed becomes an error and makes the caller roll back.
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    auto note_types = read_note_types_file(path);
    if (!note_types) {
        return tl::make_unexpected(note_types.error());
    }
    // Taken once, so note types changed by the same cascade carry the same `modified` value.
    const std::int64_t now = now_unix_millis();
    bool any_changed = false;
    for (NoteType& note_type : *note_types) {
        bool changed = false;
        for (NoteTypeProperty& slot : note_type.properties) {
            // Slots match without regard to ASCII case, although the catalogue compares names
            // exactly. Renaming "Status" to "State" therefore turns slots named "status" and
            // "STATUS" into "State" as well.
            if (!equal_ignoring_ascii_case(slot.name, property_name)) {
                continue;
            }
            // This comparison is exact, so a slot spelled "status" is rewritten to "Status" even
            // when the update left the catalogue name alone.
            if (slot.name != updated.name) {
                slot.name = updated.name;
                changed = true;
            }
            if (slot.type != updated.type) {
                slot.type = updated.type;
                changed = true;
            }
        }
        // Note types without an affected slot keep their old `modified` value, though they are
        // written back with the rest.
        if (changed) {
            note_type.modified = now;
            any_changed = true;
        }
    }
    if (!any_changed) {
        return {};
    }
    return write_note_types_file(path, *note_types);
}

}  // namespace

ordered_json to_json(const PropertyDefinition& property) {
    ordered_json out = ordered_json::object();
    out["name"] = property.name;
    out["type"] = property.type;
    // Both branches are wrapped in ordered_json because the conditional operator needs a common
    // type.
    out["options"] = property.options ? ordered_json(*property.options) : ordered_json(nullptr);
    if (property.description) {
        out["description"] = *property.description;
    }
    return out;
}

// Each row follows the member order of PropertyDefinition: name, type, options, description.
// Reordering those members would change what these rows mean.
std::vector<PropertyDefinition> default_properties() {
    return {
        {"tags", "tags", std::nullopt, std::nullopt},
        {"Status",
         "list",
         std::vector<std::string>{"Draft", "In Progress", "Under Review", "Published"},
         std::nullopt},
        {"Word Count", "number", std::nullopt, std::nullopt},
        {"Due Date", "date", std::nullopt, std::nullopt},
        {"Last Edited", "datetime", std::nullopt, std::nullopt},
        {"Published", "checkbox", std::nullopt, std::nullopt},
        {"Author", "string", std::nullopt, std::nullopt},
    };
}

// A workspace without the file gets an empty list here, not the defaults; those are written by
// initialize_default_properties.
Result<std::vector<PropertyDefinition>> get_workspace_properties(std::string_view workspace_path) {
    auto read = read_properties_file_or_empty(workspace_path);
    if (!read) {
        return tl::make_unexpected(read.error());
    }
    // The explicit move avoids a copy, because a member of a local object is not moved
    // automatically on return.
    return std::move(read->properties);
}

// Replaces the whole list with the one given. Names are not compared here, unlike in add and
// update.
Result<void> save_workspace_properties(std::string_view workspace_path,
                                       const std::vector<PropertyDefinition>& properties) {
    return write_properties_file(workspace_path, properties);
}

Result<PropertyDefinition> add_workspace_property(std::string_view workspace_path,
                                                  const PropertyDefinition& property) {
    auto read = read_properties_file_or_empty(workspace_path);
    if (!read) {
        return tl::make_unexpected(read.error());
    }
    for (const PropertyDefinition& existing : read->properties) {
        // Exact comparison: "status" can be added beside "Status", but a second "Status" is
        // refused.
        if (existing.name == property.name) {
            return fail(fmt::format("Property '{}' already exists", property.name));
        }
    }
    read->properties.push_back(property);
    if (auto written = write_properties_file(workspace_path, read->properties); !written) {
        return tl::make_unexpected(written.error());
    }
    return property;
}

Result<void> update_workspace_property(std::string_view workspace_path,
                                       std::string_view property_name,
                                       const PropertyDefinition& updated) {
    auto read = read_properties_file_or_empty(workspace_path);
    if (!read) {
        return tl::make_unexpected(read.error());
    }
    // A reference into `read`, so edits change the decoded list while `read->bytes` keeps the
    // former text for the rollback.
    auto& properties = read->properties;
    std::optional<std::size_t> position;
    for (std::size_t index = 0; index < properties.size() && !position; ++index) {
        if (properties[index].name == property_name) {
            position = index;
        }
    }
    if (!position) {
        return fail("Property not found");
    }
    // The entry's own position is skipped so that it may keep its name. In the default list,
    // updating "Status" at index 1 under the same name passes, while renaming it to "Author" is
    // refused at index 6.
    for (std::size_t index = 0; index < properties.size(); ++index) {
        if (index != *position && properties[index].name == updated.name) {
            return fail(fmt::format("Property '{}' already exists", updated.name));
        }
    }
    // Replaces the entire entry: options or a description absent from `updated` are dropped, not
    // kept from the old entry.
    properties[*position] = updated;
    // If this write fails, the note types have not been touched yet, so the error is returned
    // without a rollback.
    if (auto written = write_properties_file(workspace_path, properties); !written) {
        return written;
    }
    // The old name is passed because the slots still carry it; the new one travels in `updated`.
    auto cascaded = cascade_into_note_types(workspace_path, property_name, updated);
    if (cascaded) {
        return {};
    }
    // The catalogue gets back the very bytes it was read as: a failed
    // cascade leaves both files as they were.
    auto restored = write_catalogue_text(
        catalogue_file_path(workspace_path, PROPERTIES_FILE), PROPERTIES_FILE, *read->bytes);
    // `bytes` is set whenever this point is reached, since an entry was found and entries come
    // only from text that was read. If the restore fails too, the message carries both errors.
    if (!restored) {
        return fail(fmt::format("{}; additionally failed to roll back properties: {}",
                                cascaded.error().message,
                                restored.error().message));
    }
    // The update still counts as failed after a successful restore, so the caller gets the
    // cascade's error.
    return cascaded;
}

// Deleting a name that is not in the list succeeds and still rewrites the file. Slots in the note
// types are left as they are.
Result<void> delete_workspace_property(std::string_view workspace_path,
                                       std::string_view property_name) {
    auto read = read_properties_file_or_empty(workspace_path);
    if (!read) {
        return tl::make_unexpected(read.error());
    }
    std::erase_if(read->properties,
                  [&](const PropertyDefinition& entry) { return entry.name == property_name; });
    return write_properties_file(workspace_path, read->properties);
}

Result<std::vector<PropertyDefinition>>
initialize_default_properties(std::string_view workspace_path) {
    // Checked before anything else, so a refused path leads to no write.
    if (auto workspace = require_workspace_path(workspace_path); !workspace) {
        return tl::make_unexpected(workspace.error());
    }
    // The current file is not read, so a successful write replaces the list it held with the
    // defaults.
    std::vector<PropertyDefinition> defaults = default_properties();
    if (auto written = write_properties_file(workspace_path, defaults); !written) {
        return tl::make_unexpected(written.error());
    }
    return defaults;
}

}  // namespace vellaris::workspace
