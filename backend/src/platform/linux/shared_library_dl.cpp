#include <filesystem>
#include <string>
#include <system_error>

#include <dlfcn.h>
#include <fmt/format.h>

#include "lib/os_error.hpp"
#include "platform/shared_library.hpp"

namespace vellaris::platform {

Result<void*> load_symbol_beside_executable(std::string_view file_name, std::string_view symbol) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(fmt::format("cannot find the running executable: {}", os_error_text(error)));
    }
    // An absolute path: dlopen then searches nothing.
    const std::filesystem::path library = executable.parent_path() / file_name;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): called once per process, under a once flag
        const char* why = ::dlerror();
        return fail(why != nullptr ? why : library.string());
    }
    const std::string name(symbol);
    void* address = ::dlsym(handle, name.c_str());
    if (address == nullptr) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): called once per process, under a once flag
        const char* why = ::dlerror();
        return fail(why != nullptr ? why : fmt::format("{} has no {}", library.string(), name));
    }
    return address;
}

}  // namespace vellaris::platform
