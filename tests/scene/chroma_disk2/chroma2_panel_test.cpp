// The Chroma 2 section of the settings panel: the slider table against the settings record, the
// render-scale line and step, the freeze labels over the real frame step, the two readout grids on
// a fixed diagnostics record, the appearance reset, and one headless frame of the whole section.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scene/chroma_disk2/controls.hpp"
#include "scene/chroma_disk2/panel.hpp"
#include "scene/chroma_disk2/stages.hpp"
#include "scene/widgets.hpp"
#include "../../support/imgui_headless.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// Walks the whole slider table and checks four things. Each slider must point at exactly one
// target, either a settings field or an appearance field. Each label must be unique, and each
// slider must carry hover text. The table length is pinned at 65, so adding or removing a slider
// means updating this count.
TEST(Chroma2PanelSliders, CoverEachFloatControlOnceWithItsRange) {
    std::set<std::string_view> labels;
    for (const auto& s : cd2::panel_sliders()) {
        // Comparing the two null tests makes both-null and both-set fail alike; only a slider with
        // exactly one target pointer passes.
        EXPECT_NE(s.param == nullptr, s.appearance == nullptr) << s.label;
        // std::set::insert returns false in .second when the label is already present, so the
        // second slider carrying a repeated label is the one reported.
        EXPECT_TRUE(labels.insert(s.label).second) << "label twice: " << s.label;
        EXPECT_FALSE(s.hover.empty()) << s.label;
    }
    EXPECT_EQ(cd2::panel_sliders().size(), 65u);
    // Each control of the settings record: one slider, over the record's range.
    const auto check = [](std::string_view key, auto matches, float lo, float hi) {
        // hits counts the sliders bound to this one field. Zero means the field has no slider and
        // two means it is drawn twice; either fails. The range is compared with exact float
        // equality, so slider bounds must be the same constants as the record's field table.
        int hits = 0;
        for (const auto& s : cd2::panel_sliders()) {
            if (!matches(s)) continue;
            ++hits;
            EXPECT_EQ(s.lo, lo) << key;
            EXPECT_EQ(s.hi, hi) << key;
        }
        EXPECT_EQ(hits, 1) << key;
    };
    // Settings entries whose number pointer is null are skipped and need no slider. Every
    // appearance entry below is checked, with no such filter.
    for (const auto& c : cd2::kParamFields) {
        if (c.number) check(c.key, [&](const cd2::PanelSlider& s) { return s.param == c.number; }, c.lo, c.hi);
    }
    for (const auto& c : cd2::kAppearanceFields) {
        // Appearance entries are matched only through the slider's appearance pointer, so a slider
        // that reaches the field some other way would count zero hits here.
        check(c.key, [&](const cd2::PanelSlider& s) { return s.appearance == c.number; }, c.lo, c.hi);
    }
}

// The logarithmic flag must match this set in both directions: a listed label without the flag
// fails, and so does a flagged slider whose label is not listed.
TEST(Chroma2PanelSliders, LogarithmicScalesAndDrawingOrder) {
    const std::set<std::string_view> logarithmic{
        "Band Softness",       "Tonal Half-Point",    "Tonal Gate Slope",  "Audibility Gamma",
        "Root Fusion Gamma",   "Root Transparency Gamma", "Noise Contrast", "Roughness Half-Point",
        "Temperature Neutral", "Temperature Span"};
    // Labels are collected in table order for the order checks below.
    std::vector<std::string_view> order;
    for (const auto& s : cd2::panel_sliders()) {
        EXPECT_EQ(s.logarithmic, logarithmic.contains(s.label)) << s.label;
        order.push_back(s.label);
    }
    // Only the first 17 labels and the last one are pinned; the middle of the table may be
    // reordered without failing here. Building head assumes the table has at least 17 entries,
    // which the 65-count check in the first test expects.
    const std::vector<std::string_view> head(order.begin(), order.begin() + 17);
    EXPECT_EQ(head, (std::vector<std::string_view>{
                        "Render Resolution", "Disk Gain", "Inner Radius", "Outer Base Radius", "Peak Narrowing",
                        "Edge Softness", "Band Softness", "Glow Strength", "Glow Emission Ramp",
                        "Glow Spike Softening", "Audibility", "Tonal Gating", "Auto Exposure",
                        "Exposure Ref (sone)", "Tonal Half-Point", "Tonal Gate Slope", "Audibility Gamma"}));
    EXPECT_EQ(order.back(), "Ray Minimum");
}

TEST(Chroma2PanelSliders, SettingClampsAndTheRenderScaleSteps) {
    // Throws when no slider has the label, so a renamed slider fails the test with an exception
    // instead of yielding an invalid reference.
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
    // Render Resolution is not only clamped. 0.77 comes back as 0.75 and 0.43 as 0.5, while 0.8 is
    // kept as it is and 1.2 is capped at 1.0.
    const Case cases[] = {
        {"Render Resolution", 0.77f, 0.75f}, {"Render Resolution", 0.43f, 0.5f}, {"Render Resolution", 1.2f, 1.0f},
        {"Render Resolution", 0.8f, 0.8f},   {"Disk Gain", 500.0f, 128.0f},      {"Disk Gain", -3.0f, 1.0f},
        {"Twist", 6.0f, 5.0f},               {"Trail Length", 0.01f, 0.04f},    {"Ray Minimum", 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        // A new record per case keeps one case's write from changing another case's starting
        // value. The 1e-6 tolerance absorbs float rounding in the read-back.
        cd2::Chroma2Params p;
        cd2::set_slider(find(c.label), p, c.value);
        EXPECT_NEAR(cd2::slider_value(find(c.label), p), c.expected, 1e-6f) << c.label << " " << c.value;
    }
    cd2::Chroma2Params p;
    // A NaN input must leave the field at its default rather than be stored or pulled to a bound.
    // Comparing against a freshly built record keeps the check independent of what that default
    // is.
    cd2::set_slider(find("Disk Gain"), p, NAN);
    EXPECT_EQ(p.disk_gain, cd2::Chroma2Params{}.disk_gain);
}

TEST(Chroma2PanelText, RenderScaleLine) {
    EXPECT_EQ(cd2::render_scale_line(1.0f), "100% per axis  •  100% of native pixels");
    EXPECT_EQ(cd2::render_scale_line(0.75f), "75% per axis  •  56% of native pixels");
    EXPECT_EQ(cd2::render_scale_line(0.5f), "50% per axis  •  25% of native pixels");
}

// Moves the freeze label through its three states using the real frame step rather than setting
// capture fields by hand. The states are live, pending once the box is ticked, and frozen once a
// frame has run.
TEST(Chroma2PanelFreeze, LabelsFollowTheFreezeFlagAndTheFrameStep) {
    auto state = std::make_unique<cd2::Chroma2State>();
    SnapshotBuilder b;
    // One CQT frame with every bin at 0.1 gives frame_step a snapshot to capture; the bin values
    // themselves are never checked.
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 0.1f));

    // With freeze off, no recapture button is offered.
    auto view = cd2::freeze_view(*state);
    EXPECT_FALSE(view.recapture_button);
    EXPECT_EQ(view.label, "Live analysis");

    state->freeze_enabled = true;  // ticked, the scene has not run since
    view = cd2::freeze_view(*state);
    // The recapture button appears as soon as the flag is set, before any capture exists.
    EXPECT_TRUE(view.recapture_button);
    EXPECT_EQ(view.label, "Capture pending");

    // The builder's current snapshot is passed through peek(). After this single step the label
    // reports a frozen snapshot.
    cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_EQ(cd2::freeze_view(*state).label, "Frozen snapshot active");

    // A recapture click not yet served is dropped once freeze is off and the section is drawn.
    state->recapture_pending = true;
    state->freeze_enabled = false;
    // freeze_view is not read-only. Building the view with freeze off clears a pending recapture
    // request, which is why the flag is checked straight after this call.
    view = cd2::freeze_view(*state);
    EXPECT_EQ(view.label, "Live analysis");
    EXPECT_FALSE(state->recapture_pending);
    // Turning freeze back on and stepping a frame must not bring the dropped click back.
    state->freeze_enabled = true;
    cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_FALSE(state->recapture_pending);
}

// Builds a diagnostics record whose values exercise the grids' rounding. 12.345678 shows as
// 12.34568, 0.7512 as 0.751, 1.0123 as 1.012, 220.04 as 220.0 and 0.12345 as 0.1235. Fields not
// set here keep their defaults, which the percept grid prints as zeros. trace_fired stays unset,
// so only the bloom marker appears.
cd2::Chroma2Diagnostics fixed_record() {
    cd2::Chroma2Diagnostics d;
    auto& h = d.hearing;
    h.cqt_frame_index = 123456;
    h.folded_raw_sum = 12.345678f;
    h.folded_audible_sum = 9.87654f;
    h.folded_tonal_sum = 6.5f;
    h.folded_residue_sum = 3.25f;
    // The rejected fraction 0.3291 appears as 32.9% beside the residue sum.
    h.folded_rejected_fraction = 0.3291f;
    h.left.audibility_gain = 0.8f;
    h.right.audibility_gain = 0.7512f;
    h.left.tonal_gain = 0.6f;
    h.right.tonal_gain = 0.55f;
    // Warm-up values print with two decimals: 1.0 as 1.00 and 0.5 as 0.50.
    h.audibility_warm_up = 1.0f;
    h.tonal_warm_up = 0.5f;
    // n5_sone, exposure_target and exposure together make up the "N5 / exposure" row, with target
    // → current.
    d.n5_sone = 18.25f;
    d.exposure_target = 1.047f;
    d.exposure = 1.0123f;
    d.effective_gain = 38.5f;
    d.noisiness_target = 0.25f;
    d.noisiness = 0.2f;
    d.noisiness_final = 0.12f;
    // The three register shares print side by side in the air-register row, before the tilt.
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
    // These four counts fill the last row of both grids.
    d.braces = 3;
    d.current_events = 1;
    d.blooms = 2;
    d.rays = 4;
    return d;
}

// Compares the whole row vector, so the row count, order, labels and every formatted value are all
// fixed at once. Each row is a label followed by its value text. Several rows join two or more
// fields with " / ", and the exposure row shows 1.047 → 1.012.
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

// Only chosen rows are pinned, by index. The 26-row count is asserted first so that indexing stays
// in bounds.
TEST(Chroma2PanelGrids, PerceptRowsAndTheirEventMarkers) {
    cd2::Chroma2Diagnostics d = fixed_record();
    auto rows = cd2::percept_rows(d);
    ASSERT_EQ(rows.size(), 26u);
    // 220.04 Hz prints with one decimal and the salience with three.
    EXPECT_EQ(rows[0], (cd2::GridRow{"Root Hz / salience", "220.0 / 0.500"}));
    // With bloom_fired set, two spaces and TRIGGER follow the onset/threshold pair. Both numbers
    // use four decimals, so 0.12345 rounds to 0.1235.
    EXPECT_EQ(rows[8], (cd2::GridRow{"Onset value / bloom threshold", "0.1235 / 0.1000  TRIGGER"}));
    EXPECT_EQ(rows[11], (cd2::GridRow{"Current threshold / concentration", "0.2000 / 0.450"}));
    // bloom_bias 0.25 prints with an explicit sign as +0.250. Brightness and density, never set in
    // the fixed record, print as 0.000.
    EXPECT_EQ(rows[13], (cd2::GridRow{"Active bloom bright / density / L↔R", "0.000 / 0.000 / +0.250"}));
    // Rows 20 and 22 come from fields the fixed record leaves at their defaults, which format as
    // zeros followed by their units.
    EXPECT_EQ(rows[20], (cd2::GridRow{"Sharpness acum / presence", "0.000 / 0.000 sone"}));
    EXPECT_EQ(rows[22], (cd2::GridRow{"Vibrato rate / depth", "0.00 Hz / 0.00 cents"}));
    // The percept grid ends with the same four counts as the calibration grid, under a longer
    // label.
    EXPECT_EQ(rows[25], (cd2::GridRow{"Drawn braces / current events / blooms / rays", "3 / 1 / 2 / 4"}));

    // The markers belong to the frames that flag them only.
    d.bloom_fired = false;
    // Flipping the two flags moves the marker. TRIGGER leaves row 8 together with its two spaces,
    // and CURRENT appears on row 11 with the same separator.
    d.trace_fired = true;
    rows = cd2::percept_rows(d);
    EXPECT_EQ(rows[8].second, "0.1235 / 0.1000");
    EXPECT_EQ(rows[11].second, "0.2000 / 0.450  CURRENT");
}

// Pushes every slider to its top bound, settings and appearance alike, then resets appearance
// only. First, each melodic-current appearance field must equal the constant listed below. Then
// the pre-reset appearance is spliced back into a copy, and that copy must equal the moved record,
// so the reset touched nothing outside melodic_current.
TEST(Chroma2PanelReset, AppearanceOnlyBackToItsDefaults) {
    cd2::Chroma2Params p;
    for (const auto& s : cd2::panel_sliders()) cd2::set_slider(s, p, s.hi);
    // This snapshot of the fully moved record is the reference for everything the reset must leave
    // alone.
    const cd2::Chroma2Params moved = p;
    cd2::reset_appearance(p);
    const cd2::MelodicCurrentAppearance& m = p.melodic_current;
    // These expected values duplicate the appearance defaults, so changing a default means
    // changing it here too. They are compared with exact float equality.
    const std::pair<float, float> values[] = {
        {m.trail_length, 0.2f},   {m.ribbon_width, 1.0f},      {m.aura_spread, 1.0f},   {m.head_size, 1.0f},
        {m.head_form, 0.5f},      {m.braiding, 1.0f},          {m.twist, 2.1f},         {m.internal_flow, 1.0f},
        {m.gesture_duration, 1.0f}, {m.attack_ease, 0.16f},    {m.hold_phase, 0.55f},   {m.release_phase, 0.78f},
        {m.spectral_color, 1.0f}, {m.saturation, 1.0f},        {m.color_sweep, 1.0f},   {m.pearl_highlight, 1.0f},
        {m.aura, 1.0f},           {m.relief, 1.0f},            {m.repetition_emphasis, 1.0f},
        {m.quiet_event_lift, 1.0f},
    };
    for (const auto& [value, expected] : values) EXPECT_EQ(value, expected);
    // Copies the record, then overwrites only melodic_current with its pre-reset values. If
    // reset_appearance changed any other field, the comparison below fails. This relies on
    // Chroma2Params having operator==.
    cd2::Chroma2Params rest = p;
    rest.melodic_current = moved.melodic_current;
    EXPECT_EQ(rest, moved);  // the 45 other values, detection included, as they were
}

// Every worded hover text and entry name, byte for byte: these are the panel's own words.
TEST(Chroma2PanelText, HoverTextsWordForWord) {
    // Maps each slider label to its full hover text. The comparison is exact, including non-ASCII
    // punctuation such as dashes, arrows, primes and subscripts, so any change of wording must be
    // made in both places.
    const std::pair<std::string_view, std::string_view> sliders[] = {
        {"Disk Gain",
         "Base gain of the 1−exp drive curve mapping helix magnitude to spoke excursion; the N5 auto-exposure multiplies it before it reaches the shader. Plainly: overall sensitivity — how easily the disk reaches out."},
        {"Inner Radius",
         "Radius of the center core the octave stack grows outward from. The core inside it is painted as the inferred root (see Root Core). Plainly: the size of the center eye."},
        {"Outer Base Radius",
         "Resting spoke radius at zero drive — the stable canvas the disk relaxes toward as sound fades. The shader intentionally keeps at least 0.02 radius between it and Inner Radius; visibility still fades smoothly to zero. Plainly: how big the quiet annulus is."},
        {"Peak Narrowing",
         "Sharpens spokes by warping the sampling position along the fold spline and re-evaluating the true curve (reparameterization, not edge blending), scaled by local drive so quiet angles stay round. Plainly: how pointy loud spokes get."},
        {"Edge Softness",
         "Antialiasing width of the rim and inner-edge transitions; the rim bloom's width rides it. Plainly: crisp vs soft edges."},
        {"Band Softness",
         "Blend width between adjacent octave bands in the radial stack, scaled by each band's share of the drive. Plainly: how much neighboring octave colors melt into each other."},
        {"Glow Strength",
         "Gain on the halo light outside the rim — an inverse-power falloff whose reach grows with high-octave-weighted drive, so treble content throws longer rays. Plainly: how much light the disk casts into the dark."},
        {"Glow Emission Ramp",
         "Fades the in-disk portion of the halo from zero at the inner radius up to full strength at the local rim, so glow reads as light emitted by the sounding rim instead of igniting at the hub. Light beyond the rim is untouched. At 0 the halo fills the whole body at full strength (the old behavior). Plainly: beams grow out of the rim instead of appearing from the hole in the middle."},
        {"Glow Spike Softening",
         "Blends the halo's per-angle drive toward the geometric mean with its ~4-bin neighborhood (the fold spline's control drives, each compressed before averaging so a saturated spike cannot re-saturate the mean). A broad sector is unchanged; an isolated one-bin spike loses most of its peak brightness, so it cannot throw a full-strength razor beam. It never adds light at angles with no signal of their own. Plainly: lonely spikes glow softer."},
        {"Audibility",
         "Per-bin weight from the Zwicker excitation model's audibility map (masked threshold vs excitation, sampled independently for each ear at each CQT bin center). At 1, content below the masked threshold stops driving the disk entirely; at 0 the raw magnitudes pass through. The gate is smoothed per bin over ~10 cycles of its frequency (0.12–0.6 s) so the hop-rate flicker of near-threshold content — worst in the bass, where one short-STFT bin spans most of a CQT octave — cannot twitch the seconds-long CQT integration under it. Plainly: what your ear can't hear, the disk stops showing — gradually, not stroboscopically."},
        {"Tonal Gating",
         "Per-bin weight from ECMA-418-2 specific tonality T′(z) through a per-ear soft gate: tonal bands pass, noisy bands route to the background air instead of smearing the chroma fold — chroma is simply the wrong coordinate for noise. The amount slider blends that gate with an unfiltered path; at the default 0.65, even a zero-tonality bin retains 35%. Plainly: pitch-like sound is favored as spokes while rejected residue can move into the air."},
        {"Auto Exposure",
         "How strongly the display gain tracks the trailing N5 loudness statistic ((ref/N5)^0.5, clamped 0.25–4×, ~1 s smoothing). A display AGC — deliberately never presented as a loudness value. Plainly: the scene's iris — quiet passages open it, loud ones stop it down."},
        {"Exposure Ref (sone)",
         "The N5 value the auto exposure treats as correctly exposed. Plainly: how loud “normal” is."},
        {"Tonal Half-Point",
         "Specific tonality that produces a 50% gate. Lower values admit weaker tonal structure; higher values demand a stronger pitch before a bin enters the disk."},
        {"Tonal Gate Slope",
         "Shape of the soft threshold around the half-point. One is the original saturating curve; larger values approach a harder decision without moving the half-point."},
        {"Audibility Gamma",
         "Shapes the per-ear 0–1 audibility map before the main Audibility amount is applied. Above one suppresses marginal bins more strongly; below one is more permissive."},
        {"Root Core",
         "The center is painted as the strongest virtual-pitch candidate (SHS/Terhardt salience): hue is the root's register on the same palette, saturation is harmonicity × confidence. The core is the limit of the descending octave stack — exactly where the ear's inferred fundamental belongs — so a missing fundamental glows here with no spoke to match. The current seven-octave palette emphasizes register more than pitch class. Plainly: the center marks the strongest inferred root."},
        {"Interval Braces",
         "The five strongest sensory-dissonance contributions draw as shallow braces bound to the live rim between each pair's chroma angles, with a small anchor at either end and register color flowing between them. Normalized Sethares tension makes rough pairs thin and taut; below ~14 Hz brightness pulses at the literal |f₂−f₁| beat rate, while faster beating stays steady rather than alias. The analyzer selects rough contributions, not a complete consonance graph, so calm intervals may be absent. Outgoing identities finish their smoothed release instead of disappearing when the top-five ranking changes. Plainly: rim braces identify the partial pairs contributing most to sensory grind."},
        {"Melodic Current",
         "Newly rising tonal spectrum selects an audio-measured novelty island with pitch-class and register coordinates on the live helix. When a retained valid predecessor exists, a prismatic comet is born and eases in at that selected island's exact live anchor with no travel delay; its brief braided tail points back along the preceding accepted tonal step. The physically capped, event-aged tail prevents any one transition from drawing a ring and strongly limits chord-web accumulation. A soft transition memory reinforces repeated routes without hiding one-off measured steps. The polar curve and color blend are visual interpolation, not claimed intermediate pitches. Plainly: tonal attacks move a short colored current through the helix material."},
        {"Current Threshold (σ)",
         "Adaptive onset-envelope threshold used only to snapshot a pitch-shaped current event. It is independent of the onset-bloom threshold below."},
        {"Pulse-Clarity Assist (σ/clarity)",
         "Uses measured pulse clarity to lower the event threshold for soft tonal attacks. It does not establish melodic recurrence; the transition memory separately reinforces route presentation. At the default 3.0, clarity 0.30 lowers a 2.5σ current threshold to 1.6σ; zero clarity is an exact bypass and the result never falls below 1.5σ. This never changes onset-bloom sensitivity."},
        {"Max Predecessor Gap (s)",
         "Largest measured time gap that may connect two consecutive accepted events. A shorter predecessor-memory setting is also a hard practical limit, because an expired predecessor cannot be drawn. This changes future link eligibility, not the length of a visible trail."},
        {"Minimum Angular Concentration",
         "Rejects onset spectra whose octave-folded positive change is too uniform around pitch class. Zero admits broadband attacks; higher values reserve the current for localized tonal change. This is a shape gate, while threshold excess still controls absolute event strength."},
        {"Trail Length",
         "Maximum polar length of the predecessor-pointing tail. The fixed 55% route cap still prevents a short transition from becoming a ring."},
        {"Ribbon Width",
         "Scales the colored body and both braided light strands."},
        {"Aura Spread",
         "Changes the spatial reach of the soft aura and one-sided relief shadow, independently of their intensity controls."},
        {"Head Size",
         "Scales the directional head at the newly sounding tonal island."},
        {"Head Form",
         "Moves the head silhouette from a narrow needle to a broad leaf."},
        {"Braiding",
         "Controls how far the two light strands cross around the central ribbon. Zero makes them coincide without changing the measured route."},
        {"Twist",
         "Number of strand turns along the visible tail."},
        {"Gesture Duration",
         "Scales the presentation envelope relative to the measured predecessor gap. It does not alter event timestamps or create inferred motion."},
        {"Attack Ease",
         "How quickly the current material reaches full visibility."},
        {"Hold / Fade Start",
         "Envelope phase at which the current begins to release."},
        {"Release",
         "Envelope phase span over which the current fades away."},
        {"Internal Flow",
         "How quickly light slides through the braid as the measured event ages. Zero freezes the internal pattern while leaving the envelope intact."},
        {"Spectral Color",
         "Blends absolute-register palette color into the underlying disk. Zero inherits the disk; 1.0 reproduces the tuned prismatic mapping."},
        {"Saturation",
         "Scales color separation without changing current geometry."},
        {"Color Sweep",
         "Zero gives the whole current its destination color; one carries the predecessor-to-current register gradient along the tail."},
        {"Pearl Highlight",
         "Scales the white caustic lifts in the ribbon, braid, and head."},
        {"Aura",
         "Intensity of the colored light surrounding the current."},
        {"Relief",
         "Strength of the broad one-sided emboss shadow that separates same-hue current from disk material."},
        {"Repetition Emphasis",
         "Controls how much learned recurrence brightens repeated accepted routes. Zero presents one-off and recurrent links equally; it never rejects a link."},
        {"Quiet-Event Lift",
         "Compresses the brightness range among already accepted events. Zero is evidence-linear; one restores the tuned fourth-root lift. It cannot make an unaccepted event appear."},
        {"Onset Blooms",
         "Transients whose onset envelope crosses the adaptive threshold flare the live rim into an attached prismatic corona. Measured threshold excess controls event opacity and reach; this slider scales only the final visual layer. Positive spectral-flux centroid moves low attacks toward broad warm petals and high attacks toward finer, cooler, farther light; normalized flux density changes coherent petals into compact textural plumes. Per-ear onset balance gently emphasizes the matching screen side, but is only a laterality cue, not estimated source azimuth. Eight retained analysis hops prevent one-frame character from falling between redraws. Light always fades continuously from the rim, so no detached circular wavefront returns. The tunable motion envelope remains declared presentation because an event publishes no propagation rate. Plainly: a kick, pitched strike, and bright hat flower differently instead of sharing one generic bloom."},
        {"Bloom Threshold (σ)",
         "Number of adaptive standard deviations above the running onset mean required to launch a bloom. Higher rejects noisy false triggers; lower admits softer attacks. Recurrence does not alter this threshold: blooms remain a rare, forceful material effect."},
        {"Lifetime (s)",
         "How long a newly detected bloom remains alive. The 18 ms attack stays fixed in real time; release and travel are normalized across this lifetime. Active blooms keep the lifetime they were born with."},
        {"Projection",
         "Scales how far newly detected blooms travel beyond their attached 0.035-radius collar. Active blooms keep the projection they were born with."},
        {"Retained Spectrum",
         "Blends the bloom from the changing live rim toward the per-event positive-flux color field it was born from. Zero is an exact retained-profile bypass and live-rim fallback; one carries the retained transient spectrum through the plume. Energy outside Chroma's displayed frequency range lowers this blend automatically."},
        {"Chroma Inheritance",
         "Controls how faithfully a bloom keeps its live or retained Chroma color instead of drifting toward the onset's warm/cool pearl tint. Zero preserves the original full pearl styling; one carries only the inherited Chroma color. This changes tint, not event brightness or the retained spectrum's shape."},
        {"Noise Air",
         "Background grain amplitude from the audible energy actually removed by the per-ear tonal gates. Inaudible content cannot become air, and a tone in one ear cannot suppress noise in the other. Tonal Gating at zero routes nothing; increasing it transfers atonal energy from the disk into the air. The grain's scale follows the residue's register (rumble is coarse mottle, hiss is fine dust) and its tint follows the residue's register tilt; the field itself stays isotropic and unlateralized, since noise has no chroma and the stereo note bars left-right background gradients. Plainly: hiss and breath make the air itself visibly grainy, and the grain shows how low or high the noise sits."},
        {"Air Twinkle",
         "Response of the grain's re-roll depth to measured fluctuation strength (vacil, the engine's Fastl-inspired proxy anchored at 1 vacil for 1 kHz, 60 dB, 100% AM at 4 Hz). Cells re-roll at the measured dominant fluctuation rate of the ear whose residue the air displays, so steady hiss keeps a still grain while crackle and rain shimmer at their own measured speed; depth fades when the display cannot render the rate. Plainly: flickery noise makes the air itself flicker, at the sound's own pace."},
        {"Pulse Breathing",
         "Background luminance breathes at the published dominant pulse rate, with depth gated by pulse clarity; onsets softly pull the phase, since the modulation spectrum is magnitude-only and cannot supply it. The rate is measured, but the visual phase is therefore an estimate and may not land exactly on every beat. Plainly: the scene inhales at the detected pulse rate when that pulse is clear."},
        {"Roughness Tremor",
         "Inward tremor skin from Daniel–Weber-style roughness (asper). Total roughness controls the depth and contrast of recessed interference inside the live rim; the 47 specific half-Bark bands are folded onto chroma to place the effect. The rim and a clear attachment collar remain unchanged so interval braces retain their own lane. Left and right are analyzed independently and combined by the declared display rule. The static pattern is a long-exposure metaphor: no unpublished modulation rate is invented. Plainly: rough sound makes the disk surface look unable to settle."},
        {"Sharpness Temperature",
         "Global color-temperature tilt from sharpness (acum, DIN 45692 weighting): sharp spectra cool the scene toward blue, dull ones warm it; silence is presence-gated to neutral. A declared cross-modal mapping, monotone in the percept. Plainly: bright-sounding turns cooler-looking."},
        {"Pitch Rays",
         "Extra ray reach and brightness at the chroma angles of the most salient heard pitches; the dominant partial's ray sways at the published vibrato rate and depth (cents map to angle at 30° per semitone, so ±20 cents is a visible ±6°). Rays currently boost halo already supported by the gated helix rather than creating independent additive light. Plainly: established pitch angles throw farther light, and vibrato adds a narrow moving boost."},
        {"Root Fusion Gamma",
         "Shapes harmonicity × confidence before it controls root saturation. Zero pins the core to the root's full color whenever any candidate exists; below one lifts uncertain but plausible roots; above one reserves strong color for highly fused pitches."},
        {"Root Transparency Gamma",
         "Independent exponent over the same fusion signal, driving core opacity instead of hue: weakly fused frames dissolve the core into the background air. Zero keeps the core always present (the classic look); above one reserves a solid core for confidently fused pitches."},
        {"Noise Contrast",
         "Power curve over the fraction rejected by Tonal Gating. Below one makes small residue fractions more visible; above one reserves the air for strongly rejected frames."},
        {"Pulse Clarity Floor",
         "Clarity at or below this value produces no breathing; the remaining 0–1 range is renormalized. Raise it if weakly periodic or settling material breathes falsely."},
        {"Roughness Half-Point",
         "Total roughness that maps to half of the pre-slider tremor target. Lower makes ordinary roughness more visible; higher reserves a deeper, high-contrast skin for extreme asper values."},
        {"Temperature Neutral",
         "Sharpness in acum that produces no warm/cool shift. Most repository music fixtures sit below the original 1.6-acum default, so this is the first temperature calibration knob."},
        {"Temperature Span",
         "Acum distance from neutral needed to reach a full warm or cool target before the main strength slider. Smaller is more sensitive."},
        {"Ray Minimum",
         "Rejects pitch and vibrato rays whose confidence-weighted source strength is below this value. Raise it to remove a weak halo comb; lower it to inspect tentative pitches."},
    };
    // The inner loop keeps the last slider with a matching label; labels are unique per the first
    // test. The ASSERT stops this test if a listed label no longer exists.
    for (const auto& [label, hover] : sliders) {
        const cd2::PanelSlider* found = nullptr;
        for (const auto& s : cd2::panel_sliders()) {
            if (s.label == label) found = &s;
        }
        ASSERT_NE(found, nullptr) << label;
        EXPECT_EQ(found->hover, hover) << label;
    }
    // The two texts worded freely still carry their numbers.
    for (const auto& s : cd2::panel_sliders()) {
        if (s.label == "Render Resolution") {
            EXPECT_NE(s.hover.find("75%"), std::string_view::npos);
            EXPECT_NE(s.hover.find("56%"), std::string_view::npos);
        }
        if (s.label == "Predecessor Memory (s)") {
            EXPECT_NE(s.hover.find("0.85"), std::string_view::npos);
        }
    }

    namespace text = cd2::panel_text;
    // Section-level hover texts are pinned in full. Adjacent string literals are joined, so the
    // line breaks in this source are not part of the expected text, but the explicit blank-line
    // break inside the stereo-fold text is.
    const std::pair<std::string_view, std::string_view> sections[] = {
        {text::geometry_hover,
         "The disk's shape controls. The contour itself is a Catmull-Rom spline through the chroma fold, which the "
         "shader derives from the perceptual helix."},
        {text::hearing_hover,
         "The weights that turn each measured ear helix into a heard one. Audibility and tonality are applied "
         "independently to left and right before the selected display fold, so cancellation and cross-ear gate "
         "leakage cannot occur. Both fade in with their analysis node's warmup."},
        {text::calibration_hover,
         "Magnitude sums are display diagnostics, not physical energy: better-ear and RMS fold retained and routed "
         "magnitudes independently, so those two rows need not add back to the audible row. For a pixel-identical "
         "frozen comparison, disable the global phosphor post-process; it lives outside this scene."},
        {text::freeze_hover,
         "Captures Chroma 2's current analysis snapshot and stops its local animation clock. Analysis continues in "
         "the background. Thresholds and mapping controls still remap the captured data, so this is a calibration "
         "freeze rather than a paused update loop."},
        {text::stereo_fold_hover,
         "Governs the helix magnitude ONLY. Every other cross-ear reduction in this scene is fixed by the quantity's "
         "type (magnitude, detection, ratio, or categorical) rather than by preference, because a maximum means "
         "something different on a detection quantity than on a magnitude, and averaging is never right for a rate."
         "\n\n"
         "The default quadratic mean √((L²+R²)/2) is the arithmetic form of ECMA-418-2:2025's binaural combination "
         "(Formula 118 loudness, 112 roughness, 170 fluctuation) applied to display magnitudes. Diotic content "
         "returns the single-ear value; one silent ear returns 0.707×, matching the measured ~0.67 "
         "monaural/binaural loudness ratio. Better-ear max is retained as a diagnostic: it displays a hard-panned "
         "source identically to a centred one."},
        {text::folds_note,
         "All folds combine magnitudes after independent per-ear hearing gates, once and at the end. They are "
         "display folds over two monaural results — not a loudness, not a binaural metric, and not a binaural "
         "tonality."},
        {text::percept_layers_hover,
         "Each layer is driven by one published percept frame and fades by its confidence and warmup. Every "
         "animated element moves at a published rate (beats, vibrato, pulse) or not at all; the two cross-modal "
         "mappings (roughness tremor, sharpness temperature) are declared as such."},
        {text::focus_hover,
         "Focus changes only final layer gains; it leaves analysis, smoothing, event detection, and the base Chroma "
         "geometry running so switching layers compares the same underlying moment."},
        {text::detection_hover,
         "These controls change which future tonal-novelty events are accepted or linked. They do not claim to "
         "identify a piano, ostinato, or other source."},
        {text::reset_appearance_hover,
         "Resets Shape, Motion, and Color & material — not Detection & selection. Applies to every retained current "
         "immediately."},
        {text::percept_diagnostics_hover,
         "Target is the feature-to-visual mapping before scene EMA; smooth is the live scene state; final includes "
         "the effect slider and Layer focus where applicable."},
    };
    // Each section text is compared as a whole.
    for (const auto& [actual, expected] : sections) EXPECT_EQ(actual, expected);

    // Drop-down entries in their order, with the values they set.
    const std::pair<std::string_view, cd2::StereoFold> folds[] = {
        {"Quadratic mean (default)", cd2::StereoFold::quadratic_mean},
        {"Better ear (max) — diagnostic", cd2::StereoFold::better_ear},
        {"Mean — diagnostic", cd2::StereoFold::mean},
    };
    // Checked before the loop indexes kStereoFoldEntries by the expected table's positions.
    ASSERT_EQ(cd2::kStereoFoldEntries.size(), std::size(folds));
    for (size_t i = 0; i < std::size(folds); ++i) {
        EXPECT_EQ(cd2::kStereoFoldEntries[i].name, folds[i].first);
        EXPECT_EQ(cd2::kStereoFoldEntries[i].value, static_cast<uint8_t>(folds[i].second));
        EXPECT_EQ(cd2::stereo_fold_name(folds[i].second), folds[i].first);
    }
    // Focus entry names in drop-down order; their values are checked in the next test.
    const std::string_view focus_names[] = {
        "All layers",           "No percept layers",      "Root Core only",
        "Interval Braces only", "Melodic Current only",   "Onset Blooms only",
        "Noise Air only",       "Pulse Breathing only",   "Roughness Tremor only",
        "Sharpness Temperature only", "Pitch Rays only",
    };
    ASSERT_EQ(cd2::kFocusEntries.size(), std::size(focus_names));
    for (size_t i = 0; i < std::size(focus_names); ++i) EXPECT_EQ(cd2::kFocusEntries[i].name, focus_names[i]);
}

// Each focus entry's value must equal its index. The drop-down order then matches PerceptFocus
// numbering, and indexing kFocusEntries by a focus value finds that value's entry.
TEST(Chroma2PanelChoices, EntriesNameEveryValue) {
    EXPECT_EQ(cd2::stereo_fold_name(cd2::StereoFold::better_ear), "Better ear (max) — diagnostic");
    // The interval_arcs enumerator is the one shown as "Interval Braces only".
    EXPECT_EQ(cd2::focus_name(cd2::PerceptFocus::interval_arcs), "Interval Braces only");
    EXPECT_EQ(cd2::focus_name(cd2::PerceptFocus::pitch_rays), "Pitch Rays only");
    for (size_t i = 0; i < cd2::kFocusEntries.size(); ++i) EXPECT_EQ(cd2::kFocusEntries[i].value, i);
}

// The whole section in one frame with every collapsible part open: its text in drawing order,
// every glyph of it in the atlas.
TEST(Chroma2PanelFrame, WholeSectionDrawsInOrder) {
    imgui_test::HeadlessGui gui;
    // The glyph checks below query the loaded fonts, so the test stops here if loading failed.
    ASSERT_TRUE(gui.fonts_loaded());
    // Default settings; the test expects the default Render Resolution to draw as 80%.
    cd2::Chroma2Settings settings;
    auto state = std::make_unique<cd2::Chroma2State>();
    // The fixed diagnostics record feeds both grids, which makes the TRIGGER row among the
    // fragments predictable.
    state->diagnostics = fixed_record();
    // Opens every collapsible part so that its contents are drawn. This is a global switch, turned
    // back off after the frame so it does not carry into other tests.
    widgets::force_sections_open(true);
    // frame runs the callback inside one ImGui frame and returns the text drawn during it.
    const std::string text = gui.frame([&] {
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 3900.0f));  // wide enough for every line to show whole
        ImGui::Begin("host");
        cd2::draw_panel(gui.context(), settings, *state);
        ImGui::End();
    });
    widgets::force_sections_open(false);
    // Each fragment is searched for from just past the end of the previous match, so the fragments
    // must appear in this order, with any other text allowed between them. The 80% / 64% line
    // follows from 0.8 squared being 0.64.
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
        // On failure the whole drawn text is printed, to show where the order broke.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << text;
        at = found + piece.size();
    }
    // An empty UTF-32 result means every code point in the drawn text has a glyph in the font
    // atlas.
    EXPECT_EQ(gui.missing_glyphs(text), U"");
    // Hover texts are checked as a separate string, independent of what the frame drew.
    std::string hovers;
    // Every slider's hover text is appended into this one string.
    for (const auto& s : cd2::panel_sliders()) hovers += s.hover;
    // The stereo-fold section hover is added to the slider texts before the glyph check.
    hovers += cd2::panel_text::stereo_fold_hover;
    EXPECT_EQ(gui.missing_glyphs(hovers), U"");
}

}  // namespace
