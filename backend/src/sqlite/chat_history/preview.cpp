/*
 * Checks that a JSON value has the shape of a chat record and derives the shortened copy shown in
 * lists. The check stops at the first field that fails, gives one error text for every refusal,
 * and copies the head values out of the JSON. The preview builder copies the whole record and
 * edits that copy in place, each cut ending in truncate_preview_text. Neither entry point calls
 * the other, so the builder skips parts of an unexpected shape instead of failing.
 */
#include "sqlite/chat_history/preview.hpp"

#include <array>
#include <cmath>

namespace vellaris::sqlite {
namespace {

// Counts UTF-16 units, not bytes: 200 characters of three UTF-8 bytes each fill it with 600 bytes.
constexpr std::size_t PREVIEW_UNITS = 200;

void cut_text(json& value) {
    if (value.is_string()) {
        value = truncate_preview_text(value.get_ref<const std::string&>());
    }
}

/// A text, or an object's text `content`, cut short; anything else stays.
void cut_message_part(json& part) {
    if (part.is_string()) {
        cut_text(part);
    } else if (part.is_object()) {
        if (const auto content = part.find("content"); content != part.end()) {
            cut_text(*content);
        }
    }
}

}  // namespace

Result<ChatRecordHead> check_chat_record(const json& record) {
    const auto bad = [] {
        return fail("not a chat record");
    };
    if (!record.is_object()) {
        return bad();
    }
    const auto id = record.find("id");
    if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return bad();
    }
    const auto title = record.find("title");
    if (title == record.end() || !title->is_string()) {
        return bad();
    }
    const auto created = record.find("created");
    // Integers pass as well and are read as double; NaN and infinity are refused.
    if (created == record.end() || !created->is_number() ||
        !std::isfinite(created->get<double>())) {
        return bad();
    }
    const auto messages = record.find("messages");
    if (messages == record.end() || !messages->is_array()) {
        return bad();
    }
    return ChatRecordHead{
        id->get<std::string>(), title->get<std::string>(), created->get<double>()};
}

std::string truncate_preview_text(std::string_view text) {
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The texts come from parsed JSON, so they are whole UTF-8 sequences.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;  // above U+FFFF: a surrogate pair
        // Tested before `at` moves, so the cut falls between characters. After 199 ASCII letters
        // an emoji would make 199 + 2 = 201, so it is dropped whole and 199 units remain.
        if (units + cost > PREVIEW_UNITS) {
            return std::string(text.substr(0, at));
        }
        units += cost;
        at += length;
    }
    return std::string(text);
}

json build_chat_preview(const json& record, std::string_view kind) {
    json preview = record;
    const auto messages = preview.find("messages");
    if (messages == preview.end() || !messages->is_array()) {
        return preview;
    }
    static constexpr std::array<const char*, 4> AGENT_WORK = {
        "steps", "agentSteps", "relevantChunks", "finalText"};
    for (json& message : *messages) {
        if (!message.is_object()) {
            continue;
        }
        for (const char* key : {"prompt", "query"}) {
            if (const auto part = message.find(key); part != message.end()) {
                cut_message_part(*part);
            }
        }
        const auto response = message.find("response");
        if (response == message.end() || !response->is_object()) {
            continue;
        }
        if (const auto content = response->find("content"); content != response->end()) {
            cut_text(*content);
        }
        // Other kinds keep these keys. Erasing a key that is absent does nothing.
        if (kind == "chat") {
            for (const char* key : AGENT_WORK) {
                response->erase(key);
            }
        }
    }
    return preview;
}

}  // namespace vellaris::sqlite
