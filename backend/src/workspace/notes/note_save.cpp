#include "workspace/notes/note_save.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/cut_journal.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/category.hpp"
#include "workspace/internal_writes.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

constexpr const char* INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

/// What the blocking part of a save hands back.
struct WrittenNote {
    fs::path path;
    std::string text;  ///< as written, the renamed heading followed
    std::vector<markdown::RenamedHeading> renamed_headings;
    FileTimestamps timestamps;
};

/// The text of an open file, for the content check.
Result<std::string> read_text(int fd) {
    auto bytes = read_to_end(fd, TEXT_READ_LIMIT);
    if (!bytes) {
        return bytes;
    }
    if (!is_valid_utf8(*bytes)) {
        return fail(INVALID_UTF8_TEXT);
    }
    return bytes;
}

/// Steps 2 to 9 of a save: all of its file work.
Result<WrittenNote> write_note(const SaveNoteRequest& request, std::string text) {
    auto guarded = resolve_workspace_path(request.base_dir, request.id);
    if (!guarded) {
        return tl::make_unexpected(guarded.error());
    }
    WrittenNote written;
    written.path = std::move(*guarded);
    const fs::path& path = written.path;

    // The note's own links follow a renamed heading; a note that cannot be
    // read has none.
    if (auto old_text = read_whole_file(path); old_text && is_valid_utf8(*old_text)) {
        if (auto renamed = markdown::find_renamed_heading(*old_text, text)) {
            text = markdown::follow_renamed_heading(text, request.id, *renamed);
            written.renamed_headings.push_back(std::move(*renamed));
        }
    }

    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) {
            return fail(os_error_text(error));
        }
    }

    // With a check, the file must exist and is read through the handle that
    // then writes it, so the check and the write see one file. A missing note
    // is created with O_EXCL: a dangling link in its place was never checked
    // by the guard and is not written through.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT && !request.expected_current_content) {
        fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    }
    if (!fd.valid()) {
        return os_failure(errno);
    }
    // The check compares against the note a killed save's cut leaves.
    finish_interrupted_cut(fd.get());
    if (request.expected_current_content) {
        auto current = read_text(fd.get());
        if (!current) {
            return tl::make_unexpected(current.error());
        }
        if (*current != *request.expected_current_content) {
            return fail(std::string(NOTE_CHANGED_TEXT));
        }
    }

    register_internal_write(path);
    // A file renamed over the note since it was opened (or the note moved
    // away) would take the text where no one sees it, and the content is
    // checked again right before the first byte: an outside edit since the
    // read above would otherwise be overwritten unseen. The stamp comes from
    // the handle right after the write: an outside edit landing before it is
    // registered must not pass for the program's own.
    struct stat written_status {};
    auto overwritten = overwrite_named_in_place(
        fd.get(), path, text, request.expected_current_content, &written_status);
    if (!overwritten && overwritten.error().message == CONTENT_CHANGED_TEXT) {
        overwritten = fail(std::string(NOTE_CHANGED_TEXT));
    }
    // Once the text is flushed, a failing close loses nothing; an error then
    // would report a save that is on the disk as failed.
    fd.reset();
    if (!overwritten) {
        forget_internal_write(path);
        return tl::make_unexpected(overwritten.error());
    }
    register_internal_write_stamp(path, internal_write_stamp_of(written_status));

    auto metadata = read_file_metadata(path);
    if (!metadata) {
        return tl::make_unexpected(metadata.error());
    }
    auto entry = file_entry_of(path, request.base_dir, *metadata);
    if (!entry) {
        return tl::make_unexpected(entry.error());
    }
    written.timestamps = file_timestamps(request.id, *metadata);
    written.text = std::move(text);
    return written;
}

}  // namespace

Result<SavedNote> save_and_extract(AppContext& app,
                                   const SaveNoteRequest& request,
                                   const HeadingIndexRefresh& refresh) {
    auto written = write_note(request, markdown::unescape_markdown(request.markdown));
    if (!written) {
        return tl::make_unexpected(written.error());
    }
    SavedNote saved;
    saved.note = markdown::extract_note(written->text, request.custom_extensions);
    saved.category = detect_note_category(written->path.native(), request.base_dir);
    saved.name = written->path.filename().native();
    saved.renamed_headings = std::move(written->renamed_headings);
    saved.timestamps = std::move(written->timestamps);
    if (refresh) {
        refresh(app, request.base_dir, std::vector<std::string>{request.id});
    }
    return saved;
}

ordered_json to_json(const SavedNote& saved) {
    ordered_json renamed = ordered_json::array();
    for (const auto& [old_anchor, new_anchor] : saved.renamed_headings) {
        renamed.push_back(ordered_json::array({old_anchor, new_anchor}));
    }
    const ordered_json content = {{"links", saved.note.links},
                                  {"tasks", to_json(saved.note.tasks)},
                                  {"tags", saved.note.tags},
                                  {"category", saved.category},
                                  {"name", saved.name},
                                  {"content_stats", to_json(saved.note.stats)},
                                  {"markdown", saved.note.body},
                                  {"renamed_headings", std::move(renamed)}};
    const ordered_json frontmatter =
        saved.note.frontmatter ? ordered_json(*saved.note.frontmatter) : ordered_json(nullptr);
    return ordered_json::array(
        {content, ordered_json{{"frontmatter", frontmatter}}, to_json(saved.timestamps)});
}

}  // namespace vellaris::workspace
