// The desktop pieces that must leave the main thread fluent, under Xvfb.
//
// The tray: the menu of 30 active inbox items built and handed to the status
// icon (which exports it over dbusmenu), and one picture rebuilt for a theme
// change, each on the main thread; aim under 5 ms each (the CPU time is given
// too: on a busy machine the wall clock counts other processes). Beside them, the bare
// toolkit cost of a GtkMenu with as many entries, measured in the same run.
//
// Quick capture: from `open_quick_capture_window` on a warmed (hidden) window
// to its map event, median of 50; aim under 30 ms. A command round trip
// through the same control channel and page is measured beside it, and the
// first, "created", opening is recorded for information.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

#include "baseline_runs.hpp"
#include "windows/gtk/tray_host.hpp"
#include "windows/tray/tray_icon.hpp"
#include "windows/tray/tray_menu.hpp"
#include "windows/window_state.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

using Clock = std::chrono::steady_clock;
using bench::BenchDisplay;
using bench::ControlledApp;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// This thread's CPU time in milliseconds: on a busy machine the wall clock
/// also counts the time other processes had the core.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// GTK in this process, on a display that lives as long as the process: GTK
/// can be started only once, and its display must not vanish under it.
bool start_gtk() {
    static BenchDisplay* display = new BenchDisplay("vellaris-desktop-bench");
    static const bool started = display->started() && gtk_init_check(nullptr, nullptr);
    return started;
}

void BM_TrayMenuAndPictureOnTheMainThread(benchmark::State& state) {
    if (!start_gtk()) {
        state.SkipWithError("no display for GTK");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vellaris-tray-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    windows::VellarisTray tray;
    windows::create_tray(tray,
                         windows::TrayTheme::Light,
                         windows::gtk::ayatana_tray_factory(
                             "vellaris-tray-bench", folder, [](const std::string&) {}));
    std::vector<windows::TrayActiveInboxItem> items;
    for (int item = 0; item < 30; ++item) {
        items.push_back({"Inbox/" + std::to_string(item) + ".md",
                         "An inbox item with a title of some length " + std::to_string(item)});
    }
    std::vector<double> menu_ms;
    std::vector<double> picture_ms;
    std::vector<double> bare_ms;
    std::vector<double> menu_cpu_ms;
    std::vector<double> picture_cpu_ms;
    bool dark = false;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = thread_cpu_ms();
        {
            auto guard = tray.tray.lock();
            if (!guard || !**guard || !(**guard)->set_menu(windows::build_tray_menu(items))) {
                state.SkipWithError("no tray icon to hand the menu to");
                break;
            }
        }
        menu_ms.push_back(ms_since(start));
        menu_cpu_ms.push_back(thread_cpu_ms() - cpu);

        dark = !dark;
        start = Clock::now();
        cpu = thread_cpu_ms();
        windows::refresh_tray_image(tray,
                                    dark ? windows::TrayTheme::Dark : windows::TrayTheme::Light);
        picture_ms.push_back(ms_since(start));
        picture_cpu_ms.push_back(thread_cpu_ms() - cpu);

        start = Clock::now();
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (int entry = 0; entry < 35; ++entry) {
            GtkWidget* widget = gtk_menu_item_new_with_label(items[entry % 30].title.c_str());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
            gtk_widget_show(widget);
        }
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        bare_ms.push_back(ms_since(start));

        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
    }
    state.counters["menu_ms"] = median(menu_ms);
    state.counters["picture_ms"] = median(picture_ms);
    state.counters["menu_cpu_ms"] = median(menu_cpu_ms);
    state.counters["picture_cpu_ms"] = median(picture_cpu_ms);
    state.counters["bare_gtk_menu_ms"] = median(bare_ms);
    state.counters["menu_over_bare"] = median(menu_ms) / std::max(1e-3, median(bare_ms));
    {
        auto guard = tray.tray.lock();
        if (guard) {
            (**guard).reset();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_TrayMenuAndPictureOnTheMainThread)->Iterations(50)->Unit(benchmark::kMillisecond);

/// Runs `script` in the main window's page; the "ok" of its answer, or null.
nlohmann::json evaluate(ControlledApp& app, const std::string& script) {
    const int id = app.send({{"op", "eval"}, {"script", script}});
    const auto answer = app.answer(id, std::chrono::seconds(60));
    return answer.is_object() && answer.contains("ok") ? answer["ok"] : nlohmann::json();
}

/// Microseconds on the monotonic clock (g_get_monotonic_time's) at the next
/// map of the quick-capture window, or -1.
long long next_map(ControlledApp& app) {
    const auto event = app.wait_event(
        [](const nlohmann::json& line) {
            return line.value("event", "") == "mapped" &&
                   line.value("window", "") == "quick-capture";
        },
        std::chrono::seconds(60));
    return event.is_object() ? event.value("us", -1LL) : -1;
}

long long monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

void BM_QuickCaptureOpensAWarmedWindow(benchmark::State& state) {
    const BenchDisplay display("vellaris-quick-capture-bench");
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    ControlledApp app;
    if (!app.shown()) {
        state.SkipWithError("the application did not show its window");
        return;
    }
    const std::string open =
        "return (await window.vellarisHost.invoke('open_quick_capture_window', "
        "{ workspaceUuid: 'W' })).action;";
    const std::string dismiss =
        "return await window.vellarisHost.invoke('dismiss_quick_capture_window', "
        "{ deactivateApplication: false });";
    const std::string round_trip =
        "return await window.vellarisHost.invoke('take_opened_file_urls', {});";

    // Created on first use: recorded for information.
    const long long created_sent = monotonic_us();
    if (evaluate(app, open) != "created") {
        state.SkipWithError("the quick-capture window was not created");
        return;
    }
    const long long created_map = next_map(app);
    evaluate(app, dismiss);
    evaluate(app,
             "return await window.vellarisHost.invoke('warm_quick_capture_window', "
             "{ workspaceUuid: 'W' });");

    std::vector<double> open_ms;
    std::vector<double> round_trip_ms;
    for (auto _ : state) {
        auto start = Clock::now();
        evaluate(app, round_trip);
        round_trip_ms.push_back(ms_since(start));

        const long long sent = monotonic_us();
        app.send({{"op", "eval"}, {"script", open}});
        const long long mapped = next_map(app);
        if (mapped < 0) {
            state.SkipWithError("the warmed window was not mapped");
            break;
        }
        open_ms.push_back(static_cast<double>(mapped - sent) / 1000.0);
        evaluate(app, dismiss);
    }
    state.counters["open_to_map_ms"] = median(open_ms);
    state.counters["round_trip_ms"] = median(round_trip_ms);
    state.counters["created_open_to_map_ms"] =
        created_map < 0 ? -1 : static_cast<double>(created_map - created_sent) / 1000.0;
}
BENCHMARK(BM_QuickCaptureOpensAWarmedWindow)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
