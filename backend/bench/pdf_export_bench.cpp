// Exporting a 20-page note to PDF in the real application under Xvfb (its
// test build, for the control channel): `export_pdf_native` called from the
// main window's page, from the call to its answer, median of 5; target under
// 2 s. The floor beside it, in the same run: the same note printed the same
// way from a bare web view (vellaris-bare-pdf-print), median of 5.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "baseline_runs.hpp"
#include "lib/json.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using vellaris::json;

// Prints one generated note by two roads. The note is written to disk for the bare printer, and
// the same body and style are injected by script into the application's page. The bare prints come
// first, in a child process that reports its times as one line of JSON; the application then
// starts and runs its exports inside a single eval that returns the same shape. Both answers pass
// through seconds_of and median, and an empty list from either ends the run with an error instead
// of figures.
constexpr int NOTE_PAGES = 20;
constexpr int RUNS = 5;

/// A note as the export lays it out: per page a heading, paragraphs and a
/// list, each page starting on a new sheet.
std::string note_body() {
    std::string body;
    const std::string sentence =
        "A local-first note keeps its words in a plain file, and the export lays them out "
        "for paper without changing a letter. ";
    for (int page = 1; page <= NOTE_PAGES; ++page) {
        // The first section takes "auto", so 20 sections force 19 breaks and none comes before the
        // first sheet.
        body += "<section style=\"break-before: " + std::string(page > 1 ? "page" : "auto") +
                "\"><h1>Section " + std::to_string(page) + "</h1>";
        for (int paragraph = 0; paragraph < 5; ++paragraph) {
            body += "<p>";
            for (int n = 0; n < 4; ++n) {
                body += sentence;
            }
            body += "</p>";
        }
        body += "<ul><li>first point</li><li>second point</li><li>third point</li></ul></section>";
    }
    return body;
}

constexpr const char* NOTE_STYLE =
    "@page { size: A4; margin: 24mm } #note { font: 14px/1.5 sans-serif }";

// Takes a copy, so sorting leaves the caller's list in run order. Five values give index 2, the
// third smallest; an even count gives the upper of the middle two, and an empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Anything but an object with a "seconds" array, a failed parse included, becomes an empty list,
// which the benchmark takes as "no measurement".
std::vector<double> seconds_of(const json& line) {
    std::vector<double> out;
    if (line.is_object() && line.contains("seconds") && line["seconds"].is_array()) {
        for (const auto& value : line["seconds"]) {
            out.push_back(value.get<double>());
        }
    }
    return out;
}

/// The page count pdfinfo reads from `file`, or 0.
int pdf_pages(const fs::path& file) {
    const std::string command = "pdfinfo " + vellaris::bench::shell_quoted(file.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    int pages = 0;
    std::array<char, 256> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        // Lines that do not match leave `pages` as it was, so the loop can read all the output and
        // still keep the count.
        std::sscanf(line.data(), "Pages: %d", &pages);  // NOLINT(cert-err34-c)
    }
    pclose(pipe);
    return pages;
}

/// The bare web view's prints of `page`, in seconds.
std::vector<double> bare_prints(const fs::path& page, const fs::path& folder) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    // Looked up beside the running benchmark's own binary, so the working directory does not
    // matter.
    const auto exe = fs::read_symlink("/proc/self/exe").parent_path() / "vellaris-bare-pdf-print";
    const pid_t child = vellaris::bench::start_process(
        {exe.string(), page.string(), folder.string(), std::to_string(RUNS)}, out[1]);
    // While this process held the write end open, a child that died without writing would never
    // bring end of file to the read below.
    close(out[1]);
    const std::string line = vellaris::bench::read_line(out[0], std::chrono::seconds(300));
    close(out[0]);
    // Reaps the child and waits for its exit, so the bare prints are over before the application
    // starts.
    waitpid(child, nullptr, 0);
    auto parsed = json::parse(line, nullptr, false);
    return seconds_of(parsed);
}

void BM_PdfExportOfATwentyPageNote(benchmark::State& state) {
    const vellaris::bench::BenchDisplay display("vellaris-pdf-bench");
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const std::string body = note_body();
    const fs::path page = display.root() / "note.html";
    // The temporary stream closes at the end of this statement, so the whole page is on disk
    // before the child opens it.
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
                        << NOTE_STYLE << "</style></head><body><div id=\"note\">" << body
                        << "</div></body></html>";
    const std::string script = R"(
        const style = document.createElement('style');
        style.textContent = @STYLE@ +
            ' @media print { body > :not(#note) { display: none !important } }';
        document.head.append(style);
        const note = document.createElement('div');
        note.id = 'note';
        note.innerHTML = @BODY@;
        document.body.append(note);
        const seconds = [];
        for (let run = 0; run < @RUNS@; run++) {
            const started = performance.now();
            await window.vellarisHost.invoke('export_pdf_native',
                { outputPath: @FOLDER@ + '/export-' + run + '.pdf', pageSize: 'a4' });
            seconds.push((performance.now() - started) / 1000);
        }
        return { seconds };)";
    std::string filled = script;
    const auto fill = [&filled](const std::string& key, const std::string& value) {
        // Replaces the first occurrence only. A key absent from the script makes find return npos,
        // and replace then throws.
        filled.replace(filled.find(key), key.size(), value);
    };
    // Dumping as JSON gives a quoted and escaped literal that JavaScript accepts, so the quotes in
    // the note's markup cannot end the string early.
    fill("@STYLE@", vellaris::dump_json(json(NOTE_STYLE)));
    fill("@BODY@", vellaris::dump_json(json(body)));
    fill("@RUNS@", std::to_string(RUNS));
    fill("@FOLDER@", vellaris::dump_json(json(display.root().string())));

    for (auto _ : state) {
        const std::vector<double> bare = bare_prints(page, display.root());
        std::vector<double> exports;
        {
            // The inner block ends the application before the PDFs are counted.
            vellaris::bench::ControlledApp app;
            if (!app.shown()) {
                state.SkipWithError("the application did not show its window");
                break;
            }
            const int id = app.send({{"op", "eval"}, {"script", filled}});
            const json answer = app.answer(id, std::chrono::seconds(300));
            // The script's return value sits under "ok"; a reply without it turns into null and so
            // into no times.
            exports = seconds_of(answer.is_object() ? answer.value("ok", json()) : json());
            if (exports.empty()) {
                state.SkipWithError(("no measurement: " + answer.dump()).c_str());
                break;
            }
        }
        if (bare.empty()) {
            state.SkipWithError("the bare web view printed nothing");
            break;
        }
        // With UseManualTime this is the reported time, so starting the application and the bare
        // prints stay out of it.
        state.SetIterationTime(median(exports));
        state.counters["export_s_median"] = median(exports);
        state.counters["bare_print_s_median"] = median(bare);
        // The lower bound of one millisecond keeps the divisor above zero.
        state.counters["export_over_bare"] = median(exports) / std::max(1e-3, median(bare));
        state.counters["pages"] = pdf_pages(display.root() / "export-0.pdf");
        state.counters["bare_pages"] = pdf_pages(display.root() / "bare-0.pdf");
    }
}
BENCHMARK(BM_PdfExportOfATwentyPageNote)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
