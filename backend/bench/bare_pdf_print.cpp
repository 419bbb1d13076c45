// The floor the PDF export is measured against: a bare GTK window with one
// WebKitGTK view that loads an HTML file and prints it to PDF through GTK's
// file printer on A4 with 24 mm margins, as the application's export does,
// `runs` times in turn. Prints {"seconds":[…]} (each print from its start to
// WebKit's "finished"), then ends.
//
//     vellaris-bare-pdf-print PAGE.html OUTPUT_FOLDER RUNS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Prints one loaded page to PDF several times in a row and times each print. The main function
// loads the page and enters the GTK loop; the end of the load starts the first print, and each
// "finished" signal records a time and starts the next, so prints never overlap. The number of
// recorded times doubles as the progress counter and as the number in the output file's name. This
// one object is passed to every signal handler by address and lives in main until the loop has
// ended.
struct Run {
    WebKitWebView* view = nullptr;
    std::string folder;
    int runs = 0;
    std::vector<double> seconds;
    std::chrono::steady_clock::time_point started;
};

// Declared ahead because on_finished and print_next call for each other.
void print_next(Run& run);

void on_finished(WebKitPrintOperation* /*operation*/, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    run.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count());
    // With three runs, the first and second finish start another print, and the third falls
    // through to the output and ends the main loop.
    if (static_cast<int>(run.seconds.size()) < run.runs) {
        print_next(run);
        return;
    }
    std::string line = R"({"seconds":[)";
    for (std::size_t n = 0; n < run.seconds.size(); ++n) {
        line += (n == 0 ? "" : ",") + std::to_string(run.seconds[n]);
    }
    std::puts((line + "]}").c_str());
    std::fflush(stdout);
    gtk_main_quit();
}

void print_next(Run& run) {
    const std::string path = run.folder + "/bare-" + std::to_string(run.seconds.size()) + ".pdf";
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK's file printer goes by its translated name, so the name is looked up in GTK's own text
    // domain; a fixed English name would not match in other languages.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The setting takes a URI, and the conversion accepts only absolute paths, so the output
    // folder must be given as one.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(setup, 24, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 24, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 24, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 24, GTK_UNIT_MM);
    WebKitPrintOperation* operation = webkit_print_operation_new(run.view);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), &run);
    // Taken after the settings and page setup are built, so only the print itself is timed.
    run.started = std::chrono::steady_clock::now();
    webkit_print_operation_print(operation);
    g_object_unref(operation);
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
    // The signal also fires for earlier stages of the load, when the page isn't complete yet.
    if (event == WEBKIT_LOAD_FINISHED) {
        print_next(*static_cast<Run*>(data));
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Checked after gtk_init, which removes the options it handles from argv.
    if (argc != 4) {
        std::fputs("usage: vellaris-bare-pdf-print PAGE.html OUTPUT_FOLDER RUNS\n", stderr);
        return 2;
    }
    Run run;
    run.folder = argv[2];
    // atoi gives 0 for text that isn't a number, which becomes one run.
    run.runs = std::max(1, std::atoi(argv[3]));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 768);
    GtkWidget* view = webkit_web_view_new();
    run.view = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(run.view, uri);
    g_free(uri);
    gtk_main();
    return 0;
}
