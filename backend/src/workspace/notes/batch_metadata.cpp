#include "workspace/notes/batch_metadata.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <variant>

#include <fcntl.h>
#include <fmt/format.h>

#include "lib/cut_journal.hpp"
#include "lib/file_io.hpp"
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
using Outcome = std::variant<Skipped, NoteRows, std::string>;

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
    // The one metadata read serves the entry too.
    auto described = file_entry_of(path, directory, *metadata);
    if (!described) {
        return fmt::format("Failed to get file metadata: {}", described.error().message);
    }
    auto& [entry, timestamps] = *described;
    if (!is_valid_utf8(*extension)) {
        return Skipped{};
    }
    if (*extension != "md") {
        return to_rows(note_record_set(entry.id, entry, std::move(timestamps), SplitFile{}, {}));
    }
    auto split = read_and_split_file_now(path);
    if (!split) {
        return fmt::format("Failed to read file contents: {}", split.error().message);
    }
    return to_rows(note_record_set(
        entry.id, entry, std::move(timestamps), std::move(*split), custom_extensions));
}

// The fast way for a note that opens and reads: one open (relative to the
// folder opened once per call), one status read and one read. Whatever else
// it meets (a failure, a folder, a device) it leaves to read_note_metadata,
// which answers for it as it always has.
std::optional<Outcome> read_note_fast(int folder,
                                      const std::string& id,
                                      const std::filesystem::path& path,
                                      const std::filesystem::path& directory,
                                      const std::vector<std::string>& custom_extensions,
                                      SettleCuts settle) {
    const std::optional<std::string> name = last_path_name(path.native());
    if (!name || split_file_name(*name).extension != "md") {
        return std::nullopt;
    }
    auto contents = read_whole_file_with_metadata_at(folder, id, TEXT_READ_LIMIT, settle);
    if (!contents) {
        return std::nullopt;
    }
    auto described = file_entry_of(path, directory, contents->metadata);
    if (!described) {
        return std::nullopt;
    }
    auto& [entry, timestamps] = *described;
    SplitFile split = split_file_frontmatter(decode_utf8_lossy(std::move(contents->bytes)));
    return to_rows(note_record_set(
        entry.id, entry, std::move(timestamps), std::move(split), custom_extensions));
}

}  // namespace

NoteRecordSet note_record_set(const std::string& id,
                              const FileEntry& entry,
                              FileTimestamps timestamps,
                              SplitFile split,
                              const std::vector<std::string>& custom_extensions) {
    const std::string_view body = split.body;
    std::optional<std::string_view> frontmatter;
    if (split.frontmatter) {
        frontmatter = *split.frontmatter;
    }
    markdown::LinksAndTags found =
        markdown::collect_links_and_tags(body, frontmatter, custom_extensions);
    NoteRecordSet records;
    records.metadata = {id,
                        std::move(found.links),
                        std::move(found.tags),
                        markdown::extract_tasks(body),
                        entry.file_type,
                        entry.category,
                        "markdown",
                        std::nullopt};
    records.stats = {id, markdown::compute_content_stats(body)};
    records.metadata.content = std::move(split.body);
    records.frontmatter = {id, std::move(split.frontmatter).value_or(std::string())};
    records.timestamps = std::move(timestamps);
    return records;
}

NoteRows to_rows(NoteRecordSet records) {
    return {to_json(std::move(records.metadata)),
            to_json(std::move(records.frontmatter)),
            to_json(records.timestamps),
            to_json(records.stats)};
}

void MarkdownFilesBatch::append(NoteRows rows) {
    metadata.push_back(std::move(rows.metadata));
    frontmatter.push_back(std::move(rows.frontmatter));
    timestamps.push_back(std::move(rows.timestamps));
    stats.push_back(std::move(rows.stats));
}

ordered_json to_json(MarkdownFilesBatch&& batch) {
    ordered_json out = ordered_json::array();
    out.push_back(std::move(batch.metadata));
    out.push_back(std::move(batch.frontmatter));
    out.push_back(std::move(batch.timestamps));
    out.push_back(std::move(batch.stats));
    return out;
}

MarkdownFilesBatch process_markdown_files(Runtime& runtime,
                                          const std::vector<std::string>& file_ids,
                                          const std::string& directory,
                                          const std::vector<std::string>& custom_extensions) {
    const std::filesystem::path root(directory);
    // Notes open relative to the folder, which saves walking its path again
    // for each; without it, each note is read by its full path.
    const UniqueFd folder(unusable_path_text(root).empty()
                              ? ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : -1);
    // A cut a killed save left is finished by the read of its note; with no
    // record in the journal, the reads need not look for one each.
    const SettleCuts settle = cut_journal_holds_records() ? SettleCuts::Yes : SettleCuts::No;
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
                const std::string& id = file_ids[i];
                const std::filesystem::path path = root / id;
                std::optional<Outcome> fast;
                if (folder.valid() && !id.empty() && unusable_path_text(id).empty()) {
                    fast = read_note_fast(folder.get(), id, path, root, custom_extensions, settle);
                }
                outcomes[i] =
                    fast ? std::move(*fast) : read_note_metadata(path, root, custom_extensions);
            }
        }
    });
    if (!complete) {
        std::fputs("Task join error: task was cancelled\n", stderr);
    }
    MarkdownFilesBatch batch;
    for (Outcome& outcome : outcomes) {
        if (auto* rows = std::get_if<NoteRows>(&outcome)) {
            batch.append(std::move(*rows));
        } else if (const auto* error = std::get_if<std::string>(&outcome)) {
            std::fprintf(stderr, "Error processing file: %s\n", error->c_str());
        }
    }
    return batch;
}

}  // namespace vellaris::workspace
