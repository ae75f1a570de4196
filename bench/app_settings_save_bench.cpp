// Main-thread cost of one settings save when the document keeps a large block for a scene this
// build lacks: serialization, the write and data sync of the temporary file, and the rotation's
// checks of the current file and of the backup (a version scan, and a parse that builds no scene
// block). Compare with a whole read of the same file, which the checks used to cost twice.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "settings/files.hpp"

namespace {

namespace fs = std::filesystem;

// A document whose kept block takes about `megabytes` of pretty-printed text.
settings::PersistentSettings document_of(int64_t megabytes) {
    settings::PersistentSettings doc;
    doc.active_scene = "chroma_disk2";
    nlohmann::json block = nlohmann::json::array();
    // Each value prints as about 24 bytes with its indentation and line break.
    const int64_t values = megabytes * (1 << 20) / 24;
    for (int64_t i = 0; i < values; ++i) block.push_back(0.001 * static_cast<double>(i % 100'000) + 0.123457);
    doc.scenes["scene_of_a_later_build"] = nlohmann::json::object({{"history", std::move(block)}});
    return doc;
}

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "auralith-save-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void BM_SettingsSave(benchmark::State& state) {
    const Folder folder;
    const fs::path path = folder.path() / "settings.json";
    auto doc = document_of(state.range(0));
    // A current file and a backup, both holding the block, as after a few saves.
    if (!settings::save_to_path(path, doc) || !settings::save_to_path(path, doc)) state.SkipWithError("first saves failed");
    for (auto _ : state) {
        doc.global.audio_gain = doc.global.audio_gain == 1.0f ? 2.0f : 1.0f;
        if (!settings::save_to_path(path, doc)) state.SkipWithError("save failed");
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_SettingsSave)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsSerialize(benchmark::State& state) {
    const auto doc = document_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(settings::to_pretty_text(doc));
}
BENCHMARK(BM_SettingsSerialize)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsWholeRead(benchmark::State& state) {
    const Folder folder;
    const fs::path path = folder.path() / "settings.json";
    if (!settings::save_to_path(path, document_of(state.range(0)))) state.SkipWithError("save failed");
    for (auto _ : state) benchmark::DoNotOptimize(settings::read_from_path(path));
}
BENCHMARK(BM_SettingsWholeRead)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsNewerCheck(benchmark::State& state) {
    const Folder folder;
    const fs::path path = folder.path() / "settings.json";
    if (!settings::save_to_path(path, document_of(state.range(0)))) state.SkipWithError("save failed");
    for (auto _ : state) benchmark::DoNotOptimize(settings::newer_generation(path));
}
BENCHMARK(BM_SettingsNewerCheck)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
