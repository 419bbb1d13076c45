#pragma once

#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::sqlite {

/// What the store requires of a record, read from it.
struct ChatRecordHead {
    std::string id;
    std::string title;
    double created = 0;
};

/// An object with a non-empty string `id`, a string `title`, a finite number
/// `created` and an array `messages`; other keys are free.
Result<ChatRecordHead> check_chat_record(const json& record);

/// The longest prefix of whole characters that fits in 200 UTF-16 units.
std::string truncate_preview_text(std::string_view text);

/// What list shows of a record: message texts cut short and, for chats, the
/// response's agent work left out.
json build_chat_preview(const json& record, std::string_view kind);

}  // namespace vellaris::sqlite
