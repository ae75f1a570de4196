#pragma once
// Presets: named copies of a whole settings document, one file each in the `presets` folder of the
// settings folder. Listing skips (with a warning) what it cannot use, including presets from a
// newer build, which are therefore never loaded, replaced or deleted from here. Reading and
// deleting act only on listed presets of that folder, whatever path a request carries.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/document.hpp"
#include "util/error.hpp"

namespace settings {

inline constexpr size_t kPresetNameLimit = 64;

struct PresetDocument {
    std::string name;
    PersistentSettings settings;
};

struct PresetEntry {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const PresetEntry&, const PresetEntry&) = default;
};

// Every readable `*.json` preset of the folder, ordered by lower-cased name, then by path; a
// missing folder lists as empty.
util::Result<std::vector<PresetEntry>> list_presets_in(const std::filesystem::path& dir);

// Reads a preset that the listing of the presets folder holds.
util::Result<PresetDocument> read_preset_in(const std::filesystem::path& dir, const std::filesystem::path& path);
// Reads any preset file (the listing's reader): "read preset `p`", "parse preset `p`", or the
// version refusal.
util::Result<PresetDocument> read_preset_file(const std::filesystem::path& path);

// Saves the document under the trimmed name: a new file named from the name, or with `replace`
// the file of the listed preset of that name (ASCII case ignored).
util::Result<PresetEntry> save_preset_in(const std::filesystem::path& dir, std::string_view name,
                                         const PersistentSettings& doc, bool replace);

// The listed name of the preset at `path`, else its file name without extension, else "preset".
std::string preset_label(const std::vector<PresetEntry>& presets, const std::filesystem::path& path);

// Deletes a listed preset; false when its file was already gone.
util::Result<bool> delete_preset_in(const std::filesystem::path& dir, const std::filesystem::path& path);

// Name rules, exposed for the panel and the tests.
std::string trim_white_space(std::string_view text);  // Unicode White_Space at both ends
std::string lower_case(std::string_view text);        // full Unicode lower-casing
std::string preset_slug(std::string_view trimmed_name);
// The refusal of a trimmed name, if any: empty, too long, or holding a control character.
std::optional<std::string> preset_name_error(std::string_view trimmed_name);

}  // namespace settings
