#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode.hpp"
#include "lib/result.hpp"
#include "sqlite/connection.hpp"

namespace vellaris::sqlite::embeddings {

/// The chunking rules that indexing writes into every vector row.
inline constexpr std::int64_t CHUNKER_VERSION = 4;

/// One note to judge: its id and its file's modification time in whole
/// seconds, written as the array [id, seconds].
struct FileTimestamp {
    std::string id;
    std::uint64_t modified_at = 0;
    static constexpr std::string_view NAME = "FileTimestamp";
};

/// The note ids of `files` whose stored embeddings are missing, older than
/// the file, marked with an error, or incomplete for `model_name` and
/// `chunker_version`; in the order of `files`, once per stale pair.
Result<std::vector<std::string>> find_stale_files(Connection& connection,
                                                  std::string_view workspace_id,
                                                  const std::vector<FileTimestamp>& files,
                                                  std::string_view model_name,
                                                  std::int64_t chunker_version);

/// Pure: whether `text` has 20 or more characters once Unicode White_Space
/// is trimmed from both ends.
bool has_embeddable_text(std::string_view text);

}  // namespace vellaris::sqlite::embeddings

namespace vellaris {

/// Exactly [text, integer >= 0]: a fraction, a negative number, a string
/// for the time, or another length is refused.
template <>
struct Decoder<sqlite::embeddings::FileTimestamp> {
    static Result<sqlite::embeddings::FileTimestamp>
    decode(const json& value, const JsonDocument& document, std::string_view path);
};

}  // namespace vellaris
