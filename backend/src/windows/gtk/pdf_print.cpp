#include "windows/gtk/pdf_print.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

namespace vellaris::windows::gtk {

struct PdfPrint {
    PdfPrintSender done;
};

namespace {

constexpr double MARGIN_MM = 24;

const char* paper_name(PaperSize paper) {
    switch (paper) {
    case PaperSize::Letter:
        return GTK_PAPER_NAME_LETTER;
    case PaperSize::Legal:
        return GTK_PAPER_NAME_LEGAL;
    case PaperSize::A4:
        break;
    }
    return GTK_PAPER_NAME_A4;
}

/// WebKitGTK takes neither the paper nor the margins from the page's @page
/// rule, only from the page setup, so the setup carries both.
GtkPageSetup* page_setup(PaperSize paper) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* size = gtk_paper_size_new(paper_name(paper));
    gtk_page_setup_set_paper_size(setup, size);
    gtk_paper_size_free(size);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, MARGIN_MM, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, MARGIN_MM, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, MARGIN_MM, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, MARGIN_MM, GTK_UNIT_MM);
    return setup;
}

GtkPrintSettings* file_printer_settings(const std::string& output_path) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK names its file printer in the user's language: the same catalogue
    // gives the name it registered under.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    if (gchar* uri = g_filename_to_uri(output_path.c_str(), nullptr, nullptr)) {
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
    }
    return settings;
}

using SharedPrint = std::shared_ptr<PdfPrint>;

void release_print(gpointer data, GClosure* /*closure*/) {
    delete static_cast<SharedPrint*>(data);
}

void on_failed(WebKitPrintOperation* /*operation*/, GError* error, gpointer data) {
    auto& print = *static_cast<SharedPrint*>(data);
    print->done.send(fail(
        fmt::format("PrintToPdf failed: {}", error != nullptr ? error->message : "unknown error")));
}

void on_finished(WebKitPrintOperation* /*operation*/, gpointer data) {
    (*static_cast<SharedPrint*>(data))->done.send({});
}

}  // namespace

std::weak_ptr<PdfPrint> start_pdf_print(WebKitWebView* view,
                                        const std::string& output_path,
                                        PaperSize paper,
                                        PdfPrintSender done) {
    auto print = std::make_shared<PdfPrint>(PdfPrint{std::move(done)});
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    GtkPrintSettings* settings = file_printer_settings(output_path);
    GtkPageSetup* setup = page_setup(paper);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    // Each handler holds the print; WebKit releases them with the operation,
    // which closes a channel that neither signal answered.
    g_signal_connect_data(operation,
                          "failed",
                          G_CALLBACK(on_failed),
                          new SharedPrint(print),
                          release_print,
                          G_CONNECT_DEFAULT);
    g_signal_connect_data(operation,
                          "finished",
                          G_CALLBACK(on_finished),
                          new SharedPrint(print),
                          release_print,
                          G_CONNECT_DEFAULT);
    // WebKit keeps the operation until it has finished.
    webkit_print_operation_print(operation);
    g_object_unref(operation);
    return print;
}

void abandon_pdf_print(const std::weak_ptr<PdfPrint>& print) {
    if (auto running = print.lock()) {
        running->done.close();
    }
}

}  // namespace vellaris::windows::gtk
