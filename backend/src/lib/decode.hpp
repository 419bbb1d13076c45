#pragma once

// Strict decoding of JSON values into C++ values, with the reader texts the
// interface sees: "invalid type: …, expected …", "missing field `…`",
// "duplicate field `…`". A record lists its fields inside itself:
//
//   struct FolderConfigRow {
//       std::string id;
//       std::string config;
//       static constexpr std::string_view NAME = "FolderConfigRow";  // for type errors
//       static constexpr bool ARRAY_FORM = true;  // optional: also read [a, b] by position
//       static constexpr auto FIELDS = std::make_tuple(field("id", &FolderConfigRow::id),
//                                                      field("config", &FolderConfigRow::config));
//   };
//
// `defaulted_field("key", &T::member)` marks a field that may be left out: an
// absent key, or a missing trailing element of the array form, keeps the
// member's default; a value that is given (null included) must decode.
//
// A record that keeps the keys it does not declare names a `json` object
// member as `static constexpr auto EXTRA = &T::member;`: every other key of
// the object goes there with its value (a repeated one keeps its last value).
//
// An enumeration is read from its spelling, given as a string or as an object
// whose one key is the spelling with the value null, once it lists its
// spellings in declaration order:
//
//   template <>
//   struct EnumSpellings<SortDirection> {
//       static constexpr std::string_view NAME = "SortDirection";
//       static constexpr std::array<std::string_view, 2> VALUES = {"asc", "desc"};
//   };
//
// A union of records chosen by one key of the object, the records' own keys
// beside it, derives from `TaggedUnion` and names the key; each record names
// its spelling, and the alternatives are listed in the order an unknown
// spelling lists them:
//
//   struct ReadNote { std::string id; static constexpr std::string_view TAG = "read"; ... };
//   struct NoteRequest : TaggedUnion<ReadNote, DeleteNote> {
//       static constexpr std::string_view TAG_KEY = "op";
//   };

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// How a value shows in a type error: `string "x"`, `integer `5``, `map`, ...
std::string describe_unexpected(const json& value);

inline tl::unexpected<Error> invalid_type(const json& value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

template <class T>
struct Decoder;

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    /// Absent (or missing at the end of the array form): the member keeps its default.
    bool defaulted = false;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member};
}

template <class T, class M>
constexpr Field<T, M> defaulted_field(std::string_view key, M T::*member) {
    return {key, member, true};
}

template <class T>
concept IsRecord = requires {
    T::FIELDS;
};

/// Whether the record may also be written as an array of its fields in order.
template <IsRecord T>
constexpr bool array_form() {
    if constexpr (requires { T::ARRAY_FORM; }) {
        return T::ARRAY_FORM;
    } else {
        return false;
    }
}

/// Whether the record keeps its undeclared keys.
template <IsRecord T>
constexpr bool has_extra() {
    return requires {
        T::EXTRA;
    };
}

template <class E>
struct EnumSpellings;

template <class E>
concept IsSpelledEnum = std::is_enum_v<E> && requires {
    EnumSpellings<E>::VALUES;
};

/// The spelling an enumeration value is written as.
template <IsSpelledEnum E>
std::string_view spelling(E value) {
    return EnumSpellings<E>::VALUES[static_cast<std::size_t>(value)];
}

/// "`a`, `b`, `c`": the accepted spellings, as an unknown one lists them.
std::string spelling_list(const std::string_view* values, std::size_t count);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct Decoder<bool> {
    static Result<bool>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        if (!value.is_boolean()) {
            return invalid_type(value, "a boolean");
        }
        return value.get<bool>();
    }
};

template <>
struct Decoder<std::string> {
    static Result<std::string>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        if (!value.is_string()) {
            return invalid_type(value, "a string");
        }
        return value.get<std::string>();
    }
};

template <>
struct Decoder<double> {
    static Result<double>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        if (!value.is_number()) {
            return invalid_type(value, "f64");
        }
        return value.get<double>();
    }
};

/// Integers must be JSON integers in range: 5.0 and 1e3 are floats and refused.
template <std::integral T>
requires(!std::same_as<T, bool>) struct Decoder<T> {
    static std::string type_name() {
        return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
    }

    static Result<T>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return fail(
                    fmt::format("invalid value: integer `{}`, expected {}", number, type_name()));
            }
            return static_cast<T>(number);
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (number < 0) {
                    return fail(fmt::format(
                        "invalid value: integer `{}`, expected {}", number, type_name()));
                }
            } else {
                if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    return fail(fmt::format(
                        "invalid value: integer `{}`, expected {}", number, type_name()));
                }
            }
            return static_cast<T>(number);
        }
        return invalid_type(value, type_name());
    }
};

/// Any JSON value, kept as it is.
template <>
struct Decoder<json> {
    static Result<json>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        return value;
    }
};

template <IsSpelledEnum E>
struct Decoder<E> {
    static Result<E>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        constexpr auto& VALUES = EnumSpellings<E>::VALUES;
        const std::string* given = nullptr;
        if (value.is_string()) {
            given = &value.get_ref<const std::string&>();
        } else if (value.is_object()) {
            if (value.size() != 1) {
                return fail(
                    fmt::format("invalid length {}, expected one key naming a variant of {}",
                                value.size(),
                                EnumSpellings<E>::NAME));
            }
            if (!value.begin().value().is_null()) {
                return invalid_type(value.begin().value(), "unit variant");
            }
            given = &value.begin().key();
        } else {
            return invalid_type(value, fmt::format("enum {}", EnumSpellings<E>::NAME));
        }
        for (std::size_t index = 0; index < VALUES.size(); ++index) {
            if (VALUES[index] == *given) {
                return static_cast<E>(index);
            }
        }
        return fail(fmt::format("unknown variant `{}`, expected one of {}",
                                *given,
                                spelling_list(VALUES.data(), VALUES.size())));
    }
};

/// An object read as a map from its keys to values of one kind.
template <class T>
struct Decoder<std::map<std::string, T>> {
    static Result<std::map<std::string, T>>
    decode(const json& value, const JsonDocument& document, std::string_view path) {
        if (!value.is_object()) {
            return invalid_type(value, "a map");
        }
        std::map<std::string, T> out;
        for (const auto& [key, item] : value.items()) {
            auto decoded = Decoder<T>::decode(item, document, json_path_child(path, key));
            if (!decoded) {
                return tl::make_unexpected(decoded.error());
            }
            out.emplace(key, std::move(*decoded));
        }
        return out;
    }
};

/// A value read as a command argument, which the bridge parsed into one JSON
/// value already: inside it, the later of two repeated keys has won.
template <class T>
struct LastKeyWins {
    T value;
};

template <class T>
struct Decoder<LastKeyWins<T>> {
    static Result<LastKeyWins<T>>
    decode(const json& value, const JsonDocument& /*document*/, std::string_view /*path*/) {
        static const JsonDocument no_repeats;
        auto decoded = Decoder<T>::decode(value, no_repeats, "");
        if (!decoded) {
            return tl::make_unexpected(decoded.error());
        }
        return LastKeyWins<T>{std::move(*decoded)};
    }
};

template <class T>
struct Decoder<std::optional<T>> {
    static Result<std::optional<T>>
    decode(const json& value, const JsonDocument& document, std::string_view path) {
        if (value.is_null()) {
            return std::optional<T>();
        }
        auto inner = Decoder<T>::decode(value, document, path);
        if (!inner) {
            return tl::make_unexpected(inner.error());
        }
        return std::optional<T>(std::move(*inner));
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static Result<std::vector<T>>
    decode(const json& value, const JsonDocument& document, std::string_view path) {
        if (!value.is_array()) {
            return invalid_type(value, "a sequence");
        }
        std::vector<T> out;
        out.reserve(value.size());
        for (const json& item : value) {
            auto decoded = Decoder<T>::decode(item, document, json_path_child(path, out.size()));
            if (!decoded) {
                return tl::make_unexpected(decoded.error());
            }
            out.push_back(std::move(*decoded));
        }
        return out;
    }
};

/// Decodes the whole document's root, or `value` found at `path` inside it.
template <class T>
Result<T> decode(const json& value, const JsonDocument& document, std::string_view path = "") {
    return Decoder<T>::decode(value, document, path);
}

template <IsRecord T>
struct Decoder<T> {
    static Result<T>
    decode(const json& value, const JsonDocument& document, std::string_view path) {
        constexpr auto& FIELDS = T::FIELDS;
        constexpr std::size_t COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(FIELDS)>>;
        static_assert(!(has_extra<T>() && array_form<T>()),
                      "a record that keeps extra keys has no array form");
        T out{};
        std::optional<Error> error;
        if (value.is_object()) {
            // A repeated field is refused before any field is read, as the
            // streaming reader would meet the repeat while walking the object.
            std::apply(
                [&](const auto&... f) {
                    ((error = error ? error : repeated(document, path, f.key)), ...);
                },
                FIELDS);
            if (error) {
                return tl::make_unexpected(*error);
            }
            std::apply(
                [&](const auto&... f) {
                    ((error = error ? error : read_key(value, document, path, out, f)), ...);
                },
                FIELDS);
            if constexpr (has_extra<T>()) {
                json& extra = out.*(T::EXTRA);
                extra = json::object();
                for (auto it = value.begin(); it != value.end(); ++it) {
                    const std::string& key = it.key();
                    const bool declared = std::apply(
                        [&key](const auto&... f) { return ((f.key == key) || ...); }, FIELDS);
                    if (!declared) {
                        extra[key] = it.value();
                    }
                }
            }
        } else if (value.is_array() && array_form<T>()) {
            if (value.size() > COUNT) {
                return fail(fmt::format("invalid length {}, expected fewer elements in array",
                                        value.size()));
            }
            std::size_t index = 0;
            std::apply(
                [&](const auto&... f) {
                    ((error = error ? error
                                    : read_position(value, document, path, out, f, index++, COUNT)),
                     ...);
                },
                FIELDS);
        } else {
            return invalid_type(value, fmt::format("struct {}", T::NAME));
        }
        if (error) {
            return tl::make_unexpected(*error);
        }
        return out;
    }

private:
    static std::optional<Error>
    repeated(const JsonDocument& document, std::string_view path, std::string_view key) {
        if (document.repeats(path, key)) {
            return Error{fmt::format("duplicate field `{}`", key)};
        }
        return std::nullopt;
    }

    template <class M>
    static std::optional<Error> read_key(const json& object,
                                         const JsonDocument& document,
                                         std::string_view path,
                                         T& out,
                                         const Field<T, M>& f) {
        const auto it = object.find(f.key);
        if (it == object.end()) {
            if (IsOptional<M>::value || f.defaulted) {
                return std::nullopt;
            }
            return Error{fmt::format("missing field `{}`", f.key)};
        }
        auto decoded = Decoder<M>::decode(*it, document, json_path_child(path, f.key));
        if (!decoded) {
            return decoded.error();
        }
        out.*(f.member) = std::move(*decoded);
        return std::nullopt;
    }

    template <class M>
    static std::optional<Error> read_position(const json& array,
                                              const JsonDocument& document,
                                              std::string_view path,
                                              T& out,
                                              const Field<T, M>& f,
                                              std::size_t index,
                                              std::size_t count) {
        if (index >= array.size()) {
            if (f.defaulted) {
                return std::nullopt;
            }
            return Error{fmt::format("invalid length {}, expected struct {} with {} elements",
                                     array.size(),
                                     T::NAME,
                                     count)};
        }
        auto decoded = Decoder<M>::decode(array[index], document, json_path_child(path, index));
        if (!decoded) {
            return decoded.error();
        }
        out.*(f.member) = std::move(*decoded);
        return std::nullopt;
    }
};

template <IsRecord... Alternatives>
struct TaggedUnion {
    std::variant<Alternatives...> value;
};

template <class T>
concept IsTaggedUnion = requires(T union_value) {
    T::TAG_KEY;
    union_value.value;
};

template <IsTaggedUnion T>
struct Decoder<T> {
    static Result<T>
    decode(const json& value, const JsonDocument& document, std::string_view path) {
        return pick(value, document, path, decltype(T::value){});
    }

private:
    template <class... Alternatives>
    static Result<T> pick(const json& value,
                          const JsonDocument& document,
                          std::string_view path,
                          const std::variant<Alternatives...>& /*kinds*/) {
        if (!value.is_object()) {
            return invalid_type(value, "internally tagged enum");
        }
        if (document.repeats(path, T::TAG_KEY)) {
            return fail(fmt::format("duplicate field `{}`", T::TAG_KEY));
        }
        const auto tag = value.find(T::TAG_KEY);
        if (tag == value.end()) {
            return fail(fmt::format("missing field `{}`", T::TAG_KEY));
        }
        if (!tag->is_string()) {
            return invalid_type(*tag, "variant identifier");
        }
        const auto& given = tag->template get_ref<const std::string&>();
        std::optional<Result<T>> chosen;
        (
            [&] {
                if (!chosen && given == Alternatives::TAG) {
                    auto decoded = Decoder<Alternatives>::decode(value, document, path);
                    chosen = decoded ? Result<T>(T{{std::move(*decoded)}})
                                     : Result<T>(tl::make_unexpected(decoded.error()));
                }
            }(),
            ...);
        if (chosen) {
            return std::move(*chosen);
        }
        static constexpr std::array<std::string_view, sizeof...(Alternatives)> TAGS = {
            Alternatives::TAG...};
        return fail(fmt::format("unknown variant `{}`, expected one of {}",
                                given,
                                spelling_list(TAGS.data(), TAGS.size())));
    }
};

}  // namespace vellaris
