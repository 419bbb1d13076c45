/*
 * Keeps a workspace's slash commands in one JSON file and turns it into records and back. Reading
 * prepares the folder, writes the built-in list if the file cannot be found, and otherwise checks
 * the encoding, parses and decodes. When decoding fails, the text is scanned a second time for the
 * positions of its values, so that the message can point at the fault. Writing replaces the whole
 * list at once, while copying carries the text over without parsing it.
 */
#include "workspace/agent_skills/slash_commands.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/json_spans.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

fs::path ai_folder_of(std::string_view workspace_path) {
    return fs::path(workspace_path) / ".vellaris" / "ai";
}

constexpr std::string_view FILE_NAME = "slash_commands.json";

// The workspace check comes before create_directories, which would otherwise create a missing
// workspace along with the folder.
Result<fs::path> prepare_ai_folder(std::string_view workspace_path) {
    if (auto workspace = require_workspace_path(workspace_path); !workspace) {
        return tl::make_unexpected(workspace.error());
    }
    const fs::path folder = ai_folder_of(workspace_path);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return folder;
}

// Follows links and treats any stat failure as absence, so a dangling link counts as no file and
// gives way to the built-ins.
bool can_be_queried(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<void> write_file(const fs::path& file, std::string_view text) {
    return replace_file_atomically(file, text, LinkInPlace::Replace);
}

/// Where the first fault of a list that parsed as JSON lies, found by
/// walking the same way the record reader walks.
std::size_t fault_offset(const json& root, const JsonSpan& spans) {
    // Decoding reports what is wrong but not where, so the checks here have to keep the decoder's
    // order; a different order would pair its message with another fault's position.
    if (!root.is_object()) {
        return spans.end;
    }
    // A parsed object holds one value per key, so a repeated key can be seen only in the spans.
    if (auto repeat = spans.repeat_end("commands")) {
        return *repeat;
    }
    const JsonSpan* list_span = spans.last_item("commands");
    const auto list = root.find("commands");
    if (list_span == nullptr || list == root.end() || !list->is_array()) {
        // A list of the wrong type is reported at its own end, a missing one at the end of the
        // root object.
        return list_span != nullptr ? list_span->end : spans.end;
    }
    // The second bound keeps the span index in range should the two lists differ in length.
    for (std::size_t i = 0; i < list->size() && i < list_span->items.size(); ++i) {
        const json& item = (*list)[i];
        const JsonSpan& item_span = list_span->items[i];
        if (!item.is_object()) {
            return item_span.end;
        }
        constexpr std::array<std::string_view, 3> KEYS = {"id", "name", "prompt"};
        // Repeats anywhere in the item come before missing or mistyped fields: {"id": 1, "name":
        // "a", "name": "b"} is reported at the repeated name, not at the numeric id.
        for (const std::string_view key : KEYS) {
            if (auto repeat = item_span.repeat_end(key)) {
                return *repeat;
            }
        }
        // Fields are checked in the order of KEYS, not of the text: {"name": 1, "id": 2, "prompt":
        // "x"} is reported at the end of the 2.
        for (const std::string_view key : KEYS) {
            const auto value = item.find(key);
            if (value == item.end()) {
                return item_span.end;  // a missing field
            }
            if (!value->is_string()) {
                const JsonSpan* value_span = item_span.last_item(key);
                return value_span != nullptr ? value_span->end : item_span.end;
            }
        }
    }
    // Reached when the walk finds no fault of its own; the end of the document then serves as the
    // position.
    return spans.end;
}

}  // namespace

ordered_json to_json(const SlashCommand& command) {
    ordered_json out = ordered_json::object();
    out["id"] = command.id;
    out["name"] = command.name;
    out["prompt"] = command.prompt;
    return out;
}

ordered_json to_json(const SlashCommandsData& data) {
    ordered_json commands = ordered_json::array();
    for (const SlashCommand& command : data.commands) {
        commands.push_back(to_json(command));
    }
    return {{"commands", std::move(commands)}};
}

SlashCommandsData default_slash_commands() {
    return {{
        {"fix-grammar", "Fix Grammar", "Correct the grammar in the following text."},
        {"make-concise",
         "Make this concise",
         "Shorten the following text while retaining its meaning."},
        {"reduce-length",
         "Reduce Length",
         "Reduce the length of the following text without losing important information."},
        {"improve-clarity",
         "Improve Clarity",
         "Rewrite the following text to improve its clarity."},
        {"enhance-vocabulary",
         "Enhance Vocabulary",
         "Enhance the vocabulary used in the following text."},
        {"simplify-language",
         "Simplify Language",
         "Simplify the language used in the following text."},
        {"add-formal-tone", "Add Formal Tone", "Rewrite the following text to add a formal tone."},
        {"add-informal-tone",
         "Add Informal Tone",
         "Rewrite the following text to add an informal tone."},
    }};
}

Result<SlashCommandsData> parse_slash_commands(std::string_view text) {
    auto document = parse_json(text);
    if (!document) {
        return fail(
            fmt::format("JSON error: {}", json_syntax_error_text(document.error().message)));
    }
    auto data = decode<SlashCommandsData>(document->root, *document);
    if (!data) {
        // The spans are scanned only after decoding has failed, so a good file is not read through
        // twice.
        const std::size_t offset = fault_offset(document->root, scan_json_spans(text));
        return fail(fmt::format(
            "JSON error: {}{}", data.error().message, json_position_text(text, offset)));
    }
    return data;
}

std::string slash_commands_text(const SlashCommandsData& data) {
    // The false keeps non-ASCII characters as they are. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would throw.
    return to_json(data).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<SlashCommandsData> read_slash_commands(std::string_view workspace_path) {
    auto folder = prepare_ai_folder(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    const fs::path file = *folder / FILE_NAME;
    // Only an absent file is filled with the built-ins. One that exists but does not parse gives
    // an error and stays untouched, so a user's broken edit is not overwritten.
    if (!can_be_queried(file)) {
        SlashCommandsData defaults = default_slash_commands();
        // The call fails if the built-ins cannot be stored, so a returned list is one that is also
        // on disk.
        if (auto written = write_file(file, slash_commands_text(defaults)); !written) {
            return tl::make_unexpected(written.error());
        }
        return defaults;
    }
    auto text = read_file(file, IfMissing::Fail, TEXT_READ_LIMIT);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    // Checked before parsing, so bad bytes give the encoding message rather than a JSON error.
    if (!is_valid_utf8(*text)) {
        return fail(std::string(NOT_UTF8));
    }
    return parse_slash_commands(*text);
}

Result<void> write_slash_commands(std::string_view workspace_path, const SlashCommandsData& data) {
    auto folder = prepare_ai_folder(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    return write_file(*folder / FILE_NAME, slash_commands_text(data));
}

Result<void> ensure_slash_commands_file(std::string_view workspace_path) {
    auto folder = prepare_ai_folder(workspace_path);
    if (!folder) {
        return tl::make_unexpected(folder.error());
    }
    const fs::path file = *folder / FILE_NAME;
    // Whatever exists at this path is enough; its content is checked only when it is read.
    if (can_be_queried(file)) {
        return {};
    }
    return write_file(file, slash_commands_text(default_slash_commands()));
}

Result<void> copy_slash_commands(std::string_view source_workspace_path,
                                 std::string_view target_workspace_path) {
    if (!can_be_queried(fs::path(target_workspace_path))) {
        return fail(fmt::format("Target workspace path does not exist: {}", target_workspace_path));
    }
    // The source is read and checked before anything is created, so a missing, unreadable or
    // non-UTF-8 source leaves the target unchanged.
    auto text =
        read_file_if_present(ai_folder_of(source_workspace_path) / FILE_NAME, TEXT_READ_LIMIT);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    // The outer result carries read errors and the inner optional absence. Without a source file
    // the copy succeeds, and the target keeps the list it has.
    if (!*text) {
        return {};
    }
    if (!is_valid_utf8(**text)) {
        return fail(std::string(NOT_UTF8));
    }
    const fs::path folder = ai_folder_of(target_workspace_path);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(os_error_text(error));
    }
    return write_file(folder / FILE_NAME, **text);
}

}  // namespace vellaris::workspace
