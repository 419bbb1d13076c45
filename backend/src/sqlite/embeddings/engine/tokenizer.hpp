#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::sqlite::embeddings {

/// One token: its id and the byte range of the encoded text it came from.
struct Token {
    std::int64_t id = 0;
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Token&) const = default;
};

/// A WordPiece tokenizer read from a `tokenizer.json` of the BERT profile:
/// BertNormalizer, BertPreTokenizer, WordPiece, and optionally a
/// TemplateProcessing or BertProcessing post-processor. Any other component
/// type is refused when it is read. The file's truncation and padding
/// settings are not used: encoding never truncates.
class WordPieceTokenizer {
public:
    static Result<WordPieceTokenizer> from_json(std::string_view text);
    static Result<WordPieceTokenizer> from_file(const std::filesystem::path& file);

    /// Adds a token matched literally in the text before normalising, as the
    /// file's added tokens are; a content not in the vocabulary gets the next id.
    void add_special_token(const std::string& content);

    /// Encodes without special tokens; offsets are byte offsets into `text`.
    std::vector<Token> encode(std::string_view text) const;

    /// The ids the post-processor puts before and after one text (empty
    /// without a post-processor).
    const std::vector<std::int64_t>& prefix_ids() const { return m_prefix_ids; }
    const std::vector<std::int64_t>& suffix_ids() const { return m_suffix_ids; }

private:
    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Vocabulary =
        std::unordered_map<std::string, std::int64_t, TransparentHash, std::equal_to<>>;

    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
    };
    struct NormalChar {
        char32_t code;
        std::size_t start;
        std::size_t end;
    };

    void normalize(std::string_view text, std::size_t base, std::vector<NormalChar>& out) const;
    void split_words(const std::vector<NormalChar>& chars, std::vector<Token>& out) const;
    void word_piece(const NormalChar* first, std::size_t count, std::vector<Token>& out) const;

    Vocabulary m_vocab;
    std::vector<AddedToken> m_added;
    std::int64_t m_next_id = 0;
    std::int64_t m_unk_id = 0;
    std::string m_prefix = "##";
    std::size_t m_max_word_chars = 100;
    std::size_t m_longest_entry = 0;  // bytes, the subword prefix included
    bool m_clean_text = true;
    bool m_handle_chinese_chars = true;
    bool m_strip_accents = true;
    bool m_lowercase = true;
    std::vector<std::int64_t> m_prefix_ids;
    std::vector<std::int64_t> m_suffix_ids;
};

}  // namespace vellaris::sqlite::embeddings
