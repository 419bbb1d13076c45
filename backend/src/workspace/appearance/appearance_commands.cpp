/*
 * Binds the custom theme commands and the font list to a command table. Each theme handler takes
 * its decoded argument struct, passes the fields to a function in custom_themes and returns the
 * Result unchanged, so those functions decide the error texts. Save and delete share one
 * ThemeFileLocks, handed in at registration. The font list needs no workspace: it is scanned on
 * the runtime's blocking pool and gets its own error prefix.
 */
#include "workspace/appearance/appearance_commands.hpp"

#include <fmt/format.h>

#include "platform/system_fonts.hpp"
#include "workspace/workspace_path_args.hpp"

namespace vellaris::workspace {
namespace {

// The theme was parsed by the bridge already: a repeated key inside it kept
// its later value.
struct SaveThemeArgs {
    std::string workspace_path;
    LastKeyWins<CustomTheme> theme;
    // The strings are the argument keys as the caller sends them, so changing one changes the
    // command's interface, while renaming a member does not.
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &SaveThemeArgs::workspace_path),
                        field("theme", &SaveThemeArgs::theme));
};

struct DeleteThemeArgs {
    std::string workspace_path;
    std::string theme_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &DeleteThemeArgs::workspace_path),
                        field("themeId", &DeleteThemeArgs::theme_id));
};

struct CopyThemesArgs {
    std::string source_workspace_path;
    std::string target_workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("sourceWorkspacePath", &CopyThemesArgs::source_workspace_path),
                        field("targetWorkspacePath", &CopyThemesArgs::target_workspace_path));
};

Result<std::vector<platform::SystemFontFamily>> get_system_fonts(CommandCall& call,
                                                                 const NoArgs& /*args*/) {
    auto fonts = call.app.runtime.run_blocking([] {
        // The explicit Result type matches this function's return type, so a successful scan can
        // be handed back as it is.
        return Result<std::vector<platform::SystemFontFamily>>(
            platform::scan_font_folders(platform::system_font_folders()));
    });
    if (!fonts) {
        return fail(fmt::format("Failed to get system fonts: {}", fonts.error().message));
    }
    return fonts;
}

}  // namespace

void register_appearance_commands(CommandTable& table, ThemeFileLocks& theme_locks) {
    table.add_async<WorkspacePathArgs>("get_custom_themes",
                                       [](CommandCall&, const WorkspacePathArgs& args) {
                                           return get_custom_themes(args.workspace_path);
                                       });
    // The handler keeps a reference to theme_locks after registration ends, so the locks must
    // outlive the table.
    table.add_async<SaveThemeArgs>("save_custom_theme",
                                   [&theme_locks](CommandCall&, const SaveThemeArgs& args) {
                                       // args is const, so the theme is copied into the by-value
                                       // parameter, where the save sets its timestamps.
                                       return save_custom_theme(
                                           theme_locks, args.workspace_path, args.theme.value);
                                   },
                                   {.writes = true});
    table.add_async<DeleteThemeArgs>("delete_custom_theme",
                                     [&theme_locks](CommandCall&, const DeleteThemeArgs& args) {
                                         return delete_custom_theme(
                                             theme_locks, args.workspace_path, args.theme_id);
                                     },
                                     {.writes = true});
    table.add_sync<CopyThemesArgs>("copy_themes", [](CommandCall&, const CopyThemesArgs& args) {
        return copy_themes(args.source_workspace_path, args.target_workspace_path);
    });
    table.add_async<NoArgs>("get_system_fonts", get_system_fonts);
}

}  // namespace vellaris::workspace
