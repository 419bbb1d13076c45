// Our own WordPiece tokenizer for the BERT profile that both supported models
// ship. Every normalised character keeps the byte range of the original
// character it came from, so tokens carry byte offsets into the encoded text.

#include "sqlite/embeddings/engine/tokenizer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/text/lowercase.hpp"
#include "lib/text/unicode_properties.hpp"

namespace vellaris::sqlite::embeddings {
namespace {

constexpr std::uint64_t TOKENIZER_READ_LIMIT = 64ULL * 1024 * 1024;

// Covers the ideograph blocks but not kana or Hangul, so Japanese syllables and Korean text stay
// joined like letters of a word.
bool is_cjk_ideograph(char32_t code) {
    return (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF) ||
           (code >= 0x20000 && code <= 0x2A6DF) || (code >= 0x2A700 && code <= 0x2B73F) ||
           (code >= 0x2B740 && code <= 0x2B81F) || (code >= 0x2B920 && code <= 0x2CEAF) ||
           (code >= 0xF900 && code <= 0xFAFF) || (code >= 0x2F800 && code <= 0x2FA1F);
}

// In ASCII each printable sign that is not a letter, digit or space counts, also $, +, <, ^ and ~,
// which Unicode classes as symbols. Beyond ASCII the character's kind decides.
bool is_punctuation(char32_t code) {
    if (code < 0x80) {
        return (code >= 0x21 && code <= 0x2F) || (code >= 0x3A && code <= 0x40) ||
               (code >= 0x5B && code <= 0x60) || (code >= 0x7B && code <= 0x7E);
    }
    return text::char_kind(code) == text::CharKind::Punctuation;
}

// Tab, line feed and carriage return are exempt so that normalize turns them into spaces; dropping
// them would join the words on both sides.
bool is_control(char32_t code) {
    return code != '\t' && code != '\n' && code != '\r' &&
           text::char_kind(code) == text::CharKind::Other;
}

// Reads an optional boolean member; null counts as absent.
Result<std::optional<bool>> optional_bool(const json& object, const char* key) {
    // An absent member is a success holding an empty optional, so the caller can apply its own
    // default; a wrong type is a failure.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<bool>();
    }
    if (!found->is_boolean()) {
        return fail(fmt::format("tokenizer.json: {} is not a boolean", key));
    }
    return std::optional<bool>(found->get<bool>());
}

Result<std::string> component_type(const json& root, const char* component) {
    const auto found = root.find(component);
    if (found == root.end() || !found->is_object()) {
        return fail(fmt::format("tokenizer.json has no {}", component));
    }
    const auto type = found->find("type");
    if (type == found->end() || !type->is_string()) {
        return fail(fmt::format("tokenizer.json: the {} has no type", component));
    }
    return type->get<std::string>();
}

// Success also proves that the component is an object present in root, which from_json relies on
// when it indexes root afterwards.
Result<void> expect_type(const json& root, const char* component, std::string_view wanted) {
    auto type = component_type(root, component);
    if (!type) {
        return tl::make_unexpected(type.error());
    }
    if (*type != wanted) {
        return fail(fmt::format("unsupported tokenizer {} type: {}", component, *type));
    }
    return {};
}

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::from_file(const std::filesystem::path& file) {
    auto text = read_file(file, IfMissing::Fail, TOKENIZER_READ_LIMIT);
    if (!text) {
        return fail(fmt::format("{}: {}", file.string(), text.error().message));
    }
    return from_json(*text);
}

// Fills a local tokenizer and answers it once the parts it reads have been accepted. The order
// matters: the vocabulary comes before the unknown token, and the added tokens before the
// post-processor, whose template looks its special tokens up in the vocabulary.
Result<WordPieceTokenizer> WordPieceTokenizer::from_json(std::string_view text) {
    auto document = parse_json(text, ByteOrderMark::Skip);
    if (!document) {
        return fail(fmt::format("tokenizer.json is not valid JSON: {}", document.error().message));
    }
    const json& root = document->root;
    if (!root.is_object()) {
        return fail("tokenizer.json is not an object");
    }
    WordPieceTokenizer tokenizer;
    for (const auto& [component, wanted] : {std::pair{"normalizer", "BertNormalizer"},
                                            std::pair{"pre_tokenizer", "BertPreTokenizer"},
                                            std::pair{"model", "WordPiece"}}) {
        if (auto checked = expect_type(root, component, wanted); !checked) {
            return tl::make_unexpected(checked.error());
        }
    }

    // Indexing a const json with a missing key is undefined, so this line depends on the checks
    // above.
    const json& normalizer = root["normalizer"];
    auto clean_text = optional_bool(normalizer, "clean_text");
    auto chinese = optional_bool(normalizer, "handle_chinese_chars");
    auto strip = optional_bool(normalizer, "strip_accents");
    auto lowercase = optional_bool(normalizer, "lowercase");
    for (const auto* read : {&clean_text, &chinese, &strip, &lowercase}) {
        if (!*read) {
            return tl::make_unexpected(read->error());
        }
    }
    // Switches that the file leaves out or sets to null count as on.
    tokenizer.m_clean_text = clean_text->value_or(true);
    tokenizer.m_handle_chinese_chars = chinese->value_or(true);
    tokenizer.m_lowercase = lowercase->value_or(true);
    // Left unset, accents follow lower-casing.
    tokenizer.m_strip_accents = strip->value_or(tokenizer.m_lowercase);

    const json& model = root["model"];
    const auto vocab = model.find("vocab");
    if (vocab == model.end() || !vocab->is_object()) {
        return fail("tokenizer.json: the WordPiece model has no vocabulary");
    }
    // Tracks two bounds while copying: m_next_id ends at least one past the highest id, so ids 0
    // to 30521 give 30522, and m_longest_entry is the longest entry in bytes, which word_piece
    // uses to skip hopeless lookups.
    for (const auto& [entry, id] : vocab->items()) {
        if (!id.is_number_integer()) {
            return fail(fmt::format("tokenizer.json: the id of {} is not an integer", entry));
        }
        const auto value = id.get<std::int64_t>();
        tokenizer.m_vocab.emplace(entry, value);
        tokenizer.m_next_id = std::max(tokenizer.m_next_id, value + 1);
        tokenizer.m_longest_entry = std::max(tokenizer.m_longest_entry, entry.size());
    }
    if (const auto prefix = model.find("continuing_subword_prefix");
        prefix != model.end() && prefix->is_string()) {
        tokenizer.m_prefix = prefix->get<std::string>();
    }
    if (const auto limit = model.find("max_input_chars_per_word");
        limit != model.end() && limit->is_number_unsigned()) {
        tokenizer.m_max_word_chars = limit->get<std::size_t>();
    }
    const auto unk = model.find("unk_token");
    if (unk == model.end() || !unk->is_string()) {
        return fail("tokenizer.json: the WordPiece model has no unk_token");
    }
    // word_piece needs this id for words it cannot build, so a missing entry fails the load. The
    // added tokens are not merged in yet and cannot supply it.
    const auto unk_id = tokenizer.m_vocab.find(unk->get<std::string>());
    if (unk_id == tokenizer.m_vocab.end()) {
        return fail(fmt::format("tokenizer.json: the unk_token {} is not in the vocabulary",
                                unk->get<std::string>()));
    }
    tokenizer.m_unk_id = unk_id->second;

    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& token : *added) {
            const auto content = token.find("content");
            const auto id = token.find("id");
            if (!token.is_object() || content == token.end() || !content->is_string() ||
                id == token.end() || !id->is_number_integer()) {
                return fail("tokenizer.json: an added token lacks its content or id");
            }
            auto normalized = optional_bool(token, "normalized");
            if (!normalized) {
                return tl::make_unexpected(normalized.error());
            }
            const auto value = id->get<std::int64_t>();
            tokenizer.m_vocab.emplace(content->get<std::string>(), value);
            tokenizer.m_next_id = std::max(tokenizer.m_next_id, value + 1);
            // With normalized set to false the token is matched against the raw text by encode.
            // The others, absent setting included, enter the vocabulary alone.
            if (!normalized->value_or(true)) {
                tokenizer.m_added.push_back({content->get<std::string>(), value});
            }
        }
    }

    const auto processor = root.find("post_processor");
    // The processor is optional; without one no prefix or suffix ids are set here.
    if (processor != root.end() && !processor->is_null()) {
        auto type = component_type(root, "post_processor");
        if (!type) {
            return tl::make_unexpected(type.error());
        }
        const auto special_id = [&](const std::string& token) -> Result<std::int64_t> {
            const auto found = tokenizer.m_vocab.find(token);
            if (found == tokenizer.m_vocab.end()) {
                return fail(fmt::format("tokenizer.json: the special token {} is unknown", token));
            }
            return found->second;
        };
        // cls and sep are pairs of text and id, and the id is taken as given: a cls of [CLS] and
        // 101 yields the prefix id 101.
        if (*type == "BertProcessing") {
            const auto cls = processor->find("cls");
            const auto sep = processor->find("sep");
            if (cls == processor->end() || sep == processor->end() || !cls->is_array() ||
                !sep->is_array() || cls->size() != 2 || sep->size() != 2 ||
                !(*cls)[1].is_number_integer() || !(*sep)[1].is_number_integer()) {
                return fail("tokenizer.json: BertProcessing lacks cls or sep");
            }
            tokenizer.m_prefix_ids = {(*cls)[1].get<std::int64_t>()};
            tokenizer.m_suffix_ids = {(*sep)[1].get<std::int64_t>()};
        } else if (*type == "TemplateProcessing") {
            const auto single = processor->find("single");
            if (single == processor->end() || !single->is_array()) {
                return fail("tokenizer.json: TemplateProcessing has no single template");
            }
            // Special tokens before the sequence piece go to the prefix, later ones to the suffix:
            // [CLS], sequence, [SEP] gives one id on each side.
            bool after_sequence = false;
            for (const auto& piece : *single) {
                if (piece.contains("Sequence")) {
                    after_sequence = true;
                    continue;
                }
                const auto special = piece.find("SpecialToken");
                if (special == piece.end() || !special->contains("id") ||
                    !(*special)["id"].is_string()) {
                    return fail("tokenizer.json: TemplateProcessing has an unknown piece");
                }
                auto id = special_id((*special)["id"].get<std::string>());
                if (!id) {
                    return tl::make_unexpected(id.error());
                }
                (after_sequence ? tokenizer.m_suffix_ids : tokenizer.m_prefix_ids).push_back(*id);
            }
        } else {
            return fail(fmt::format("unsupported tokenizer post_processor type: {}", *type));
        }
    }
    return tokenizer;
}

void WordPieceTokenizer::add_special_token(const std::string& content) {
    // An empty text would match at every offset in encode without moving it forward.
    if (content.empty()) {
        return;
    }
    const bool known = std::any_of(m_added.begin(), m_added.end(), [&](const AddedToken& token) {
        return token.content == content;
    });
    if (known) {
        return;
    }
    // A text the vocabulary already has keeps its id; a new one gets m_next_id, past the ids seen
    // so far.
    auto [entry, inserted] = m_vocab.emplace(content, m_next_id);
    if (inserted) {
        ++m_next_id;
        m_longest_entry = std::max(m_longest_entry, content.size());
    }
    m_added.push_back({content, entry->second});
}

// Cuts the raw text at added tokens and sends the stretches between them through normalize and
// split_words. In "a [SEP] b" the stretch "a " comes first, then the token with bytes 2 to 7, then
// " b".
std::vector<Token> WordPieceTokenizer::encode(std::string_view text) const {
    std::vector<Token> tokens;
    std::vector<NormalChar> chars;
    std::size_t segment = 0;
    // segment is passed as the base so that offsets refer to the whole text, not to the stretch.
    // chars is a reused buffer and must be cleared.
    const auto flush = [&](std::size_t end) {
        if (end > segment) {
            chars.clear();
            normalize(text.substr(segment, end - segment), segment, chars);
            split_words(chars, tokens);
        }
    };
    std::size_t offset = 0;
    while (offset < text.size()) {
        // The longest added token starting here, if any.
        const AddedToken* match = nullptr;
        for (const AddedToken& token : m_added) {
            // The comparison is on raw bytes and case-sensitive. Near the end of the text compare
            // shortens its range, so a token that does not fit simply differs.
            if (text.compare(offset, token.content.size(), token.content) == 0 &&
                (match == nullptr || token.content.size() > match->content.size())) {
                match = &token;
            }
        }
        if (match == nullptr) {
            ++offset;
            continue;
        }
        flush(offset);
        tokens.push_back({match->id, offset, offset + match->content.size()});
        offset += match->content.size();
        segment = offset;
    }
    flush(text.size());
    return tokens;
}

// Works in passes over one stretch: cleaning, spacing ideographs and decomposing, then ordering
// and removing marks, then lower-casing. With the switches on, an É at bytes 3 to 5 becomes E and
// an accent with that same range, then E, then e, still 3 to 5.
void WordPieceTokenizer::normalize(std::string_view text,
                                   std::size_t base,
                                   std::vector<NormalChar>& out) const {
    std::vector<NormalChar> decomposed;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t length = 0;
        char32_t code = text::decode_utf8_at(text, offset, length);
        if (length == 0) {
            // A stray byte stands for U+FFFD, which cleaning drops.
            code = 0xFFFD;
            length = 1;
        }
        const std::size_t start = base + offset;
        const std::size_t end = start + length;
        offset += length;
        if (m_clean_text) {
            if (code == 0 || code == 0xFFFD || is_control(code)) {
                continue;
            }
            if (text::is_white_space(code)) {
                code = ' ';
            }
        }
        if (m_handle_chinese_chars && is_cjk_ideograph(code)) {
            // The spaces make split_words treat the ideograph as a word of its own. They share its
            // byte range but yield no token themselves.
            decomposed.push_back({' ', start, end});
            decomposed.push_back({code, start, end});
            decomposed.push_back({' ', start, end});
            continue;
        }
        if (!m_strip_accents) {
            decomposed.push_back({code, start, end});
            continue;
        }
        const text::Decomposed parts = text::decompose(code);
        for (std::size_t i = 0; i < parts.size; ++i) {
            decomposed.push_back({parts.codes[i], start, end});
        }
    }
    if (m_strip_accents) {
        // Canonical order within each run of combining characters, then the
        // nonspacing marks go.
        for (std::size_t i = 0; i < decomposed.size();) {
            if (text::combining_class(decomposed[i].code) == 0) {
                ++i;
                continue;
            }
            std::size_t run_end = i;
            while (run_end < decomposed.size() &&
                   text::combining_class(decomposed[run_end].code) != 0) {
                ++run_end;
            }
            // A stable sort, since marks of equal class must keep their order. Classes 230, 220
            // become 220, 230.
            std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                             decomposed.begin() + static_cast<std::ptrdiff_t>(run_end),
                             [](const NormalChar& a, const NormalChar& b) {
                                 return text::combining_class(a.code) <
                                        text::combining_class(b.code);
                             });
            i = run_end;
        }
        // The kind decides, not the combining class, so a mark of class 0 goes too.
        std::erase_if(decomposed, [](const NormalChar& c) {
            return text::char_kind(c.code) == text::CharKind::Mark;
        });
    }
    for (const NormalChar& c : decomposed) {
        if (!m_lowercase) {
            out.push_back(c);
            continue;
        }
        if (c.code < 0x80) {
            out.push_back(
                {c.code >= 'A' && c.code <= 'Z' ? c.code + ('a' - 'A') : c.code, c.start, c.end});
            continue;
        }
        const text::Lowered lowered = text::lowercase_code(c.code);
        for (std::size_t i = 0; i < lowered.size; ++i) {
            out.push_back({lowered.codes[i], c.start, c.end});
        }
    }
}

void WordPieceTokenizer::split_words(const std::vector<NormalChar>& chars,
                                     std::vector<Token>& out) const {
    std::size_t word_start = 0;
    // The loop runs one step past the last character so that a word at the very end is emitted
    // too; the size test comes first and keeps chars[i] in range.
    for (std::size_t i = 0; i <= chars.size(); ++i) {
        if (i == chars.size() || text::is_white_space(chars[i].code)) {
            word_piece(chars.data() + word_start, i - word_start, out);
            word_start = i + 1;
        } else if (is_punctuation(chars[i].code)) {
            // Closes the word before it; the punctuation is then a word by itself: don't gives
            // don, ' and t.
            word_piece(chars.data() + word_start, i - word_start, out);
            word_piece(chars.data() + i, 1, out);
            word_start = i + 1;
        }
    }
}

// Greedy longest match from the left: the longest entry that starts the word, then the longest
// that continues it, and so on. With the prefix ## and the entries un and ##happy, unhappy gives
// these two. A word that cannot be covered to its end becomes one unknown token.
void WordPieceTokenizer::word_piece(const NormalChar* first,
                                    std::size_t count,
                                    std::vector<Token>& out) const {
    // Neighbouring separators produce empty words; leaving here also keeps first[count - 1] valid.
    if (count == 0) {
        return;
    }
    const Token unknown{m_unk_id, first[0].start, first[count - 1].end};
    // Counts normalised characters, not bytes; a word exactly at the limit is still matched.
    if (count > m_max_word_chars) {
        out.push_back(unknown);
        return;
    }
    // The word in UTF-8, with the byte position where each character starts.
    std::string word;
    // For né it holds 0, 1, 3: the final entry, added after the loop, is the word's byte length,
    // so char_at[end] is valid for end equal to count.
    std::vector<std::size_t> char_at;
    char_at.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        char_at.push_back(word.size());
        text::append_utf8(word, first[i].code);
    }
    char_at.push_back(word.size());

    const std::size_t pieces_before = out.size();
    std::string candidate;
    std::size_t begin = 0;
    while (begin < count) {
        const std::string_view lead = begin > 0 ? std::string_view(m_prefix) : std::string_view();
        std::size_t end = count;
        // No vocabulary entry is longer than the longest one.
        while (end > begin && lead.size() + char_at[end] - char_at[begin] > m_longest_entry) {
            --end;
        }
        const Token* found = nullptr;
        Token piece;
        // Tries shorter and shorter pieces. end stays at the match and begin moves there
        // afterwards, so a successful round consumes at least one character.
        for (; end > begin; --end) {
            candidate.assign(lead);
            candidate.append(word, char_at[begin], char_at[end] - char_at[begin]);
            const auto entry = m_vocab.find(std::string_view(candidate));
            if (entry != m_vocab.end()) {
                // The prefix adds nothing to the range: it runs from the first to the last source
                // character of the piece.
                piece = {entry->second, first[begin].start, first[end - 1].end};
                found = &piece;
                break;
            }
        }
        if (found == nullptr) {
            // Takes back the pieces already emitted for this word, so the output has either full
            // cover or a single unknown token.
            out.resize(pieces_before);
            out.push_back(unknown);
            return;
        }
        out.push_back(piece);
        begin = end;
    }
}

}  // namespace vellaris::sqlite::embeddings
