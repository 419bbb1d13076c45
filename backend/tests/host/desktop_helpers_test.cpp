#include "host/desktop_helpers.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/device_name.hpp"
#include "support/stdio_session.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::host {
namespace {

namespace fs = std::filesystem;
using testing::InProcessApp;
using testing::run_process;
using testing::StdioSession;
using testing::TempDir;
using testing::wait_until;

constexpr std::chrono::seconds WAIT{60};

TEST(BuildMailtoUrl, EncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        const char* subject;
        const char* body;
        const char* url;
    };
    const Case cases[] = {
        {"Q&A", "Line 1\nLine 2", "mailto:?subject=Q%26A&body=Line%201%0ALine%202"},
        {"", "", "mailto:?subject=&body="},
        {"é", "x", "mailto:?subject=%C3%A9&body=x"},
        {"AZaz09-._~", "~_.-", "mailto:?subject=AZaz09-._~&body=~_.-"},
        {"a;b $(rm) \"q\" 'r'",
         "-n%",
         "mailto:?subject=a%3Bb%20%24%28rm%29%20%22q%22%20%27r%27&body=-n%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(build_mailto_url(c.subject, c.body), c.url);
    }
}

TEST(PreferredDeviceName, TakesThePrettyNameElseTheHostName) {
    TempDir folder;
    std::array<char, 256> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    struct Case {
        const char* content;  // nullptr: no file
        std::string name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Ada's \\\"laptop\\\"\"\nICON_NAME=computer\n", "Ada's \"laptop\""},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Studio PC'\n", "Studio PC"},
        {"PRETTY_HOSTNAME=Plain\n", "Plain"},
        {"PRETTY_HOSTNAME=\n", host.data()},
        {"CHASSIS=laptop\n", host.data()},
        {nullptr, host.data()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "(no file)" : c.content);
        const fs::path file = folder.path() / ("machine-info-" + std::to_string(n++));
        if (c.content != nullptr) {
            folder.write(file.filename(), c.content);
        }
        EXPECT_EQ(platform::preferred_device_name(file), c.name);
    }
    InProcessApp app(folder.path());
    EXPECT_EQ(app.call_text("get_preferred_device_name", "{}"),
              json(platform::preferred_device_name()).dump());
}

/// A folder of stand-ins for the desktop's programs: each writes its
/// arguments, NUL-terminated, to `<name>.log` beside it.
class StubPrograms {
public:
    StubPrograms(const TempDir& folder, const std::vector<std::string>& names, int gdbus_status = 1)
        : m_bin(folder.path() / "bin") {
        fs::create_directories(m_bin);
        for (const auto& name : names) {
            const int status = name == "gdbus" ? gdbus_status : 0;
            const fs::path script = m_bin / name;
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"" << log(name).string()
                                  << "\"\nexit " << status << "\n";
            fs::permissions(script, fs::perms::owner_all);
        }
    }
    fs::path log(const std::string& name) const { return m_bin / (name + ".log"); }
    std::string path() const { return m_bin.string(); }
    /// Each logged call's arguments.
    std::vector<std::string> arguments(const std::string& name) const {
        std::ifstream file(log(name), std::ios::binary);
        std::vector<std::string> out;
        std::string argument;
        while (std::getline(file, argument, '\0')) {
            out.push_back(argument);
        }
        return out;
    }

private:
    fs::path m_bin;
};

/// vellaris-invoke with PATH holding only `path`, run in `folder`.
testing::ProcessResult invoke_with_path(const std::string& path,
                                        const fs::path& folder,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {
        "/usr/bin/env", "--chdir=" + folder.string(), "PATH=" + path, VELLARIS_INVOKE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

TEST(OpenEmailClient, HandsTheOpenerOneUrlAndNeverAShell) {
    TempDir folder;
    const StubPrograms stubs(folder, {"gio", "xdg-open"});
    const std::string subject = "Q&A; $(touch pwned) \"quoted\" 'single'";
    const std::string body = "-n first line\nsecond & last `x`";
    const auto result = invoke_with_path(stubs.path(),
                                         folder.path(),
                                         {"--data-dir",
                                          (folder.path() / "data").string(),
                                          "open_email_client",
                                          json{{"subject", subject}, {"body", body}}.dump()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "null\n");
    // The handler is not awaited; the log shows once it has run.
    ASSERT_TRUE(wait_until([&] { return stubs.arguments("gio").size() == 3; }, WAIT));
    EXPECT_EQ(stubs.arguments("gio"),
              (std::vector<std::string>{"open", "--", build_mailto_url(subject, body)}));
    EXPECT_FALSE(fs::exists(folder.path() / "pwned"));
    EXPECT_TRUE(stubs.arguments("xdg-open").empty());

    // Without gio, xdg-open gets the URL alone.
    TempDir second;
    const StubPrograms only_xdg(second, {"xdg-open"});
    EXPECT_EQ(invoke_with_path(only_xdg.path(),
                               second.path(),
                               {"--data-dir",
                                (second.path() / "data").string(),
                                "open_email_client",
                                R"({"subject":"","body":""})"})
                  .out,
              "null\n");
    ASSERT_TRUE(wait_until([&] { return !only_xdg.arguments("xdg-open").empty(); }, WAIT));
    EXPECT_EQ(only_xdg.arguments("xdg-open"), std::vector<std::string>{"mailto:?subject=&body="});

    // Neither: the system's text alone.
    const auto none = invoke_with_path((folder.path() / "empty").string(),
                                       folder.path(),
                                       {"--data-dir",
                                        (folder.path() / "data").string(),
                                        "open_email_client",
                                        R"({"subject":"s","body":"b"})"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Failed to open email client: No such file or directory (os error 2)\n");

    const auto mistyped = invoke_with_path(stubs.path(),
                                           folder.path(),
                                           {"--data-dir",
                                            (folder.path() / "data").string(),
                                            "open_email_client",
                                            R"({"subject":1,"body":"b"})"});
    EXPECT_EQ(mistyped.status, 1);
    EXPECT_EQ(mistyped.err,
              "invalid args `subject` for command `open_email_client`: invalid type: integer `1`, "
              "expected a string\n");
}

/// The children of `pid` that have ended but were never waited for.
std::vector<std::string> zombies_of(pid_t pid) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool zombie = false;
        bool child = false;
        while (std::getline(status, line)) {
            zombie = zombie || (line.starts_with("State:") && line.find('Z') != std::string::npos);
            child = child || line == "PPid:\t" + std::to_string(pid);
        }
        if (zombie && child) {
            found.push_back(entry.path().filename());
        }
    }
    return found;
}

TEST(OpenEmailClient, LeavesNoZombieBehind) {
    TempDir folder;
    const StubPrograms stubs(folder, {"gio"});
    StdioSession session({"--data-dir", (folder.path() / "data").string()},
                         testing::StdioLaunch{.set = {{"PATH", stubs.path()}}});
    for (int n = 0; n < 3; ++n) {
        EXPECT_TRUE(
            session.call("open_email_client", {{"subject", "s"}, {"body", "b"}})["ok"].is_null());
    }
    ASSERT_TRUE(wait_until([&] { return stubs.arguments("gio").size() == 9; }, WAIT));
    EXPECT_TRUE(wait_until([&] { return zombies_of(session.pid()).empty(); }, WAIT))
        << zombies_of(session.pid()).size() << " zombies";
    EXPECT_EQ(session.finish(), 0);
}

TEST(ShowInFolder, AsksTheFileManagerElseOpensTheFolderAndAnswersNullAtOnce) {
    TempDir folder;
    const fs::path note = folder.path() / "My Note.md";
    const std::string data = (folder.path() / "data").string();

    // The file manager's service answers: one ShowItems call with the file's URI.
    const StubPrograms service(folder, {"gdbus", "gio"}, 0);
    const auto shown = invoke_with_path(
        service.path(),
        folder.path(),
        {"--data-dir", data, "show_in_folder", json{{"path", note.string()}}.dump()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "null\n");
    const auto call = service.arguments("gdbus");
    ASSERT_EQ(call.size(), 10U);
    EXPECT_EQ(call[7], "org.freedesktop.FileManager1.ShowItems");
    EXPECT_EQ(call[8], "['file://" + folder.path().string() + "/My%20Note.md']");
    EXPECT_TRUE(service.arguments("gio").empty());

    // No service: the opener gets the folder; a relative path arrives absolute.
    TempDir second;
    const StubPrograms opener(second, {"gdbus", "gio"}, 1);
    const auto opened =
        invoke_with_path(opener.path(),
                         second.path(),
                         {"--data-dir", data, "show_in_folder", R"({"path":"sub/../My Note.md"})"});
    EXPECT_EQ(opened.out, "null\n");
    EXPECT_EQ(opener.arguments("gdbus").at(8),
              "['file://" + second.path().string() + "/My%20Note.md']");
    EXPECT_EQ(opener.arguments("gio"),
              (std::vector<std::string>{"open", "--", second.path().string()}));

    // Nothing to start: still null, one line on standard error.
    const auto nothing =
        invoke_with_path((second.path() / "empty").string(),
                         second.path(),
                         {"--data-dir", data, "show_in_folder", R"({"path":"/x/y.md"})"});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "null\n");
    EXPECT_EQ(nothing.err,
              "[vellaris] Failed to show /x/y.md in the file manager: Failed to start xdg-open: No "
              "such file or directory (os error 2)\n");
}

TEST(MergePdfFiles, IsOnlyForMacOs) {
    TempDir data;
    InProcessApp app(data.path());
    EXPECT_EQ(app.call_text("merge_pdf_files", R"({"inputPaths":[],"outputPath":"/tmp/x.pdf"})"),
              "error: merge_pdf_files is only supported on macOS");
    EXPECT_EQ(app.call_text("merge_pdf_files", R"({"inputPaths":[1],"outputPath":"x"})"),
              "error: invalid args `inputPaths` for command `merge_pdf_files`: invalid type: "
              "integer `1`, expected a string");
}

}  // namespace
}  // namespace vellaris::host
