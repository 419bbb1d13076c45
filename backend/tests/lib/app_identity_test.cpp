/*
 * Checks how the application data directory is chosen and how it is created. The first test walks
 * a table in which a row supplies an override, a made-up environment and an account home, and the
 * resolver gets its lookups as callbacks that answer from that row. The second test works on the
 * real file system inside a temporary directory and looks at the permission bits that creation
 * leaves behind.
 */
#include "lib/app_identity.hpp"

#include <map>

#include <sys/stat.h>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

TEST(ApplicationDataDir, ResolvesAsTheDesktopDoesAndRefusesToGuess) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> override_dir;
        std::map<std::string, std::string> environment;
        std::optional<std::string> account_home;
        std::string want;  // "" when nothing can be resolved
    };
    const std::string id(APP_IDENTIFIER);
    // The override and VELLARIS_DATA_DIR are taken as they stand, while XDG_DATA_HOME gets the
    // identifier appended and a home directory gets .local/share and the identifier. An empty or
    // relative value is passed over, not joined to the working directory: XDG_DATA_HOME "x" with
    // HOME "/h" ends under /h/.local/share.
    const Case cases[] = {
        {"override first", "/o", {{"VELLARIS_DATA_DIR", "/v"}, {"HOME", "/h"}}, "/p", "/o"},
        {"then the variable",
         std::nullopt,
         {{"VELLARIS_DATA_DIR", "/v"}, {"XDG_DATA_HOME", "/x"}},
         "/p",
         "/v"},
        {"empty override and variable ignored",
         "",
         {{"VELLARIS_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}},
         "/p",
         "/x/" + id},
        {"XDG_DATA_HOME",
         std::nullopt,
         {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/p",
         "/x/" + id},
        {"relative XDG_DATA_HOME ignored",
         std::nullopt,
         {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
         "/p",
         "/h/.local/share/" + id},
        {"HOME", std::nullopt, {{"HOME", "/h"}}, "/p", "/h/.local/share/" + id},
        {"relative HOME: the account's home",
         std::nullopt,
         {{"HOME", "h"}},
         "/p",
         "/p/.local/share/" + id},
        {"no HOME: the account's home", std::nullopt, {}, "/p", "/p/.local/share/" + id},
        {"nothing absolute", std::nullopt, {{"HOME", ""}, {"XDG_DATA_HOME", "rel"}}, "rel", ""},
        {"nothing at all", std::nullopt, {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent name gives nullopt and a name set to "" gives an empty string, so the rows can
        // tell an unset variable from an empty one.
        const DataDirSources sources{[&c](const char* name) -> std::optional<std::string> {
                                         const auto it = c.environment.find(name);
                                         return it == c.environment.end()
                                                    ? std::nullopt
                                                    : std::optional(it->second);
                                     },
                                     [&c] {
                                         return c.account_home;
                                     }};
        const auto resolved = resolve_application_data_dir(c.override_dir, sources);
        if (c.want.empty()) {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_EQ(resolved.error().message,
                      "Failed to resolve app data directory: unknown path");
        } else {
            ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
            EXPECT_EQ(resolved->string(), c.want);
        }
    }
}

TEST(ApplicationDataDir, IsCreatedForItsOwnerOnly) {
    testing::TempDir root;
    // The test makes neither level itself, so the call has to create the parent too.
    const auto folder = root.path() / "share" / "app.vellaris";
    ASSERT_TRUE(create_application_data_dir(folder).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // A repeated call on a directory that already exists must succeed.
    EXPECT_TRUE(create_application_data_dir(folder).has_value());
    root.write("file", "x");
    // "file" is a regular file, so nothing can be created below it, and the failure comes back in
    // the result.
    EXPECT_FALSE(create_application_data_dir(root.path() / "file" / "below").has_value());
}

}  // namespace
}  // namespace vellaris
