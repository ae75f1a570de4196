/*
 * Tests how presets are kept in a folder. A save trims the typed name, checks it, and turns it
 * into a slug file name inside the folder, adding a number when the slug is already taken. The
 * listing reads each `.json` file with the same reader used for one preset, sorts by lower-cased
 * name and then by path, and skips bad or newer-format files with one warning each. Reading and
 * deleting refuse any path the listing would not return. The `Presets` fixture gives each test its
 * own `SharedTempDir` and helpers that save with a chosen gain and render the listing as
 * `name=file` strings.
 */
#include <gtest/gtest.h>

#include "../support/recording_sink.hpp"
#include "settings/files.hpp"
#include "settings/presets.hpp"
#include "settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using settings::PersistentSettings;
using settings::PresetEntry;
using namespace settings_test;

// Differs from a default document only in the global gain, so saves can be told apart by that one
// value and read-back documents compared whole.
PersistentSettings with_gain(float gain) {
    PersistentSettings doc;
    doc.global.audio_gain = gain;
    return doc;
}

// The name is spliced in without JSON escaping, so callers pass names with no quote or backslash.
std::string preset_text(const std::string& name, const std::string& settings_json) {
    return "{\"name\": \"" + name + "\", \"settings\": " + settings_json + "}";
}

class Presets : public ::testing::Test {
protected:
    SharedTempDir tmp;
    fs::path dir = tmp.path() / "presets";

    // With `replace` false, a name that collides with a saved one fails instead of overwriting it.
    util::Result<PresetEntry> save(std::string_view name, float gain = 1.0f, bool replace = false) {
        return settings::save_preset_in(dir, name, with_gain(gain), replace);
    }
    // Joining name and file name lets one vector comparison check the order, the names and the
    // slugs together.
    std::vector<std::string> listed_names() {
        std::vector<std::string> out;
        const auto listed = settings::list_presets_in(dir).value();
        for (const auto& e : listed) out.push_back(e.name + "=" + e.path.filename().string());
        return out;
    }
};

TEST_F(Presets, NamesBecomeFileNames) {
    struct Case {
        const char* name;
        const char* file;
    };
    const std::vector<Case> cases{
        {"  Night Drive  ", "night-drive.json"},
        {"Zoë / Live!", "zo-live.json"},
        {"!!!", "preset.json"},
        {"???", "preset-2.json"},
        {"../../x", "x.json"},
        {"__A__b__", "a-b.json"},
        {"日本", "preset-3.json"},
        {"\u2003Em space\u2003", "em-space.json"},  // Unicode white space is trimmed
    };
    for (const auto& c : cases) {
        auto saved = save(c.name);
        ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error().full();
        EXPECT_EQ(saved->path, dir / c.file) << c.name;
        // The stored name is the trimmed text as typed, not the slug.
        EXPECT_EQ(saved->name, settings::trim_white_space(c.name));
    }
    // "../../x" stayed inside the folder; nothing was written beside it.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"presets"});
    // 27 characters cover the opening brace, the two-space indent and the `name` key, showing that
    // `name` is written first.
    EXPECT_EQ(read_text(dir / "night-drive.json").substr(0, 27), "{\n  \"name\": \"Night Drive\",\n");
    EXPECT_EQ(read_text(dir / "night-drive.json").back(), '\n');
    EXPECT_EQ(settings::read_preset_file(dir / "night-drive.json")->settings, with_gain(1.0f));
}

TEST_F(Presets, CollisionsAndReplace) {
    ASSERT_TRUE(save("  Night Drive  ", 2.0f));
    // "Night drive" clashes with the saved "Night Drive" because ASCII letters compare without
    // case. The error quotes the existing name.
    auto clash = save("Night drive", 3.0f);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().full(), "a preset named `Night Drive` already exists");
    // Only ASCII letters compare without case.
    ASSERT_TRUE(save("ZOË", 1.0f));
    // 'Ë' and 'ë' are not folded when names are compared, so this second save succeeds.
    auto other = save("zoë", 1.0f);
    ASSERT_TRUE(other.has_value());

    // Replacing keeps the file name and takes the name as typed; blocks of scenes the new document
    // lacks are kept from the old file.
    PersistentSettings old_doc = with_gain(2.0f);
    old_doc.scenes["scene_of_a_later_build"] = nlohmann::json::object({{"k", 1}});
    ASSERT_TRUE(settings::save_preset_in(dir, "Night Drive", old_doc, true));
    // With `replace` set, a name that matches only without case overwrites `night-drive.json`
    // instead of taking a numbered file.
    auto replaced = save("Night drive", 3.0f, true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->path, dir / "night-drive.json");
    const auto doc = settings::read_preset_file(dir / "night-drive.json");
    EXPECT_EQ(doc->name, "Night drive");
    EXPECT_EQ(doc->settings.global.audio_gain, 3.0f);
    EXPECT_EQ(doc->settings.scenes["scene_of_a_later_build"], nlohmann::json::object({{"k", 1}}));
}

TEST_F(Presets, NameRules) {
    // 31 + 1 + 32 = 64 characters, so only the tab can reject this name.
    const std::string tab_name = std::string(31, 'a') + "\t" + std::string(32, 'a');  // 64 characters
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "é";
    struct Case {
        std::string name;
        const char* error;  // empty: saved
    };
    // The checks run in order: empty after trimming, then length, then control characters. 64 'é'
    // is 128 bytes but passes, so the length is counted in scalars, not bytes. The `\xc2\x85` case
    // is only a control character once decoded as U+0085.
    const std::vector<Case> cases{
        {"   ", "a preset needs a name"},
        {"", "a preset needs a name"},
        {std::string(65, 'a'), "preset names are limited to 64 characters"},
        {std::string(64, 'a'), ""},
        {tab_name, "preset names cannot contain control characters"},
        {tab_name + "b", "preset names are limited to 64 characters"},  // the length is checked first
        {"bell\x7f", "preset names cannot contain control characters"},
        {"c1\xc2\x85x", "preset names cannot contain control characters"},  // U+0085
        {wide, ""},
        {wide + "é", "preset names are limited to 64 characters"},
    };
    for (const auto& c : cases) {
        auto saved = save(c.name);
        // An empty expected error means the save must succeed.
        if (*c.error == '\0') EXPECT_TRUE(saved.has_value()) << c.name;
        else {
            ASSERT_FALSE(saved.has_value()) << c.name;
            EXPECT_EQ(saved.error().full(), c.error) << c.name;
        }
    }
    // Invalid UTF-8 passes the name rules but cannot be written.
    EXPECT_EQ(save("bad \xff name").error().full().rfind("serialize preset: invalid UTF-8 byte", 0), 0u);
}

TEST_F(Presets, ListingOrderSkipsAndWarnings) {
    write_text(dir / "b.json", preset_text("beta", "{}"));
    write_text(dir / "a2.json", preset_text("alpha", "{}"));
    write_text(dir / "a1.json", preset_text("Alpha", "{}"));
    write_text(dir / "e.json", preset_text("Émile", "{}"));
    write_text(dir / "z.json", preset_text("zulu", "{}"));
    // Neither `Notes.JSON` nor `readme.txt` appears in the listing or among the warnings, so files
    // without a lower-case `.json` suffix are passed over silently.
    write_text(dir / "Notes.JSON", preset_text("notes", "{}"));
    write_text(dir / "readme.txt", "hello");
    // A missing or blank name does not skip the file: it is listed under its file stem, as
    // `unnamed` and `blank` show below.
    write_text(dir / "unnamed.json", "{\"settings\": {}}");
    write_text(dir / "blank.json", preset_text(" ", "{}"));
    write_text(dir / "broken.json", "{");
    write_text(dir / "nosettings.json", "{\"name\": \"n\"}");
    write_text(dir / "newer.json", preset_text("From the future", R"({"format_version": 2, "global": []})"));
    // Created after the files are written, so it records only what the listing logs.
    ScopedLogRecorder log;
    // Lower-cased names compare as bytes: "émile" sorts after "zulu"; equal names by path.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha=a1.json", "alpha=a2.json", "beta=b.json", "blank=blank.json",
                                                        "unnamed=unnamed.json", "zulu=z.json", "Émile=e.json"}));
    std::vector<std::string> warnings;
    for (const auto& r : log.records()) {
        // `substr(27)` drops the 18-character logger name and the 9-character `|warning|` tag.
        if (r.rfind("auralith::settings|warning|Ignoring preset", 0) == 0) warnings.push_back(r.substr(27));
    }
    // Directory iteration order is unspecified, so the warnings are sorted before being checked by
    // position.
    std::sort(warnings.begin(), warnings.end());
    ASSERT_EQ(warnings.size(), 3u);
    // Only the prefix is checked, because the parser's own message follows it.
    EXPECT_EQ(warnings[0].rfind("Ignoring preset `" + (dir / "broken.json").string() + "`: parse preset `", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1], "Ignoring preset `" + (dir / "newer.json").string() +
                               "`: settings format 2 is newer than this build supports (1)");
    EXPECT_EQ(warnings[2], "Ignoring preset `" + (dir / "nosettings.json").string() + "`: parse preset `" +
                               (dir / "nosettings.json").string() + "`: missing field `settings`");
    // A folder that does not exist lists as empty rather than as an error.
    EXPECT_TRUE(settings::list_presets_in(tmp.path() / "missing").value().empty());
}

// The listing leaves scene blocks unbuilt; what it lists and skips (and why) is still the whole
// reader's verdict, for faults deep inside a block too.
TEST_F(Presets, TheListingJudgesEachFileAsTheWholeReaderDoes) {
    // 70 nested arrays go past the 64-level nesting limit, and they sit inside a scene block that
    // the listing does not build.
    std::string too_deep = "{\"k\": ";
    for (int i = 0; i < 70; ++i) too_deep += "[";
    for (int i = 0; i < 70; ++i) too_deep += "]";
    too_deep += "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"good", preset_text("Good", R"({"global": {"audio_gain": 2.0}, "scenes": {"s": {"a": [1, {"b": [2.5]}]}}})")},
        {"block_duplicate", preset_text("Dup", R"({"scenes": {"s": {"a": {"x": 1, "x": 2}}}})")},
        {"block_too_deep", preset_text("Deep", R"({"scenes": {"s": )" + too_deep + "}}")},
        {"global_type", preset_text("Type", R"({"global": {"audio_gain": "loud"}})")},
        {"scenes_type", preset_text("Scenes", R"({"scenes": [1]})")},
        {"name_type", R"({"name": 5, "settings": {}})"},
        {"block_broken", preset_text("Broken", R"({"scenes": {"s": [1, 2,]}})")},
        {"newer", preset_text("Newer", R"({"format_version": 7, "scenes": {"s": {"a": 1}}})")},
    };
    for (const auto& [file, text] : cases) write_text(dir / (file + ".json"), text);
    ScopedLogRecorder log;
    const auto listed = settings::list_presets_in(dir).value();
    // For each file, a success of the whole reader must appear under the same name, and a failure
    // must be absent and logged with the reader's exact error.
    for (const auto& [file, text] : cases) {
        const fs::path path = dir / (file + ".json");
        const auto whole = settings::read_preset_file(path);
        const auto entry = std::find_if(listed.begin(), listed.end(), [&](const PresetEntry& e) { return e.path == path; });
        if (whole) {
            EXPECT_NE(entry, listed.end()) << file;
            if (entry != listed.end()) EXPECT_EQ(entry->name, whole->name) << file;
            continue;
        }
        EXPECT_EQ(entry, listed.end()) << file;
        const std::string warning =
            "auralith::settings|warning|Ignoring preset `" + path.string() + "`: " + whole.error().full();
        const auto& records = log.records();
        EXPECT_NE(std::find(records.begin(), records.end(), warning), records.end()) << file << ": " << warning;
    }
    EXPECT_EQ(listed.size(), 1u);
}

TEST_F(Presets, ANewerPresetIsNeitherListedNorOverwritten) {
    // A file whose format is newer than this build is not listed, so a replacing save cannot
    // target it. The save takes `night-drive-2.json` and leaves the old bytes untouched.
    const std::string future = preset_text("Night Drive", R"({"format_version": 2})");
    write_text(dir / "night-drive.json", future);
    auto saved = save("Night Drive", 2.0f, true);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, dir / "night-drive-2.json");
    EXPECT_EQ(read_text(dir / "night-drive.json"), future);
    // Delete and read refuse the file too, since they accept only listed paths.
    EXPECT_EQ(settings::delete_preset_in(dir, dir / "night-drive.json").error().full(),
              "`" + (dir / "night-drive.json").string() + "` is not a preset listed in `" + dir.string() + "`");
    EXPECT_FALSE(settings::read_preset_in(dir, dir / "night-drive.json"));
    EXPECT_EQ(read_text(dir / "night-drive.json"), future);
}

TEST_F(Presets, ReadAndDeleteActOnlyOnListedPresetsOfTheFolder) {
    auto saved = save("Keep", 2.0f);
    ASSERT_TRUE(saved);
    write_text(tmp.path() / "settings.json", "{}");
    write_text(tmp.path() / "outside.json", preset_text("Outside", "{}"));
    // The refused paths are: the settings file beside the folder, a path escaping through "..", a
    // valid preset outside the folder, a wrong extension, and a relative path naming a file that
    // does exist in the folder.
    for (const fs::path& p : {tmp.path() / "settings.json", dir / ".." / "outside.json", tmp.path() / "outside.json",
                              dir / "keep.txt", fs::path("keep.json")}) {
        auto deleted = settings::delete_preset_in(dir, p);
        ASSERT_FALSE(deleted) << p;
        EXPECT_NE(deleted.error().full().find("is not a preset listed in"), std::string::npos);
        EXPECT_FALSE(settings::read_preset_in(dir, p)) << p;
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "settings.json"));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside.json"));

    EXPECT_EQ(settings::read_preset_in(dir, saved->path)->settings.global.audio_gain, 2.0f);
    EXPECT_EQ(settings::delete_preset_in(dir, saved->path).value(), true);
    // A second delete succeeds but returns false, since nothing was there to remove.
    EXPECT_EQ(settings::delete_preset_in(dir, saved->path).value(), false);  // already gone
}

TEST_F(Presets, HostilePresetFilesAreSkippedWithAWarningWithoutBlocking) {
    ASSERT_TRUE(save("Keep", 2.0f));
    std::string deep = "{\"name\": \"deep\", \"settings\": ";
    // A million unclosed brackets; the depth limit must stop parsing long before the end of the
    // input.
    for (int i = 0; i < 1'000'000; ++i) deep += "[";
    write_text(dir / "deep.json", deep);
    // A FIFO and a link to `/dev/zero` would block or never end if read, so the reader must reject
    // anything that is not a regular file.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    const std::string out = run_bounded([&] {
        ScopedLogRecorder log;
        // `front()` is `Keep`, the only file that survives the listing.
        std::string text = listed_names().front() + "\n";
        for (const auto& r : log.records()) text += r + "\n";
        return text;
    });
    EXPECT_EQ(out.substr(0, out.find('\n')), "Keep=keep.json") << out;
    for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
             {"deep.json", "parse preset `" + (dir / "deep.json").string() + "`: nesting deeper than 64 levels"},
             {"fifo.json", "read preset `" + (dir / "fifo.json").string() + "`: not a regular file but a FIFO"},
             {"zero.json", "read preset `" + (dir / "zero.json").string() + "`: not a regular file but a character device"}}) {
        const std::string warning = "auralith::settings|warning|Ignoring preset `" + (dir / file).string() + "`: " + reason;
        EXPECT_NE(out.find(warning), std::string::npos) << out;
    }
}

TEST_F(Presets, AFileNameThatCannotBeLookedAtEndsTheSaveWithTheReason) {
    // A folder that can be listed but not searched: its entries cannot be looked at. (As root, the
    // step runs as an unprivileged user who then owns the folder.)
    ASSERT_TRUE(save("Keep", 2.0f));
    // Root skips permission checks, so the folder is handed to uid 65534 first. Mode 0600 then
    // allows listing names but not looking up entries.
    if (::geteuid() == 0) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    ::chmod(dir.c_str(), 0600);
    const std::string denied = run_bounded([&] {
        return run_unprivileged([&] {
            auto saved = save("Night Drive");
            return saved ? std::string("saved") : saved.error().full();
        });
    });
    ::chmod(dir.c_str(), 0755);
    // The save stops at the lookup of its target file, before writing anything, and reports the
    // system error with its number.
    EXPECT_EQ(denied, "look for preset file `" + (dir / "night-drive.json").string() + "`: Permission denied (os error 13)");

    // A folder so deep that the preset's path is past the system's path limit.
    fs::path deep = tmp.path();
    while (deep.string().size() < 4000) deep /= std::string(200, 'd');
    ASSERT_TRUE(fs::create_directories(deep));
    const std::string name(60, 'n');
    const std::string too_long = run_bounded([&] {
        auto saved = settings::save_preset_in(deep, name, with_gain(1.0f), false);
        return saved ? std::string("saved") : saved.error().full();
    });
    // The same lookup step reports ENAMETOOLONG when the full path is too long.
    EXPECT_EQ(too_long, "look for preset file `" + (deep / (name + ".json")).string() + "`: File name too long (os error 36)");
}

TEST_F(Presets, Labels) {
    const std::vector<PresetEntry> listed{{"Night Drive", dir / "night-drive.json"}};
    // A listed path gives its preset name, and an unlisted one gives its file stem. A stem that is
    // not valid UTF-8 gives the fallback "preset".
    EXPECT_EQ(settings::preset_label(listed, dir / "night-drive.json"), "Night Drive");
    EXPECT_EQ(settings::preset_label(listed, dir / "gone.json"), "gone");
    EXPECT_EQ(settings::preset_label(listed, dir / std::string("\xff.json")), "preset");
}

TEST(PresetNames, TrimAndLowerCase) {
    // Both ends lose Unicode White_Space characters (no-break space, ideographic space, line
    // separator, newline), while the inner space stays.
    EXPECT_EQ(settings::trim_white_space("\u00a0\u3000 x y\u2028\n"), "x y");
    EXPECT_EQ(settings::trim_white_space("\u200bx"), "\u200bx");  // zero width space is not White_Space
    // Lower-casing is full Unicode: a word-final Σ becomes ς, and İ becomes i plus a combining
    // dot.
    EXPECT_EQ(settings::lower_case("ÀÉÎ ΣΑΣ İ"), "àéî σας i̇");
    // Hyphens at either end of a slug are removed.
    EXPECT_EQ(settings::preset_slug("--a--"), "a");
}

}  // namespace
