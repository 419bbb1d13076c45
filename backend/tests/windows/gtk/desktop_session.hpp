#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.hpp"
#include "support/test_support.hpp"

using Display = struct _XDisplay;

namespace vellaris::testing {

/// A display (Xvfb), a session bus and a home of their own for one test.
class DesktopSession {
public:
    /// `with_bus` false leaves the application without a session bus.
    explicit DesktopSession(bool with_bus = true);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    /// The environment of an application started in this session.
    std::map<std::string, std::string> environment() const;

    std::filesystem::path data_dir() const { return m_root.path() / "app-data"; }
    std::filesystem::path xdg_data() const { return m_root.path() / "data"; }
    std::filesystem::path xdg_config() const { return m_root.path() / "config"; }
    std::filesystem::path root() const { return m_root.path(); }

    /// Starts a window manager (openbox) on the display and waits until it
    /// runs; false when none is installed or it did not come up.
    bool start_window_manager();
    /// Starts a Secret Service (gnome-keyring-daemon, unlocked with an empty
    /// password) on the session bus; false when it cannot start.
    bool start_keyring();
    /// Starts an XSETTINGS manager (xsettingsd) giving `theme` as
    /// Net/ThemeName; false when it cannot start.
    bool start_xsettings(const std::string& theme);
    /// Changes Net/ThemeName of the running manager.
    void set_theme(const std::string& theme) const;
    /// Presses and releases `keys` (X key names such as "Control_L") as one chord.
    void press_chord(const std::vector<std::string>& keys) const;
    /// Presses or releases one key through XTest; the server has it on return.
    void key_down(const std::string& key) const;
    void key_up(const std::string& key) const;
    /// Presses and releases mouse button `button` (1: the left one).
    void click(unsigned button) const;
    /// The display's name, as DISPLAY gives it.
    const std::string& display() const { return m_display; }

private:
    /// The connection the key and button presses go through, opened on first use.
    Display* input() const;

    TempDir m_root;
    mutable Display* m_input = nullptr;
    int m_xvfb = -1;
    int m_bus = -1;
    int m_window_manager = -1;
    int m_xsettings = -1;
    std::string m_display;
    std::string m_bus_address;
};

/// Generous: a busy two-core machine starts a web engine slowly.
inline constexpr std::chrono::seconds DESKTOP_WAIT{120};

/// `wait_until` with the desktop tests' generous deadline.
template <class F>
bool wait_until(F done) {
    return wait_until(done, DESKTOP_WAIT);
}

/// The test build of the application running in a session, driven by its control channel.
class AppProcess {
public:
    AppProcess(const DesktopSession& session,
               const std::vector<std::string>& arguments,
               const std::filesystem::path& working_folder = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    /// Sends one control request and waits for its answer line.
    json request(json line, std::chrono::seconds timeout = DESKTOP_WAIT);
    /// Runs `script` (an async function body) in a window; its result.
    json eval(const std::string& script, const std::string& window = "main");
    /// Waits for an event line such as {"event":"shown","window":"main"}.
    bool wait_event(const std::string& event,
                    const std::string& window = "main",
                    std::chrono::seconds timeout = DESKTOP_WAIT);
    /// Waits for an event line and answers it (null on time-out).
    json next_event(const std::string& event,
                    const std::string& window = "main",
                    std::chrono::seconds timeout = DESKTOP_WAIT);
    /// Waits for the process to end; its exit status, or -1 on time-out.
    int wait_exit(std::chrono::seconds timeout = DESKTOP_WAIT);
    std::string error_output();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_next_id = 1;
    std::optional<int> m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<json> m_lines;
    std::string m_errors;
    std::thread m_out_reader;
    std::thread m_err_reader;
};

/// A second launch in the same session: runs to its end.
ProcessResult run_second_launch(const DesktopSession& session,
                                const std::vector<std::string>& arguments,
                                const std::filesystem::path& working_folder);

/// The whole content of a file, or empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

/// The control channel's record of the window labelled `label`, or null.
json window_named(AppProcess& app, const std::string& label);

}  // namespace vellaris::testing
