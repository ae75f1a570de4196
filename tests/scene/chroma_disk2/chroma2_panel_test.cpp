// The Chroma 2 section of the settings panel: the slider table against the settings record, the
// render-scale line and step, the freeze labels over the real frame step, the two readout grids on
// a fixed diagnostics record, the appearance reset, and one headless frame of the whole section.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scene/chroma_disk2/panel.hpp"
#include "scene/chroma_disk2/stages.hpp"
#include "scene/widgets.hpp"
#include "../../support/imgui_headless.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

TEST(Chroma2PanelSliders, CoverEachFloatControlOnceWithItsRange) {
    std::set<std::string_view> labels;
    for (const auto& s : cd2::panel_sliders()) {
        EXPECT_NE(s.param == nullptr, s.appearance == nullptr) << s.label;
        EXPECT_TRUE(labels.insert(s.label).second) << "label twice: " << s.label;
        EXPECT_FALSE(s.hover.empty()) << s.label;
    }
    EXPECT_EQ(cd2::panel_sliders().size(), 65u);
    // Each control of the settings record: one slider, over the record's range.
    const auto check = [](std::string_view key, auto matches, float lo, float hi) {
        int hits = 0;
        for (const auto& s : cd2::panel_sliders()) {
            if (!matches(s)) continue;
            ++hits;
            EXPECT_EQ(s.lo, lo) << key;
            EXPECT_EQ(s.hi, hi) << key;
        }
        EXPECT_EQ(hits, 1) << key;
    };
    for (const auto& c : cd2::params_float_controls()) {
        check(c.key, [&](const cd2::PanelSlider& s) { return s.param == c.member; }, c.lo, c.hi);
    }
    for (const auto& c : cd2::appearance_controls()) {
        check(c.key, [&](const cd2::PanelSlider& s) { return s.appearance == c.member; }, c.lo, c.hi);
    }
}

TEST(Chroma2PanelSliders, LogarithmicScalesAndDrawingOrder) {
    const std::set<std::string_view> logarithmic{
        "Band Softness",       "Tonal Half-Point",    "Tonal Gate Slope",  "Audibility Gamma",
        "Root Fusion Gamma",   "Root Transparency Gamma", "Noise Contrast", "Roughness Half-Point",
        "Temperature Neutral", "Temperature Span"};
    std::vector<std::string_view> order;
    for (const auto& s : cd2::panel_sliders()) {
        EXPECT_EQ(s.logarithmic, logarithmic.contains(s.label)) << s.label;
        order.push_back(s.label);
    }
    const std::vector<std::string_view> head(order.begin(), order.begin() + 17);
    EXPECT_EQ(head, (std::vector<std::string_view>{
                        "Render Resolution", "Disk Gain", "Inner Radius", "Outer Base Radius", "Peak Narrowing",
                        "Edge Softness", "Band Softness", "Glow Strength", "Glow Emission Ramp",
                        "Glow Spike Softening", "Audibility", "Tonal Gating", "Auto Exposure",
                        "Exposure Ref (sone)", "Tonal Half-Point", "Tonal Gate Slope", "Audibility Gamma"}));
    EXPECT_EQ(order.back(), "Ray Minimum");
}

TEST(Chroma2PanelSliders, SettingClampsAndTheRenderScaleSteps) {
    const auto find = [](std::string_view label) -> const cd2::PanelSlider& {
        for (const auto& s : cd2::panel_sliders()) {
            if (s.label == label) return s;
        }
        throw std::runtime_error("no slider");
    };
    struct Case {
        std::string_view label;
        float value;
        float expected;
    };
    const Case cases[] = {
        {"Render Resolution", 0.77f, 0.75f}, {"Render Resolution", 0.43f, 0.5f}, {"Render Resolution", 1.2f, 1.0f},
        {"Render Resolution", 0.8f, 0.8f},   {"Disk Gain", 500.0f, 128.0f},      {"Disk Gain", -3.0f, 1.0f},
        {"Twist", 6.0f, 5.0f},               {"Trail Length", 0.01f, 0.04f},    {"Ray Minimum", 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        cd2::Chroma2Params p;
        cd2::set_slider(find(c.label), p, c.value);
        EXPECT_NEAR(cd2::slider_value(find(c.label), p), c.expected, 1e-6f) << c.label << " " << c.value;
    }
    cd2::Chroma2Params p;
    cd2::set_slider(find("Disk Gain"), p, NAN);
    EXPECT_EQ(p.disk_gain, cd2::Chroma2Params{}.disk_gain);
}

TEST(Chroma2PanelText, RenderScaleLine) {
    EXPECT_EQ(cd2::render_scale_line(1.0f), "100% per axis  •  100% of native pixels");
    EXPECT_EQ(cd2::render_scale_line(0.75f), "75% per axis  •  56% of native pixels");
    EXPECT_EQ(cd2::render_scale_line(0.5f), "50% per axis  •  25% of native pixels");
}

TEST(Chroma2PanelFreeze, LabelsFollowTheFreezeFlagAndTheFrameStep) {
    auto state = std::make_unique<cd2::Chroma2State>();
    SnapshotBuilder b;
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 0.1f));

    auto view = cd2::freeze_view(*state);
    EXPECT_FALSE(view.recapture_button);
    EXPECT_EQ(view.label, "Live analysis");

    state->freeze_enabled = true;  // ticked, the scene has not run since
    view = cd2::freeze_view(*state);
    EXPECT_TRUE(view.recapture_button);
    EXPECT_EQ(view.label, "Capture pending");

    cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_EQ(cd2::freeze_view(*state).label, "Frozen snapshot active");

    // A recapture click not yet served is dropped once freeze is off and the section is drawn.
    state->recapture_pending = true;
    state->freeze_enabled = false;
    view = cd2::freeze_view(*state);
    EXPECT_EQ(view.label, "Live analysis");
    EXPECT_FALSE(state->recapture_pending);
    state->freeze_enabled = true;
    cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_FALSE(state->recapture_pending);
}

cd2::Chroma2Diagnostics fixed_record() {
    cd2::Chroma2Diagnostics d;
    auto& h = d.hearing;
    h.cqt_frame_index = 123456;
    h.folded_raw_sum = 12.345678f;
    h.folded_audible_sum = 9.87654f;
    h.folded_tonal_sum = 6.5f;
    h.folded_residue_sum = 3.25f;
    h.folded_rejected_fraction = 0.3291f;
    h.left.audibility_gain = 0.8f;
    h.right.audibility_gain = 0.7512f;
    h.left.tonal_gain = 0.6f;
    h.right.tonal_gain = 0.55f;
    h.audibility_warm_up = 1.0f;
    h.tonal_warm_up = 0.5f;
    d.n5_sone = 18.25f;
    d.exposure_target = 1.047f;
    d.exposure = 1.0123f;
    d.effective_gain = 38.5f;
    d.noisiness_target = 0.25f;
    d.noisiness = 0.2f;
    d.noisiness_final = 0.12f;
    d.register_shares = {0.5f, 0.3f, 0.2f};
    d.residue_tilt = -0.3f;
    d.twinkle_rate_hz = 4.5f;
    d.twinkle_depth = 0.33f;
    d.root_hz = 220.04f;
    d.root_salience = 0.5f;
    d.onset_value = 0.12345f;
    d.bloom_threshold = 0.1f;
    d.bloom_fired = true;
    d.trace_threshold = 0.2f;
    d.trace_concentration = 0.45f;
    d.bloom_bias = 0.25f;
    d.braces = 3;
    d.current_events = 1;
    d.blooms = 2;
    d.rays = 4;
    return d;
}

TEST(Chroma2PanelGrids, CalibrationRowsOfAFixedRecord) {
    const std::vector<cd2::GridRow> expected{
        {"CQT sample", "123456"},
        {"Raw magnitude sum", "12.34568"},
        {"Audible magnitude sum", "9.87654"},
        {"Retained magnitude sum", "6.50000"},
        {"Routed residue sum", "3.25000 (32.9%)"},
        {"Effective audibility L / R", "0.800 / 0.751"},
        {"Effective tonal gain L / R", "0.600 / 0.550"},
        {"Warmup aud / tonal", "1.00 / 0.50"},
        {"N5 / exposure", "18.25 sone / 1.047 → 1.012"},
        {"Effective gain", "38.50"},
        {"Noise target / smooth / final", "0.250 / 0.200 / 0.120"},
        {"Air register / tilt", "0.50 0.30 0.20 / -0.30"},
        {"Air twinkle rate / depth", "4.50 Hz / 0.33"},
        {"Braces / current / blooms / rays", "3 / 1 / 2 / 4"},
    };
    EXPECT_EQ(cd2::calibration_rows(fixed_record()), expected);
}

TEST(Chroma2PanelGrids, PerceptRowsAndTheirEventMarkers) {
    cd2::Chroma2Diagnostics d = fixed_record();
    auto rows = cd2::percept_rows(d);
    ASSERT_EQ(rows.size(), 26u);
    EXPECT_EQ(rows[0], (cd2::GridRow{"Root Hz / salience", "220.0 / 0.500"}));
    EXPECT_EQ(rows[8], (cd2::GridRow{"Onset value / bloom threshold", "0.1235 / 0.1000  TRIGGER"}));
    EXPECT_EQ(rows[11], (cd2::GridRow{"Current threshold / concentration", "0.2000 / 0.450"}));
    EXPECT_EQ(rows[13], (cd2::GridRow{"Active bloom bright / density / L↔R", "0.000 / 0.000 / +0.250"}));
    EXPECT_EQ(rows[20], (cd2::GridRow{"Sharpness acum / presence", "0.000 / 0.000 sone"}));
    EXPECT_EQ(rows[22], (cd2::GridRow{"Vibrato rate / depth", "0.00 Hz / 0.00 cents"}));
    EXPECT_EQ(rows[25], (cd2::GridRow{"Drawn braces / current events / blooms / rays", "3 / 1 / 2 / 4"}));

    // The markers belong to the frames that flag them only.
    d.bloom_fired = false;
    d.trace_fired = true;
    rows = cd2::percept_rows(d);
    EXPECT_EQ(rows[8].second, "0.1235 / 0.1000");
    EXPECT_EQ(rows[11].second, "0.2000 / 0.450  CURRENT");
}

TEST(Chroma2PanelReset, AppearanceOnlyBackToItsDefaults) {
    cd2::Chroma2Params p;
    for (const auto& s : cd2::panel_sliders()) cd2::set_slider(s, p, s.hi);
    const cd2::Chroma2Params moved = p;
    cd2::reset_appearance(p);
    const cd2::MelodicCurrentAppearance& m = p.melodic_current;
    const std::pair<float, float> values[] = {
        {m.trail_length, 0.2f},   {m.ribbon_width, 1.0f},      {m.aura_spread, 1.0f},   {m.head_size, 1.0f},
        {m.head_form, 0.5f},      {m.braiding, 1.0f},          {m.twist, 2.1f},         {m.internal_flow, 1.0f},
        {m.gesture_duration, 1.0f}, {m.attack_ease, 0.16f},    {m.hold_phase, 0.55f},   {m.release_phase, 0.78f},
        {m.spectral_color, 1.0f}, {m.saturation, 1.0f},        {m.color_sweep, 1.0f},   {m.pearl_highlight, 1.0f},
        {m.aura, 1.0f},           {m.relief, 1.0f},            {m.repetition_emphasis, 1.0f},
        {m.quiet_event_lift, 1.0f},
    };
    for (const auto& [value, expected] : values) EXPECT_EQ(value, expected);
    cd2::Chroma2Params rest = p;
    rest.melodic_current = moved.melodic_current;
    EXPECT_EQ(rest, moved);  // the 45 other values, detection included, as they were
}

TEST(Chroma2PanelChoices, EntriesNameEveryValue) {
    EXPECT_EQ(cd2::stereo_fold_name(cd2::StereoFold::better_ear), "Better ear (max) — diagnostic");
    EXPECT_EQ(cd2::focus_name(cd2::PerceptFocus::interval_arcs), "Interval Braces only");
    EXPECT_EQ(cd2::focus_name(cd2::PerceptFocus::pitch_rays), "Pitch Rays only");
    for (size_t i = 0; i < cd2::kFocusEntries.size(); ++i) EXPECT_EQ(cd2::kFocusEntries[i].value, i);
}

// The whole section in one frame with every collapsible part open: its text in drawing order,
// every glyph of it in the atlas.
TEST(Chroma2PanelFrame, WholeSectionDrawsInOrder) {
    imgui_test::HeadlessGui gui;
    ASSERT_TRUE(gui.fonts_loaded());
    cd2::Chroma2Settings settings;
    auto state = std::make_unique<cd2::Chroma2State>();
    state->diagnostics = fixed_record();
    widgets::force_sections_open(true);
    const std::string text = gui.frame([&] {
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 3900.0f));  // wide enough for every line to show whole
        ImGui::Begin("host");
        cd2::draw_panel(gui.context(), settings, *state);
        ImGui::End();
    });
    widgets::force_sections_open(false);
    size_t at = 0;
    for (std::string_view piece :
         {"Performance", "Render Resolution", "80% per axis  •  64% of native pixels", "Geometry", "Disk Gain", "Surface",
          "Hearing", "Calibration", "Freeze analysis", "Live analysis", "Stereo fold", "All folds combine",
          "Audibility Gamma", "CQT sample", "Braces / current / blooms / rays", "Percept Layers", "Layer focus",
          "Root Core", "Melodic current tuning", "Detection & selection", "Minimum Angular Concentration", "Shape",
          "Twist", "Motion", "Color & material", "Quiet-Event Lift", "Reset appearance to defaults", "Onset Blooms",
          "Onset bloom tuning", "Chroma Inheritance", "Noise Air", "Pitch Rays", "Percept calibration",
          "Ray Minimum", "Percept diagnostics", "Onset value / bloom threshold", "0.1235 / 0.1000  TRIGGER",
          "Drawn braces / current events / blooms / rays"}) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << text;
        at = found + piece.size();
    }
    EXPECT_EQ(gui.missing_glyphs(text), U"");
    std::string hovers;
    for (const auto& s : cd2::panel_sliders()) hovers += s.hover;
    hovers += cd2::panel_text::stereo_fold_hover;
    EXPECT_EQ(gui.missing_glyphs(hovers), U"");
}

}  // namespace
