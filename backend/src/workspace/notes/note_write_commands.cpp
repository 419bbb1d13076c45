/*
 * Connects command names to the functions that save notes and create notes and folders. Each
 * command has an argument struct whose FIELDS list names its keys; the handler passes the members
 * on, and `answer` turns the outcome into JSON or hands the error through. The handlers decide
 * nothing themselves: path and content checks belong to the functions they call. Every command is
 * registered with the same WRITER options.
 */
#include "workspace/notes/note_write_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workspace/notes/note_create.hpp"
#include "workspace/notes/note_save.hpp"

namespace vellaris::workspace {
namespace {

struct SaveAndExtractArgs {
    std::string base_dir;
    std::string id;
    std::string markdown;
    std::vector<std::string> custom_extensions;
    // Without a value the save runs unchecked. Any value, even one with no characters, must equal
    // the file's current text, or the save fails with NOTE_CHANGED_TEXT; a missing file then fails
    // too instead of being created.
    std::optional<std::string> expected_current_content;
    // Each entry ties an argument key to a member. The list has to follow the members, because the
    // initializer of a static member inside a class can name only what is declared above it.
    // Callers depend on the keys, so a member can be renamed here while its key must stay.
    static constexpr auto FIELDS = std::make_tuple(
        field("baseDir", &SaveAndExtractArgs::base_dir),
        field("id", &SaveAndExtractArgs::id),
        field("markdown", &SaveAndExtractArgs::markdown),
        field("customExtensions", &SaveAndExtractArgs::custom_extensions),
        field("expectedCurrentContent", &SaveAndExtractArgs::expected_current_content));
};

struct CreateNoteWithContentArgs {
    std::string base_dir;
    std::string id;
    std::string markdown;
    std::vector<std::string> custom_extensions;
    static constexpr auto FIELDS =
        std::make_tuple(field("baseDir", &CreateNoteWithContentArgs::base_dir),
                        field("id", &CreateNoteWithContentArgs::id),
                        field("markdown", &CreateNoteWithContentArgs::markdown),
                        field("customExtensions", &CreateNoteWithContentArgs::custom_extensions));
};

// Shared by create_predefined_note and create_folder_with_path, so a key changed here changes both
// commands.
struct BaseDirAndIdArgs {
    std::string base_dir;
    std::string id;
    static constexpr auto FIELDS = std::make_tuple(field("baseDir", &BaseDirAndIdArgs::base_dir),
                                                   field("id", &BaseDirAndIdArgs::id));
};

struct CreateUntitledArgs {
    // The folder to create in, not the path of the new note; a wanted name comes separately in
    // `file_name`.
    std::string path;
    std::string base_dir;
    std::optional<std::string> file_name;
    static constexpr auto FIELDS =
        std::make_tuple(field("path", &CreateUntitledArgs::path),
                        field("baseDir", &CreateUntitledArgs::base_dir),
                        field("fileName", &CreateUntitledArgs::file_name));
};

struct PathArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &PathArgs::path));
};

struct PathAndBaseDirArgs {
    std::string path;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("path", &PathAndBaseDirArgs::path),
                                                   field("baseDir", &PathAndBaseDirArgs::base_dir));
};

struct CopyMarkdownFileArgs {
    std::string target_dir;
    // Raw bytes, not a string: nothing at this level requires them to be UTF-8.
    std::vector<std::uint8_t> file_content;
    std::string file_name;
    std::string base_dir;
    std::vector<std::string> custom_extensions;
    static constexpr auto FIELDS =
        std::make_tuple(field("targetDir", &CopyMarkdownFileArgs::target_dir),
                        field("fileContent", &CopyMarkdownFileArgs::file_content),
                        field("fileName", &CopyMarkdownFileArgs::file_name),
                        field("baseDir", &CopyMarkdownFileArgs::base_dir),
                        field("customExtensions", &CopyMarkdownFileArgs::custom_extensions));
};

// Each writer does its file work in one job on the blocking pool (a hand-off
// per step would cost more than the work), and one caller's writes keep their order.
constexpr AsyncOptions WRITER{.blocking = true, .writes = true};

// An error is passed on unchanged, so `encode` runs only on a value. T is deduced from both
// parameters, so `encode` has to be a plain function of this signature; a lambda is not converted
// to a pointer during deduction and would not compile.
template <class T>
Result<ordered_json> answer(Result<T> result, ordered_json (*encode)(const T&)) {
    if (!result) {
        return tl::make_unexpected(result.error());
    }
    return encode(*result);
}

// Gives one overload of to_json a name of its own, so that `answer` can take it as a function
// pointer.
ordered_json entry_json(const CreatedEntry& created) {
    return to_json(created);
}

ordered_json saved_json(const SavedNote& saved) {
    return to_json(saved);
}

}  // namespace

// Handlers that need `refresh` capture it by copy, so they do not depend on the caller's object
// still existing when a command runs.
void register_note_write_commands(CommandTable& table, const HeadingIndexRefresh& refresh) {
    table.add_async<SaveAndExtractArgs>(
        "save_and_extract",
        [refresh](CommandCall& call, const SaveAndExtractArgs& args) {
            // Filled by position, and the first three members are all strings: swapping two would
            // still compile and could, for example, use the markdown as the id. The order must
            // follow SaveNoteRequest.
            const SaveNoteRequest request{args.base_dir,
                                          args.id,
                                          args.markdown,
                                          args.custom_extensions,
                                          args.expected_current_content};
            return answer(save_and_extract(call.app, request, refresh), saved_json);
        },
        WRITER);
    table.add_async<CreateNoteWithContentArgs>(
        "create_note_with_content",
        [refresh](CommandCall& call, const CreateNoteWithContentArgs& args) {
            return answer(create_note_with_content(call.app,
                                                   args.base_dir,
                                                   args.id,
                                                   args.markdown,
                                                   args.custom_extensions,
                                                   refresh),
                          created_note_json);
        },
        WRITER);
    table.add_async<BaseDirAndIdArgs>(
        "create_predefined_note",
        [refresh](CommandCall& call, const BaseDirAndIdArgs& args) {
            return answer(create_predefined_note(call.app, args.base_dir, args.id, refresh),
                          entry_json);
        },
        WRITER);
    table.add_async<CreateUntitledArgs>(
        "create_untitled",
        [](CommandCall&, const CreateUntitledArgs& args) {
            // The folder comes first and the workspace second, the reverse of the creators that
            // take an `id`. Both are strings, so the compiler would not notice a swap.
            return answer(create_untitled(args.path, args.base_dir, args.file_name), entry_json);
        },
        WRITER);
    table.add_async<PathArgs>(
        "create_template",
        [](CommandCall&, const PathArgs& args) {
            // Here `path` is the workspace itself, not the folder that receives the file;
            // create_template picks ".templates" below it.
            return answer(create_template(args.path), entry_json);
        },
        WRITER);
    table.add_async<CopyMarkdownFileArgs>(
        "copy_markdown_file_to_workspace",
        [refresh](CommandCall& call, const CopyMarkdownFileArgs& args) {
            // The answer uses copied_note_json, not created_note_json, so its content object also
            // carries the note's body under `markdown`.
            return answer(copy_markdown_file_to_workspace(call.app,
                                                          args.target_dir,
                                                          args.file_content,
                                                          args.file_name,
                                                          args.base_dir,
                                                          args.custom_extensions,
                                                          refresh),
                          copied_note_json);
        },
        WRITER);
    table.add_async<BaseDirAndIdArgs>(
        "create_folder_with_path",
        [](CommandCall&, const BaseDirAndIdArgs& args) {
            return answer(create_folder_with_path(args.base_dir, args.id), entry_json);
        },
        WRITER);
    table.add_async<PathAndBaseDirArgs>(
        "create_new_folder",
        [](CommandCall&, const PathAndBaseDirArgs& args) {
            // Takes the parent folder and picks a free name in it, whereas create_folder_with_path
            // above is given the exact folder to make.
            return answer(create_new_folder(args.path, args.base_dir), entry_json);
        },
        WRITER);
}

}  // namespace vellaris::workspace
