#pragma once

// A workspace's slash commands: named rewriting prompts for the AI
// assistant, kept as one JSON list in `<workspacePath>/.vellaris/ai/
// slash_commands.json`. A workspace without the file gets the built-ins,
// written on first use; after that the file alone is the list.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::workspace {

struct SlashCommand {
    std::string id;
    std::string name;
    std::string prompt;
    static constexpr std::string_view NAME = "SlashCommand";
    static constexpr auto FIELDS = std::make_tuple(field("id", &SlashCommand::id),
                                                   field("name", &SlashCommand::name),
                                                   field("prompt", &SlashCommand::prompt));
};

struct SlashCommandsData {
    std::vector<SlashCommand> commands;
    static constexpr std::string_view NAME = "SlashCommandsData";
    static constexpr auto FIELDS = std::make_tuple(field("commands", &SlashCommandsData::commands));
};

ordered_json to_json(const SlashCommand& command);
ordered_json to_json(const SlashCommandsData& data);

/// The eight built-in commands, in their order.
SlashCommandsData default_slash_commands();

/// Reads a stored list: one JSON value with optional white space around it,
/// unknown keys ignored; "JSON error: {}" with the problem's line and column.
Result<SlashCommandsData> parse_slash_commands(std::string_view text);

/// The written form: two-space indentation, UTF-8 unescaped, no final line break.
std::string slash_commands_text(const SlashCommandsData& data);

Result<SlashCommandsData> read_slash_commands(std::string_view workspace_path);
Result<void> write_slash_commands(std::string_view workspace_path, const SlashCommandsData& data);
/// Writes the built-ins only when there is no file; an existing one is not read.
Result<void> ensure_slash_commands_file(std::string_view workspace_path);
/// Copies the source's file text unchanged, parsed or not.
Result<void> copy_slash_commands(std::string_view source_workspace_path,
                                 std::string_view target_workspace_path);

}  // namespace vellaris::workspace
