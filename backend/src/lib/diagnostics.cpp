#include "lib/diagnostics.hpp"

#include <mutex>

namespace vellaris {
namespace {

// One mutex for both streams: a host may point both at the same file.
std::mutex diagnostics_mutex;
std::FILE* output_target = nullptr;  // guarded by diagnostics_mutex; null: stdout

}  // namespace

void write_diagnostic(DiagnosticStream stream, std::string_view line) {
    const std::lock_guard lock(diagnostics_mutex);
    std::FILE* file = stream == DiagnosticStream::Err ? stderr
                      : output_target != nullptr      ? output_target
                                                      : stdout;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

void send_output_diagnostics_to(std::FILE* file) {
    const std::lock_guard lock(diagnostics_mutex);
    output_target = file;
}

}  // namespace vellaris
