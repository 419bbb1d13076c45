#pragma once

#include <string>
#include <string_view>

namespace vellaris::sqlite {

/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vellaris::sqlite
