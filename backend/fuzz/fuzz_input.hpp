#pragma once

// Splitting one fuzz input into the parts a target needs.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellaris::fuzz {

/// The input's bytes, consumed from the front.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the fuzz entry takes bytes
        : m_rest(reinterpret_cast<const char*>(data), size) {}

    /// One byte, 0 when none is left.
    std::uint8_t byte() {
        if (m_rest.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return value;
    }

    /// The bytes up to the next NUL (taken away with it), or all that is left.
    std::string_view part() {
        const std::size_t end = m_rest.find('\0');
        const std::string_view taken = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return taken;
    }

    std::string_view rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

}  // namespace vellaris::fuzz
