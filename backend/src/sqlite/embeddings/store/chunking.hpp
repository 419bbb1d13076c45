#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "sqlite/embeddings/engine/tokenizer.hpp"

namespace vellaris::sqlite::embeddings {

inline constexpr std::size_t TOKENS_PER_WINDOW = 320;
inline constexpr std::size_t TOKEN_OVERLAP = 64;
inline constexpr std::size_t CHARACTERS_PER_WINDOW = 1200;
inline constexpr std::size_t CHARACTER_OVERLAP = 200;
inline constexpr std::string_view PROPERTIES_HEADING = "Vellaris Properties";

/// One piece of a note to embed: an exact slice of the text it was cut
/// from, the heading of its section, and its byte offset in that text.
struct MarkdownChunk {
    std::string text;
    std::optional<std::string> heading;
    std::uint64_t pos = 0;

    bool operator==(const MarkdownChunk&) const = default;
};

/// One part of a note that is cut on its own: the properties text, the text
/// before the first heading, a section, or the whole body. An empty text
/// stands for a blank body.
struct MarkdownUnit {
    std::string text;
    std::uint64_t base = 0;
    std::optional<std::string> heading;
};

/// What chunking needs of a tokenizer: the byte spans of a text's tokens
/// (no special tokens, never truncated), or the tokenizer's error text.
class ChunkTokenizer {
public:
    ChunkTokenizer() = default;
    ChunkTokenizer(const ChunkTokenizer&) = default;
    ChunkTokenizer& operator=(const ChunkTokenizer&) = default;
    virtual ~ChunkTokenizer() = default;
    virtual Result<std::vector<Token>> encode(std::string_view text) const = 0;
};

/// The model's own WordPiece tokenizer, which never truncates and never fails.
class WordPieceChunkTokenizer final : public ChunkTokenizer {
public:
    explicit WordPieceChunkTokenizer(WordPieceTokenizer tokenizer)
        : m_tokenizer(std::move(tokenizer)) {}
    Result<std::vector<Token>> encode(std::string_view text) const override {
        return m_tokenizer.encode(text);
    }

private:
    WordPieceTokenizer m_tokenizer;
};

/// The text of the first level-1 heading anywhere in the note (frontmatter
/// included), trimmed; else `file_name`, or "" when that is not valid UTF-8.
std::string extract_title(std::string_view text, std::string_view file_name);

/// The units of a note in the order their chunks come: properties, then
/// the body's preamble and sections (or the whole body).
std::vector<MarkdownUnit> markdown_units(std::string_view text);

/// The note's chunks in order: its properties first, then the body by
/// sections. Never empty. Without a tokenizer (null), cuts by characters.
std::vector<MarkdownChunk> chunk_markdown(std::string_view text, const ChunkTokenizer* tokenizer);

/// Cuts one unit into windows of tokens, or of characters without a
/// tokenizer or when tokenising fails; every chunk carries `heading` and its
/// offset in the unit plus `base`. Never empty.
std::vector<MarkdownChunk> chunk_by_tokens(std::string_view unit,
                                           std::uint64_t base,
                                           const std::optional<std::string>& heading,
                                           const ChunkTokenizer* tokenizer);

/// The number of Unicode scalar values of valid UTF-8 `text`.
std::size_t character_count(std::string_view text);

}  // namespace vellaris::sqlite::embeddings
