#pragma once

// The text rules of agent skills: one Markdown file with a short YAML
// frontmatter (a name and a description) before the instructions. Reading
// splits and reads that text, writing builds it, and the ids and titles are
// made from names and file names. Text in, text out: no file is touched here.

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vellaris::markdown {

/// What a skill file's text says.
struct SkillText {
    /// As read; none when missing, null, empty, or the frontmatter cannot be read.
    std::optional<std::string> name;
    std::optional<std::string> description;
    /// The text after the frontmatter, trimmed of white space.
    std::string content;
};

/// Splits one skill file's text (one leading byte-order mark dropped) into
/// its frontmatter and body and reads the name and description.
SkillText read_skill_text(std::string_view text);

/// "Invalid skill id: {}" unless `id` is made of "a"-"z", "0"-"9" and single
/// "-" between them.
Result<void> validate_skill_id(std::string_view id);

/// 'fix-grammar' gives 'Fix Grammar': each piece between "-" with its first
/// character in full upper case, joined by single spaces.
std::string title_from_skill_id(std::string_view id);

/// The id a name asks for before any "-2" suffix: the lower-cased name's
/// ASCII letters and digits, every other run as one "-"; "untitled-skill"
/// when nothing is left.
std::string skill_id_from_name(std::string_view name);

/// One string as a YAML scalar that `read_skill_text` reads back as the same
/// string: plain where that holds, else double-quoted with escapes.
std::string yaml_string_scalar(std::string_view text);

/// The whole file text of a skill; the description line only when it is not empty.
std::string
skill_file_text(std::string_view name, std::string_view description, std::string_view content);

/// A discovered skill's content with the frontmatter keys other than name and
/// description kept in a frontmatter in front of it; `content` unchanged when
/// there are none or the frontmatter cannot be read.
std::string device_skill_content(std::string_view text, std::string_view content);

}  // namespace vellaris::markdown
