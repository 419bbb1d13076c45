/*
 * Tests a name against a year-and-week pattern held in a function-local static, built once on
 * first use.
 */
#include "workspace/week_format.hpp"

#include "workspace/fixed_regex.hpp"

namespace vellaris::workspace {

bool is_week_format(std::string_view name) {
    static const FixedRegex regex(R"(^\d{4}-W(?:[1-9]|[1-4]\d|5[0-3])$)",
                                  "Failed to compile week format regex");
    return regex.find(name).has_value();
}

}  // namespace vellaris::workspace
