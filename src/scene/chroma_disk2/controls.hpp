/*
 * Gathers the Chroma 2 controls into two compile-time tables of field rows, one for Chroma2Params
 * and one for MelodicCurrentAppearance. Each row binds a string key to a member pointer and, for
 * slider rows, a lower and upper bound plus a slider scale. A set of static_asserts checks both
 * tables while the build runs. The in_range template looks up a member's row in the params table
 * during compilation and clamps a live value to that row's bounds, so shader-side limits come from
 * this one table.
 */
#pragma once
// The Chroma 2 controls, one table per record in declaration order (the order of the array form):
// key, member, restore range (also the slider's), slider label, scale and hover text. The stereo
// fold and the appearance record are fields of the params without a slider of their own; the
// panel's drawing order and sections are its own (panel_controls.cpp).
#include <algorithm>
#include <array>

#include "scene/chroma_disk2/settings.hpp"
#include "util/control_table.hpp"

namespace scene::chroma_disk2 {

namespace control_rows {

using util::controls::Field;
using util::controls::number;
using util::controls::other;
using P = Chroma2Params;
using M = MelodicCurrentAppearance;
// Short aliases for the slider scale so each row's scale argument stays one word; rows pick Lin or
// Log per control.
inline constexpr auto Lin = util::controls::Scale::Linear;
// Logarithmic rows here are mostly gamma, half-point and softness controls.
inline constexpr auto Log = util::controls::Scale::Logarithmic;

// The array length is fixed at 47, and aggregate initialization rejects a 48th row at compile
// time. Of the 47 rows, 45 are number rows with bounds. The other two, stereo_fold and
// melodic_current, are other rows with only a key, so there is no range for in_range to clamp them
// to. Each number row's bounds serve both for clamping restored values and for the slider's span.
// For example, a restored disk_gain of 200 is held to 128, and a render_scale of 0.3 is held to
// 0.5.
inline constexpr std::array<Field<Chroma2Params>, 47> kParamFields{{
    number("render_scale", &P::render_scale, 0.5f, 1.0f, "Render Resolution", Lin,
           "Resolution of the Chroma 2 scene pass before it is smoothly scaled back up to the native display. Pixel cost falls roughly with the square of this value, so 75% shades about 56% as many pixels. The settings panel, the screen phosphor and PNG captures stay at native resolution; 100% renders directly without the scaling pass."),
    number("disk_gain", &P::disk_gain, 1.0f, 128.0f, "Disk Gain", Lin,
           "Base gain of the 1−exp drive curve mapping helix magnitude to spoke excursion; the N5 auto-exposure multiplies it before it reaches the shader. Plainly: overall sensitivity — how easily the disk reaches out."),
    number("inner_radius", &P::inner_radius, 0.0f, 0.45f, "Inner Radius", Lin,
           "Radius of the center core the octave stack grows outward from. The core inside it is painted as the inferred root (see Root Core). Plainly: the size of the center eye."),
    number("base_radius", &P::base_radius, 0.04f, 0.6f, "Outer Base Radius", Lin,
           "Resting spoke radius at zero drive — the stable canvas the disk relaxes toward as sound fades. The shader intentionally keeps at least 0.02 radius between it and Inner Radius; visibility still fades smoothly to zero. Plainly: how big the quiet annulus is."),
    number("peak_narrowing", &P::peak_narrowing, 0.0f, 4.0f, "Peak Narrowing", Lin,
           "Sharpens spokes by warping the sampling position along the fold spline and re-evaluating the true curve (reparameterization, not edge blending), scaled by local drive so quiet angles stay round. Plainly: how pointy loud spokes get."),
    number("edge_softness", &P::edge_softness, 0.002f, 0.05f, "Edge Softness", Lin,
           "Antialiasing width of the rim and inner-edge transitions; the rim bloom's width rides it. Plainly: crisp vs soft edges."),
    number("band_softness", &P::band_softness, 0.05f, 1.5f, "Band Softness", Log,
           "Blend width between adjacent octave bands in the radial stack, scaled by each band's share of the drive. Plainly: how much neighboring octave colors melt into each other."),
    number("glow_strength", &P::glow_strength, 0.0f, 4.0f, "Glow Strength", Lin,
           "Gain on the halo light outside the rim — an inverse-power falloff whose reach grows with high-octave-weighted drive, so treble content throws longer rays. Plainly: how much light the disk casts into the dark."),
    number("halo_emission_ramp", &P::halo_emission_ramp, 0.0f, 1.0f, "Glow Emission Ramp", Lin,
           "Fades the in-disk portion of the halo from zero at the inner radius up to full strength at the local rim, so glow reads as light emitted by the sounding rim instead of igniting at the hub. Light beyond the rim is untouched. At 0 the halo fills the whole body at full strength (the old behavior). Plainly: beams grow out of the rim instead of appearing from the hole in the middle."),
    number("halo_angular_support", &P::halo_angular_support, 0.0f, 1.0f, "Glow Spike Softening", Lin,
           "Blends the halo's per-angle drive toward the geometric mean with its ~4-bin neighborhood (the fold spline's control drives, each compressed before averaging so a saturated spike cannot re-saturate the mean). A broad sector is unchanged; an isolated one-bin spike loses most of its peak brightness, so it cannot throw a full-strength razor beam. It never adds light at angles with no signal of their own. Plainly: lonely spikes glow softer."),
    number("audibility_amount", &P::audibility_amount, 0.0f, 1.0f, "Audibility", Lin,
           "Per-bin weight from the Zwicker excitation model's audibility map (masked threshold vs excitation, sampled independently for each ear at each CQT bin center). At 1, content below the masked threshold stops driving the disk entirely; at 0 the raw magnitudes pass through. The gate is smoothed per bin over ~10 cycles of its frequency (0.12–0.6 s) so the hop-rate flicker of near-threshold content — worst in the bass, where one short-STFT bin spans most of a CQT octave — cannot twitch the seconds-long CQT integration under it. Plainly: what your ear can't hear, the disk stops showing — gradually, not stroboscopically."),
    number("audibility_gamma", &P::audibility_gamma, 0.25f, 4.0f, "Audibility Gamma", Log,
           "Shapes the per-ear 0–1 audibility map before the main Audibility amount is applied. Above one suppresses marginal bins more strongly; below one is more permissive."),
    number("tonal_gating", &P::tonal_gating, 0.0f, 1.0f, "Tonal Gating", Lin,
           "Per-bin weight from ECMA-418-2 specific tonality T′(z) through a per-ear soft gate: tonal bands pass, noisy bands route to the background air instead of smearing the chroma fold — chroma is simply the wrong coordinate for noise. The amount slider blends that gate with an unfiltered path; at the default 0.65, even a zero-tonality bin retains 35%. Plainly: pitch-like sound is favored as spokes while rejected residue can move into the air."),
    number("tonal_gate_half_tuhms", &P::tonal_gate_half_tuhms, 0.005f, 0.5f, "Tonal Half-Point", Log,
           "Specific tonality that produces a 50% gate. Lower values admit weaker tonal structure; higher values demand a stronger pitch before a bin enters the disk."),
    number("tonal_gate_slope", &P::tonal_gate_slope, 0.25f, 4.0f, "Tonal Gate Slope", Log,
           "Shape of the soft threshold around the half-point. One is the original saturating curve; larger values approach a harder decision without moving the half-point."),
    other<Chroma2Params>("stereo_fold"),
    number("exposure_strength", &P::exposure_strength, 0.0f, 1.0f, "Auto Exposure", Lin,
           "How strongly the display gain tracks the trailing N5 loudness statistic ((ref/N5)^0.5, clamped 0.25–4×, ~1 s smoothing). A display AGC — deliberately never presented as a loudness value. Plainly: the scene's iris — quiet passages open it, loud ones stop it down."),
    number("exposure_ref_sone", &P::exposure_ref_sone, 1.0f, 40.0f, "Exposure Ref (sone)", Lin,
           "The N5 value the auto exposure treats as correctly exposed. Plainly: how loud “normal” is."),
    number("core_brightness", &P::core_brightness, 0.0f, 2.0f, "Root Core", Lin,
           "The center is painted as the strongest virtual-pitch candidate (SHS/Terhardt salience): hue is the root's register on the same palette, saturation is harmonicity × confidence. The core is the limit of the descending octave stack — exactly where the ear's inferred fundamental belongs — so a missing fundamental glows here with no spoke to match. The current seven-octave palette emphasizes register more than pitch class. Plainly: the center marks the strongest inferred root."),
    number("root_fusion_gamma", &P::root_fusion_gamma, 0.0f, 4.0f, "Root Fusion Gamma", Log,
           "Shapes harmonicity × confidence before it controls root saturation. Zero pins the core to the root's full color whenever any candidate exists; below one lifts uncertain but plausible roots; above one reserves strong color for highly fused pitches."),
    number("root_presence_gamma", &P::root_presence_gamma, 0.0f, 4.0f, "Root Transparency Gamma", Log,
           "Independent exponent over the same fusion signal, driving core opacity instead of hue: weakly fused frames dissolve the core into the background air. Zero keeps the core always present (the classic look); above one reserves a solid core for confidently fused pitches."),
    number("arc_strength", &P::arc_strength, 0.0f, 2.0f, "Interval Braces", Lin,
           "The five strongest sensory-dissonance contributions draw as shallow braces bound to the live rim between each pair's chroma angles, with a small anchor at either end and register color flowing between them. Normalized Sethares tension makes rough pairs thin and taut; below ~14 Hz brightness pulses at the literal |f₂−f₁| beat rate, while faster beating stays steady rather than alias. The analyzer selects rough contributions, not a complete consonance graph, so calm intervals may be absent. Outgoing identities finish their smoothed release instead of disappearing when the top-five ranking changes. Plainly: rim braces identify the partial pairs contributing most to sensory grind."),
    number("onset_bloom_strength", &P::onset_bloom_strength, 0.0f, 2.0f, "Onset Blooms", Lin,
           "Transients whose onset envelope crosses the adaptive threshold flare the live rim into an attached prismatic corona. Measured threshold excess controls event opacity and reach; this slider scales only the final visual layer. Positive spectral-flux centroid moves low attacks toward broad warm petals and high attacks toward finer, cooler, farther light; normalized flux density changes coherent petals into compact textural plumes. Per-ear onset balance gently emphasizes the matching screen side, but is only a laterality cue, not estimated source azimuth. Eight retained analysis hops prevent one-frame character from falling between redraws. Light always fades continuously from the rim, so no detached circular wavefront returns. The tunable motion envelope remains declared presentation because an event publishes no propagation rate. Plainly: a kick, pitched strike, and bright hat flower differently instead of sharing one generic bloom."),
    number("onset_bloom_lifetime_s", &P::onset_bloom_lifetime_s, 0.2f, 1.0f, "Lifetime (s)", Lin,
           "How long a newly detected bloom remains alive. The 18 ms attack stays fixed in real time; release and travel are normalized across this lifetime. Active blooms keep the lifetime they were born with."),
    number("onset_bloom_projection", &P::onset_bloom_projection, 0.25f, 1.5f, "Projection", Lin,
           "Scales how far newly detected blooms travel beyond their attached 0.035-radius collar. Active blooms keep the projection they were born with."),
    number("onset_spectrum_memory", &P::onset_spectrum_memory, 0.0f, 1.0f, "Retained Spectrum", Lin,
           "Blends the bloom from the changing live rim toward the per-event positive-flux color field it was born from. Zero is an exact retained-profile bypass and live-rim fallback; one carries the retained transient spectrum through the plume. Energy outside Chroma's displayed frequency range lowers this blend automatically."),
    number("onset_chroma_inheritance", &P::onset_chroma_inheritance, 0.0f, 1.0f, "Chroma Inheritance", Lin,
           "Controls how faithfully a bloom keeps its live or retained Chroma color instead of drifting toward the onset's warm/cool pearl tint. Zero preserves the original full pearl styling; one carries only the inherited Chroma color. This changes tint, not event brightness or the retained spectrum's shape."),
    number("onset_threshold_sigma", &P::onset_threshold_sigma, 1.5f, 5.0f, "Bloom Threshold (σ)", Lin,
           "Number of adaptive standard deviations above the running onset mean required to launch a bloom. Higher rejects noisy false triggers; lower admits softer attacks. Recurrence does not alter this threshold: blooms remain a rare, forceful material effect."),
    number("attack_trace_strength", &P::attack_trace_strength, 0.0f, 2.0f, "Melodic Current", Lin,
           "Newly rising tonal spectrum selects an audio-measured novelty island with pitch-class and register coordinates on the live helix. When a retained valid predecessor exists, a prismatic comet is born and eases in at that selected island's exact live anchor with no travel delay; its brief braided tail points back along the preceding accepted tonal step. The physically capped, event-aged tail prevents any one transition from drawing a ring and strongly limits chord-web accumulation. A soft transition memory reinforces repeated routes without hiding one-off measured steps. The polar curve and color blend are visual interpolation, not claimed intermediate pitches. Plainly: tonal attacks move a short colored current through the helix material."),
    number("attack_trace_lifetime_s", &P::attack_trace_lifetime_s, 0.35f, 1.5f, "Predecessor Memory (s)", Lin,
           "How long measured tonal-event history stays available for validating an event's chronological predecessor. At an articulation of roughly 0.20 s, the default 0.85 s spans about four note intervals and can retain up to four or five accepted anchors; the actual count varies with the detector. It never draws them all and never assumes a musical period. Active events keep the lifetime they were born with."),
    number("attack_trace_max_link_gap_s", &P::attack_trace_max_link_gap_s, 0.2f, 0.65f, "Max Predecessor Gap (s)", Lin,
           "Largest measured time gap that may connect two consecutive accepted events. A shorter predecessor-memory setting is also a hard practical limit, because an expired predecessor cannot be drawn. This changes future link eligibility, not the length of a visible trail."),
    number("attack_trace_threshold_sigma", &P::attack_trace_threshold_sigma, 1.5f, 5.0f, "Current Threshold (σ)", Lin,
           "Adaptive onset-envelope threshold used only to snapshot a pitch-shaped current event. It is independent of the onset-bloom threshold below."),
    number("attack_trace_recurrence_sensitivity", &P::attack_trace_recurrence_sensitivity, 0.0f, 4.0f, "Pulse-Clarity Assist (σ/clarity)", Lin,
           "Uses measured pulse clarity to lower the event threshold for soft tonal attacks. It does not establish melodic recurrence; the transition memory separately reinforces route presentation. At the default 3.0, clarity 0.30 lowers a 2.5σ current threshold to 1.6σ; zero clarity is an exact bypass and the result never falls below 1.5σ. This never changes onset-bloom sensitivity."),
    number("attack_trace_min_concentration", &P::attack_trace_min_concentration, 0.0f, 0.9f, "Minimum Angular Concentration", Lin,
           "Rejects onset spectra whose octave-folded positive change is too uniform around pitch class. Zero admits broadband attacks; higher values reserve the current for localized tonal change. This is a shape gate, while threshold excess still controls absolute event strength."),
    other<Chroma2Params>("melodic_current"),
    number("air_strength", &P::air_strength, 0.0f, 2.0f, "Noise Air", Lin,
           "Background grain amplitude from the audible energy actually removed by the per-ear tonal gates. Inaudible content cannot become air, and a tone in one ear cannot suppress noise in the other. Tonal Gating at zero routes nothing; increasing it transfers atonal energy from the disk into the air. The grain's scale follows the residue's register (rumble is coarse mottle, hiss is fine dust) and its tint follows the residue's register tilt; the field itself stays isotropic and unlateralized, since noise has no chroma and the stereo note bars left-right background gradients. Plainly: hiss and breath make the air itself visibly grainy, and the grain shows how low or high the noise sits."),
    number("air_twinkle", &P::air_twinkle, 0.0f, 2.0f, "Air Twinkle", Lin,
           "Response of the grain's re-roll depth to measured fluctuation strength (vacil, the engine's Fastl-inspired proxy anchored at 1 vacil for 1 kHz, 60 dB, 100% AM at 4 Hz). Cells re-roll at the measured dominant fluctuation rate of the ear whose residue the air displays, so steady hiss keeps a still grain while crackle and rain shimmer at their own measured speed; depth fades when the display cannot render the rate. Plainly: flickery noise makes the air itself flicker, at the sound's own pace."),
    number("noise_contrast_gamma", &P::noise_contrast_gamma, 0.25f, 4.0f, "Noise Contrast", Log,
           "Power curve over the fraction rejected by Tonal Gating. Below one makes small residue fractions more visible; above one reserves the air for strongly rejected frames."),
    number("pulse_depth", &P::pulse_depth, 0.0f, 0.5f, "Pulse Breathing", Lin,
           "Background luminance breathes at the published dominant pulse rate, with depth gated by pulse clarity; onsets softly pull the phase, since the modulation spectrum is magnitude-only and cannot supply it. The rate is measured, but the visual phase is therefore an estimate and may not land exactly on every beat. Plainly: the scene inhales at the detected pulse rate when that pulse is clear."),
    number("pulse_clarity_floor", &P::pulse_clarity_floor, 0.0f, 0.9f, "Pulse Clarity Floor", Lin,
           "Clarity at or below this value produces no breathing; the remaining 0–1 range is renormalized. Raise it if weakly periodic or settling material breathes falsely."),
    number("roughness_strength", &P::roughness_strength, 0.0f, 1.5f, "Roughness Tremor", Lin,
           "Inward tremor skin from Daniel–Weber-style roughness (asper). Total roughness controls the depth and contrast of recessed interference inside the live rim; the 47 specific half-Bark bands are folded onto chroma to place the effect. The rim and a clear attachment collar remain unchanged so interval braces retain their own lane. Left and right are analyzed independently and combined by the declared display rule. The static pattern is a long-exposure metaphor: no unpublished modulation rate is invented. Plainly: rough sound makes the disk surface look unable to settle."),
    number("roughness_half_asper", &P::roughness_half_asper, 0.02f, 5.0f, "Roughness Half-Point", Log,
           "Total roughness that maps to half of the pre-slider tremor target. Lower makes ordinary roughness more visible; higher reserves a deeper, high-contrast skin for extreme asper values."),
    number("temperature_strength", &P::temperature_strength, 0.0f, 1.5f, "Sharpness Temperature", Lin,
           "Global color-temperature tilt from sharpness (acum, DIN 45692 weighting): sharp spectra cool the scene toward blue, dull ones warm it; silence is presence-gated to neutral. A declared cross-modal mapping, monotone in the percept. Plainly: bright-sounding turns cooler-looking."),
    number("temperature_neutral_acum", &P::temperature_neutral_acum, 0.2f, 4.0f, "Temperature Neutral", Log,
           "Sharpness in acum that produces no warm/cool shift. Most repository music fixtures sit below the original 1.6-acum default, so this is the first temperature calibration knob."),
    number("temperature_span_acum", &P::temperature_span_acum, 0.1f, 4.0f, "Temperature Span", Log,
           "Acum distance from neutral needed to reach a full warm or cool target before the main strength slider. Smaller is more sensitive."),
    number("ray_strength", &P::ray_strength, 0.0f, 2.0f, "Pitch Rays", Lin,
           "Extra ray reach and brightness at the chroma angles of the most salient heard pitches; the dominant partial's ray sways at the published vibrato rate and depth (cents map to angle at 30° per semitone, so ±20 cents is a visible ±6°). Rays currently boost halo already supported by the gated helix rather than creating independent additive light. Plainly: established pitch angles throw farther light, and vibrato adds a narrow moving boost."),
    number("ray_min_strength", &P::ray_min_strength, 0.0f, 0.5f, "Ray Minimum", Lin,
           "Rejects pitch and vibrato rays whose confidence-weighted source strength is below this value. Raise it to remove a weak halo comb; lower it to inspect tentative pitches."),
}};

// Holds the 20 MelodicCurrentAppearance rows in that record's own declaration order, built the
// same way as kParamFields. Every row here is a number row, so each appearance member carries its
// own bounds and label. Because the table is constexpr, any row's bounds can be read during
// compilation. A change to a default or a bound must keep the default inside the new range, or the
// defaults check below stops the build.
inline constexpr std::array<Field<MelodicCurrentAppearance>, 20> kAppearanceFields{{
    number("trail_length", &M::trail_length, 0.04f, 0.3f, "Trail Length", Lin,
           "Maximum polar length of the predecessor-pointing tail. The fixed 55% route cap still prevents a short transition from becoming a ring."),
    number("ribbon_width", &M::ribbon_width, 0.35f, 2.5f, "Ribbon Width", Lin,
           "Scales the colored body and both braided light strands."),
    number("aura_spread", &M::aura_spread, 0.25f, 2.5f, "Aura Spread", Lin,
           "Changes the spatial reach of the soft aura and one-sided relief shadow, independently of their intensity controls."),
    number("head_size", &M::head_size, 0.35f, 2.0f, "Head Size", Lin,
           "Scales the directional head at the newly sounding tonal island."),
    number("head_form", &M::head_form, 0.0f, 1.0f, "Head Form", Lin,
           "Moves the head silhouette from a narrow needle to a broad leaf."),
    number("braiding", &M::braiding, 0.0f, 2.5f, "Braiding", Lin,
           "Controls how far the two light strands cross around the central ribbon. Zero makes them coincide without changing the measured route."),
    number("twist", &M::twist, 0.0f, 5.0f, "Twist", Lin,
           "Number of strand turns along the visible tail."),
    number("internal_flow", &M::internal_flow, 0.0f, 3.0f, "Internal Flow", Lin,
           "How quickly light slides through the braid as the measured event ages. Zero freezes the internal pattern while leaving the envelope intact."),
    number("gesture_duration", &M::gesture_duration, 0.5f, 2.0f, "Gesture Duration", Lin,
           "Scales the presentation envelope relative to the measured predecessor gap. It does not alter event timestamps or create inferred motion."),
    number("attack_ease", &M::attack_ease, 0.03f, 0.5f, "Attack Ease", Lin,
           "How quickly the current material reaches full visibility."),
    number("hold_phase", &M::hold_phase, 0.1f, 1.4f, "Hold / Fade Start", Lin,
           "Envelope phase at which the current begins to release."),
    number("release_phase", &M::release_phase, 0.1f, 1.8f, "Release", Lin,
           "Envelope phase span over which the current fades away."),
    number("spectral_color", &M::spectral_color, 0.0f, 1.25f, "Spectral Color", Lin,
           "Blends absolute-register palette color into the underlying disk. Zero inherits the disk; 1.0 reproduces the tuned prismatic mapping."),
    number("saturation", &M::saturation, 0.0f, 2.0f, "Saturation", Lin,
           "Scales color separation without changing current geometry."),
    number("color_sweep", &M::color_sweep, 0.0f, 1.0f, "Color Sweep", Lin,
           "Zero gives the whole current its destination color; one carries the predecessor-to-current register gradient along the tail."),
    number("pearl_highlight", &M::pearl_highlight, 0.0f, 2.0f, "Pearl Highlight", Lin,
           "Scales the white caustic lifts in the ribbon, braid, and head."),
    number("aura", &M::aura, 0.0f, 2.0f, "Aura", Lin,
           "Intensity of the colored light surrounding the current."),
    number("relief", &M::relief, 0.0f, 1.5f, "Relief", Lin,
           "Strength of the broad one-sided emboss shadow that separates same-hue current from disk material."),
    number("repetition_emphasis", &M::repetition_emphasis, 0.0f, 2.0f, "Repetition Emphasis", Lin,
           "Controls how much learned recurrence brightens repeated accepted routes. Zero presents one-off and recurrent links equally; it never rejects a link."),
    number("quiet_event_lift", &M::quiet_event_lift, 0.0f, 1.0f, "Quiet-Event Lift", Lin,
           "Compresses the brightness range among already accepted events. Zero is evidence-linear; one restores the tuned fourth-root lift. It cannot make an unaccepted event appear."),
}};

}  // namespace control_rows

using control_rows::kAppearanceFields;
using control_rows::kParamFields;

// These four checks, and the matching four below, are static_asserts, so each predicate is
// evaluated during compilation. Any predicate that yields false stops the build. By their names,
// the checks cover every field being listed exactly once, keys being unique, defaults lying inside
// their bounds, and every control having a label.
static_assert(util::controls::lists_every_field_once(kParamFields));
// Keys are the identifiers matched when settings are restored, so two rows sharing a key would
// make a restored value ambiguous; this check runs over the params table.
static_assert(util::controls::keys_unique(kParamFields));
// Applies to the params table; a row whose lower bound moves above a member's default value would
// fail here instead of silently clamping the default at run time.
static_assert(util::controls::defaults_in_range(kParamFields));
// Params-table labelling check; the two other rows carry no label argument, so how they are
// treated is decided by the checking function.
static_assert(util::controls::every_control_labelled(kParamFields));
// The same four checks repeated over the appearance table, so adding a member to
// MelodicCurrentAppearance without adding a row here stops the build.
static_assert(util::controls::lists_every_field_once(kAppearanceFields));
// Keys in the appearance table are checked only among themselves, not against the params table.
static_assert(util::controls::keys_unique(kAppearanceFields));
// Appearance defaults must lie inside each row's bounds, for example trail_length between 0.04 and
// 0.3.
static_assert(util::controls::defaults_in_range(kAppearanceFields));
// Appearance labelling check, the last of the eight compile-time table checks.
static_assert(util::controls::every_control_labelled(kAppearanceFields));

// A control's value limited to its range as the shader takes it (std::clamp: a NaN passes).
template <float Chroma2Params::*Member>
float in_range(const Chroma2Params& p) {
    // The row is found once per instantiated member during compilation and bound by reference into
    // the inline constexpr table, so no run-time search happens. For example,
    // in_range<&Chroma2Params::arc_strength> reads the arc_strength row, which has bounds 0 and 2.
    static constexpr const auto& f = util::controls::field_of(kParamFields, Member);
    // With the arc_strength row, a value of 2.7 returns 2.0, -0.5 returns 0.0, and 1.3 passes
    // unchanged.
    return std::clamp(p.*Member, f.lo, f.hi);
}

}  // namespace scene::chroma_disk2
