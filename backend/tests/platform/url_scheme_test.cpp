/*
 * Checks the text used to register a URL scheme handler: a quoted program path and an edited list
 * of default applications.
 */
#include "platform/linux/url_scheme_registration.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

TEST(UrlScheme, DesktopEntryQuotesThePathAndMimeappsKeepsOtherLines) {
    EXPECT_EQ(platform::quote_exec_argument("/opt/my app/vellaris"), "\"/opt/my app/vellaris\"");
    // A quote, dollar sign or backtick gains two backslashes, a backslash becomes four, and a
    // percent sign is doubled.
    EXPECT_EQ(platform::quote_exec_argument("/a\"b$c`d\\e%f"),
              "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"");
    EXPECT_EQ(platform::with_default_scheme_handler(
                  "[Added Associations]\ntext/plain=ed.desktop;\n[Default Applications]\n"
                  "x-scheme-handler/vellaris=old.desktop\ntext/html=web.desktop\n",
                  "vellaris",
                  "app.vellaris.desktop"),
              "[Added Associations]\ntext/plain=ed.desktop;\n[Default Applications]\n"
              "x-scheme-handler/vellaris=app.vellaris.desktop\ntext/html=web.desktop\n");
    // Empty input gains the section header as well as the handler line.
    EXPECT_EQ(platform::with_default_scheme_handler("", "vellaris-staging", "s.desktop"),
              "[Default Applications]\nx-scheme-handler/vellaris-staging=s.desktop\n");
}

}  // namespace
}  // namespace vellaris
