// discover_device_skills over a generated home (2,000 folders spread over the
// five home roots, 200 SKILL.md files, links back to ancestor folders), warm,
// beside `find -L` over the same roots in the same run (target: ratio <= 3).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "baseline_runs.hpp"
#include "workspace/agent_skills/device_skills.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FOLDERS = 2000;
constexpr int SKILLS = 200;

/// Folders three deep below each root; every tenth holds a SKILL.md and every
/// fiftieth a link to its root.
void write_home(const std::vector<fs::path>& roots) {
    for (int i = 0; i < FOLDERS; ++i) {
        const fs::path& root = roots[static_cast<std::size_t>(i) % roots.size()];
        const fs::path folder = root / fmt::format("group-{}", i % 20) /
                                fmt::format("set-{}", i % 7) / fmt::format("skill-{}", i);
        fs::create_directories(folder);
        if (i % (FOLDERS / SKILLS) == 0) {
            std::ofstream(folder / "SKILL.md") << fmt::format(
                "---\nname: Skill {}\ndescription: Does thing {}.\nlicense: MIT\n---\n\n"
                "Step one.\nStep two.\n",
                i,
                i);
        }
        if (i % 50 == 0) {
            fs::create_symlink(root, folder / "back-to-root");
        }
    }
}

void BM_DiscoverDeviceSkillsWarm(benchmark::State& state) {
    const bench::ScratchFolder scratch(fs::temp_directory_path());
    const fs::path home = scratch.path() / "home";
    const fs::path workspace = scratch.path() / "ws";
    fs::create_directories(workspace);
    workspace::DiscoveryEnvironment environment;
    environment.home = home.string();
    std::vector<fs::path> roots;
    for (const workspace::SkillRoot& root :
         workspace::device_skill_roots(environment, workspace.string())) {
        if (root.path.string().starts_with(home.string())) {
            roots.push_back(root.path);
        }
    }
    write_home(roots);
    std::vector<std::string> find{"/usr/bin/find", "-L"};
    for (const fs::path& root : roots) {
        find.push_back(root.string());
    }
    find.insert(find.end(), {"-name", "SKILL.md"});
    // Warm: the tree is in the page cache for both sides.
    bench::run_seconds(find);
    const auto first = workspace::discover_device_skills(workspace.string(), environment);
    if (first.skills.size() != SKILLS) {
        state.SkipWithError(fmt::format("found {} skills", first.skills.size()).c_str());
        return;
    }
    double target = 0;
    double baseline = 0;
    for (auto _ : state) {
        baseline += bench::run_seconds(find);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            workspace::discover_device_skills(workspace.string(), environment));
        const double elapsed = bench::seconds_since(start);
        target += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["target_ms"] = target * 1000 / runs;
    state.counters["find_ms"] = baseline * 1000 / runs;
    state.counters["ratio"] = target / baseline;
}

BENCHMARK(BM_DiscoverDeviceSkillsWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
