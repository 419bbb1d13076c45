/*
 * Lists installed fonts grouped by family name, reading each font file with FreeType; fontconfig
 * only supplies the folders to search. FontScan walks those folders and turns the faces it can
 * read into Face values, whose names come from the font's name records and whose style, weight and
 * pitch come from its OS/2 and post tables. scan_font_folders then files every face under each of
 * its family names and sorts the result, and the to_json functions turn it into JSON. Fonts, files
 * and folders that cannot be read are skipped without an error.
 */
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>

#include "lib/text/lowercase.hpp"
#include "platform/system_fonts.hpp"
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

namespace vellaris::platform {
namespace {

constexpr FT_UShort PLATFORM_UNICODE = 0;
constexpr FT_UShort PLATFORM_MACINTOSH = 1;
constexpr FT_UShort PLATFORM_WINDOWS = 3;
constexpr FT_UShort NAME_FAMILY = 1;
constexpr FT_UShort NAME_POSTSCRIPT = 6;
constexpr FT_UShort NAME_TYPOGRAPHIC_FAMILY = 16;
// Language ids have meaning only within their platform, so this one is compared for Windows
// records and the next one for Macintosh records.
constexpr FT_UShort WINDOWS_ENGLISH_US = 0x0409;
constexpr FT_UShort MACINTOSH_ENGLISH = 0;

// Mac OS Roman, bytes 0x80 to 0xFF, as Unicode code points.
constexpr std::array<char32_t, 128> MAC_ROMAN_HIGH = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// UTF-16BE; a lone surrogate makes the name unreadable, an odd last byte is dropped.
std::optional<std::string> decode_utf16_be(const FT_Byte* bytes, FT_UInt length) {
    std::string out;
    // Needs two whole bytes at each step: with length 5 it reads at 0 and 2, then stops at 4.
    for (FT_UInt at = 0; at + 1 < length; at += 2) {
        char32_t unit = static_cast<char32_t>((bytes[at] << 8) | bytes[at + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs the two bytes after its own as well, so a name that ends here
            // is refused rather than read past its end.
            if (at + 3 >= length) {
                return std::nullopt;
            }
            const char32_t low = static_cast<char32_t>((bytes[at + 2] << 8) | bytes[at + 3]);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of two below skips the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        text::append_utf8(out, unit);
    }
    return out;
}

std::string decode_mac_roman(const FT_Byte* bytes, FT_UInt length) {
    std::string out;
    for (FT_UInt at = 0; at < length; ++at) {
        // Bytes below 0x80 are ASCII and stand for themselves. The rest index the table from 0x80,
        // so 0x8A reads entry 10, which is 0x00E4.
        text::append_utf8(out, bytes[at] < 0x80 ? bytes[at] : MAC_ROMAN_HIGH[bytes[at] - 0x80]);
    }
    return out;
}

// Decides which records are decoded as UTF-16BE. Under the Windows platform only encodings 0 and 1
// count; records with other encodings there are left undecoded.
bool is_unicode(const FT_SfntName& name) {
    return name.platform_id == PLATFORM_UNICODE ||
           (name.platform_id == PLATFORM_WINDOWS &&
            (name.encoding_id == 0 || name.encoding_id == 1));
}

bool is_mac_roman(const FT_SfntName& name) {
    return name.platform_id == PLATFORM_MACINTOSH && name.encoding_id == 0;
}

// Records of the Unicode platform never count as US English here, whatever their language id.
bool is_english_us(const FT_SfntName& name) {
    return (name.platform_id == PLATFORM_WINDOWS && name.language_id == WINDOWS_ENGLISH_US) ||
           (name.platform_id == PLATFORM_MACINTOSH && name.language_id == MACINTOSH_ENGLISH);
}

// Gives nothing both for an encoding that is not handled and for malformed UTF-16, so callers
// treat the two alike.
std::optional<std::string> decode_name(const FT_SfntName& name) {
    if (is_unicode(name)) {
        return decode_utf16_be(name.string, name.string_len);
    }
    if (is_mac_roman(name)) {
        return decode_mac_roman(name.string, name.string_len);
    }
    return std::nullopt;
}

// The records point at bytes owned by the face and are not null-terminated. They must be decoded,
// by length, before FT_Done_Face is called on it.
std::vector<FT_SfntName> name_records(FT_Face face) {
    std::vector<FT_SfntName> out;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt index = 0; index < count; ++index) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, index, &name) == 0) {
            out.push_back(name);
        }
    }
    return out;
}

// The family names under one name id: the Unicode records in order, and when
// none is US English the first Mac Roman one as well.
std::vector<std::pair<std::string, bool>> collect_families(const std::vector<FT_SfntName>& names,
                                                           FT_UShort name_id) {
    std::vector<std::pair<std::string, bool>> families;  // name, is US English
    for (const FT_SfntName& name : names) {
        if (name.name_id == name_id && is_unicode(name)) {
            if (auto text = decode_name(name)) {
                families.emplace_back(std::move(*text), is_english_us(name));
            }
        }
    }
    const bool has_english =
        std::any_of(families.begin(), families.end(), [](const auto& f) { return f.second; });
    // The Mac Roman name goes in last, and only the first such record is taken, whatever its
    // language. It is marked as English only when its language id is 0.
    if (!has_english) {
        for (const FT_SfntName& name : names) {
            if (name.name_id == name_id && is_mac_roman(name)) {
                families.emplace_back(decode_mac_roman(name.string, name.string_len),
                                      is_english_us(name));
                break;
            }
        }
    }
    return families;
}

// What is kept of one face after FreeType has closed it. The weight stays 400 when the font has no
// OS/2 table.
struct Face {
    std::vector<std::string> families;
    std::string style;
    std::uint16_t weight = 400;
    bool monospace = false;
};

// Gives nothing for a face without a readable family name or a readable PostScript name, which
// keeps it out of the list.
std::optional<Face> read_face(FT_Face face) {
    const std::vector<FT_SfntName> names = name_records(face);
    // The typographic family is preferred because it joins styles that the older name splits: a
    // face with "Foo" under id 16 and "Foo Light" under id 1 is listed as "Foo". Id 1 is read only
    // when id 16 yields nothing.
    auto families = collect_families(names, NAME_TYPOGRAPHIC_FAMILY);
    if (families.empty()) {
        families = collect_families(names, NAME_FAMILY);
    }
    if (families.empty()) {
        return std::nullopt;
    }
    const bool has_postscript_name = std::any_of(names.begin(), names.end(), [](const auto& name) {
        return name.name_id == NAME_POSTSCRIPT && decode_name(name).has_value();
    });
    if (!has_postscript_name) {
        return std::nullopt;
    }
    if (families.size() > 1) {
        const auto english =
            std::find_if(families.begin(), families.end(), [](const auto& f) { return f.second; });
        if (english != families.end() && english != families.begin()) {
            // Brings the first US English name to the front by a swap, so A, B, English becomes
            // English, B, A.
            std::iter_swap(families.begin(), english);
        }
    }
    Face out;
    for (auto& family : families) {
        out.families.push_back(std::move(family.first));
    }
    out.style = "Normal";
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        out.weight = os2->usWeightClass;
        // Bit 0 marks italic and wins over bit 9, which marks oblique. Bit 9 is defined only from
        // table version 4 on, so older tables are not asked for it.
        if ((os2->fsSelection & 1U) != 0) {
            out.style = "Italic";
        } else if (os2->version >= 4 && (os2->fsSelection & (1U << 9)) != 0) {
            out.style = "Oblique";
        }
    }
    // FreeType hands back a zeroed table when the font has no post table.
    if (const auto* post =
            static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
        out.monospace = post->isFixedPitch != 0;
        // A slant angle counts only when the OS/2 table gave no slanted style, so "Oblique" is not
        // overwritten.
        if (out.style == "Normal" && post->italicAngle != 0) {
            out.style = "Italic";
        }
    }
    return out;
}

// "ttf", "ttc", "otf", "otc" or the same in capitals, after the last dot of a
// name that does not begin with its only dot.
bool is_font_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // The npos test must come before the substr: npos + 1 wraps to 0, and a file named just "ttf"
    // would then pass as a font.
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    static constexpr std::array<std::string_view, 8> ACCEPTED = {
        "ttf", "ttc", "otf", "otc", "TTF", "TTC", "OTF", "OTC"};
    return std::find(ACCEPTED.begin(), ACCEPTED.end(), extension) != ACCEPTED.end();
}

// Owns the FreeType library and gathers faces over any number of load_folder calls. Copying is
// disabled because two owners would both release the library.
class FontScan {
public:
    // If FreeType cannot start, m_ready stays false, load_folder returns at once and the list of
    // faces stays empty.
    FontScan() { m_ready = FT_Init_FreeType(&m_library) == 0; }
    ~FontScan() {
        if (m_ready) {
            FT_Done_FreeType(m_library);
        }
    }
    FontScan(const FontScan&) = delete;
    FontScan& operator=(const FontScan&) = delete;

    void load_folder(const std::filesystem::path& folder) {
        struct stat info {};
        if (!m_ready || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return;
        }
        // Device and inode together identify a folder whatever path led to it, and stat follows
        // links, so a link back to an ancestor shows the same pair.
        const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
        // A folder that is its own ancestor on this walk (through a link) would never end.
        if (!m_walk.insert(identity).second) {
            return;
        }
        // Names are collected and the listing closed before any subfolder is entered, so a deep
        // tree does not hold one open directory per level. A folder that cannot be opened just
        // gives no entries.
        std::vector<std::string> entries;
        if (DIR* listing = ::opendir(folder.c_str())) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): each listing is read by one thread only
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") {
                    entries.emplace_back(name);
                }
            }
            ::closedir(listing);
        }
        // Sorted, so that one system always answers the same list.
        std::sort(entries.begin(), entries.end());
        for (const std::string& name : entries) {
            const std::filesystem::path path = folder / name;
            struct stat entry_info {};
            // Skips entries that cannot be examined, such as a link whose target is gone.
            if (::stat(path.c_str(), &entry_info) != 0) {
                continue;
            }
            if (S_ISREG(entry_info.st_mode)) {
                if (is_font_file_name(name)) {
                    load_file(path);
                }
            } else if (S_ISDIR(entry_info.st_mode)) {
                load_folder(path);
            }
        }
        // Leaves only the folders still being walked in the set. A folder met again by a separate
        // route is therefore read again, not mistaken for a loop.
        m_walk.erase(identity);
    }

    std::vector<Face>& faces() { return m_faces; }

private:
    void load_file(const std::filesystem::path& file) {
        // The real count is known only once a face is open. Starting at 1 lets index 0 be tried; a
        // collection of three then raises it to 3 and indexes 1 and 2 follow. If index 0 fails,
        // the loop ends there.
        FT_Long count = 1;
        for (FT_Long index = 0; index < count; ++index) {
            FT_Face face = nullptr;
            if (FT_New_Face(m_library, file.c_str(), index, &face) != 0) {
                continue;
            }
            count = face->num_faces;
            // Name records and the OS/2 and post tables exist only in SFNT fonts, so other formats
            // are passed over.
            if ((face->face_flags & FT_FACE_FLAG_SFNT) != 0) {
                if (auto read = read_face(face)) {
                    m_faces.push_back(std::move(*read));
                }
            }
            // Comes after read_face has copied all it needs, since the name bytes and tables go
            // away with the face.
            FT_Done_Face(face);
        }
    }

    FT_Library m_library = nullptr;
    bool m_ready = false;
    std::set<std::pair<dev_t, ino_t>> m_walk;
    std::vector<Face> m_faces;
};

}  // namespace

ordered_json to_json(const SystemFontFace& face) {
    return {{"family", face.family},
            {"full_name", face.full_name},
            {"style", face.style},
            {"weight", face.weight},
            {"is_monospace", face.is_monospace}};
}

ordered_json to_json(const SystemFontFamily& family) {
    ordered_json fonts = ordered_json::array();
    for (const SystemFontFace& face : family.fonts) {
        fonts.push_back(to_json(face));
    }
    return {{"family_name", family.family_name},
            {"fonts", std::move(fonts)},
            {"is_monospace", family.is_monospace}};
}

// Returns an empty list when fontconfig cannot load its configuration.
std::vector<std::filesystem::path> system_font_folders() {
    std::vector<std::filesystem::path> out;
    // The configuration files alone, read afresh. Before any font is loaded its
    // font folders are exactly the configured ones (loading would add every
    // subfolder, and `FcConfigGetConfigDirs` names the configuration's own folders).
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) {
        return out;
    }
    if (FcStrList* folders = FcConfigGetFontDirs(config)) {
        while (const FcChar8* folder = FcStrListNext(folders)) {
            // The path copies the text, which belongs to fontconfig and must not be used once the
            // configuration is destroyed.
            out.emplace_back(reinterpret_cast<const char*>(folder));
        }
        FcStrListDone(folders);
    }
    FcConfigDestroy(config);
    return out;
}

std::vector<SystemFontFamily> scan_font_folders(const std::vector<std::filesystem::path>& folders) {
    FontScan scan;
    for (const std::filesystem::path& folder : folders) {
        scan.load_folder(folder);
    }
    std::vector<SystemFontFamily> families;
    // Maps a family name to its index in families. An index stays valid when the vector grows,
    // where a pointer or reference would not.
    std::map<std::string, std::size_t> by_name;
    for (const Face& face : scan.faces()) {
        for (const std::string& name : face.families) {
            // The size before the push is the index the new family will get. For the names A, B, A
            // the indexes are 0, 1 and again 0, because emplace leaves an existing entry alone.
            auto [it, added] = by_name.emplace(name, families.size());
            if (added) {
                families.push_back({name, {}, false});
            }
            SystemFontFamily& family = families[it->second];
            // A face with several family names is added once under each, with the full name built
            // from that name: "Foo" and "Italic" give "Foo Italic".
            family.fonts.push_back(
                {name, name + " " + face.style, face.style, face.weight, face.monospace});
            // One fixed-pitch face is enough to mark the whole family as monospace.
            family.is_monospace = family.is_monospace || face.monospace;
        }
    }
    // Compares names byte by byte, so "Zed" comes before "abc". The indexes in by_name no longer
    // match after this, so it must follow the grouping.
    std::stable_sort(families.begin(), families.end(), [](const auto& a, const auto& b) {
        return a.family_name < b.family_name;
    });
    for (SystemFontFamily& family : families) {
        std::stable_sort(
            family.fonts.begin(), family.fonts.end(), [](const auto& a, const auto& b) {
                // Lighter faces come first, and equal weights go by style name: 400 Italic, 400
                // Normal, 700 Italic. Faces equal in both keep the order of the scan.
                return a.weight != b.weight ? a.weight < b.weight : a.style < b.style;
            });
    }
    return families;
}

}  // namespace vellaris::platform
