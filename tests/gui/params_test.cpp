#include <gtest/gtest.h>

#include "gui/params.hpp"

namespace {

using audio::AudioSourceInfo;

AudioSourceInfo system_audio() { return {"All System Audio", audio::kind::System{}, audio::identity::System{}, true}; }
AudioSourceInfo app(std::string name, std::string bundle, std::vector<uint32_t> objects) {
    return {std::move(name), audio::kind::Application{std::move(objects), bundle}, audio::identity::ApplicationBundle{bundle}, true};
}
AudioSourceInfo mic(std::string name, std::string id) {
    return {std::move(name), audio::kind::InputDevice{}, audio::identity::InputDevice{std::move(id)}, true};
}

TEST(GuiParams, StartValuesMatchTheStoredDefaultsAndTheResetValues) {
    const gui::GuiParams p({system_audio()});
    const gui::GuiSettings defaults{};
    // One table: the start values, the document's defaults and what a reset writes.
    const gui::GuiSettings reset{1.0f, true, 0.3f, 80.0f, 0.0f, 0.0f, 75.0f};
    EXPECT_EQ(p.tuning(), defaults);
    EXPECT_EQ(defaults, reset);
    EXPECT_EQ(p.capture_status.kind, audio::AudioCaptureStatus::Kind::Starting);
    EXPECT_TRUE(p.tuning_persistence_available);
    EXPECT_FALSE(p.pending_confirmation || p.preset_status || p.settings_notice || p.selected_preset);
    EXPECT_EQ(p.panel_width_px, 0.0f);
    // The calibration starts at the default anchor with nothing settled.
    const gui::CalibrationStatus calibration;
    EXPECT_EQ(calibration.virtual_spl_anchor_db, 96.0f);
    EXPECT_EQ(calibration.anchor_source, gui::AnchorSource{});
    EXPECT_EQ(calibration.estimate_readiness, gui::EstimateReadiness::NoFreshCapture);
    EXPECT_EQ(calibration.settled_seconds, 0.0f);
    EXPECT_FALSE(calibration.estimate_applicable || calibration.model_level_db_spl || calibration.listener_estimate_error);
    ASSERT_TRUE(p.selected_audio_source);
    EXPECT_EQ(p.selected_audio_source->name, "All System Audio");

    gui::GuiParams changed;
    changed.set_tuning(gui::GuiSettings{2.0f, false, 1.0f, 30.0f, 1.0f, 1.0f, 100.0f});
    changed.set_tuning(reset);
    EXPECT_EQ(changed.tuning(), defaults);
}

TEST(GuiParams, SourceListRefresh) {
    // Nothing at start: nothing selected; a later list selects its first entry.
    gui::GuiParams p;
    EXPECT_FALSE(p.selected_audio_source);
    p.refresh_audio_sources({});
    EXPECT_FALSE(p.selected_audio_source);
    p.refresh_audio_sources({system_audio(), app("Player", "com.example.player", {12, 40})});
    ASSERT_TRUE(p.selected_audio_source);
    EXPECT_EQ(p.selected_audio_source->name, "All System Audio");

    // A selected application quits: it stays selected, unavailable, without process ids.
    p.selected_audio_source = p.audio_sources[1];
    p.refresh_audio_sources({system_audio()});
    ASSERT_TRUE(p.selected_audio_source);
    EXPECT_EQ(p.selected_audio_source->name, "Player");
    EXPECT_FALSE(p.selected_audio_source->available);
    EXPECT_TRUE(std::get<audio::kind::Application>(p.selected_audio_source->kind).process_objects.empty());
    EXPECT_EQ(p.audio_sources.size(), 1u);

    // It returns under the same identity: the selection takes the new entry.
    p.refresh_audio_sources({system_audio(), app("Player 2", "com.example.player", {77})});
    EXPECT_EQ(p.selected_audio_source->name, "Player 2");
    EXPECT_TRUE(p.selected_audio_source->available);
    EXPECT_EQ(std::get<audio::kind::Application>(p.selected_audio_source->kind).process_objects, std::vector<uint32_t>{77});

    // A new name for the same identity is shown; the selection never moves to another source.
    p.selected_audio_source = mic("USB Mic", "usb-1");
    p.refresh_audio_sources({system_audio(), mic("Desk Mic", "usb-1"), mic("USB Mic", "usb-2")});
    EXPECT_EQ(p.selected_audio_source->name, "Desk Mic");
    EXPECT_EQ(std::get<audio::identity::InputDevice>(p.selected_audio_source->identity).id, "usb-1");
}

}  // namespace
