#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellaris::markdown {

/// The UTF-8 text of an HTML5 named character reference, given its name
/// without "&" and ";" ("amp" gives "&"); names compare case-sensitively.
std::optional<std::string_view> find_html_entity(std::string_view name);

/// The same for the legacy names that are also recognised without ";"
/// ("copy", "amp", "not"), given without it.
std::optional<std::string_view> find_legacy_html_entity(std::string_view name);

/// Where a text stood in a page: an attribute value keeps a legacy reference
/// followed by "=" or a letter or digit as written, so that a query such as
/// "?a=1&copy=2" in an address survives.
enum class HtmlTextKind { Content, AttributeValue };

/// `text` with its character references replaced as a browser reads them:
/// named ones (the longest legacy name when no full name with ";" matches),
/// decimal and hexadecimal ones with or without ";". A code point of 0, a
/// surrogate or one past U+10FFFF gives U+FFFD, and 0x80 to 0x9F are read
/// as windows-1252. Anything that is not a reference stays as written.
std::string decode_html_references(std::string_view text, HtmlTextKind kind);

}  // namespace vellaris::markdown
