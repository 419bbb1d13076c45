// Link-preview extraction on 2 MB bodies: an ordinary page, and hostile ones
// that would make a backtracking matcher quadratic. Each hostile body reports
// its time over the ordinary page's and over a body of half its size, both
// measured in the same run (the ordinary page itself should stay under 20 ms).

#include <algorithm>
#include <chrono>
#include <string>

#include "host/url_metadata.hpp"

#include <benchmark/benchmark.h>

namespace vellaris {
namespace {

constexpr std::size_t PAGE_SIZE = 2 * 1024 * 1024;
constexpr std::string_view URL = "https://www.example.com/articles/today";

std::string ordinary_page() {
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">"
                       "<title>Today &amp; tomorrow</title>"
                       "<meta name=\"description\" content=\"A long article about nothing much\">"
                       "<meta property=\"og:title\" content=\"Today &amp; tomorrow\">"
                       "<meta property=\"og:image\" content=\"/img/cover.png\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<link rel=\"stylesheet\" href=\"/style.css\"></head><body>";
    while (page.size() < PAGE_SIZE - 100) {
        page += "<p class=\"para\">Lorem ipsum dolor sit amet, <a href=\"/x?a=1&amp;b=2\">"
                "consectetur</a> adipiscing elit &mdash; sed do eiusmod.</p>\n";
    }
    return page + "</body></html>";
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// `parts` of 1 is the full body, 2 one of half the size and the same shape.
std::string hostile_page(int kind, std::size_t parts = 1) {
    switch (kind) {
    case 0:
        return repeated("<title>x", 300'000 / parts);  // never closed
    case 1:
        return "<meta name=\"description\" content=\"" + std::string(PAGE_SIZE / parts, 'a') +
               "\">";
    case 2:
        return "<meta" + repeated(" a=\"b\"", 100'000 / parts) + ">";
    default:
        return repeated("<meta", PAGE_SIZE / 5 / parts);  // never closed
    }
}

double extract_seconds(const std::string& page) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(host::extract_url_metadata(URL, page));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, so one scheduling hiccup does not move the baseline.
double best_seconds(const std::string& page) {
    double best = extract_seconds(page);
    for (int i = 0; i < 4; ++i) {
        best = std::min(best, extract_seconds(page));
    }
    return best;
}

void BM_UrlMetadataOrdinaryPage(benchmark::State& state) {
    const std::string page = ordinary_page();
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::extract_url_metadata(URL, page));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_UrlMetadataOrdinaryPage)->Unit(benchmark::kMillisecond);

void BM_UrlMetadataHostilePage(benchmark::State& state) {
    const std::string page = hostile_page(static_cast<int>(state.range(0)));
    const std::string ordinary = ordinary_page();
    double hostile = 1e9;  // the best run, as for the baseline
    for (auto _ : state) {
        hostile = std::min(hostile, extract_seconds(page));
    }
    const double baseline = best_seconds(ordinary);
    state.counters["ordinary_ms"] = baseline * 1000;
    state.counters["hostile_ms"] = hostile * 1000;
    state.counters["over_ordinary"] = hostile / baseline;
    // About 2 when the time grows with the body's size, 4 when with its square.
    state.counters["over_half_size"] =
        hostile / best_seconds(hostile_page(static_cast<int>(state.range(0)), 2));
}
// 0: unclosed titles, 1: one 2 MB meta tag, 2: 100,000 attributes, 3: unclosed meta tags.
BENCHMARK(BM_UrlMetadataHostilePage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellaris
