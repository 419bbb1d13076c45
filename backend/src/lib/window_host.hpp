#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/one_shot.hpp"
#include "lib/result.hpp"

namespace vellaris {

/// The settings of a web-view window built for a page of the interface.
struct AppWindowOptions {
    std::string title;
    std::string failure_context;  ///< first half of "{}: {}" when the build fails
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
    bool always_on_top = false;
};

/// An image from the clipboard: 8-bit RGBA pixels, four bytes each, in rows
/// from the top without padding.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

/// The paper of a page printed to PDF, with 24 mm margins on every side.
enum class PaperSize { A4, Letter, Legal };

/// The outcome of a print to PDF: sent once the file is written or the print
/// failed; the channel closes unsent when the window or the print goes away first.
using PdfPrintSender = OneShotSender<Result<void>>;

/// What the window commands need of the desktop host. Windows are built
/// resizable, undecorated and hidden. Every call is safe from any thread; a
/// host carries window work out on its own UI thread. Errors are the host's own texts.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    /// Labels of every window, hidden ones included, in the host's own order.
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool window_exists(const std::string& label) = 0;

    /// Builds a hidden window whose page is `route` inside the interface.
    virtual Result<void> build_window(const std::string& label,
                                      const std::string& route,
                                      const AppWindowOptions& options) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    /// Hides without closing: the window and its page stay.
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    /// Gives the window the keyboard focus, also while another application has it.
    virtual Result<void> set_focus(const std::string& label) = 0;
    virtual Result<bool> is_focused(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<void> set_always_on_top(const std::string& label, bool on_top) = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    /// The address of the window's page.
    virtual Result<std::string> current_url(const std::string& label) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;

    /// Shows a desktop notification with exactly this title and body.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;

    /// Runs `handler` on the UI thread once the window is destroyed.
    virtual void on_destroyed(const std::string& label, std::function<void()> handler) = 0;

    /// Runs `work` on the UI thread and waits for it, so that several window
    /// operations happen as one step; inside, the other members run inline.
    /// Once the UI thread has ended, `work` does not run.
    virtual void run_on_ui(const std::function<void()>& work) = 0;

    /// The clipboard's image, read on the UI thread while the caller waits;
    /// none when the clipboard holds no image that can be read.
    virtual std::optional<ClipboardImage> read_clipboard_image() = 0;

    /// Starts printing the window's page to a PDF file at `output_path` (an
    /// absolute path), without a dialog; the outcome arrives on `done`. An
    /// error: the print could not be started (no such window).
    virtual Result<void> print_to_pdf(const std::string& label,
                                      const std::string& output_path,
                                      PaperSize paper,
                                      PdfPrintSender done) = 0;
};

/// A host without windows (vellaris-invoke): nothing exists and nothing can be built.
class HeadlessWindowHost final : public WindowHost {
public:
    std::vector<std::string> window_labels() override { return {}; }
    bool window_exists(const std::string& /*label*/) override { return false; }
    Result<void> build_window(const std::string& /*label*/,
                              const std::string& /*route*/,
                              const AppWindowOptions& /*options*/) override {
        return fail("this host has no windows");
    }
    Result<void> show(const std::string& label) override { return missing(label); }
    Result<void> hide(const std::string& label) override { return missing(label); }
    Result<void> unminimize(const std::string& label) override { return missing(label); }
    Result<void> set_focus(const std::string& label) override { return missing(label); }
    Result<bool> is_focused(const std::string& label) override { return missing(label); }
    Result<bool> is_visible(const std::string& label) override { return missing(label); }
    Result<void> set_always_on_top(const std::string& label, bool /*on_top*/) override {
        return missing(label);
    }
    Result<void> set_title(const std::string& label, const std::string& /*title*/) override {
        return missing(label);
    }
    Result<std::string> current_url(const std::string& label) override { return missing(label); }
    Result<void> navigate(const std::string& label, const std::string& /*url*/) override {
        return missing(label);
    }
    Result<void> notify(const std::string& /*title*/, const std::string& /*body*/) override {
        return fail("this host shows no notifications");
    }
    void on_destroyed(const std::string& /*label*/, std::function<void()> /*handler*/) override {}
    void run_on_ui(const std::function<void()>& work) override { work(); }
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    Result<void> print_to_pdf(const std::string& label,
                              const std::string& /*output_path*/,
                              PaperSize /*paper*/,
                              PdfPrintSender /*done*/) override {
        return missing(label);
    }

private:
    static tl::unexpected<Error> missing(const std::string& label) {
        return fail("window not found: " + label);
    }
};

}  // namespace vellaris
