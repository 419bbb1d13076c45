// The workspace's JSON files: a folder's config.json (which must read back
// as it was written) and the views, note types and properties catalogues.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "workspace/catalogues/catalogue_file.hpp"
#include "workspace/catalogues/note_types.hpp"
#include "workspace/catalogues/properties.hpp"
#include "workspace/catalogues/views.hpp"
#include "workspace/folder_config/folder_config.hpp"

using namespace vellaris;

// The whole input goes to each of the four readers unsplit, so one saved input exercises them all.
// A text that a reader refuses is an ordinary outcome. Beyond crashes, only the config's round
// trip is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::string_view text = input.rest();
    if (auto config = workspace::parse_folder_config(text)) {
        const std::string written = workspace::render_folder_config_file(*config);
        auto again = workspace::parse_folder_config(written);
        // The second rendering is compared with the first, not with the input, whose spacing may
        // differ from the rendered form and still be valid.
        if (!again || workspace::render_folder_config_file(*again) != written) {
            std::abort();
        }
    }
    // Decoded entries are rendered only to run to_json on whatever values got through, and the
    // result is dropped.
    if (auto views = workspace::decode_catalogue<workspace::View>(text)) {
        for (const auto& view : *views) {
            (void)workspace::to_json(view);
        }
    }
    if (auto types = workspace::decode_catalogue<workspace::NoteType>(text)) {
        for (const auto& type : *types) {
            (void)workspace::to_json(type);
        }
    }
    (void)workspace::decode_catalogue<workspace::PropertyDefinition>(text);
    return 0;
}
