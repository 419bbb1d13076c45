/*
 * Names the type and stops the program when a state is registered twice.
 */
#include "lib/state_registry.hpp"

#include <cstdio>
#include <cstdlib>

#include <cxxabi.h>

namespace vellaris {

std::string demangle(const char* mangled_name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled_name, nullptr, nullptr, &status);
    // Copied before the buffer is freed; a failed demangling falls back to the raw name, and free
    // accepts null.
    std::string out = (status == 0 && readable != nullptr) ? readable : mangled_name;
    std::free(readable);  // NOLINT: __cxa_demangle allocates with malloc
    return out;
}

void StateRegistry::already_managed(const char* mangled_name) {
    std::fprintf(
        stderr, "state for type '%s' is already being managed\n", demangle(mangled_name).c_str());
    std::abort();
}

}  // namespace vellaris
