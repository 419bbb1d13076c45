#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::sqlite::embeddings {

/// Creates the model folder and its missing parents; an existing folder is
/// success. Only folders strictly inside `models_root` are accepted.
Result<void> create_model_directory(const std::filesystem::path& models_root,
                                    const std::string& model_path);

/// Deletes the model folder with everything inside it, never following a
/// link; a missing folder is success. Only folders strictly inside
/// `models_root` are accepted.
Result<void> delete_model_directory(const std::filesystem::path& models_root,
                                    const std::string& model_path);

/// Whether `model_path` is a folder holding every listed file (links
/// followed); any failure to look counts as absent.
bool check_model_exists(const std::string& model_path, const std::vector<std::string>& files);

}  // namespace vellaris::sqlite::embeddings
