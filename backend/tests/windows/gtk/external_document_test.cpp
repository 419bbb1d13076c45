// An external-document window in the real application: it opens on its page
// with the file's name in its title, and closing it ends its session.

#include "desktop_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::AppProcess;
using testing::DesktopSession;
using testing::TempDir;
using testing::wait_until;
using testing::window_named;

/// Calls a command from main's page: its answer, or {"error": text}.
json invoke(AppProcess& app, const std::string& command, const json& args) {
    // The command is pasted between single quotes unescaped, so it must hold no quote or
    // backslash. The arguments go in as dumped JSON, which reads as a JavaScript literal. The
    // catch turns a rejected call into an ordinary value, so a test can compare its error text.
    return app.eval("return await window.vellarisHost.invoke('" + command + "', " + args.dump() +
                    ").catch((error) => ({ error: String(error) }));");
}

TEST(ExternalDocumentWindow, OpensOnItsPageAndClosingItEndsTheSession) {
    TempDir files;
    const auto doc = files.write("outside/doc.md", "# Outside\n");
    DesktopSession session;
    ASSERT_TRUE(session.start_window_manager());
    AppProcess app(session, {});
    ASSERT_TRUE(app.wait_event("shown")) << app.error_output();

    const json opened = invoke(app, "open_external_document_window", {{"fileUrl", doc.string()}});
    ASSERT_EQ(opened.value("action", ""), "created") << opened;
    const std::string label = opened["window_label"];
    // What follows the prefix is the session id: a label external-7 would give 7. The checks below
    // expect the same id in the page address and use it as sessionId.
    const std::string id = label.substr(std::string("external-").size());
    ASSERT_TRUE(wait_until([&] { return window_named(app, label).value("visible", false); }))
        << window_named(app, label);
    const json window = window_named(app, label);
    EXPECT_EQ(window["uri"], "vellaris-ui://localhost/popout/external/" + id);
    EXPECT_EQ(window["title"], "doc.md \u2014 Vellaris");
    EXPECT_EQ(window["decorated"], false);

    EXPECT_EQ(invoke(app, "open_external_document_window", {{"fileUrl", "file://" + doc.string()}}),
              json({{"action", "focused-existing"}, {"window_label", label}}));
    EXPECT_EQ(invoke(app, "read_external_document", {{"sessionId", id}})["name"], "doc.md");

    app.request({{"op", "close"}, {"window", label}});
    // Polls until the window's record is gone, so that the read below asks for the session only
    // after the close has taken effect.
    ASSERT_TRUE(wait_until([&] { return window_named(app, label).is_null(); }));
    EXPECT_EQ(invoke(app, "read_external_document", {{"sessionId", id}}),
              json({{"error", "External document session no longer exists"}}));

    app.request({{"op", "close"}, {"window", "main"}});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
}

}  // namespace
}  // namespace vellaris
