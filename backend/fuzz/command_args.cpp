// The argument reader of every command in the application's table, without
// running a handler. The first byte chooses the command (by sorted name), the
// rest is the argument text as a host receives it. Properties: reading
// answers an argument error naming one of the command's keys, or a value;
// the same text reads the same way twice; a repeat of a key the command reads
// is refused; keys it does not read change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "app/backend.hpp"
#include "fuzz_input.hpp"
#include "lib/json.hpp"

using namespace vellaris;
namespace fs = std::filesystem;

namespace {

/// The whole back end, built once: its table is the one every host runs.
struct Table {
    fs::path data_dir;
    std::unique_ptr<app::Backend> backend;
    std::vector<std::string_view> names;

    Table() {
        std::string folder = (fs::temp_directory_path() / "vellaris-fuzz-args-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        data_dir = folder;
        auto built = app::Backend::create(app::BackendOptions{.data_dir = data_dir});
        if (!built) {
            std::fprintf(stderr, "%s\n", built.error().message.c_str());
            std::abort();
        }
        backend = std::move(*built);
        names = backend->table().names();
    }
    ~Table() {
        backend.reset();
        std::error_code ignored;
        fs::remove_all(data_dir, ignored);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

const Table& table() {
    static const Table made;
    return made;
}

[[noreturn]] void fault(std::string_view what, std::string_view command, std::string_view text) {
    std::fprintf(stderr,
                 "%.*s: command %.*s, args %.*s\n",
                 static_cast<int>(what.size()),
                 what.data(),
                 static_cast<int>(command.size()),
                 command.data(),
                 static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

/// The error, or nothing for a value.
std::optional<std::string>
check(const CommandEntry& entry, std::string_view name, const JsonDocument& document) {
    auto read = entry.check_args(name, document);
    if (read) {
        return std::nullopt;
    }
    return read.error().message;
}

/// Whether `error` is an argument error about one of the command's keys.
bool names_a_key(const CommandEntry& entry, std::string_view name, std::string_view error) {
    for (const std::string_view key : entry.arg_keys) {
        std::string prefix = "invalid args `";
        prefix.append(key).append("` for command `").append(name).append("`: ");
        if (error.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool is_read(const CommandEntry& entry, std::string_view key) {
    for (const std::string_view read : entry.arg_keys) {
        if (read == key) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    (void)table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Table& commands = table();
    fuzz::FuzzInput input(data, size);
    const std::string_view name = commands.names[input.byte() % commands.names.size()];
    const CommandEntry& entry = *commands.backend->table().find(name);
    const std::string_view text = input.rest();
    auto document = parse_json(text);
    if (!document) {
        return 0;
    }
    const auto first = check(entry, name, *document);
    if (first && !names_a_key(entry, name, *first)) {
        fault("an error that names none of the command's keys", name, *first);
    }
    if (check(entry, name, *document) != first) {
        fault("two readings of one text differ", name, text);
    }
    const json& root = document->root;
    if (!root.is_object()) {
        return 0;
    }
    for (const std::string_view key : entry.arg_keys) {
        if (document->repeats("", key) && !first) {
            fault("a repeated key was read", name, text);
        }
    }

    // The keys the command reads, alone: the same answer.
    json kept = json::object();
    for (const auto& [key, value] : root.items()) {
        if (is_read(entry, key)) {
            kept[key] = value;
        }
    }
    if (kept.size() != root.size()) {
        JsonDocument alone = *document;
        alone.root = std::move(kept);
        if (check(entry, name, alone) != first) {
            fault("a key the command does not read changed its answer", name, text);
        }
    }

    // A text that read well, with one of its read keys given once more: refused.
    if (!first) {
        const std::string whole = dump_json(root);
        for (const auto& [key, value] : root.items()) {
            if (!is_read(entry, key)) {
                continue;
            }
            std::string repeated = whole.substr(0, whole.size() - 1);
            repeated.append(",").append(dump_json(json(key))).append(":");
            repeated.append(dump_json(value)).append("}");
            auto twice = parse_json(repeated);
            if (twice && !check(entry, name, *twice)) {
                fault("a repeated key was read", name, repeated);
            }
        }
    }
    return 0;
}
