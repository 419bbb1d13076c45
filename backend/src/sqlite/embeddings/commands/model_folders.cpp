// The model folders the interface downloads into. The page names them by
// absolute path, so creation and deletion are held to the data folder's
// `models`: a page must not be able to remove or create folders elsewhere.

#include "sqlite/embeddings/commands/model_folders.hpp"

#include <system_error>

#include <fmt/format.h>

#include "lib/os_error.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

namespace fs = std::filesystem;

constexpr const char* OUTSIDE_TEXT = "path is outside the models folder";

// Whether `path` lies strictly inside `models_root`: absolute, no "..", and
// the real location of its deepest existing part (links resolved) inside the
// real models folder.
bool is_inside_models(const fs::path& models_root, const fs::path& path) {
    if (!path.is_absolute()) {
        return false;
    }
    for (const fs::path& part : path) {
        if (part == "..") {
            return false;
        }
    }
    std::error_code error;
    const fs::path root = fs::weakly_canonical(models_root, error);
    if (error) {
        return false;
    }
    fs::path existing = path.lexically_normal();
    while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const fs::path real = fs::canonical(existing, error);
    if (error) {
        return false;
    }
    const fs::path full =
        (real / path.lexically_normal().lexically_relative(existing)).lexically_normal();
    const fs::path inside = full.lexically_relative(root);
    return !inside.empty() && *inside.begin() != ".." && *inside.begin() != ".";
}

}  // namespace

Result<void> create_model_directory(const fs::path& models_root, const std::string& model_path) {
    const fs::path path(model_path);
    if (!is_inside_models(models_root, path)) {
        return fail(fmt::format("Failed to create model directory: {}", OUTSIDE_TEXT));
    }
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        return fail(fmt::format("Failed to create model directory: {}", os_error_text(error)));
    }
    return {};
}

Result<void> delete_model_directory(const fs::path& models_root, const std::string& model_path) {
    const fs::path path(model_path);
    if (!is_inside_models(models_root, path)) {
        return fail(fmt::format("Failed to delete model directory: {}", OUTSIDE_TEXT));
    }
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (!error) {
        // remove_all takes a link itself away, never what it points to.
        fs::remove_all(path, error);
    }
    if (error) {
        return fail(fmt::format("Failed to delete model directory: {}", os_error_text(error)));
    }
    return {};
}

bool check_model_exists(const std::string& model_path, const std::vector<std::string>& files) {
    std::error_code error;
    const fs::path folder(model_path);
    if (!fs::is_directory(folder, error) || error) {
        return false;
    }
    for (const std::string& file : files) {
        if (!fs::is_regular_file(folder / file, error) || error) {
            return false;
        }
    }
    return true;
}

}  // namespace vellaris::sqlite::embeddings
