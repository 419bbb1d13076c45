/*
 * Saves byte buffers as new files in a workspace's `.files` or `.attachments` folder and turns the
 * clipboard's image into a PNG on its way there. Both public store functions go through store,
 * which moves the work to the blocking pool; there store_now makes the folder, picks a free name
 * and creates the file. The clipboard path reads and encodes the image in one blocking job, then
 * passes the finished PNG to store_attachment, which runs a second one. Failures travel back as
 * Result values, while a clipboard without an image is a success without an entry.
 */
#include "workspace/notes/stored_files.hpp"

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <png.h>
#include <sys/stat.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/try.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/file_ops.hpp"

namespace vellaris::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view INVALID_RGBA_TEXT = "Clipboard image contained invalid RGBA data";

// Decides what a missing folder leads to: WithParents also makes the workspace folder, while
// OneLevel uses mkdir, which fails with ENOENT when the parent is absent.
enum class FolderCreation { WithParents, OneLevel };

// A name or extension with a separator or a NUL would leave the folder (or
// be cut short by the system), so it is refused before anything is made.
Result<void> check_name_part(const std::string& part) {
    // Dots are let through. The caller appends "." and the extension to the name, so ".." with
    // "png" becomes the file name "...png" and not the parent folder.
    if (part.find('/') != std::string::npos || part.find('\0') != std::string::npos) {
        return fail("Invalid file name");
    }
    return {};
}

Result<fs::path> store_now(const fs::path& workspace,
                           std::string_view folder_name,
                           FolderCreation creation,
                           std::string_view bytes,
                           const std::string& name,
                           const std::string& extension) {
    TRY_VOID(check_name_part(name));
    TRY_VOID(check_name_part(extension));
    const fs::path folder = workspace / folder_name;
    // A failed lookup of whatever kind counts as missing, so the creation call below is the one
    // that reports the real reason, such as a denied permission.
    if (!read_file_metadata(folder)) {
        if (creation == FolderCreation::WithParents) {
            std::error_code error;
            fs::create_directories(folder, error);
            if (error) {
                return fail(os_error_text(error));
            }
        } else if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail(os_error_text(errno));
        }
    }
    const fs::path target = TRY(first_free_path(
        folder,
        [&](std::uint64_t n) {
            // Attempt 0 is the plain name and later ones are numbered: "shot" and "png" give
            // "shot.png", then "shot (1).png", then "shot (2).png".
            return n == 0 ? fmt::format("{}.{}", name, extension)
                          : fmt::format("{} ({}).{}", name, n, extension);
        },
        ProbeFailure::CountsAsFree));
    TRY_VOID(create_new_file(target, bytes));
    return target;
}

// The lambda captures everything by reference, which works because this call returns the job's own
// result and so outlasts it. The caller must keep `bytes` alive until then.
Result<FileEntry> store(Runtime& runtime,
                        const std::string& workspace_path,
                        std::string_view folder_name,
                        FolderCreation creation,
                        std::string_view bytes,
                        const std::string& name,
                        const std::string& extension) {
    const fs::path workspace(workspace_path);
    return run_on_blocking_pool<FileEntry>(runtime, [&]() -> Result<FileEntry> {
        const fs::path target =
            TRY(store_now(workspace, folder_name, creation, bytes, name, extension));
        // The entry is read back from disk under the name that was really used, numbered or not. A
        // failure here fails the call but does not remove the written file.
        return read_file_entry(target, workspace).map([](auto pair) { return pair.first; });
    });
}

// Reached by the libpng callbacks through both the error pointer and the write pointer. It lives
// in the frame of encode_clipboard_png, outside the frames a longjmp discards, so its strings are
// destroyed normally.
struct PngState {
    std::string out;
    std::string error;
    std::string warning;
};

// libpng requires that an error callback does not return. The text is stored first, then the jump
// lands at the setjmp in write_png, which sees the value 1.
void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // Keeps the first warning and ignores later ones. A warning does not stop the encoding and is
    // shown only if an error follows.
    if (state->warning.empty()) {
        state->warning = message;
    }
}

// libpng delivers the file in pieces, so appending them in call order builds the whole PNG in
// memory.
void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    state->out.append(reinterpret_cast<const char*>(data), length);
}

// Memory needs no flushing, but a null flush callback would make libpng fall back to its default,
// which treats the write pointer as a FILE.
void on_png_flush(png_structp /*png*/) {}

// Everything libpng's longjmp may cross is plain data owned by the caller:
// no destructor is skipped.
bool write_png(PngState& state,
               const unsigned char* pixels,
               std::uint32_t width,
               std::uint32_t height) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (png == nullptr) {
        state.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        state.error = "out of memory";
        return false;
    }
    // Errors in the libpng calls below come back here with state.error filled in. `png` and `info`
    // are set before setjmp and not changed between it and the jump, so their values are still
    // defined.
    if (setjmp(png_jmpbuf(png)) != 0) {  // NOLINT(cert-err52-cpp): libpng reports errors so
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, on_png_write, on_png_flush);
    png_set_IHDR(png,
                 info,
                 width,
                 height,
                 8,
                 PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // Widening before the multiplication keeps the stride from wrapping at 32 bits. A width of 3
    // gives 12 bytes a row, so row 2 starts at byte 24.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t row = 0; row < height; ++row) {
        // libpng takes a non-const row pointer but only reads it.
        png_write_row(png, const_cast<png_bytep>(pixels + row * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string clipboard_file_name() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // tm_mon counts from 0, so a value of 2 prints as 03. A clock before 1970 gives a negative
    // remainder, which the last argument lifts into 0 to 999: -250 becomes 750.
    return fmt::format("clipboard-{:04}-{:02}-{:02}-{:02}{:02}{:02}-{:03}",
                       local.tm_year + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec,
                       (millis + 1000) % 1000);
}

}  // namespace

Result<FileEntry> store_file_to_workspace(Runtime& runtime,
                                          const std::string& workspace_path,
                                          std::string_view bytes,
                                          const std::string& name,
                                          const std::string& extension) {
    return store(
        runtime, workspace_path, ".files", FolderCreation::WithParents, bytes, name, extension);
}

Result<FileEntry> store_attachment(Runtime& runtime,
                                   const std::string& workspace_path,
                                   std::string_view bytes,
                                   const std::string& name,
                                   const std::string& extension) {
    return store(
        runtime, workspace_path, ".attachments", FolderCreation::OneLevel, bytes, name, extension);
}

Result<std::string>
encode_clipboard_png(std::string_view rgba, std::uint32_t width, std::uint32_t height) {
    // This check bounds the row pointers in write_png: 2 × 3 pixels need 24 bytes, so a buffer of
    // 23 is refused. The product is checked for overflow because width × 4 × height can exceed 64
    // bits.
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * 4, height, &length) ||
        rgba.size() < length) {
        return fail(std::string(INVALID_RGBA_TEXT));
    }
    PngState state;
    if (!write_png(state, reinterpret_cast<const unsigned char*>(rgba.data()), width, height)) {
        // libpng may name the cause in a warning and then fail with a general error, so both are
        // joined. A zero width, for one, passes the length check and is refused by libpng this
        // way.
        const std::string reason = state.warning.empty()
                                       ? state.error
                                       : fmt::format("{} ({})", state.error, state.warning);
        return fail(fmt::format("Failed to encode clipboard image: {}", reason));
    }
    return std::move(state.out);
}

Result<std::optional<FileEntry>>
store_clipboard_image_to_workspace(AppContext& app, const std::string& workspace_path) {
    // GTK answers only on its main thread: this blocking job asks the window
    // host and waits, then encodes away from the async workers.
    using Step = Result<std::optional<std::string>>;
    WindowHost& windows = app.windows();
    // The outer Result tells whether the job ran, the inner Step whether encoding worked, and its
    // optional whether there was an image. The checks below peel these layers off in that order.
    auto step = app.runtime.run_blocking([&windows]() -> Result<Step> {
        auto image = windows.read_clipboard_image();
        if (!image) {
            return Step(std::nullopt);
        }
        auto png = encode_clipboard_png(image->rgba, image->width, image->height);
        if (!png) {
            return Step(tl::make_unexpected(png.error()));
        }
        return Step(std::move(*png));
    });
    if (!step) {
        return fail(fmt::format("Clipboard image task failed: {}", step.error().message));
    }
    if (!*step) {
        return tl::make_unexpected(step->error());
    }
    if (!**step) {
        return std::nullopt;
    }
    // The three stars unwrap the job, the encoding and the optional. `step` owns the PNG bytes and
    // stays alive while store_attachment reads them through a view.
    auto entry =
        store_attachment(app.runtime, workspace_path, ***step, clipboard_file_name(), "png");
    if (!entry) {
        return fail(fmt::format("Failed to store clipboard image: {}", entry.error().message));
    }
    return std::optional<FileEntry>(std::move(*entry));
}

}  // namespace vellaris::workspace
