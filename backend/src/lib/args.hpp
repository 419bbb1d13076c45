#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lib/decode.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// A command's argument object, read key by key in the order the command
/// gives. The first argument that cannot be read is the command's answer.
class Args {
public:
    Args(std::string_view command, const JsonDocument& document)
        : m_command(command), m_document(document) {}

    /// Reads one argument. `T = std::optional<U>` is absent when the key is
    /// missing or null; any other T must be present.
    template <class T>
    Result<T> get(std::string_view key) const {
        const json& root = m_document.root;
        const json* value = nullptr;
        if (root.is_object()) {
            if (m_document.repeats("", key)) {
                return argument_error(key, fmt::format("duplicate field `{}`", key));
            }
            if (const auto it = root.find(key); it != root.end()) {
                value = &*it;
            }
        }
        if (value == nullptr) {
            if constexpr (IsOptional<T>::value) {
                return T{};
            } else {
                return argument_error(
                    key, fmt::format("command {} missing required key {}", m_command, key));
            }
        }
        auto decoded = Decoder<T>::decode(*value, m_document, json_path_child("", key));
        if (!decoded) {
            return argument_error(key, decoded.error().message);
        }
        return decoded;
    }

    /// Whether the argument object holds `key` (null included).
    bool has(std::string_view key) const {
        return m_document.root.is_object() && m_document.root.contains(key);
    }

    const JsonDocument& document() const { return m_document; }
    std::string_view command() const { return m_command; }

private:
    tl::unexpected<Error> argument_error(std::string_view key, std::string_view description) const {
        return fail(
            fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, description));
    }

    std::string_view m_command;
    const JsonDocument& m_document;
};

/// Reads a whole argument record, its FIELDS in the command's order, with the
/// argument texts (not the record texts).
template <IsRecord T>
Result<T> read_args(const Args& args) {
    T out{};
    std::optional<Error> error;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (error) {
                        return;
                    }
                    using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
                    if (f.defaulted && !args.has(f.key)) {
                        return;
                    }
                    auto value = args.template get<Member>(f.key);
                    if (!value) {
                        error = value.error();
                        return;
                    }
                    out.*(f.member) = std::move(*value);
                }(),
                ...);
        },
        T::FIELDS);
    if (error) {
        return tl::make_unexpected(*error);
    }
    return out;
}

}  // namespace vellaris
