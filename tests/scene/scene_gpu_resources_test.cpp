// GPU resource assembly over fake ring bindings: readiness, warm-up depth, epoch agreement, slot
// order, and the failure log that reports a persistent failure once.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "scene/gpu.hpp"
#include "util/panic.hpp"

namespace {

using feature::FeatureId;
using feature::HistoryNeed;
using scene::AnalysisEpoch;
using scene::GpuFeatureStreamBinding;
using scene::SceneGpuNotReady;
using scene::SceneGpuResources;
using scene::SceneRequirements;
using scene::SceneWarmup;

// Turns an integer into an opaque bind-group handle so tests can tell groups apart by value
// without a GPU.
WGPUBindGroup fake_group(uintptr_t n) { return reinterpret_cast<WGPUBindGroup>(n); }

// Sample 4096 at hop 512 gives hop index 8, as the divergence messages below print it.
const AnalysisEpoch kEpoch = AnalysisEpoch::at(4096, 512, 48000.0f);
const scene::GlobalGpuResources kGlobals{fake_group(0x100)};

// Each feature gets no CPU history and the latest GPU history; `globals` sets the flag that asks
// for global resources.
SceneRequirements gpu_wanting(std::initializer_list<FeatureId> ids, uint8_t globals = 1) {
    SceneRequirements r;
    for (auto id : ids) r.requests.insert({id, HistoryNeed::none(), HistoryNeed::latest()});
    r.needs_global_resources = globals;
    return r;
}

// A fake renderer stream: its feature, the epoch last written (nullopt for a reset stream), the
// rows it holds, and its bind group.
GpuFeatureStreamBinding stream(FeatureId id, std::optional<AnalysisEpoch> last, uint64_t rows, uintptr_t group) {
    return {id, last, rows, fake_group(group)};
}

// Flattens the three outcomes of assembly to a string: not ready, an error message, or ready.
std::string outcome(const scene::SceneGpuAssembly& a) {
    if (std::holds_alternative<SceneGpuNotReady>(a)) return "not ready";
    if (const auto* e = std::get_if<std::string>(&a)) return *e;
    return "ready";
}

TEST(SceneGpuResources, NoGpuNeedsAndNoGlobalsIsReadyWithEmptySlots) {
    SceneRequirements r;
    // Loudness asks for no GPU history, so with no streams the assembly still succeeds.
    r.requests.insert(feature::requests::latest_only(FeatureId::LoudnessStereo));
    const auto a = SceneGpuResources::assemble(kEpoch, r, {}, kGlobals, {});
    ASSERT_EQ(outcome(a), "ready");
    const auto& res = std::get<SceneGpuResources>(a);
    // No slot is filled and no global group is attached, and globals() then panics with a fixed
    // text.
    for (const auto& slot : res.histories) EXPECT_FALSE(slot);
    EXPECT_FALSE(res.host_globals);
    EXPECT_EQ(res.epoch, kEpoch);
    EXPECT_THROW(
        {
            try {
                (void)res.globals();
            } catch (const util::Panic& p) {
                EXPECT_STREQ(p.what(), "scene requested global GPU resources but host did not provide them");
                throw;
            }
        },
        util::Panic);
}

TEST(SceneGpuResources, OutcomeTable) {
    const auto fold_need = gpu_wanting({FeatureId::CqtOctaveFoldStereo});
    // One hop earlier: 4096 - 512 = 3584, hop index 7.
    const auto behind = AnalysisEpoch::at(4096 - 512, 512, 48000.0f);
    struct Case {
        const char* what;
        SceneRequirements requirements;
        SceneWarmup warmup;
        std::vector<GpuFeatureStreamBinding> streams;
        std::string expected;
    };
    // A reset stream is not ready without any message. Epochs are compared exactly, so one hop
    // back or a rate that differs only in its last digit gives the divergence text with both
    // epochs. The third warm-up field sets the fold's depth: 7 rows are not enough for 8, while
    // the first two fields do not apply to the fold. With no warm-up, 0 rows still fail, so the
    // needed depth is at least 1. Among several requests, the first failing one in set order
    // decides the outcome.
    const std::vector<Case> cases{
        {"a reset stream is silently not ready", fold_need, {}, {stream(FeatureId::CqtOctaveFoldStereo, std::nullopt, 0, 1)},
         "not ready"},
        {"one hop behind", fold_need, {}, {stream(FeatureId::CqtOctaveFoldStereo, behind, 1, 1)},
         "CPU and GPU feature epochs diverged for CqtOctaveFoldStereo (cpu=AnalysisEpoch { sample_index: 4096, "
         "hop_index: 8, hop_size: 512, sample_rate_hz: 48000.0 }, gpu=AnalysisEpoch { sample_index: 3584, hop_index: "
         "7, hop_size: 512, sample_rate_hz: 48000.0 })"},
        {"a rate differing in the last bit diverges", fold_need, {},
         {stream(FeatureId::CqtOctaveFoldStereo, AnalysisEpoch::at(4096, 512, 48000.004f), 1, 1)},
         "CPU and GPU feature epochs diverged for CqtOctaveFoldStereo (cpu=AnalysisEpoch { sample_index: 4096, "
         "hop_index: 8, hop_size: 512, sample_rate_hz: 48000.0 }, gpu=AnalysisEpoch { sample_index: 4096, hop_index: "
         "8, hop_size: 512, sample_rate_hz: 48000.004 })"},
        {"warm-up 8 with 7 rows", fold_need, {0, 0, 8}, {stream(FeatureId::CqtOctaveFoldStereo, kEpoch, 7, 1)}, "not ready"},
        {"warm-up 8 with 8 rows", fold_need, {0, 0, 8}, {stream(FeatureId::CqtOctaveFoldStereo, kEpoch, 8, 1)}, "ready"},
        {"warm-up of another feature does not apply", fold_need, {8, 8, 0},
         {stream(FeatureId::CqtOctaveFoldStereo, kEpoch, 1, 1)}, "ready"},
        {"depth 0 counts as 1", fold_need, {}, {stream(FeatureId::CqtOctaveFoldStereo, kEpoch, 0, 1)}, "not ready"},
        {"no stream registered", fold_need, {}, {stream(FeatureId::CqtMagnitudeStereo, kEpoch, 1, 1)},
         "GPU feature CqtOctaveFoldStereo was requested by the active scene but no renderer stream is registered"},
        {"a missing stream wins over a later not-ready one",
         gpu_wanting({FeatureId::StftMagnitudeStereo, FeatureId::CqtOctaveFoldStereo}), {},
         {stream(FeatureId::CqtOctaveFoldStereo, std::nullopt, 0, 1)},
         "GPU feature StftMagnitudeStereo was requested by the active scene but no renderer stream is registered"},
        {"a not-ready stream wins over a later missing one",
         gpu_wanting({FeatureId::CqtOctaveFoldStereo, FeatureId::StftMagnitudeStereo}), {},
         {stream(FeatureId::CqtOctaveFoldStereo, std::nullopt, 0, 1)}, "not ready"},
    };
    // Every case gets the same CPU epoch and globals; only the requirements, warm-up and streams
    // change.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(SceneGpuResources::assemble(kEpoch, c.requirements, c.warmup, kGlobals, c.streams)), c.expected)
            << c.what;
    }
}

TEST(SceneGpuResources, TwoRequestsFillSlotsInSetOrder) {
    // Set order (fold first) differs from the registry's order (feature order).
    const auto r = gpu_wanting({FeatureId::CqtOctaveFoldStereo, FeatureId::CqtMagnitudeStereo});
    // The streams are given in the opposite order from the requests, and slots still follow the
    // requests.
    const std::vector<GpuFeatureStreamBinding> streams{stream(FeatureId::CqtMagnitudeStereo, kEpoch, 1, 0x20),
                                                       stream(FeatureId::CqtOctaveFoldStereo, kEpoch, 1, 0x30)};
    const auto a = SceneGpuResources::assemble(kEpoch, r, {}, kGlobals, streams);
    ASSERT_EQ(outcome(a), "ready");
    const auto& res = std::get<SceneGpuResources>(a);
    // Two requests fill exactly the first two slots; the third stays empty.
    ASSERT_TRUE(res.histories[0] && res.histories[1]);
    EXPECT_FALSE(res.histories[2]);
    EXPECT_EQ(res.histories[0]->feature, FeatureId::CqtOctaveFoldStereo);
    EXPECT_EQ(res.histories[1]->feature, FeatureId::CqtMagnitudeStereo);
    // history() looks slots up by feature, so it is unaffected by slot position; an unrequested
    // feature panics with its name in the text.
    EXPECT_EQ(res.history(FeatureId::CqtMagnitudeStereo).bind_group, fake_group(0x20));
    EXPECT_EQ(res.history(FeatureId::CqtOctaveFoldStereo).bind_group, fake_group(0x30));
    EXPECT_EQ(res.history(FeatureId::CqtOctaveFoldStereo).epoch, kEpoch);
    EXPECT_EQ(res.globals().bind_group, fake_group(0x100));
    EXPECT_THROW(
        {
            try {
                (void)res.history(FeatureId::StftMagnitudeStereo);
            } catch (const util::Panic& p) {
                EXPECT_STREQ(p.what(), "scene requested StftMagnitudeStereo GPU resources but host did not provide them");
                throw;
            }
        },
        util::Panic);
}

TEST(SceneGpuResources, AFifthHistoryStopsTheProgram) {
    // Five GPU-history requests, each with a ready stream, make assembly panic rather than return
    // an error string.
    const std::vector<FeatureId> ids{FeatureId::WaveformStereo, FeatureId::StftMagnitudeStereo, FeatureId::CqtMagnitudeStereo,
                                     FeatureId::CqtOctaveFoldStereo, FeatureId::HpcpStereo};
    SceneRequirements r;
    std::vector<GpuFeatureStreamBinding> streams;
    for (auto id : ids) {
        r.requests.insert({id, HistoryNeed::none(), HistoryNeed::latest()});
        streams.push_back(stream(id, kEpoch, 1, 1));
    }
    EXPECT_THROW(
        {
            try {
                (void)SceneGpuResources::assemble(kEpoch, r, {}, kGlobals, streams);
            } catch (const util::Panic& p) {
                EXPECT_STREQ(p.what(), "active scene requested more GPU histories than the renderer supports");
                throw;
            }
        },
        util::Panic);
}

// One message repeated over 120 frames is logged once; a different message is logged once; clear()
// lets the same message be logged again.
TEST(GpuAssemblyFailureLog, LogsWhenAFailureAppearsAndWhenItChanges) {
    scene::GpuAssemblyFailureLog log;
    int logged = 0;
    for (int frame = 0; frame < 120; ++frame) logged += log.should_log("diverged A");
    EXPECT_EQ(logged, 1);
    EXPECT_TRUE(log.should_log("diverged B"));
    EXPECT_FALSE(log.should_log("diverged B"));
    log.clear();  // a frame drew
    EXPECT_TRUE(log.should_log("diverged B"));
}

}  // namespace
