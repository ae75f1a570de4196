// Cost of one settings save when the document keeps a large block for a scene this build lacks,
// all of which the store's writer thread bears: serialization, the write and data sync of the temporary file, and the rotation's
// checks of the current file and of the backup (a version scan, and a parse that builds no scene
// block). Compare with a whole read of the same file, which the checks used to cost twice.
// The store's cases are what the main thread pays: a save, whose file work runs on the store's
// writer thread and whose kept block is written from the text made when the store was created,
// and a poll that neither copies nor compares that block; beside them, the same work done on the
// whole document (serialising it, and copying the kept block into the capture to compare it). A
// store's file that differs from the whole writer's text stops the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/files.hpp"
#include "settings/presets.hpp"
#include "settings/store.hpp"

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

// What the shell captures: this build's own block only.
settings::PersistentSettings capture_with_gain(float gain) {
    settings::PersistentSettings doc;
    doc.active_scene = "chroma_disk2";
    doc.global.audio_gain = gain;
    doc.scenes["chroma_disk2"] = nlohmann::json::object({{"hue", 0.25}, {"trail", nlohmann::json::array({1, 2, 3})}});
    return doc;
}

settings::PersistentSettings loaded_document(int64_t megabytes) {
    auto doc = document_of(megabytes);
    doc.scenes["chroma_disk2"] = capture_with_gain(1.0f).scenes["chroma_disk2"];
    return doc;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One save through the store: the update that hands the document over once it has been quiet
// for the quiet period, and the poll that collects the outcome. Iteration time is what the main
// thread spends in these two calls; `on_disk_ms` is the time from the hand-over until the file is
// in place. With the writer on the calling thread (the second argument 0) the main thread does
// the whole save, as it did before the writer thread.
void BM_StoreSave(benchmark::State& state) {
    const Folder folder;
    const fs::path path = folder.path() / "settings.json";
    auto whole = loaded_document(state.range(0));
    if (!settings::save_to_path(path, whole) || !settings::save_to_path(path, whole)) state.SkipWithError("first saves failed");
    const auto mode = state.range(1) ? settings::WriterMode::background : settings::WriterMode::calling;
    settings::SettingsStore store(path, whole, mode);
    using Seconds = std::chrono::duration<double>;
    auto now = settings::Clock::time_point{} + std::chrono::seconds(1000);
    float gain = 1.0f;
    double on_disk = 0.0;
    for (auto _ : state) {
        gain = gain == 1.0f ? 2.0f : 1.0f;
        if (store.update(capture_with_gain(gain), now).value_or(true)) state.SkipWithError("a save came early");
        now += settings::kQuietPeriod;
        const auto start = std::chrono::steady_clock::now();
        auto handed = store.update(capture_with_gain(gain), now);
        const auto returned = std::chrono::steady_clock::now();
        if (!store.wait_for_writer()) state.SkipWithError("the writer did not finish");
        const auto written = std::chrono::steady_clock::now();
        now += std::chrono::milliseconds(250);
        auto collected = store.update(capture_with_gain(gain), now);
        const auto reported = std::chrono::steady_clock::now();
        if (!handed || !collected || !(*handed || *collected)) state.SkipWithError("save failed");
        state.SetIterationTime(Seconds(returned - start).count() + Seconds(reported - written).count());
        on_disk += Seconds(written - start).count();
        now += std::chrono::seconds(1);
    }
    whole.global.audio_gain = gain;
    if (file_text(path) != *settings::to_pretty_text(whole) + "\n") state.SkipWithError("the file differs from the writer's text");
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
    state.counters["on_disk_ms"] = 1000.0 * on_disk / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreSave)
    ->ArgNames({"MB", "thread"})
    ->ArgsProduct({{1, 50}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_StorePoll(benchmark::State& state) {
    const Folder folder;
    settings::SettingsStore store(folder.path() / "settings.json", loaded_document(state.range(0)),
                                  settings::WriterMode::calling);
    const auto t0 = settings::Clock::time_point{} + std::chrono::seconds(1000);
    for (auto _ : state) {
        if (store.update(capture_with_gain(1.0f), t0).value_or(true)) state.SkipWithError("an unchanged poll wrote");
    }
}
BENCHMARK(BM_StorePoll)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(20);

// The poll's work when the capture took in the kept blocks to be compared whole.
void BM_WholeDocumentPoll(benchmark::State& state) {
    const auto saved = loaded_document(state.range(0));
    for (auto _ : state) {
        auto doc = capture_with_gain(1.0f);
        doc.retain_scenes_missing_from(saved);
        benchmark::DoNotOptimize(doc == saved);
    }
}
BENCHMARK(BM_WholeDocumentPoll)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// A preset save beside a preset that keeps a large block: the request as the shell carries it
// out on the main thread (save, then the list refreshed for the panel).
void BM_PresetSaveBesideALargePreset(benchmark::State& state) {
    const Folder folder;
    const fs::path dir = folder.path() / "presets";
    if (!settings::save_preset_in(dir, "Later Build Show", document_of(state.range(0)), false)) {
        state.SkipWithError("first save failed");
    }
    float gain = 1.0f;
    for (auto _ : state) {
        gain = gain == 1.0f ? 2.0f : 1.0f;
        if (!settings::save_preset_in(dir, "Night Drive", capture_with_gain(gain), true)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(settings::list_presets_in(dir));
    }
}
BENCHMARK(BM_PresetSaveBesideALargePreset)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
