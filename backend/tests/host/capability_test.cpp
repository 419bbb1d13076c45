#include "host/capability.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_config.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

const CapabilityCheck& check() {
    static const CapabilityCheck compiled =
        CapabilityCheck::compile(app_config().capability, "/home/ada").value();
    return compiled;
}

PluginName plugin(std::string_view name) {
    return parse_plugin_name(name).value();
}

TEST(CapabilityCheck, CoversOnlyTheFiveWindowPatternsAndTheAllowedSet) {
    struct Case {
        const char* label;
        const char* call;
        const char* error;  // nullptr: allowed
    };
    const Case cases[] = {
        {"main", "plugin:store|get", nullptr},
        {"ws-1b2c", "plugin:shell|execute", nullptr},
        {"note-abc", "plugin:window|start_dragging", nullptr},
        {"external-7", "plugin:window|destroy", nullptr},
        {"quick-capture", "plugin:event|emit_to", nullptr},
        {"settings",
         "plugin:store|get",
         "plugin:store|get is not allowed for the window \"settings\""},
        {"", "plugin:store|get", "plugin:store|get is not allowed for the window \"\""},
        {"mainx",
         "plugin:os|platform",
         "plugin:os|platform is not allowed for the window \"mainx\""},
        {"quick-capture-2",
         "plugin:os|platform",
         "plugin:os|platform is not allowed for the window \"quick-capture-2\""},
        {"main", "plugin:store|delete", "plugin:store|delete is not allowed"},
        {"main", "plugin:store|clear", "plugin:store|clear is not allowed"},
        {"main",
         "plugin:clipboard-manager|read_image",
         "plugin:clipboard-manager|read_image is not allowed"},
        {"main", "plugin:window|set_decorations", "plugin:window|set_decorations is not allowed"},
        {"main", "plugin:fs|allow_directory", "plugin:fs|allow_directory is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.call);
        const auto got = check().check_command(c.label, plugin(c.call));
        if (c.error == nullptr) {
            EXPECT_TRUE(got.has_value()) << got.error().message;
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

TEST(CapabilityCheck, ReadsOnlyWellFormedPluginNames) {
    for (const char* bad :
         {"store|get", "plugin:store", "plugin:|get", "plugin:store|", "plugin:"}) {
        SCOPED_TRACE(bad);
        const auto got = parse_plugin_name(bad);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, std::string("Unknown plugin call `") + bad + "`");
    }
}

TEST(CapabilityCheck, HttpReachesHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/Qdrant/x/resolve/main/model.onnx", true},
        {"https://example.com:8443/a", true},
        {"http://localhost:11434/api/tags", true},
        {"http://127.0.0.1:1234/v1/models", true},
        {"http://localhost/", true},
        {"HTTP://LOCALHOST:9/", true},
        {"http://example.com/", false},
        {"http://192.168.1.2:11434/", false},
        {"http://localhost:80@example.com/", false},
        {"http://localhost.example.com/", false},
        {"file:///etc/passwd", false},
        {"ftp://localhost/", false},
        {"not a url", false},
    };
    for (const char* command : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}) {
        const auto name = plugin(std::string("plugin:http|") + command);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.url);
            EXPECT_EQ(check().check_url(name, c.url).has_value(), c.allowed);
        }
    }
}

TEST(CapabilityCheck, FilePathsMatchWithWildcardsOverDotNames) {
    struct Case {
        const char* call;
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:fs|watch", "/home/ada/notes/.vellaris/inbox", true},
        {"plugin:fs|watch", "/home/ada/notes", true},
        {"plugin:fs|watch", "/", true},
        {"plugin:fs|unwatch", "/home/ada/notes/.vellaris/inbox", true},
        {"plugin:fs|exists", "/home/ada/.attachments/a.png", true},
        {"plugin:fs|read_file", "/home/ada/notes/.files/doc.pdf", true},
        {"plugin:opener|open_path", "/home/ada/notes/.files/doc.pdf", true},
        {"plugin:fs|read_file", "relative/path.md", false},
        {"plugin:fs|read_file", "", false},
        {"plugin:fs|watch", "notes/.vellaris", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.path);
        const auto got = check().check_path(plugin(c.call), c.path);
        EXPECT_EQ(got.has_value(), c.allowed);
        if (!c.allowed && !got) {
            EXPECT_EQ(got.error().message,
                      std::string("Path is not allowed by the scope: ") + c.path);
        }
    }
}

TEST(PathGlobs, FollowTheLiteralLeadingDotRule) {
    struct Case {
        const char* glob;
        const char* path;
        LiteralLeadingDot dot;
        bool matches;
    };
    const Case cases[] = {
        {"/**", "/", LiteralLeadingDot::NotRequired, true},
        {"/**", "/a/.b/c", LiteralLeadingDot::NotRequired, true},
        {"/**", "/a/.b/c", LiteralLeadingDot::Required, false},
        {"/**", "/a/b/c", LiteralLeadingDot::Required, true},
        {"/", "/a", LiteralLeadingDot::NotRequired, false},
        {"**/.*", "/ws/.vellaris", LiteralLeadingDot::NotRequired, true},
        {"/**/.*/**", "/ws/.vellaris/inbox/a.md", LiteralLeadingDot::NotRequired, true},
        {"/**/.files/*.pdf", "/ws/.files/a.pdf", LiteralLeadingDot::NotRequired, true},
        {"/**/.files/*.pdf", "/ws/.files/sub/a.pdf", LiteralLeadingDot::NotRequired, false},
        {"/**/*.*", "/ws/.gitignore", LiteralLeadingDot::NotRequired, true},
        {"/**/*.*", "/ws/.gitignore", LiteralLeadingDot::Required, false},
        {"/home/ada/**", "/home/ada", LiteralLeadingDot::Required, true},
        {"/home/ada/**", "/home/adam/x", LiteralLeadingDot::Required, false},
        {"ws-*", "ws-", LiteralLeadingDot::NotRequired, true},
        {"ws-*", "ws", LiteralLeadingDot::NotRequired, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " ~ " + c.path);
        const auto regex = compile_glob(c.glob, c.dot);
        ASSERT_TRUE(regex.has_value()) << regex.error().message;
        EXPECT_EQ(regex->matches_whole(c.path), c.matches) << regex->pattern();
    }
}

TEST(ShellScope, BuildsArgvFromTheEntryAndChecksEachValidatorWhole) {
    struct Case {
        const char* entry;
        std::vector<std::string> arguments;
        std::vector<std::string> argv;  // empty: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"run-git-pull",
         {"-C", "/ws", "pull", "--ff", "origin", "main", "--strategy-option=ours"},
         {"-C", "/ws", "pull", "--ff", "origin", "main", "--strategy-option=ours"},
         nullptr},
        {"run-git-pull",
         {"-C", "/ws", "x", "x", "x", "x", "--strategy-option=theirs"},
         {"-C", "/ws", "pull", "--ff", "origin", "main", "--strategy-option=theirs"},
         nullptr},
        {"run-git-pull",
         {"-C", "/ws", "pull", "--ff", "origin", "main", "--strategy-option=oursx"},
         {},
         "Scoped command argument at position 6 does not match --strategy-option=(theirs|ours)"},
        {"run-git-pull",
         {"-C", "/ws", "pull", "--ff", "origin", "main", "x--strategy-option=ours"},
         {},
         "Scoped command argument at position 6 does not match --strategy-option=(theirs|ours)"},
        {"run-git-pull",
         {"-C", "/ws"},
         {},
         "Scoped command argument at position 6 is missing; expected "
         "--strategy-option=(theirs|ours)"},
        {"run-git-rev-list",
         {"-C", "/ws"},
         {"-C", "/ws", "rev-list", "--count", "origin/main..HEAD"},
         nullptr},
        {"run-git-clone",
         {"clone", "https://example.com/notes.git", "/home/ada/notes"},
         {"clone", "https://example.com/notes.git", "/home/ada/notes"},
         nullptr},
        {"run-git-clone",
         {"clone", "", "/home/ada/notes"},
         {},
         "Scoped command argument at position 1 does not match (?!-).+"},
        {"run-git-clone",
         {"clone", "https://example.com/notes.git", ""},
         {},
         "Scoped command argument at position 2 does not match (?!-).+"},
        {"run-git-clone",
         {"clone", "--upload-pack=touch /tmp/pwned", "/home/ada/notes"},
         {},
         "Scoped command argument at position 1 does not match (?!-).+"},
        {"remote-add-origin",
         {"-C", "/ws", "remote", "add", "origin", "-oProxyCommand=x"},
         {},
         "Scoped command argument at position 5 does not match (?!-).+"},
        {"run-git-add",
         {"-C", "/ws", "add", "--all"},
         {},
         "Scoped command argument at position 3 does not match (?!-).+"},
        {"run-git-set-branch",
         {"-C", "/ws", "branch", "-M", "-D"},
         {},
         "Scoped command argument at position 4 does not match (?!-).+"},
        {"run-git-commit",
         {"-C", "/ws", "commit", "-m", "-- a message that starts with dashes"},
         {"-C", "/ws", "commit", "-m", "-- a message that starts with dashes"},
         nullptr},
        {"run-git-commit",
         {"-C", "/ws", "commit", "-m", "two\nlines"},
         {},
         "Scoped command argument at position 4 does not match .+"},
        {"run-git-status",
         {"-C", "/ws", "status", "--porcelain"},
         {},
         "Scoped command run-git-status takes at most 3 arguments, got 4"},
        {"run-git", {"-C", "/ws"}, {}, "Scoped command run-git not found"},
        {"run-git-mv", {"mv", "a"}, {}, "Scoped command run-git-mv not found"},
        {"run-git-checkout", {"checkout", "a"}, {}, "Scoped command run-git-checkout not found"},
        {"run-git-version", {}, {"--version"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto got = check().shell_command(c.entry, c.arguments);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(got->program, "git");
            EXPECT_EQ(got->arguments, c.argv);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

TEST(AppConfig, HoldsTheMainWindowAndTheUpdaterSettings) {
    const AppConfig& config = app_config();
    ASSERT_EQ(config.windows.size(), 1U);
    const WindowConfig& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 768);
    EXPECT_EQ(main.min_width, 480);
    EXPECT_EQ(main.min_height, 640);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.decorations);
    EXPECT_EQ(config.updater.public_key.size(), 152U);
}

TEST(AppConfig, PagesPlayMediaFromAssetsAndFromBlobsTheyMake) {
    // The desktop page plays an attachment from a blob of its asset address: its web
    // view's media player reads no custom scheme.
    const std::string policy = content_security_policy(app_config(), "vellaris-ui://localhost");
    const std::string_view name = "media-src ";
    const auto start = policy.find(name);
    ASSERT_NE(start, std::string::npos) << policy;
    const auto end = policy.find(';', start);
    std::vector<std::string> sources;
    std::istringstream words(policy.substr(start + name.size(), end - start - name.size()));
    for (std::string word; words >> word;) {
        sources.push_back(word);
    }
    for (const char* wanted : {"blob:", "asset:", "vellaris-ui://localhost"}) {
        EXPECT_NE(std::find(sources.begin(), sources.end(), wanted), sources.end()) << wanted;
    }
    EXPECT_EQ(std::find(sources.begin(), sources.end(), "*"), sources.end());
}

}  // namespace
}  // namespace vellaris::host
