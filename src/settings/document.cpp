#include "settings/document.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "settings/strict_json.hpp"
#include "util/json_text.hpp"

namespace settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The shortest text that reads back to the same 32-bit float, held as the 64-bit number of that
// text, so the writer prints those digits (0.3f is written 0.3, not 0.30000001192092896). Reading
// goes through a 64-bit number; for the two floats whose shortest text rounds twice to a
// neighbour that way (+-7.038531e-26) the float's own 64-bit value is written instead.
double shortest_as_double(float f) {
    if (!std::isfinite(f)) return std::numeric_limits<double>::quiet_NaN();  // written as null
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, f);
    *end = '\0';
    const double shortest = std::strtod(buf, nullptr);
    return static_cast<float>(shortest) == f ? shortest : static_cast<double>(f);
}

// Members in table order.
ordered_json global_json(const gui::GuiSettings& g) {
    ordered_json o = ordered_json::object();
    for (const auto& f : gui::kGuiFields) {
        const std::string key(f.key);
        if (f.number) o[key] = shortest_as_double(g.*f.number);
        if (f.flag) o[key] = g.*f.flag;
    }
    return o;
}

util::Result<gui::GuiSettings> global_from(const json& value) {
    auto object = strict::as_struct(value, "GuiSettings");
    if (!object) return std::unexpected(object.error());
    gui::GuiSettings g;
    // The floats are read before the switches: of two unreadable members, the float is reported.
    for (const auto& f : gui::kGuiFields) {
        const json* m = f.number ? strict::member(value, f.key) : nullptr;
        if (!m) continue;
        auto v = strict::as_f32(*m);
        if (!v) return std::unexpected(v.error());
        g.*f.number = *v;
    }
    for (const auto& f : gui::kGuiFields) {
        const json* m = f.flag ? strict::member(value, f.key) : nullptr;
        if (!m) continue;
        auto v = strict::as_bool(*m);
        if (!v) return std::unexpected(v.error());
        g.*f.flag = *v;
    }
    return g;
}

}  // namespace

std::string UnsupportedSettingsVersion::text() const {
    return "settings format " + std::to_string(found) + " is newer than this build supports (" +
           std::to_string(kSupportedFormatVersion) + ")";
}

std::string UnsupportedSettingsVersion::debug() const {
    return "UnsupportedSettingsVersion { found: " + std::to_string(found) + " }";
}

util::Error UnsupportedSettingsVersion::error() const { return util::Error::with_cause(*this, text()); }

const UnsupportedSettingsVersion* unsupported_version(const util::Error& e) {
    return e.cause<UnsupportedSettingsVersion>();
}

void PersistentSettings::retain_scenes_missing_from(const PersistentSettings& other) {
    if (!other.scenes.is_object()) return;
    if (!scenes.is_object()) scenes = json::object();
    for (const auto& [id, block] : other.scenes.items()) {
        if (!scenes.contains(id)) scenes[id] = block;
    }
}

ordered_json to_json(const PersistentSettings& doc) {
    ordered_json o = ordered_json::object();
    o["format_version"] = doc.format_version;
    o["global"] = global_json(doc.global);
    o["active_scene"] = doc.active_scene ? ordered_json(*doc.active_scene) : ordered_json(nullptr);
    // The scene map is sorted by key; converting keeps that order.
    o["scenes"] = ordered_json(doc.scenes.is_object() ? doc.scenes : json::object());
    return o;
}

util::Result<std::string> dump_pretty(const ordered_json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string::npos) {
            what.erase(0, end + 2);
        }
        return util::fail(what);
    }
}

util::Result<std::string> to_pretty_text(const PersistentSettings& doc) { return dump_pretty(to_json(doc)); }

util::Result<std::string> scene_block_text(const json& block) {
    // Sorted keys print in the same order as after the conversion to_json makes.
    std::string flat;
    try {
        flat = block.dump(2);
    } catch (const std::exception&) {
        return dump_pretty(ordered_json(block));  // the writer's own error text
    }
    // Strings are printed escaped, so every line break is the layout's.
    std::string out;
    out.reserve(flat.size() + flat.size() / 4);
    for (const char c : flat) {
        out.push_back(c);
        if (c == '\n') out.append("    ");
    }
    return out;
}

util::Result<std::string> pretty_text_with(const PersistentSettings& doc, const SceneTexts& texts) {
    ordered_json head = to_json(PersistentSettings{doc.format_version, doc.global, doc.active_scene, json::object()});
    auto text = dump_pretty(head);
    if (!text || texts.empty()) return text;
    // The head ends with `"scenes": {}` and the closing brace; the blocks go between the braces.
    constexpr std::string_view kEmptyTail = "{}\n}";
    text->resize(text->size() - kEmptyTail.size());
    text->append("{\n");
    bool first = true;
    for (const auto& [id, block] : texts) {
        auto key = dump_pretty(ordered_json(id));
        if (!key) return key;
        if (!first) text->append(",\n");
        first = false;
        text->append("    ").append(*key).append(": ").append(*block);
    }
    text->append("\n  }\n}");
    return text;
}

std::optional<UnsupportedSettingsVersion> newer_version_of(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* v = strict::member(value, "format_version");
    if (!v) return std::nullopt;
    const auto version = strict::unsigned_value(*v);
    if (!version || *version <= kSupportedFormatVersion) return std::nullopt;
    const uint64_t found = std::min<uint64_t>(*version, std::numeric_limits<uint32_t>::max());
    return UnsupportedSettingsVersion{static_cast<uint32_t>(found)};
}

util::Result<PersistentSettings> from_json(const json& value, const std::optional<std::string>& duplicate) {
    if (auto newer = newer_version_of(value)) return std::unexpected(newer->error());
    if (duplicate) return std::unexpected(strict::duplicate_field(*duplicate));
    auto object = strict::as_struct(value, "PersistentSettings");
    if (!object) return std::unexpected(object.error());

    PersistentSettings doc;
    if (const json* m = strict::member(value, "format_version")) {
        auto v = strict::as_u32(*m);
        if (!v) return std::unexpected(v.error());
        doc.format_version = *v;
    }
    if (const json* m = strict::member(value, "global")) {
        auto g = global_from(*m);
        if (!g) return std::unexpected(g.error());
        doc.global = *g;
    }
    if (const json* m = strict::member(value, "active_scene"); m && !m->is_null()) {
        auto s = strict::as_string(*m);
        if (!s) return std::unexpected(s.error());
        doc.active_scene = std::move(*s);
    }
    if (const json* m = strict::member(value, "scenes")) {
        if (!m->is_object()) return std::unexpected(util::invalid_json_type(*m, "a map"));
        doc.scenes = *m;
    }
    return doc;
}

util::Result<PersistentSettings> parse_document(std::string_view text) {
    auto parsed = strict::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return from_json(parsed->value, parsed->duplicate);
}

}  // namespace settings
