// Printing a window's page to PDF from the page itself, checked with poppler's tools.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_session.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::DesktopSession;
using testing::read_text;
using testing::run_process;
using testing::window_named;

// Goes unescaped into a single-quoted script string, so it must hold no quote or backslash. It is
// also searched for in the extracted text, so it must be short enough to print on one line.
constexpr const char* PROBE_TEXT = "Exported by the probe page";

/// Replaces what the page prints with a known text under an @page rule of
/// `size`, as the interface's export root does; `pages` paragraphs, one a page.
std::string probe_page(const std::string& size, int pages = 1) {
    // The earlier probe and style go first, so a second call in the same page replaces them
    // instead of adding pages. Only print media hides the rest of the body. The break is put
    // before each paragraph but the first, so three paragraphs give three pages with no blank one
    // in front.
    return R"(
        document.getElementById('pdf-probe')?.remove();
        document.getElementById('pdf-probe-style')?.remove();
        const style = document.createElement('style');
        style.id = 'pdf-probe-style';
        style.textContent = '@page { size: )" +
           size + R"(; margin: 24mm } ' +
            '@media print { body > :not(#pdf-probe) { display: none !important } }';
        document.head.append(style);
        const probe = document.createElement('div');
        probe.id = 'pdf-probe';
        for (let page = 1; page <= )" +
           std::to_string(pages) + R"(; page++) {
            const paragraph = document.createElement('p');
            paragraph.style.breakBefore = page > 1 ? 'page' : 'auto';
            paragraph.textContent = ')" +
           PROBE_TEXT + R"(, page ' + page;
            probe.append(paragraph);
        }
        document.body.append(probe);
        return true;)";
}

/// A page script calling `command` with `args`; answers {ok} or {err}.
std::string invoke_call(const std::string& command, const json& args) {
    // The dumped JSON is valid as a script literal, so strings in `args` arrive already quoted.
    // Handling both outcomes in one `then` turns a rejection into a value the test can compare,
    // instead of a failed script.
    return "return await window.vellarisHost.invoke('" + command + "', " + args.dump() +
           ").then((ok) => ({ ok }), (err) => ({ err }));";
}

// Wraps the export command, so a success compares equal to {"ok": null}.
std::string export_call(const json& args) {
    return invoke_call("export_pdf_native", args);
}

// Sizes are in points, 72 to the inch: letter paper, 8.5 by 11 inches, is 612 by 792.
struct PdfInfo {
    int pages = 0;
    double width = 0;
    double height = 0;
};

// Reads pdfinfo's report line by line. Fields whose line never appears keep their zeros, so a file
// that cannot be read fails the callers' comparisons.
PdfInfo pdf_info(const fs::path& file) {
    const auto result = run_process({"/usr/bin/pdfinfo", file.string()});
    PdfInfo info;
    for (std::size_t start = 0; start < result.out.size();) {
        // Without a final newline `end` is npos; the substring then runs to the end of the output,
        // and setting `start` to npos ends the loop.
        const std::size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        // A blank in the format matches any run of spaces, so the column padding does not matter.
        // A line that does not match leaves the fields as they were, which lets both patterns be
        // tried on every line.
        std::sscanf(line.c_str(), "Pages: %d", &info.pages);                           // NOLINT
        std::sscanf(line.c_str(), "Page size: %lf x %lf", &info.width, &info.height);  // NOLINT
        start = end == std::string::npos ? end : end + 1;
    }
    return info;
}

// The final "-" makes pdftotext write to standard output instead of a file beside the PDF.
std::string pdf_text(const fs::path& file) {
    return run_process({"/usr/bin/pdftotext", file.string(), "-"}).out;
}

/// Every page rendered at a low resolution, as PGM bytes.
std::vector<std::string> rendered_pages(const fs::path& file) {
    // The images are named after the PDF, as in plain-page-1.pgm, so two exports in one folder do
    // not overwrite each other's pages.
    const fs::path prefix = file.parent_path() / (file.stem().string() + "-page");
    // At 20 dots per inch an A4 page is about 165 by 234 pixels, which keeps the byte comparison
    // cheap.
    run_process({"/usr/bin/pdftoppm", "-r", "20", "-gray", file.string(), prefix.string()});
    std::vector<std::string> pages;
    for (int page = 1;; ++page) {
        // The page number is looked up without leading zeros. pdftoppm pads it to the width of the
        // page count, so this fits documents of up to nine pages.
        const fs::path image = prefix.string() + "-" + std::to_string(page) + ".pgm";
        if (!fs::exists(image)) {
            break;
        }
        pages.push_back(read_text(image));
    }
    return pages;
}

// GoogleTest builds a new fixture for each test, so every test has its own session and application
// and no file or page state passes between them.
class PdfExport : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can count on the tools
    // and on a main window that has been shown.
    void SetUp() override {
        ASSERT_TRUE(fs::exists("/usr/bin/pdfinfo") && fs::exists("/usr/bin/pdftoppm"))
            << "poppler-utils is missing: run scripts/setup.sh";
        ASSERT_TRUE(app.wait_event("shown")) << "main was never shown; the application wrote:\n"
                                             << app.error_output();
    }

    // Makes a path under the session's root without creating anything; `name` may contain a
    // folder, as in "missing/x.pdf".
    fs::path output(const std::string& name) const { return session.root() / name; }

    // The order matters: the application is started from the session, and as the later member it
    // is destroyed first.
    DesktopSession session;
    AppProcess app{session, {}};
};

// Exports once for each paper name from the same page, then checks the file's signature, text,
// page count and size. The spaces in the file names also check that the path is passed on whole.
TEST_F(PdfExport, PrintsThePageOnTheChosenPaper) {
    struct Case {
        const char* page_size;
        const char* css_size;
        double width;
        double height;
    };
    // "single" is expected to come out as one A4 page, since that is the size its style rule asks
    // for.
    const Case cases[] = {
        {"a4", "A4", 595, 842},
        {"letter", "letter", 612, 792},
        {"legal", "legal", 612, 1008},
        {"single", "A4", 595, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page_size);
        ASSERT_EQ(app.eval(probe_page(c.css_size)), true);
        const fs::path file = output(std::string(c.page_size) + " export.pdf");
        EXPECT_EQ(app.eval(export_call({{"outputPath", file.string()}, {"pageSize", c.page_size}})),
                  (json{{"ok", nullptr}}))
            << app.error_output();
        EXPECT_TRUE(read_text(file).starts_with("%PDF-"));
        EXPECT_NE(pdf_text(file).find(std::string(PROBE_TEXT) + ", page 1"), std::string::npos);
        const PdfInfo info = pdf_info(file);
        EXPECT_EQ(info.pages, 1);
        // A tolerance of one point covers rounding: A4 is 595.28 by 841.89 points, while the table
        // holds whole numbers.
        EXPECT_NEAR(info.width, c.width, 1);
        EXPECT_NEAR(info.height, c.height, 1);
    }
}

// Exports the same three pages twice, the second time with content sizes, links and a print flag,
// and expects identical renderings. The rendered pages are compared rather than the PDF files.
TEST_F(PdfExport, TheLayoutArgumentsChangeNothing) {
    ASSERT_EQ(app.eval(probe_page("A4", 3)), true);
    const fs::path plain = output("plain.pdf");
    const fs::path annotated = output("annotated.pdf");
    EXPECT_EQ(app.eval(export_call({{"outputPath", plain.string()}, {"pageSize", "a4"}})),
              (json{{"ok", nullptr}}))
        << app.error_output();
    json links = json::array();
    // The positions run up to x 499 and y 1247.5, past the 842 points of an A4 page, so some links
    // lie below the first page's end.
    for (int n = 0; n < 500; ++n) {
        links.push_back({{"url", "https://example.org/" + std::to_string(n)},
                         {"x", n},
                         {"y", 2.5 * n},
                         {"width", 40},
                         {"height", 12}});
    }
    EXPECT_EQ(app.eval(export_call({{"outputPath", annotated.string()},
                                    {"pageSize", "a4"},
                                    {"contentHeight", 4321.5},
                                    {"contentWidth", 640},
                                    {"links", links},
                                    {"preservePrintDom", true}})),
              (json{{"ok", nullptr}}))
        << app.error_output();
    const auto pages = rendered_pages(plain);
    // Checked before the comparison, because two empty lists of pages would also be equal.
    EXPECT_EQ(pages.size(), 3U);
    EXPECT_EQ(rendered_pages(annotated), pages) << "the layout arguments changed the pages";
}

/// Each call in an application that has printed nothing yet, one page script
/// at a time: a wrong answer names the call, and nothing is written anywhere.
TEST_F(PdfExport, BadInputIsAnsweredAndWritesNothing) {
    // Only `x` has the wrong type, so the expected error must come from that one field.
    const json bad_link = {{"url", "u"}, {"x", "x"}, {"y", 0}, {"width", 1}, {"height", 1}};
    // Joining an empty name leaves a trailing separator, so the path names a folder and has no
    // file name part.
    const std::string root = (session.root() / "").string();
    struct Case {
        const char* name;
        const char* command;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"a missing folder",
         "export_pdf_native",
         {{"outputPath", output("missing/x.pdf").string()}},
         "PrintToPdf failed: the output folder does not exist: \"" + output("missing").string() +
             "\""},
        {"a link with a text position",
         "export_pdf_native",
         {{"outputPath", "x.pdf"}, {"links", json::array({bad_link})}},
         "invalid args `links` for command `export_pdf_native`: invalid type: string \"x\", "
         "expected f64"},
        {"no output path",
         "export_pdf_native",
         {{"pageSize", "a4"}},
         "invalid args `outputPath` for command `export_pdf_native`: command export_pdf_native "
         "missing required key outputPath"},
        {"an empty output path",
         "export_pdf_native",
         {{"outputPath", ""}},
         "PrintToPdf failed: the output path names no file: \"\""},
        {"a folder for a file",
         "export_pdf_native",
         {{"outputPath", root}},
         "PrintToPdf failed: the output path names no file: \"" + root + "\""},
        {"merging",
         "merge_pdf_files",
         {{"inputPaths", json::array()}, {"outputPath", "x.pdf"}},
         "merge_pdf_files is only supported on macOS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app.eval(invoke_call(c.command, c.args)), (json{{"err", c.error}}))
            << c.name << "; the application wrote:\n"
            << app.error_output();
    }
    // Covers both a stray file in the session's root and the missing folder, which the failed
    // export must not have created.
    EXPECT_FALSE(fs::exists(session.root() / "output.pdf"));
    EXPECT_FALSE(fs::exists(session.root() / "x.pdf"));
    EXPECT_FALSE(fs::exists(output("missing")));
}

// Closes a window in the middle of its own export, then shows that the application can still
// export from another window and exit normally.
TEST_F(PdfExport, AWindowClosedWhilePrintingLeavesNothingWaiting) {
    ASSERT_EQ(app.request({{"op", "open"}, {"window", "ws-1"}})["ok"], nullptr);
    ASSERT_TRUE(app.wait_event("loaded", "ws-1")) << app.error_output();
    // Four hundred pages make the print long enough for the close request to arrive while it is
    // running.
    ASSERT_EQ(app.eval(probe_page("A4", 400), "ws-1"), true);
    // The promise is not awaited: the script returns at once, because the page that would receive
    // the answer is about to go away.
    app.eval("window.vellarisHost.invoke('export_pdf_native', { outputPath: '" +
                 output("closed.pdf").string() + "' }); return true;",
             "ws-1");
    // Closing before this event could end the window before printing had begun, and the test would
    // not reach the case it is for.
    ASSERT_TRUE(app.wait_event("printing", "ws-1")) << app.error_output();
    app.request({{"op", "close"}, {"window", "ws-1"}});
    ASSERT_TRUE(testing::wait_until([&] { return window_named(app, "ws-1").is_null(); }))
        << "ws-1 was never closed; the application wrote:\n"
        << app.error_output();
    // The export's wait has ended: the application still answers and exits.
    EXPECT_EQ(app.eval(export_call({{"outputPath", output("after.pdf").string()}})),
              (json{{"ok", nullptr}}));
    app.request({{"op", "close"}});
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
}

}  // namespace
}  // namespace vellaris
