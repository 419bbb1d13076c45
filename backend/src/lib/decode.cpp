/*
 * Builds the variable parts of decoding errors, the refused value's description and the list of
 * accepted spellings, which the header's templates splice into their messages.
 */
#include "lib/decode.hpp"

namespace vellaris {

std::string describe_unexpected(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so reading them as `std::uint64_t`
    // keeps those above the signed maximum, such as 9223372036854775808, from turning negative.
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
        // nlohmann prints 5.0 as "5.0" and 1e3 as "1000.0": the value, not its spelling.
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        return fmt::format("string {}", dump_json(value));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    return "unit value";
}

// `values` must point to at least `count` entries; the separator precedes each one after the
// first, so one entry gets no comma and zero gives an empty string.
std::string spelling_list(const std::string_view* values, std::size_t count) {
    std::string out;
    for (std::size_t index = 0; index < count; ++index) {
        out += fmt::format("{}`{}`", index == 0 ? "" : ", ", values[index]);
    }
    return out;
}

}  // namespace vellaris
