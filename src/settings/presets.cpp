/*
 * Carries out the presets folder operations declared in the header. Listing reads every `*.json`
 * file directly in the folder, building only the outer JSON levels, skips failures with a warning
 * and sorts the rest. Reading and deleting first require the path to sit directly in the folder
 * and to appear in a fresh listing. Saving trims and checks the name, then lists the folder to
 * find a preset of the same ASCII-case-insensitive name. It then picks a free slug-based file,
 * refuses, or overwrites that preset.
 */
#include "settings/presets.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "settings/files.hpp"
#include "settings/strict_json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace settings {
namespace fs = std::filesystem;
namespace {

std::string q(const fs::path& p) { return "`" + p.string() + "`"; }

// Bounds the file name search in save_preset_in: `slug.json` is tried, then `slug-2.json` up to
// `slug-1000.json`, which is 1000 names before it gives up.
constexpr unsigned kFreeNameTries = 1000;

// C0 controls, DEL and the C1 range U+0080 to U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool all_white_space(std::string_view s) { return trim_white_space(s).empty(); }

// The file name without its extension, when it is valid UTF-8.
std::optional<std::string> stem_text(const fs::path& path) {
    std::string stem = path.stem().string();
    // A stem that is not valid UTF-8 gives nullopt, so callers fall back to "preset".
    if (!util::valid_utf8(stem)) return std::nullopt;
    return stem;
}

// Reads a preset building only the outer `built_levels` levels of its JSON: with kListedLevels the
// name and the verdict are those of the whole read, without the cost of building scene blocks.
util::Result<PresetDocument> read_preset_built(const fs::path& path, size_t built_levels) {
    auto bytes = files::read_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("read preset " + q(path)));
    const auto parse_failed = [&](util::Error e) { return std::unexpected(std::move(e).context("parse preset " + q(path))); };
    auto parsed = strict::parse_shallow(*bytes, built_levels);
    if (!parsed) return parse_failed(std::move(parsed.error()));
    const nlohmann::json& root = parsed->value;
    // The version check comes before the duplicate and structure checks, so a preset from a newer
    // build fails with the version refusal, without the "parse preset" context, even when it is
    // otherwise malformed.
    if (root.is_object()) {
        if (const auto* s = strict::member(root, "settings")) {
            if (auto newer = newer_version_of(*s)) return std::unexpected(newer->error());
        }
    }
    // A duplicate field found while parsing is reported only here, after the version check has had
    // its say.
    if (parsed->duplicate) return parse_failed(strict::duplicate_field(*parsed->duplicate));
    if (auto object = strict::as_struct(root, "PresetDocument"); !object) return parse_failed(std::move(object.error()));

    PresetDocument doc;
    // `name` is optional; a missing one leaves the name empty for the fallback below.
    if (const auto* m = strict::member(root, "name")) {
        auto name = strict::as_string(*m);
        if (!name) return parse_failed(std::move(name.error()));
        doc.name = std::move(*name);
    }
    const auto* s = strict::member(root, "settings");
    if (!s) return parse_failed(util::Error("missing field `settings`"));
    auto settings = from_json(*s, std::nullopt);
    if (!settings) return parse_failed(std::move(settings.error()));
    doc.settings = std::move(*settings);
    // An empty or all-white-space name takes the file stem, and "preset" when the stem is not
    // valid UTF-8.
    if (all_white_space(doc.name)) doc.name = stem_text(path).value_or("preset");
    return doc;
}

// The preset, its settings, and their `global` and `scenes`.
constexpr size_t kListedLevels = 3;

// Folds only A to Z, so "É" and "é" differ here, although the listing sorts by full Unicode lower
// case.
bool ascii_case_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lo(x) == lo(y);
           });
}

// Only a plain `*.json` file directly inside the presets folder can be a preset.
bool inside_folder(const fs::path& dir, const fs::path& path) {
    const std::string name = path.filename().string();
    // The parent is compared lexically and not resolved on disk, so `dir/../dir/x.json` passes the
    // folder test and `x.json` with no parent fails it.
    return path.has_parent_path() && path.parent_path().lexically_normal() == dir.lexically_normal() &&
           name != "." && name != ".." && path.extension() == ".json";
}

util::Result<void> check_listed(const fs::path& dir, const fs::path& path) {
    const util::Error refused("`" + path.string() + "` is not a preset listed in " + q(dir));
    if (!inside_folder(dir, path)) return std::unexpected(refused);
    // The listing is read afresh, so only files that currently parse and are not from a newer
    // build are accepted.
    auto listed = list_presets_in(dir);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Exact path equality: the request must spell the path as the directory iterator does.
    const bool found = std::any_of(listed->begin(), listed->end(), [&](const PresetEntry& e) { return e.path == path; });
    if (!found) return std::unexpected(refused);
    return {};
}

}  // namespace

std::string trim_white_space(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t begin = 0;
    int32_t end = static_cast<int32_t>(s.size());
    while (begin < end) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(bytes, i, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(bytes, begin, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string lower_case(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale gives locale-independent lower-casing.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ASCII letters are lower-cased and digits kept; each other character becomes a single dash, with
// runs collapsed. Example: "Café Noir!" gives "caf-noir", because é's lead byte adds a dash and
// its continuation byte is skipped.
std::string preset_slug(std::string_view name) {
    std::string slug;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            slug.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug.push_back(static_cast<char>(c));
        } else if ((c & 0xC0) == 0x80) {
            continue;  // continuation byte of a character already counted
        } else if (slug.empty() || slug.back() != '-') {
            slug.push_back('-');
        }
    }
    const auto first = slug.find_first_not_of('-');
    // A name with no ASCII letter or digit, such as "日本", gives "preset".
    if (first == std::string::npos) return "preset";
    slug.erase(0, first);
    slug.erase(slug.find_last_not_of('-') + 1);
    return slug;
}

std::optional<std::string> preset_name_error(std::string_view name) {
    if (name.empty()) return "a preset needs a name";
    size_t count = 0;
    bool control = false;
    // A byte that starts no valid sequence counts as one character of its own.
    for (size_t i = 0; i < name.size(); ++count) {
        const auto c = util::decode_utf8(name, i);
        if (c && is_control(c->value)) control = true;
        i += c ? c->length : 1;
    }
    if (count > kPresetNameLimit) return "preset names are limited to " + std::to_string(kPresetNameLimit) + " characters";
    if (control) return std::string("preset names cannot contain control characters");
    return std::nullopt;
}

util::Result<std::vector<PresetEntry>> list_presets_in(const fs::path& dir) {
    const auto failed = [&](const std::error_code& ec) {
        return std::unexpected(files::os_error(ec.value()).context("read preset directory " + q(dir)));
    };
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // A missing folder lists as empty; any other open error fails the whole listing.
        if (ec == std::errc::no_such_file_or_directory) return std::vector<PresetEntry>{};
        return failed(ec);
    }
    std::vector<PresetEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while advancing ends the listing with that error, not just a skipped entry.
        if (ec) return failed(ec);
        const fs::path path = it->path();
        if (path.extension() != ".json") continue;
        auto doc = read_preset_built(path, kListedLevels);
        if (!doc) {
            // A preset that cannot be read or parsed is dropped from the listing, which is also
            // why reading and deleting refuse it.
            util::log::get("auralith::settings")->warn("Ignoring preset {}: {}", q(path), doc.error().full());
            continue;
        }
        out.push_back(PresetEntry{std::move(doc->name), path});
    }
    if (ec) return failed(ec);

    std::vector<std::pair<std::string, size_t>> keys;
    // Each lower-cased key is computed once; ties between equal keys fall back to path order.
    for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(lower_case(out[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return out[a.second].path < out[b.second].path;
    });
    std::vector<PresetEntry> sorted;
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

util::Result<PresetDocument> read_preset_file(const fs::path& path) { return read_preset_built(path, strict::kMaxNesting); }

util::Result<PresetDocument> read_preset_in(const fs::path& dir, const fs::path& path) {
    if (auto r = check_listed(dir, path); !r) return std::unexpected(std::move(r.error()));
    return read_preset_file(path);
}

util::Result<PresetEntry> save_preset_in(const fs::path& dir, std::string_view raw_name, const PersistentSettings& doc,
                                         bool replace) {
    // The name is trimmed before it is checked, and the trimmed form is what gets stored and
    // returned.
    const std::string name = trim_white_space(raw_name);
    if (auto refusal = preset_name_error(name)) return util::fail(*refusal);
    if (auto r = files::create_dirs(dir); !r) {
        return std::unexpected(std::move(r.error()).context("create preset directory " + q(dir)));
    }
    auto listed = list_presets_in(dir);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // An existing preset counts as the same when its name matches ignoring ASCII case only.
    const auto same = std::find_if(listed->begin(), listed->end(),
                                   [&](const PresetEntry& e) { return ascii_case_equal(e.name, name); });

    PersistentSettings settings = doc;
    fs::path path;
    if (same == listed->end()) {
        const std::string slug = preset_slug(name);
        // A name that cannot be looked at ends the search with the reason, and the search is bounded.
        path = dir / (slug + ".json");
        for (unsigned n = 2;; ++n) {
            auto taken = files::lookup(path);
            // A lookup error ends the search with its reason instead of counting the name as free.
            if (!taken) return std::unexpected(std::move(taken.error()).context("look for preset file " + q(path)));
            if (!*taken) break;
            if (n > kFreeNameTries) {
                return util::fail("no free file name for preset `" + name + "` after " + std::to_string(kFreeNameTries) +
                                  " tries in " + q(dir));
            }
            path = dir / (slug + "-" + std::to_string(n) + ".json");
        }
    } else if (!replace) {
        // The refusal quotes the existing preset's spelling of the name.
        return util::fail("a preset named `" + same->name + "` already exists");
    } else {
        path = same->path;
        // Scenes the old preset holds that `doc` lacks are kept. If the old file cannot be read,
        // the new document is written without them.
        if (auto old = read_preset_file(path)) settings.retain_scenes_missing_from(old->settings);
    }

    // An ordered object keeps `name` ahead of `settings` in the file.
    nlohmann::ordered_json content = nlohmann::ordered_json::object();
    content["name"] = name;
    content["settings"] = to_json(settings);
    auto text = dump_pretty(content);
    if (!text) return std::unexpected(std::move(text.error()).context("serialize preset"));
    text->push_back('\n');
    if (auto r = write_atomic(path, *text); !r) return std::unexpected(std::move(r.error()));
    return PresetEntry{name, path};
}

std::string preset_label(const std::vector<PresetEntry>& presets, const fs::path& path) {
    for (const auto& e : presets) {
        if (e.path == path) return e.name;
    }
    return stem_text(path).value_or("preset");
}

util::Result<bool> delete_preset_in(const fs::path& dir, const fs::path& path) {
    // The folder test runs before the existence test, so a path outside the folder is refused even
    // when it does not exist.
    if (!inside_folder(dir, path)) return util::fail("`" + path.string() + "` is not a preset listed in " + q(dir));
    // A file already gone reports false without consulting the listing.
    if (!files::exists(path)) return false;
    if (auto r = check_listed(dir, path); !r) return std::unexpected(std::move(r.error()));
    auto removed = files::remove_file(path);
    if (!removed) return std::unexpected(std::move(removed.error()).context("delete preset " + q(path)));
    return *removed;
}

}  // namespace settings
