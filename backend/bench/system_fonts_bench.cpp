// get_system_fonts' job (the configured folders read, then every font file
// below them) over /usr/share/fonts and over 2,000 copies of the test fixture
// fonts, beside `fc-scan --format '%{family}\n'` on the same folder in the
// same run (target: ratio <= 1.0).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "platform/system_fonts.hpp"

#include <benchmark/benchmark.h>

namespace vellaris::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A temporary folder for one run: the fixture fonts, their copies and the
// fontconfig file that names the folder under test.
class FontBenchFolder {
public:
    FontBenchFolder() {
        std::random_device device;
        m_base = fs::temp_directory_path() / fmt::format("vellaris-fonts-bench-{}", device());
        fs::create_directories(m_base);
    }
    ~FontBenchFolder() {
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }
    FontBenchFolder(const FontBenchFolder&) = delete;
    FontBenchFolder& operator=(const FontBenchFolder&) = delete;

    // `copies` font files made from the fixtures, round robin, in one folder.
    fs::path fixture_copies(int copies) {
        const fs::path made = m_base / "fixtures";
        const std::string command =
            fmt::format("/usr/bin/python3 {} {} >/dev/null 2>&1",
                        bench::shell_quoted(VELLARIS_FONT_FIXTURES "/make_fixture_fonts.py"),
                        bench::shell_quoted(made.string()));
        if (std::system(command.c_str()) != 0) {
            return {};
        }
        std::vector<fs::path> fonts;
        for (const auto& entry : fs::recursive_directory_iterator(made)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                fonts.push_back(entry.path());
            }
        }
        const fs::path copied = m_base / "copies";
        fs::create_directories(copied);
        for (int index = 0; index < copies && !fonts.empty(); ++index) {
            const fs::path& source = fonts[static_cast<std::size_t>(index) % fonts.size()];
            fs::copy_file(source,
                          copied / fmt::format("{:04}-{}", index, source.filename().string()));
        }
        return copied;
    }

    // Points fontconfig at `folder` alone, as the configured font folder.
    void configure(const fs::path& folder) {
        const fs::path config = m_base / "fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << folder.string()
                              << "</dir>\n  <cachedir>" << (m_base / "cache").string()
                              << "</cachedir>\n</fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }

private:
    fs::path m_base;
};

// Arg 0: /usr/share/fonts; otherwise that many fixture copies.
void BM_SystemFontsVsFcScan(benchmark::State& state) {
    FontBenchFolder bench_folder;
    const int copies = static_cast<int>(state.range(0));
    const fs::path folder =
        copies == 0 ? fs::path("/usr/share/fonts") : bench_folder.fixture_copies(copies);
    if (folder.empty() || !fs::is_directory(folder)) {
        state.SkipWithError("no font folder to scan");
        return;
    }
    const double fc_scan = bench::best_command_seconds(fmt::format(
        "fc-scan --format '%{{family}}\\n' {} >/dev/null 2>&1", bench::shell_quoted(folder)));
    bench_folder.configure(folder);
    std::size_t families = 0;
    const auto run = [&] {
        const std::vector<SystemFontFamily> found = scan_font_folders(system_font_folders());
        families = found.size();
        benchmark::DoNotOptimize(found.data());
    };
    run();  // warm
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    ::unsetenv("FONTCONFIG_FILE");
    const double ours = total / static_cast<double>(state.iterations());
    state.counters["ms"] = ours * 1000;
    state.counters["fc_scan_ms"] = fc_scan * 1000;
    state.counters["ratio"] = ours / fc_scan;
    state.counters["families"] = static_cast<double>(families);
}
BENCHMARK(BM_SystemFontsVsFcScan)
    ->Arg(0)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace vellaris::platform
