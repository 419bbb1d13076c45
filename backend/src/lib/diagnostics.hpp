#pragma once

#include <cstdio>
#include <string_view>

namespace vellaris {

enum class DiagnosticStream { Out, Err };

/// Writes one diagnostic line (a newline is added) whole, so lines from
/// several threads never interleave. Lines for standard output go where
/// `send_output_diagnostics_to` last pointed them.
void write_diagnostic(DiagnosticStream stream, std::string_view line);

/// Sends the back end's standard-output lines to `file` (kept open by the
/// caller for the rest of the process), for hosts whose own standard output
/// carries answers. Null restores standard output.
void send_output_diagnostics_to(std::FILE* file);

}  // namespace vellaris
