// The panel's section models: capture captions, the source selector, the scene row, the presets
// state machine with its three questions, and the listening-calibration lines.
#include <gtest/gtest.h>

#include "gui/audio_section.hpp"
#include "gui/calibration_controls.hpp"
#include "gui/preset_controls.hpp"
#include "scene/manager.hpp"
#include "../support/fake_scene.hpp"

namespace {

using audio::AudioCaptureStatus;
using audio::AudioSourceInfo;

// Builds an available application source whose kind and identity both carry the same bundle
// string, so tests can add apps by name and bundle alone.
AudioSourceInfo application(std::string name, std::string bundle) {
    return {std::move(name), audio::kind::Application{{7}, bundle}, audio::identity::ApplicationBundle{bundle}, true};
}
// Builds an available input-device source identified by `id`.
AudioSourceInfo input(std::string name, std::string id) {
    return {std::move(name), audio::kind::InputDevice{}, audio::identity::InputDevice{id}, true};
}

// Each capture status kind must map to one caption, an optional colour and a hover text, checked
// here against a table.
TEST(PanelCapture, CaptionColourAndHoverForEveryStatus) {
    using K = AudioCaptureStatus::Kind;
    // One expected row: Starting expects no colour (std::nullopt), so a caption without a colour
    // is told apart from any `Rgb`.
    struct Case {
        K kind;
        const char* caption;
        std::optional<widgets::Rgb> color;
        const char* hover;
    };
    const Case cases[] = {
        {K::Starting, "Capture: Starting", std::nullopt, "Auralith is waiting for the first Core Audio callbacks."},
        {K::Active, "Capture: Active", widgets::Rgb{96, 208, 128}, "The selected capture stream is running."},
        {K::NoSignal, "Capture: No signal", widgets::Rgb{255, 196, 64},
         "Capture is running, but no recent non-silent samples were observed."},
        {K::PermissionMayBeRequired, "Capture: Permission may be required", widgets::Rgb{255, 196, 64},
         "Only digital silence has been captured. If audio is playing, enable Auralith's System Audio Recording "
         "permission in System Settings, then restart Auralith."},
        {K::Reconnecting, "Capture: Reconnecting", widgets::Rgb{255, 196, 64},
         "The selected source is being rediscovered and Auralith will retry it automatically."},
        {K::Failed, "Capture: Failed", widgets::Rgb{255, 112, 112}, "pulse: connection refused"},
    };
    // Every case passes the same detail message, yet only Failed expects it as its hover; the
    // other kinds must show their own fixed sentence and ignore the detail.
    for (const Case& c : cases) {
        const auto caption = gui::capture_caption(AudioCaptureStatus{c.kind, "pulse: connection refused"});
        EXPECT_EQ(caption.text, c.caption);
        EXPECT_EQ(caption.color, c.color) << c.caption;
        EXPECT_EQ(caption.hover, c.hover);
    }
}

// The source selector's preview text and its grouped listing, including what is left once a
// selected source disappears.
TEST(PanelSources, PreviewTextsAndGroupsWithEmptyOnesHidden) {
    gui::GuiParams p(std::vector<audio::AudioSourceInfo>{});
    // With no sources at all the preview falls back to a fixed text and no group is built.
    EXPECT_EQ(gui::source_preview(p.selected_audio_source), "No audio sources");
    EXPECT_TRUE(gui::source_groups(p.audio_sources).empty());

    // The list order is system, input, app, app, but the groups come out as system, applications,
    // input devices; each group's entries are indices into `audio_sources`, so the input device
    // keeps index 1 while listed last.
    p.refresh_audio_sources({audio::system_source(), input("USB Mic", "usb"), application("Player", "org.player"),
                             application("Radio", "org.radio")});
    EXPECT_EQ(gui::source_preview(p.selected_audio_source), "All System Audio");
    const auto groups = gui::source_groups(p.audio_sources);
    ASSERT_EQ(groups.size(), 3u);  // no output devices: that group is not drawn
    EXPECT_EQ(groups[0].title, "System audio");
    EXPECT_EQ(groups[0].entries, (std::vector<std::size_t>{0}));
    EXPECT_EQ(groups[1].title, "Applications");
    EXPECT_EQ(groups[1].entries, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(groups[2].title, "Input devices");
    EXPECT_EQ(groups[2].entries, (std::vector<std::size_t>{1}));

    // Picking an application; it quits: the selection stays, shown unavailable, no longer listed.
    gui::click_source(p, 3);
    // After clicking index 3 only Radio counts as selected, not the other application at index 2.
    EXPECT_TRUE(gui::source_selected(p.audio_sources[3], p.selected_audio_source));
    EXPECT_FALSE(gui::source_selected(p.audio_sources[2], p.selected_audio_source));
    // Radio is dropped from the refreshed list: the selection survives the refresh, and the
    // preview keeps its name with an "(unavailable)" suffix.
    p.refresh_audio_sources({audio::system_source(), application("Player", "org.player")});
    EXPECT_EQ(gui::source_preview(p.selected_audio_source), "Radio (unavailable)");
    const auto after = gui::source_groups(p.audio_sources);
    // Only the system and applications groups remain, and Player now sits at index 1.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].entries, (std::vector<std::size_t>{1}));

    // An unavailable entry can still be picked.
    auto gone = application("Gone", "org.gone");
    // Marking the entry unavailable before the refresh checks that clicking such an entry still
    // selects it.
    gone.available = false;
    p.refresh_audio_sources({audio::system_source(), gone});
    gui::click_source(p, 1);
    EXPECT_EQ(gui::source_preview(p.selected_audio_source), "Gone (unavailable)");
}

// The scene buttons and the section header are derived from the manager on each call, so they
// change as soon as the active scene does.
TEST(PanelScenes, RowFollowsTheManager) {
    scene::SceneManager scenes;  // the program's catalog: Chroma, then the default Chroma 2
    auto buttons = gui::scene_buttons(scenes);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].label, "Chroma");
    EXPECT_FALSE(buttons[0].selected);
    EXPECT_TRUE(buttons[1].selected);
    EXPECT_EQ(gui::scene_section_header(scenes), "Chroma 2 Settings");
    // Clicking the first button makes scene 0 active and the header follows it.
    gui::click_scene(scenes, 0);
    EXPECT_EQ(scenes.active(), 0u);
    EXPECT_EQ(gui::scene_section_header(scenes), "Chroma Settings");
    gui::click_scene(scenes, 0);  // again: nothing changes
    gui::click_scene(scenes, 9);  // out of range: ignored
    EXPECT_EQ(scenes.active(), 0u);
}

// Two listed presets, no audio sources, and a fresh `asked` per test that collects what the clicks
// send on.
struct Presets : ::testing::Test {
    gui::GuiParams p{std::vector<audio::AudioSourceInfo>{}};
    gui::PanelActions asked;  // what the clicks ask of the shell
    Presets() {
        p.presets = {{"Bright", "/cfg/presets/bright.json"}, {"Late night", "/cfg/presets/late-night.json"}};
    }
};

// Load and Delete act only when the selected path is one of the listed presets.
TEST_F(Presets, SelectionMustBeListedForLoadAndDelete) {
    auto v = gui::presets_view(p);
    EXPECT_EQ(v.preview, "Select a preset");
    EXPECT_FALSE(v.selection_found);
    // Nothing is selected yet, so neither click may queue a request or open a question.
    gui::click_load(p, asked);
    gui::click_delete(p);
    EXPECT_FALSE(asked.settings_request);
    EXPECT_FALSE(p.pending_confirmation);

    // Selecting a path that is not listed still gives a preview built from the file name, "gone",
    // but `selection_found` stays false.
    gui::select_preset(p, "/cfg/presets/gone.json");  // not among the listed presets
    v = gui::presets_view(p);
    EXPECT_EQ(v.preview, "gone");
    EXPECT_FALSE(v.selection_found);

    gui::select_preset(p, "/cfg/presets/late-night.json");
    v = gui::presets_view(p);
    EXPECT_EQ(v.preview, "Late night");
    EXPECT_TRUE(v.selection_found);
    p.preset_status = "Saved preset `Bright`";
    p.pending_confirmation = gui::ResetRequest{};
    gui::click_load(p, asked);  // no confirmation; ends a pending one
    // Load is sent at once; it also clears both the pending question and the last status line.
    EXPECT_EQ(asked.settings_request, (gui::SettingsRequest{gui::LoadRequest{"/cfg/presets/late-night.json"}}));
    EXPECT_FALSE(p.pending_confirmation);
    EXPECT_FALSE(p.preset_status);
}

// The Save button's label, enablement and hover all depend on the typed name after its surrounding
// whitespace is trimmed.
TEST_F(Presets, SaveButtonFollowsTheTrimmedName) {
    struct Case {
        const char* typed;
        const char* label;
        bool enabled;
    };
    // Empty or all-blank names disable Save; a trimmed name that matches a listed one
    // case-insensitively ("bRiGhT", " LATE NIGHT\t") turns the button into Replace.
    for (const Case& c : {Case{"", "Save", false}, Case{"    ", "Save", false}, Case{"  Warm ", "Save", true},
                          Case{"bRiGhT", "Replace", true}, Case{" LATE NIGHT\t", "Replace", true}}) {
        p.preset_name = c.typed;
        const auto v = gui::presets_view(p);
        EXPECT_EQ(v.save_label, c.label) << c.typed;
        EXPECT_EQ(v.save_enabled, c.enabled) << c.typed;
        // The hover follows `name_exists`, the same flag that picks the label.
        EXPECT_EQ(v.save_hover, v.name_exists ? gui::kReplaceHover : gui::kSaveHover);
    }
    p.preset_name = "    ";
    // A blank name sends nothing and opens no question.
    gui::click_save(p, asked);
    EXPECT_FALSE(asked.settings_request);
    EXPECT_FALSE(p.pending_confirmation);

    p.preset_name = "  Warm ";
    p.preset_status = "old";
    gui::click_save(p, asked);  // a new name is asked for at once
    // A new name goes out trimmed, with the replace flag false, and clears the old status.
    EXPECT_EQ(asked.settings_request, (gui::SettingsRequest{gui::SaveRequest{"Warm", false}}));
    EXPECT_FALSE(p.preset_status);
}

// Only one question can be pending at a time: each click that needs confirming replaces the
// previous one, and Confirm sends whichever is pending.
TEST_F(Presets, QuestionsConfirmCancelAndTheLastClickWins) {
    gui::select_preset(p, "/cfg/presets/bright.json");
    gui::click_delete(p);
    EXPECT_EQ(gui::presets_view(p).question, "Delete preset `Bright`?");

    // Replace before confirming: only the Replace question is left.
    p.preset_name = " bright ";
    // An existing name does not send at once: it becomes the pending question, with the replace
    // flag set and the name kept as typed ("bright", not the listed "Bright"), and it replaces the
    // Delete question.
    gui::click_save(p, asked);
    EXPECT_EQ(p.pending_confirmation, (gui::SettingsRequest{gui::SaveRequest{"bright", true}}));
    EXPECT_EQ(gui::presets_view(p).question, "Replace preset `bright` with the current tuning?");
    EXPECT_FALSE(asked.settings_request);

    p.preset_status = "Deleted preset `x`";
    // Confirm moves the pending request into the actions, then clears both the question and the
    // status.
    gui::click_confirm(p, asked);
    EXPECT_EQ(asked.settings_request, (gui::SettingsRequest{gui::SaveRequest{"bright", true}}));
    EXPECT_FALSE(p.pending_confirmation);
    EXPECT_FALSE(p.preset_status);
    EXPECT_FALSE(gui::presets_view(p).question);

    // Cleared here so the Cancel check below can only see a request that Cancel itself queued.
    asked.settings_request.reset();
    gui::click_reset_everything(p);
    EXPECT_EQ(gui::presets_view(p).question, "Reset every control to its default and discard the saved settings?");
    p.preset_status = "kept";
    gui::click_cancel(p);
    EXPECT_FALSE(p.pending_confirmation);
    EXPECT_FALSE(asked.settings_request);
    EXPECT_EQ(p.preset_status, "kept");  // Cancel queues nothing, so the last result stays

    // Save under a new name ends a pending confirmation.
    gui::click_reset_everything(p);
    // A new name needs no confirmation, so the Save is sent and the pending Reset question is
    // dropped.
    p.preset_name = "Fresh";
    gui::click_save(p, asked);
    EXPECT_FALSE(p.pending_confirmation);
    EXPECT_EQ(asked.settings_request, (gui::SettingsRequest{gui::SaveRequest{"Fresh", false}}));
}

// Presets are unavailable without persistence; with persistence but an empty list, saving a first
// preset must still be possible.
TEST_F(Presets, WithoutPersistenceOrPresets) {
    p.tuning_persistence_available = false;
    EXPECT_FALSE(gui::presets_view(p).available);
    p.tuning_persistence_available = true;
    p.presets.clear();
    const auto v = gui::presets_view(p);
    EXPECT_FALSE(v.has_presets);
    p.preset_name = "First";
    EXPECT_TRUE(gui::presets_view(p).save_enabled);  // Save and Reset everything stay available
}

// The calibration lines as they read at start, then each readiness and anchor state in turn.
TEST(PanelCalibration, LinesAtStartAndTheReadinessTable) {
    gui::CalibrationStatus p;
    gui::CalibrationActions asked;
    // At the defaults the anchor reads 96.0, no model level is known ("--"), and Apply is
    // disabled.
    auto lines = gui::calibration_lines(p);
    EXPECT_EQ(lines.anchor, "Anchor      96.0 virtual dB SPL");
    EXPECT_EQ(lines.calibration, "Calibration: default");
    EXPECT_EQ(lines.input, "Input: no fresh capture");
    EXPECT_EQ(lines.model, "Model         --");
    EXPECT_FALSE(lines.apply_enabled);
    // While Apply is disabled its click must not set the action.
    gui::click_apply_estimate(p, asked);
    EXPECT_FALSE(asked.apply_estimate);

    using R = gui::EstimateReadiness;
    struct Case {
        R readiness;
        float settled;
        bool error;
        const char* text;
    };
    // Settling shows the time left as 3.0 s minus `settled_seconds`, clamped at zero: 1.2 s gives
    // 1.8 s, and 3.4 s gives 0.0 s rather than a negative number.
    for (const Case& c : {Case{R::WaitingForUsableAudio, 0.0f, false, "Input: waiting for usable audio"},
                          Case{R::Settling, 1.2f, false, "Input: settling (1.8 s remaining)"},
                          Case{R::Settling, 3.4f, false, "Input: settling (0.0 s remaining)"},
                          Case{R::Ready, 3.0f, false, "Input: ready"}}) {
        p.estimate_readiness = c.readiness;
        p.settled_seconds = c.settled;
        EXPECT_EQ(gui::calibration_lines(p).input, c.text);
    }
    // An estimate error overrides the readiness text and is shown through its own `display()`.
    p.listener_estimate_error = calibration::CalibrationSolveError{calibration::CalibrationSolveErrorKind::NoUsableProgramSignal, ""};
    EXPECT_EQ(gui::calibration_lines(p).input,
              "Input: estimate unavailable (" + p.listener_estimate_error->display() + ")");

    struct AnchorCase {
        gui::AnchorSource source;
        const char* text;
    };
    // Each stale reason shows in brackets after "stale"; a listener-estimate anchor has no
    // bracket.
    for (const AnchorCase& c :
         {AnchorCase{{gui::AnchorSource::Kind::ListenerEstimate}, "Calibration: listener estimate"},
          AnchorCase{gui::AnchorSource::stale(gui::StaleReason::AnalysisGainChanged), "Calibration: stale (analysis gain changed)"},
          AnchorCase{gui::AnchorSource::stale(gui::StaleReason::CaptureDeviceChanged), "Calibration: stale (capture device changed)"},
          AnchorCase{gui::AnchorSource::stale(gui::StaleReason::CaptureStreamChanged), "Calibration: stale (capture stream changed)"}}) {
        p.anchor_source = c.source;
        EXPECT_EQ(gui::calibration_lines(p).calibration, c.text);
    }

    // 71.25 is shown with one decimal as 71.2; the anchor's number is right-aligned, so 103.5
    // takes one column more than 96.0 did.
    p.model_level_db_spl = 71.25f;
    p.virtual_spl_anchor_db = 103.5f;
    p.estimate_applicable = true;
    lines = gui::calibration_lines(p);
    EXPECT_EQ(lines.model, "Model       71.2 virtual dB SPL");
    EXPECT_EQ(lines.anchor, "Anchor     103.5 virtual dB SPL");
    gui::click_apply_estimate(p, asked);
    gui::click_reset_calibration(asked);
    // With the estimate applicable, both clicks set their flag.
    EXPECT_EQ(asked, (gui::CalibrationActions{true, true}));
}

}  // namespace
