#include "workspace/notes/batch_metadata.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "lib/text.hpp"
#include "markdown/notes/content_stats.hpp"
#include "markdown/notes/extraction.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/file_ops.hpp"
#include "workspace/scan_workers.hpp"

namespace vellaris::workspace {
namespace {

// Files a worker takes at a time: enough to keep the shared counter cold,
// few enough that the workers finish together.
constexpr std::size_t CHUNK = 16;
// The most notes of one call worked on at once.
constexpr std::size_t MAX_IN_FLIGHT = 50;

struct Skipped {};
using Outcome = std::variant<Skipped, NoteRecordSet, std::string>;

Outcome read_note_metadata(const std::filesystem::path& path,
                           const std::filesystem::path& directory,
                           const std::vector<std::string>& custom_extensions) {
    auto metadata = read_file_metadata(path);
    if (!metadata || metadata->is_directory) {
        return Skipped{};
    }
    const std::optional<std::string> name = last_path_name(path.native());
    if (!name) {
        return Skipped{};
    }
    const std::optional<std::string> extension = split_file_name(*name).extension;
    if (!extension) {
        return Skipped{};
    }
    auto described = read_file_entry(path, directory);
    if (!described) {
        return fmt::format("Failed to get file metadata: {}", described.error().message);
    }
    auto& [entry, timestamps] = *described;
    if (!is_valid_utf8(*extension)) {
        return Skipped{};
    }
    if (*extension != "md") {
        return note_record_set(entry.id, entry, std::move(timestamps), SplitFile{}, {});
    }
    auto split = read_and_split_file_now(path);
    if (!split) {
        return fmt::format("Failed to read file contents: {}", split.error().message);
    }
    return note_record_set(entry.id, entry, std::move(timestamps), *split, custom_extensions);
}

}  // namespace

NoteRecordSet note_record_set(const std::string& id,
                              const FileEntry& entry,
                              FileTimestamps timestamps,
                              const SplitFile& split,
                              const std::vector<std::string>& custom_extensions) {
    const std::string_view body = split.body;
    std::optional<std::string_view> frontmatter;
    if (split.frontmatter) {
        frontmatter = *split.frontmatter;
    }
    NoteRecordSet records;
    records.metadata = {id,
                        markdown::collect_note_links(body, frontmatter, custom_extensions),
                        markdown::extract_inline_tags(body),
                        markdown::extract_tasks(body),
                        entry.file_type,
                        entry.category,
                        "markdown",
                        split.body};
    records.frontmatter = {id, split.frontmatter.value_or(std::string())};
    records.timestamps = std::move(timestamps);
    records.stats = {id, markdown::compute_content_stats(body)};
    return records;
}

void MarkdownFilesBatch::append(NoteRecordSet records) {
    metadata.push_back(std::move(records.metadata));
    frontmatter.push_back(std::move(records.frontmatter));
    timestamps.push_back(std::move(records.timestamps));
    stats.push_back(std::move(records.stats));
}

ordered_json to_json(const MarkdownFilesBatch& batch) {
    ordered_json out = ordered_json::array({ordered_json::array(),
                                            ordered_json::array(),
                                            ordered_json::array(),
                                            ordered_json::array()});
    for (std::size_t i = 0; i < batch.metadata.size(); ++i) {
        out[0].push_back(to_json(batch.metadata[i]));
        out[1].push_back(to_json(batch.frontmatter[i]));
        out[2].push_back(to_json(batch.timestamps[i]));
        out[3].push_back(to_json(batch.stats[i]));
    }
    return out;
}

MarkdownFilesBatch process_markdown_files(Runtime& runtime,
                                          const std::vector<std::string>& file_ids,
                                          const std::string& directory,
                                          const std::vector<std::string>& custom_extensions) {
    const std::filesystem::path root(directory);
    std::vector<Outcome> outcomes(file_ids.size());
    std::atomic<std::size_t> next{0};
    // Each worker holds one note at a time, so the workers bound the notes in flight.
    const std::size_t workers =
        std::min({scan_worker_count(), MAX_IN_FLIGHT, (file_ids.size() + CHUNK - 1) / CHUNK});
    const bool complete = run_scan_workers(runtime, workers, [&] {
        for (;;) {
            const std::size_t start = next.fetch_add(CHUNK);
            if (start >= file_ids.size()) {
                return;
            }
            const std::size_t end = std::min(start + CHUNK, file_ids.size());
            for (std::size_t i = start; i < end; ++i) {
                outcomes[i] = read_note_metadata(root / file_ids[i], root, custom_extensions);
            }
        }
    });
    if (!complete) {
        std::fputs("Task join error: task was cancelled\n", stderr);
    }
    MarkdownFilesBatch batch;
    for (Outcome& outcome : outcomes) {
        if (auto* records = std::get_if<NoteRecordSet>(&outcome)) {
            batch.append(std::move(*records));
        } else if (const auto* error = std::get_if<std::string>(&outcome)) {
            std::fprintf(stderr, "Error processing file: %s\n", error->c_str());
        }
    }
    return batch;
}

}  // namespace vellaris::workspace
