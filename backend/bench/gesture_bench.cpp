// The double-Ctrl watch thread under Xvfb, against a bare loop that reads the
// keyboard the same way (one keymap round trip, then a 16 ms sleep) in the
// same run: the thread's CPU time over 60 s while switched on and idle (aim:
// under 0.5 % of one core, about the bare loop's), and the delay from the
// second key-up of a double tap to the event (aim: 95th percentile under
// 40 ms), beside the bare loop's delay in seeing that key-up.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/backend.hpp"
#include "baseline_runs.hpp"
#include "platform/keyboard_state.hpp"

#include <benchmark/benchmark.h>

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Notes when each gesture event arrives.
class GestureTimes final : public EventSink {
public:
    void emit(std::string_view event,
              const ordered_json& /*payload*/,
              const std::optional<std::string>& /*target*/) override {
        if (event != "double-modifier-quick-capture") {
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_times.push_back(Clock::now());
        m_arrived.notify_all();
    }
    /// When event number `index` (from 0) arrived, or none after 10 s.
    std::optional<Clock::time_point> wait_for(std::size_t index) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, 10s, [&] { return m_times.size() > index; })) {
            return std::nullopt;
        }
        return m_times[index];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Clock::time_point> m_times;
};

std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename());
    }
    return ids;
}

/// User and system CPU time of one thread of this process, in seconds.
double thread_cpu_seconds(const std::string& id) {
    std::ifstream stat("/proc/self/task/" + id + "/stat");
    const std::string content((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number < 14; ++number) {
        fields >> field;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double thread_cpu_seconds(pid_t id) {
    return thread_cpu_seconds(std::to_string(id));
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

/// The bare loop: reads the keyboard every 16 ms and notes when Ctrl was
/// first seen up after `watch_from`.
class BareLoop {
public:
    explicit BareLoop(const std::string& display)
        : m_thread([this, display] {
              m_id = gettid();
              auto keyboard = platform::open_keyboard_state(display);
              m_ready = true;
              bool was_down = false;
              while (!m_stop && keyboard) {
                  const auto keys = (*keyboard)->read();
                  const auto now = Clock::now();
                  if (keys && was_down && !keys->ctrl_down) {
                      const std::lock_guard lock(m_mutex);
                      m_releases.push_back(now);
                  }
                  was_down = keys && keys->ctrl_down;
                  std::this_thread::sleep_for(16ms);
              }
          }) {
        while (!m_ready) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~BareLoop() {
        m_stop = true;
        m_thread.join();
    }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    pid_t id() const { return m_id; }
    /// The first release seen at or after `after`.
    std::optional<Clock::time_point> release_after(Clock::time_point after) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            {
                const std::lock_guard lock(m_mutex);
                for (const auto time : m_releases) {
                    if (time >= after) {
                        return time;
                    }
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<pid_t> m_id{0};
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_releases;
    std::thread m_thread;
};

constexpr auto IDLE = 60s;

void BM_DoubleCtrlWatch(benchmark::State& state) {
    const bench::BenchDisplay screen("vellaris-gesture-bench");
    if (!screen.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const std::string display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    unsetenv("WAYLAND_DISPLAY");                         // NOLINT(concurrency-mt-unsafe)
    unsetenv("XDG_SESSION_TYPE");                        // NOLINT(concurrency-mt-unsafe)
    Display* input = XOpenDisplay(display.c_str());
    if (input == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    const auto ctrl = XKeysymToKeycode(input, XStringToKeysym("Control_L"));
    const auto key = [&](bool down) {
        XTestFakeKeyEvent(input, ctrl, down ? True : False, CurrentTime);
        XSync(input, False);
    };

    const fs::path data =
        fs::temp_directory_path() / ("vellaris-gesture-" + std::to_string(getpid()));
    GestureTimes events;
    {
        auto backend = app::Backend::create({.data_dir = data, .events = &events});
        if (!backend) {
            state.SkipWithError(backend.error().message.c_str());
            return;
        }
        const auto before = thread_ids();
        std::promise<void> answered;
        (*backend)->call("set_double_modifier_quick_capture_enabled",
                         JsonDocument{json{{"enabled", true}}, {}},
                         "main",
                         Reply([&answered](Result<ordered_json>) { answered.set_value(); }));
        answered.get_future().wait();
        std::string watch_id;
        for (const auto& id : thread_ids()) {
            if (!before.contains(id)) {
                watch_id = id;
            }
        }
        BareLoop bare(display);

        for (auto _ : state) {
            // Idle for 60 s, both loops side by side.
            const double watch_start = thread_cpu_seconds(watch_id);
            const double bare_start = thread_cpu_seconds(bare.id());
            std::this_thread::sleep_for(IDLE);
            const double watch_cpu = thread_cpu_seconds(watch_id) - watch_start;
            const double bare_cpu = thread_cpu_seconds(bare.id()) - bare_start;
            state.counters["watch_cpu_percent"] = watch_cpu / IDLE.count() * 100;
            state.counters["bare_cpu_percent"] = bare_cpu / IDLE.count() * 100;
            state.counters["cpu_ratio"] = bare_cpu > 0 ? watch_cpu / bare_cpu : 0;

            // Double taps, each after a pause longer than any gap.
            std::vector<double> delays;
            std::vector<double> bare_delays;
            for (std::size_t tap = 0; tap < 40; ++tap) {
                key(true);
                std::this_thread::sleep_for(80ms);
                key(false);
                std::this_thread::sleep_for(120ms);
                key(true);
                std::this_thread::sleep_for(80ms);
                // Timed from just before the release is sent: a poll may see it
                // before this thread runs again.
                const auto released = Clock::now();
                key(false);
                const auto heard = events.wait_for(tap);
                const auto seen = bare.release_after(released);
                if (!heard || !seen) {
                    const std::string what = std::string(!heard ? "no event" : "no bare release") +
                                             " for double tap " + std::to_string(tap);
                    state.SkipWithError(what.c_str());
                    break;
                }
                delays.push_back(
                    std::chrono::duration<double, std::milli>(*heard - released).count());
                bare_delays.push_back(
                    std::chrono::duration<double, std::milli>(*seen - released).count());
                std::this_thread::sleep_for(600ms);
            }
            state.counters["event_p95_ms"] = percentile(delays, 0.95);
            state.counters["bare_p95_ms"] = percentile(bare_delays, 0.95);
        }
    }
    XCloseDisplay(input);
    std::error_code ignored;
    fs::remove_all(data, ignored);
}
BENCHMARK(BM_DoubleCtrlWatch)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vellaris
