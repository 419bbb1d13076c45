// A clipboard image stored from a real window: xclip owns the clipboard of
// the session's display, the page calls the command, and the stored PNG
// decodes back to the same pixels.

#include <csignal>

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "windows/gtk/desktop_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;

// xclip serving one file as the clipboard's image/png until it is stopped.
class ClipboardOwner {
public:
    // Prepares the environment and arguments before the fork, so that the child has nothing to
    // allocate between fork and execve.
    ClipboardOwner(const DesktopSession& session, const fs::path& png) {
        std::vector<std::string> env;
        for (const auto& [key, value] : session.environment()) {
            env.push_back(key + "=" + value);
        }
        // Pointers are gathered in a second pass, once `env` has stopped growing: a reallocation
        // would move the strings and leave earlier pointers dangling.
        std::vector<char*> raw_env;
        for (std::string& entry : env) {
            raw_env.push_back(entry.data());
        }
        // execve finds the end of both arrays by a null pointer.
        raw_env.push_back(nullptr);
        // With -quiet xclip stays in the foreground instead of forking itself away, so m_pid
        // remains the process that owns the clipboard.
        std::string arguments[] = {
            "/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        // The child must never return into the test: if execve fails, _exit ends it at once
        // without running the parent's destructors or exit handlers.
        if (m_pid == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::execve(argv[0], argv.data(), raw_env.data());
            ::_exit(127);
        }
    }
    ~ClipboardOwner() {
        // A failed fork leaves m_pid at -1, and kill with -1 would signal every process the user
        // may signal, so the guard matters. Waiting afterwards reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process twice.
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

private:
    pid_t m_pid = -1;
};

TEST(ClipboardImage, AStoredClipboardImageDecodesToTheSamePixels) {
    DesktopSession session;
    const fs::path workspace = session.root() / "ws";
    fs::create_directories(workspace);

    // Pixels with partial alpha, so a conversion that drops or premultiplies it shows.
    constexpr std::uint32_t WIDTH = 5;
    constexpr std::uint32_t HEIGHT = 3;
    std::string pixels;
    // The 15 pixels keep each channel within 0 to 255: red ends at 14 * 17 = 238 and alpha falls
    // from 255 to 115. Pixel 1 is 17, 197, 5, 245.
    for (std::uint32_t i = 0; i < WIDTH * HEIGHT; ++i) {
        pixels += {static_cast<char>(i * 17),
                   static_cast<char>(200 - i * 3),
                   static_cast<char>(i * 5),
                   static_cast<char>(255 - i * 10)};
    }
    const fs::path source = session.root() / "source.png";
    png_image written{};
    written.version = PNG_IMAGE_VERSION;
    written.width = WIDTH;
    written.height = HEIGHT;
    written.format = PNG_FORMAT_RGBA;
    // libpng returns 0 on failure; a row stride of 0 means tightly packed rows.
    ASSERT_NE(png_image_write_to_file(&written, source.c_str(), 0, pixels.data(), 0, nullptr), 0);
    // Declared after the session, so xclip is stopped before the session is torn down.
    ClipboardOwner owner(session, source);

    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();
    // xclip takes the clipboard on its own time: ask until an image is there.
    const json stored = app.eval(R"(
        for (let i = 0; i < 600; i++) {
            const entry = await window.vellarisHost.invoke('store_clipboard_image_to_workspace',
                                                           { path: )" +
                                 json(workspace.string()).dump() + R"( });
            if (entry) return entry;
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        return null;)");
    ASSERT_TRUE(stored.is_object()) << stored << app.error_output();
    EXPECT_EQ(stored["category"], "attachments");
    // The id is a path relative to the workspace, which is how the file is found below.
    const std::string id = stored["id"];
    EXPECT_TRUE(id.starts_with(".attachments/clipboard-") && id.ends_with(".png")) << id;

    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&read, (workspace / id).c_str()), 0);
    // Set between begin and finish: begin fills in the file's own format, and this asks finish to
    // convert to RGBA. PNG_IMAGE_SIZE depends on it too, giving 5 * 3 * 4 = 60 bytes.
    read.format = PNG_FORMAT_RGBA;
    std::string decoded(PNG_IMAGE_SIZE(read), '\0');
    ASSERT_NE(png_image_finish_read(&read, nullptr, decoded.data(), 0, nullptr), 0);
    EXPECT_EQ(read.width, WIDTH);
    EXPECT_EQ(read.height, HEIGHT);
    EXPECT_EQ(decoded, pixels);
}

}  // namespace
}  // namespace vellaris
