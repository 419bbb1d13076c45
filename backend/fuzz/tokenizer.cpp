// Embedding tokenizer: a tokenizer.json read from the input (an even first
// byte), or the checked-in tokenizer encoding the input as a note's text (an
// odd one). Tokens must lie inside the text, in order.

#include "sqlite/embeddings/engine/tokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "lib/text.hpp"

using namespace vellaris;
using sqlite::embeddings::Token;
using sqlite::embeddings::WordPieceTokenizer;

namespace {

void check_tokens(const std::vector<Token>& tokens, std::string_view text) {
    std::size_t previous = 0;
    for (const Token& token : tokens) {
        if (token.start > token.end || token.end > text.size() || token.start < previous) {
            std::abort();
        }
        previous = token.start;
    }
}

const WordPieceTokenizer& fixture() {
    static const WordPieceTokenizer tokenizer = [] {
        auto loaded = WordPieceTokenizer::from_file(VELLARIS_TOKENIZER_FIXTURE);
        if (!loaded) {
            std::abort();
        }
        return std::move(*loaded);
    }();
    return tokenizer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    if ((input.byte() & 1) == 0) {
        auto tokenizer = WordPieceTokenizer::from_json(input.rest());
        if (tokenizer) {
            const std::string text = "Hello, wörld! [CLS] 日本語 naïve";
            check_tokens(tokenizer->encode(text), text);
        }
        return 0;
    }
    const std::string text = decode_utf8_lossy(std::string(input.rest()));
    check_tokens(fixture().encode(text), text);
    return 0;
}
