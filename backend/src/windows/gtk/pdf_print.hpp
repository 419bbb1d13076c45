#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "lib/window_host.hpp"

namespace vellaris::windows::gtk {

/// One print of a page to PDF that WebKit is still carrying out.
struct PdfPrint;

/// Starts printing `view`'s page to the PDF file `output_path` (absolute)
/// through GTK's print-to-file printer, without a dialog, on `paper` with
/// 24 mm margins. Main thread. WebKit's "failed" sends "PrintToPdf failed: {}"
/// with its error; "finished" sends success unless "failed" came first; the
/// operation released without either closes the channel. The answer lets the
/// window close the channel when it goes away before the print has reported.
std::weak_ptr<PdfPrint> start_pdf_print(WebKitWebView* view,
                                        const std::string& output_path,
                                        PaperSize paper,
                                        PdfPrintSender done);

/// Closes the channel of a print that has not reported yet: its window goes away.
void abandon_pdf_print(const std::weak_ptr<PdfPrint>& print);

}  // namespace vellaris::windows::gtk
