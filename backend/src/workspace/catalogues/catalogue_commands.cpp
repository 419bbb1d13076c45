/*
 * Declares the argument structs of the note type, property and view commands and registers one
 * handler per command. A call's arguments are decoded through the struct's FIELDS, and the handler
 * then unpacks them into a single call to a function of the matching catalogue. The handlers
 * capture nothing and hold no state of their own. Whole records arrive typed, while changes to a
 * note type or view arrive as plain JSON.
 */
#include "workspace/catalogues/catalogue_commands.hpp"

#include "workspace/catalogues/note_types.hpp"
#include "workspace/catalogues/properties.hpp"
#include "workspace/catalogues/views.hpp"
#include "workspace/workspace_path_args.hpp"

namespace vellaris::workspace {
namespace {

// Records inside arguments were parsed by the bridge already: there the later
// of two repeated keys has won, so they are read without the repeat check.
struct SaveNoteTypeArgs {
    std::string workspace_path;
    LastKeyWins<NoteType> note_type;
    // Each string is the key the caller sends and each pointer the member it fills; changing a
    // string changes the command's interface, changing a member name does not.
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &SaveNoteTypeArgs::workspace_path),
                        field("noteType", &SaveNoteTypeArgs::note_type));
};

struct UpdateNoteTypeArgs {
    std::string workspace_path;
    std::string note_type_id;
    // Kept as raw JSON because an update may name just some members: {"name": "Task"} can be held
    // here as it is, while decoding into NoteType would bring in that record's own rules on its
    // fields.
    json updates;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &UpdateNoteTypeArgs::workspace_path),
                        field("noteTypeId", &UpdateNoteTypeArgs::note_type_id),
                        field("updates", &UpdateNoteTypeArgs::updates));
};

struct DeleteNoteTypeArgs {
    std::string workspace_path;
    std::string note_type_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &DeleteNoteTypeArgs::workspace_path),
                        field("noteTypeId", &DeleteNoteTypeArgs::note_type_id));
};

struct SavePropertiesArgs {
    std::string workspace_path;
    // The wrapper goes around the vector, not around each definition, so the handler unwraps the
    // whole list with one `.value`.
    LastKeyWins<std::vector<PropertyDefinition>> properties;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &SavePropertiesArgs::workspace_path),
                        field("properties", &SavePropertiesArgs::properties));
};

struct AddPropertyArgs {
    std::string workspace_path;
    // A single definition, where the save command takes a full list.
    LastKeyWins<PropertyDefinition> property;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &AddPropertyArgs::workspace_path),
                        field("property", &AddPropertyArgs::property));
};

struct UpdatePropertyArgs {
    std::string workspace_path;
    // Travels apart from the new definition and is passed on as its own argument, so the name to
    // look up does not have to be taken from the definition.
    std::string property_name;
    // A whole typed definition, unlike the raw JSON of note type and view updates.
    LastKeyWins<PropertyDefinition> updated_property;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &UpdatePropertyArgs::workspace_path),
                        field("propertyName", &UpdatePropertyArgs::property_name),
                        field("updatedProperty", &UpdatePropertyArgs::updated_property));
};

struct DeletePropertyArgs {
    std::string workspace_path;
    std::string property_name;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &DeletePropertyArgs::workspace_path),
                        field("propertyName", &DeletePropertyArgs::property_name));
};

struct SaveViewArgs {
    std::string workspace_path;
    LastKeyWins<View> view;
    static constexpr auto FIELDS = std::make_tuple(
        field("workspacePath", &SaveViewArgs::workspace_path), field("view", &SaveViewArgs::view));
};

struct UpdateViewArgs {
    std::string workspace_path;
    std::string view_id;
    // This struct states no shape for the changes, so what they may contain is left to the
    // function that applies them.
    json updates;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &UpdateViewArgs::workspace_path),
                        field("viewId", &UpdateViewArgs::view_id),
                        field("updates", &UpdateViewArgs::updates));
};

struct DeleteViewArgs {
    std::string workspace_path;
    std::string view_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &DeleteViewArgs::workspace_path),
                        field("viewId", &DeleteViewArgs::view_id));
};

// Marks a command as one that changes files. Commands that only read are registered without it, so
// a new command that writes has to pass it explicitly.
constexpr AsyncOptions WRITES{.writes = true};

}  // namespace

void register_catalogue_commands(CommandTable& table) {
    table.add_async<WorkspacePathArgs>("get_workspace_note_types",
                                       [](CommandCall&, const WorkspacePathArgs& args) {
                                           return get_workspace_note_types(args.workspace_path);
                                       });
    table.add_async<WorkspacePathArgs>(
        "workspace_note_types_file_exists", [](CommandCall&, const WorkspacePathArgs& args) {
            // A missing file is an answer here and not a failure, so the bool is wrapped as a
            // successful Result.
            return Result<bool>(workspace_note_types_file_exists(args.workspace_path));
        });
    table.add_async<SaveNoteTypeArgs>(
        "save_workspace_note_type",
        [](CommandCall&, const SaveNoteTypeArgs& args) {
            // `.value` takes the record out of the LastKeyWins wrapper, which matters for decoding
            // only; the catalogue function gets the plain record.
            return save_workspace_note_type(args.workspace_path, args.note_type.value);
        },
        WRITES);
    table.add_async<UpdateNoteTypeArgs>(
        "update_workspace_note_type",
        [](CommandCall&, const UpdateNoteTypeArgs& args) {
            return update_workspace_note_type(args.workspace_path, args.note_type_id, args.updates);
        },
        WRITES);
    table.add_async<DeleteNoteTypeArgs>(
        "delete_workspace_note_type",
        [](CommandCall&, const DeleteNoteTypeArgs& args) {
            return delete_workspace_note_type(args.workspace_path, args.note_type_id);
        },
        WRITES);

    table.add_async<WorkspacePathArgs>("get_workspace_properties",
                                       [](CommandCall&, const WorkspacePathArgs& args) {
                                           return get_workspace_properties(args.workspace_path);
                                       });
    table.add_async<SavePropertiesArgs>(
        "save_workspace_properties",
        [](CommandCall&, const SavePropertiesArgs& args) {
            return save_workspace_properties(args.workspace_path, args.properties.value);
        },
        WRITES);
    table.add_async<AddPropertyArgs>(
        "add_workspace_property",
        [](CommandCall&, const AddPropertyArgs& args) {
            return add_workspace_property(args.workspace_path, args.property.value);
        },
        WRITES);
    table.add_async<UpdatePropertyArgs>(
        "update_workspace_property",
        [](CommandCall&, const UpdatePropertyArgs& args) {
            return update_workspace_property(
                args.workspace_path, args.property_name, args.updated_property.value);
        },
        WRITES);
    table.add_async<DeletePropertyArgs>(
        "delete_workspace_property",
        [](CommandCall&, const DeletePropertyArgs& args) {
            return delete_workspace_property(args.workspace_path, args.property_name);
        },
        WRITES);
    // Takes just a path, like the reading commands, but is marked as writing.
    table.add_async<WorkspacePathArgs>(
        "initialize_default_properties",
        [](CommandCall&, const WorkspacePathArgs& args) {
            return initialize_default_properties(args.workspace_path);
        },
        WRITES);

    table.add_async<WorkspacePathArgs>("get_workspace_views",
                                       [](CommandCall&, const WorkspacePathArgs& args) {
                                           return get_workspace_views(args.workspace_path);
                                       });
    table.add_async<SaveViewArgs>(
        "save_workspace_view",
        [](CommandCall&, const SaveViewArgs& args) {
            return save_workspace_view(args.workspace_path, args.view.value);
        },
        WRITES);
    table.add_async<UpdateViewArgs>(
        "update_workspace_view",
        [](CommandCall&, const UpdateViewArgs& args) {
            // The id and the changes are passed on separately; this layer neither merges nor
            // checks them.
            return update_workspace_view(args.workspace_path, args.view_id, args.updates);
        },
        WRITES);
    table.add_async<DeleteViewArgs>(
        "delete_workspace_view",
        [](CommandCall&, const DeleteViewArgs& args) {
            // The id goes on as received, so how an unknown id is answered is up to
            // delete_workspace_view.
            return delete_workspace_view(args.workspace_path, args.view_id);
        },
        WRITES);
}

}  // namespace vellaris::workspace
