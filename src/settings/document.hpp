#pragma once
// The settings document: the persisted tuning (global controls, active scene, one opaque block per
// scene), its pretty JSON text and its strict reading. A document from a newer format version is
// recognised from `format_version` before anything else is read, so a changed shape is refused
// as newer rather than taken for a broken file.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/gui_settings.hpp"
#include "util/error.hpp"

namespace scene {
class SceneManager;
}

namespace settings {

inline constexpr uint32_t kSupportedFormatVersion = 1;

// The refusal of a newer document; recognised in an error chain by its type
// (`util::Error::cause<UnsupportedSettingsVersion>()`).
struct UnsupportedSettingsVersion {
    uint32_t found = 0;
    std::string text() const;   // "settings format 2 is newer than this build supports (1)"
    std::string debug() const;  // "UnsupportedSettingsVersion { found: 2 }"
    util::Error error() const;
};

// The version refusal held anywhere in an error's chain, if any.
const UnsupportedSettingsVersion* unsupported_version(const util::Error& e);

struct PersistentSettings {
    uint32_t format_version = kSupportedFormatVersion;
    gui::GuiSettings global{};
    std::optional<std::string> active_scene;
    nlohmann::json scenes = nlohmann::json::object();  // scene id -> block, ordered by key

    // Equal when the version, the seven controls (floats as floats), the active scene and the
    // scene blocks are equal.
    friend bool operator==(const PersistentSettings&, const PersistentSettings&) = default;

    // Copies in every scene block of `other` whose id this document lacks; never replaces one.
    void retain_scenes_missing_from(const PersistentSettings& other);

    // The running state as a document (the GUI parameters' global controls as they are, the active
    // scene's id, every scene's block with non-finite numbers as null).
    static PersistentSettings capture(const gui::GuiSettings& tuning, const scene::SceneManager& scenes);

    // Puts the document into the running state: `tuning` (for the GUI parameters) takes the
    // controls clamped into range, scene blocks are restored, the saved active scene selected when
    // this build has it. Returns the ids that were not applied (the manager's, then an unknown
    // active scene).
    std::vector<std::string> apply(gui::GuiSettings& tuning, scene::SceneManager& scenes) const;
};

// The document as an ordered JSON object: format_version, global (members in declaration order,
// floats in their shortest 32-bit form), active_scene (null when absent), scenes.
nlohmann::ordered_json to_json(const PersistentSettings& doc);

// Pretty text, two spaces per level, without a trailing newline; fails only on text that is not
// valid UTF-8 ("serialize settings" is the caller's context).
util::Result<std::string> to_pretty_text(const PersistentSettings& doc);
util::Result<std::string> dump_pretty(const nlohmann::ordered_json& value);

// A scene block's text as the pretty writer puts it inside `scenes` (its lines indented two
// levels), so that a block kept unchanged from save to save is formatted once.
util::Result<std::string> scene_block_text(const nlohmann::json& block);

// Scene id -> block text as scene_block_text gives it; a held text is never changed, only
// replaced, so copies of the map share the texts.
using SceneTexts = std::map<std::string, std::shared_ptr<const std::string>>;

// The same bytes as to_pretty_text of `doc` with `scenes` replaced by the blocks of `texts`;
// the scene blocks of `doc` itself are not written.
util::Result<std::string> pretty_text_with(const PersistentSettings& doc, const SceneTexts& texts);

// Reads a parsed document: every member may be missing, unknown members are ignored, a newer
// `format_version` is refused before the rest is looked at.
util::Result<PersistentSettings> from_json(const nlohmann::json& value, const std::optional<std::string>& duplicate);

// Parses and reads a settings document text.
util::Result<PersistentSettings> parse_document(std::string_view text);

// A version of 2 or more read from an object's `format_version`, if it holds a whole number.
std::optional<UnsupportedSettingsVersion> newer_version_of(const nlohmann::json& value);

}  // namespace settings
