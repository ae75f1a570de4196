// The Chroma 2 panel's slider table, in drawing order, and its heading and section texts.
#include "scene/chroma_disk2/panel.hpp"

namespace scene::chroma_disk2 {

namespace {

using G = SliderGroup;
using P = Chroma2Params;
using M = MelodicCurrentAppearance;

const PanelSlider kSliders[] = {
    {G::Performance, "Render Resolution", &P::render_scale, nullptr, 0.5f, 1.0f, false,
     "Resolution of the Chroma 2 scene pass before it is smoothly scaled back up to the native display. Pixel cost falls roughly with the square of this value, so 75% shades about 56% as many pixels. The settings panel, the screen phosphor and PNG captures stay at native resolution; 100% renders directly without the scaling pass."},
    {G::Geometry, "Disk Gain", &P::disk_gain, nullptr, 1.0f, 128.0f, false,
     "Base gain of the 1−exp drive curve mapping helix magnitude to spoke excursion; the N5 auto-exposure multiplies it before it reaches the shader. Plainly: overall sensitivity — how easily the disk reaches out."},
    {G::Geometry, "Inner Radius", &P::inner_radius, nullptr, 0.0f, 0.45f, false,
     "Radius of the center core the octave stack grows outward from. The core inside it is painted as the inferred root (see Root Core). Plainly: the size of the center eye."},
    {G::Geometry, "Outer Base Radius", &P::base_radius, nullptr, 0.04f, 0.6f, false,
     "Resting spoke radius at zero drive — the stable canvas the disk relaxes toward as sound fades. The shader intentionally keeps at least 0.02 radius between it and Inner Radius; visibility still fades smoothly to zero. Plainly: how big the quiet annulus is."},
    {G::Geometry, "Peak Narrowing", &P::peak_narrowing, nullptr, 0.0f, 4.0f, false,
     "Sharpens spokes by warping the sampling position along the fold spline and re-evaluating the true curve (reparameterization, not edge blending), scaled by local drive so quiet angles stay round. Plainly: how pointy loud spokes get."},
    {G::Surface, "Edge Softness", &P::edge_softness, nullptr, 0.002f, 0.05f, false,
     "Antialiasing width of the rim and inner-edge transitions; the rim bloom's width rides it. Plainly: crisp vs soft edges."},
    {G::Surface, "Band Softness", &P::band_softness, nullptr, 0.05f, 1.5f, true,
     "Blend width between adjacent octave bands in the radial stack, scaled by each band's share of the drive. Plainly: how much neighboring octave colors melt into each other."},
    {G::Surface, "Glow Strength", &P::glow_strength, nullptr, 0.0f, 4.0f, false,
     "Gain on the halo light outside the rim — an inverse-power falloff whose reach grows with high-octave-weighted drive, so treble content throws longer rays. Plainly: how much light the disk casts into the dark."},
    {G::Surface, "Glow Emission Ramp", &P::halo_emission_ramp, nullptr, 0.0f, 1.0f, false,
     "Fades the in-disk portion of the halo from zero at the inner radius up to full strength at the local rim, so glow reads as light emitted by the sounding rim instead of igniting at the hub. Light beyond the rim is untouched. At 0 the halo fills the whole body at full strength (the old behavior). Plainly: beams grow out of the rim instead of appearing from the hole in the middle."},
    {G::Surface, "Glow Spike Softening", &P::halo_angular_support, nullptr, 0.0f, 1.0f, false,
     "Blends the halo's per-angle drive toward the geometric mean with its ~4-bin neighborhood (the fold spline's control drives, each compressed before averaging so a saturated spike cannot re-saturate the mean). A broad sector is unchanged; an isolated one-bin spike loses most of its peak brightness, so it cannot throw a full-strength razor beam. It never adds light at angles with no signal of their own. Plainly: lonely spikes glow softer."},
    {G::Hearing, "Audibility", &P::audibility_amount, nullptr, 0.0f, 1.0f, false,
     "Per-bin weight from the Zwicker excitation model's audibility map (masked threshold vs excitation, sampled independently for each ear at each CQT bin center). At 1, content below the masked threshold stops driving the disk entirely; at 0 the raw magnitudes pass through. The gate is smoothed per bin over ~10 cycles of its frequency (0.12–0.6 s) so the hop-rate flicker of near-threshold content — worst in the bass, where one short-STFT bin spans most of a CQT octave — cannot twitch the seconds-long CQT integration under it. Plainly: what your ear can't hear, the disk stops showing — gradually, not stroboscopically."},
    {G::Hearing, "Tonal Gating", &P::tonal_gating, nullptr, 0.0f, 1.0f, false,
     "Per-bin weight from ECMA-418-2 specific tonality T′(z) through a per-ear soft gate: tonal bands pass, noisy bands route to the background air instead of smearing the chroma fold — chroma is simply the wrong coordinate for noise. The amount slider blends that gate with an unfiltered path; at the default 0.65, even a zero-tonality bin retains 35%. Plainly: pitch-like sound is favored as spokes while rejected residue can move into the air."},
    {G::Hearing, "Auto Exposure", &P::exposure_strength, nullptr, 0.0f, 1.0f, false,
     "How strongly the display gain tracks the trailing N5 loudness statistic ((ref/N5)^0.5, clamped 0.25–4×, ~1 s smoothing). A display AGC — deliberately never presented as a loudness value. Plainly: the scene's iris — quiet passages open it, loud ones stop it down."},
    {G::Hearing, "Exposure Ref (sone)", &P::exposure_ref_sone, nullptr, 1.0f, 40.0f, false,
     "The N5 value the auto exposure treats as correctly exposed. Plainly: how loud “normal” is."},
    {G::GateShaping, "Tonal Half-Point", &P::tonal_gate_half_tuhms, nullptr, 0.005f, 0.5f, true,
     "Specific tonality that produces a 50% gate. Lower values admit weaker tonal structure; higher values demand a stronger pitch before a bin enters the disk."},
    {G::GateShaping, "Tonal Gate Slope", &P::tonal_gate_slope, nullptr, 0.25f, 4.0f, true,
     "Shape of the soft threshold around the half-point. One is the original saturating curve; larger values approach a harder decision without moving the half-point."},
    {G::GateShaping, "Audibility Gamma", &P::audibility_gamma, nullptr, 0.25f, 4.0f, true,
     "Shapes the per-ear 0–1 audibility map before the main Audibility amount is applied. Above one suppresses marginal bins more strongly; below one is more permissive."},
    {G::LayerStrengths, "Root Core", &P::core_brightness, nullptr, 0.0f, 2.0f, false,
     "The center is painted as the strongest virtual-pitch candidate (SHS/Terhardt salience): hue is the root's register on the same palette, saturation is harmonicity × confidence. The core is the limit of the descending octave stack — exactly where the ear's inferred fundamental belongs — so a missing fundamental glows here with no spoke to match. The current seven-octave palette emphasizes register more than pitch class. Plainly: the center marks the strongest inferred root."},
    {G::LayerStrengths, "Interval Braces", &P::arc_strength, nullptr, 0.0f, 2.0f, false,
     "The five strongest sensory-dissonance contributions draw as shallow braces bound to the live rim between each pair's chroma angles, with a small anchor at either end and register color flowing between them. Normalized Sethares tension makes rough pairs thin and taut; below ~14 Hz brightness pulses at the literal |f₂−f₁| beat rate, while faster beating stays steady rather than alias. The analyzer selects rough contributions, not a complete consonance graph, so calm intervals may be absent. Outgoing identities finish their smoothed release instead of disappearing when the top-five ranking changes. Plainly: rim braces identify the partial pairs contributing most to sensory grind."},
    {G::LayerStrengths, "Melodic Current", &P::attack_trace_strength, nullptr, 0.0f, 2.0f, false,
     "Newly rising tonal spectrum selects an audio-measured novelty island with pitch-class and register coordinates on the live helix. When a retained valid predecessor exists, a prismatic comet is born and eases in at that selected island's exact live anchor with no travel delay; its brief braided tail points back along the preceding accepted tonal step. The physically capped, event-aged tail prevents any one transition from drawing a ring and strongly limits chord-web accumulation. A soft transition memory reinforces repeated routes without hiding one-off measured steps. The polar curve and color blend are visual interpolation, not claimed intermediate pitches. Plainly: tonal attacks move a short colored current through the helix material."},
    {G::Detection, "Current Threshold (σ)", &P::attack_trace_threshold_sigma, nullptr, 1.5f, 5.0f, false,
     "Adaptive onset-envelope threshold used only to snapshot a pitch-shaped current event. It is independent of the onset-bloom threshold below."},
    {G::Detection, "Pulse-Clarity Assist (σ/clarity)", &P::attack_trace_recurrence_sensitivity, nullptr, 0.0f, 4.0f, false,
     "Uses measured pulse clarity to lower the event threshold for soft tonal attacks. It does not establish melodic recurrence; the transition memory separately reinforces route presentation. At the default 3.0, clarity 0.30 lowers a 2.5σ current threshold to 1.6σ; zero clarity is an exact bypass and the result never falls below 1.5σ. This never changes onset-bloom sensitivity."},
    {G::Detection, "Predecessor Memory (s)", &P::attack_trace_lifetime_s, nullptr, 0.35f, 1.5f, false,
     "How long measured tonal-event history stays available for validating an event's chronological predecessor. At an articulation of roughly 0.20 s, the default 0.85 s spans about four note intervals and can retain up to four or five accepted anchors; the actual count varies with the detector. It never draws them all and never assumes a musical period. Active events keep the lifetime they were born with."},
    {G::Detection, "Max Predecessor Gap (s)", &P::attack_trace_max_link_gap_s, nullptr, 0.2f, 0.65f, false,
     "Largest measured time gap that may connect two consecutive accepted events. A shorter predecessor-memory setting is also a hard practical limit, because an expired predecessor cannot be drawn. This changes future link eligibility, not the length of a visible trail."},
    {G::Detection, "Minimum Angular Concentration", &P::attack_trace_min_concentration, nullptr, 0.0f, 0.9f, false,
     "Rejects onset spectra whose octave-folded positive change is too uniform around pitch class. Zero admits broadband attacks; higher values reserve the current for localized tonal change. This is a shape gate, while threshold excess still controls absolute event strength."},
    {G::Shape, "Trail Length", nullptr, &M::trail_length, 0.04f, 0.3f, false,
     "Maximum polar length of the predecessor-pointing tail. The fixed 55% route cap still prevents a short transition from becoming a ring."},
    {G::Shape, "Ribbon Width", nullptr, &M::ribbon_width, 0.35f, 2.5f, false,
     "Scales the colored body and both braided light strands."},
    {G::Shape, "Aura Spread", nullptr, &M::aura_spread, 0.25f, 2.5f, false,
     "Changes the spatial reach of the soft aura and one-sided relief shadow, independently of their intensity controls."},
    {G::Shape, "Head Size", nullptr, &M::head_size, 0.35f, 2.0f, false,
     "Scales the directional head at the newly sounding tonal island."},
    {G::Shape, "Head Form", nullptr, &M::head_form, 0.0f, 1.0f, false,
     "Moves the head silhouette from a narrow needle to a broad leaf."},
    {G::Shape, "Braiding", nullptr, &M::braiding, 0.0f, 2.5f, false,
     "Controls how far the two light strands cross around the central ribbon. Zero makes them coincide without changing the measured route."},
    {G::Shape, "Twist", nullptr, &M::twist, 0.0f, 5.0f, false,
     "Number of strand turns along the visible tail."},
    {G::Motion, "Gesture Duration", nullptr, &M::gesture_duration, 0.5f, 2.0f, false,
     "Scales the presentation envelope relative to the measured predecessor gap. It does not alter event timestamps or create inferred motion."},
    {G::Motion, "Attack Ease", nullptr, &M::attack_ease, 0.03f, 0.5f, false,
     "How quickly the current material reaches full visibility."},
    {G::Motion, "Hold / Fade Start", nullptr, &M::hold_phase, 0.1f, 1.4f, false,
     "Envelope phase at which the current begins to release."},
    {G::Motion, "Release", nullptr, &M::release_phase, 0.1f, 1.8f, false,
     "Envelope phase span over which the current fades away."},
    {G::Motion, "Internal Flow", nullptr, &M::internal_flow, 0.0f, 3.0f, false,
     "How quickly light slides through the braid as the measured event ages. Zero freezes the internal pattern while leaving the envelope intact."},
    {G::ColorMaterial, "Spectral Color", nullptr, &M::spectral_color, 0.0f, 1.25f, false,
     "Blends absolute-register palette color into the underlying disk. Zero inherits the disk; 1.0 reproduces the tuned prismatic mapping."},
    {G::ColorMaterial, "Saturation", nullptr, &M::saturation, 0.0f, 2.0f, false,
     "Scales color separation without changing current geometry."},
    {G::ColorMaterial, "Color Sweep", nullptr, &M::color_sweep, 0.0f, 1.0f, false,
     "Zero gives the whole current its destination color; one carries the predecessor-to-current register gradient along the tail."},
    {G::ColorMaterial, "Pearl Highlight", nullptr, &M::pearl_highlight, 0.0f, 2.0f, false,
     "Scales the white caustic lifts in the ribbon, braid, and head."},
    {G::ColorMaterial, "Aura", nullptr, &M::aura, 0.0f, 2.0f, false,
     "Intensity of the colored light surrounding the current."},
    {G::ColorMaterial, "Relief", nullptr, &M::relief, 0.0f, 1.5f, false,
     "Strength of the broad one-sided emboss shadow that separates same-hue current from disk material."},
    {G::ColorMaterial, "Repetition Emphasis", nullptr, &M::repetition_emphasis, 0.0f, 2.0f, false,
     "Controls how much learned recurrence brightens repeated accepted routes. Zero presents one-off and recurrent links equally; it never rejects a link."},
    {G::ColorMaterial, "Quiet-Event Lift", nullptr, &M::quiet_event_lift, 0.0f, 1.0f, false,
     "Compresses the brightness range among already accepted events. Zero is evidence-linear; one restores the tuned fourth-root lift. It cannot make an unaccepted event appear."},
    {G::Blooms, "Onset Blooms", &P::onset_bloom_strength, nullptr, 0.0f, 2.0f, false,
     "Transients whose onset envelope crosses the adaptive threshold flare the live rim into an attached prismatic corona. Measured threshold excess controls event opacity and reach; this slider scales only the final visual layer. Positive spectral-flux centroid moves low attacks toward broad warm petals and high attacks toward finer, cooler, farther light; normalized flux density changes coherent petals into compact textural plumes. Per-ear onset balance gently emphasizes the matching screen side, but is only a laterality cue, not estimated source azimuth. Eight retained analysis hops prevent one-frame character from falling between redraws. Light always fades continuously from the rim, so no detached circular wavefront returns. The tunable motion envelope remains declared presentation because an event publishes no propagation rate. Plainly: a kick, pitched strike, and bright hat flower differently instead of sharing one generic bloom."},
    {G::Blooms, "Bloom Threshold (σ)", &P::onset_threshold_sigma, nullptr, 1.5f, 5.0f, false,
     "Number of adaptive standard deviations above the running onset mean required to launch a bloom. Higher rejects noisy false triggers; lower admits softer attacks. Recurrence does not alter this threshold: blooms remain a rare, forceful material effect."},
    {G::BloomTuning, "Lifetime (s)", &P::onset_bloom_lifetime_s, nullptr, 0.2f, 1.0f, false,
     "How long a newly detected bloom remains alive. The 18 ms attack stays fixed in real time; release and travel are normalized across this lifetime. Active blooms keep the lifetime they were born with."},
    {G::BloomTuning, "Projection", &P::onset_bloom_projection, nullptr, 0.25f, 1.5f, false,
     "Scales how far newly detected blooms travel beyond their attached 0.035-radius collar. Active blooms keep the projection they were born with."},
    {G::BloomTuning, "Retained Spectrum", &P::onset_spectrum_memory, nullptr, 0.0f, 1.0f, false,
     "Blends the bloom from the changing live rim toward the per-event positive-flux color field it was born from. Zero is an exact retained-profile bypass and live-rim fallback; one carries the retained transient spectrum through the plume. Energy outside Chroma's displayed frequency range lowers this blend automatically."},
    {G::BloomTuning, "Chroma Inheritance", &P::onset_chroma_inheritance, nullptr, 0.0f, 1.0f, false,
     "Controls how faithfully a bloom keeps its live or retained Chroma color instead of drifting toward the onset's warm/cool pearl tint. Zero preserves the original full pearl styling; one carries only the inherited Chroma color. This changes tint, not event brightness or the retained spectrum's shape."},
    {G::Ambient, "Noise Air", &P::air_strength, nullptr, 0.0f, 2.0f, false,
     "Background grain amplitude from the audible energy actually removed by the per-ear tonal gates. Inaudible content cannot become air, and a tone in one ear cannot suppress noise in the other. Tonal Gating at zero routes nothing; increasing it transfers atonal energy from the disk into the air. The grain's scale follows the residue's register (rumble is coarse mottle, hiss is fine dust) and its tint follows the residue's register tilt; the field itself stays isotropic and unlateralized, since noise has no chroma and the stereo note bars left-right background gradients. Plainly: hiss and breath make the air itself visibly grainy, and the grain shows how low or high the noise sits."},
    {G::Ambient, "Air Twinkle", &P::air_twinkle, nullptr, 0.0f, 2.0f, false,
     "Response of the grain's re-roll depth to measured fluctuation strength (vacil, the engine's Fastl-inspired proxy anchored at 1 vacil for 1 kHz, 60 dB, 100% AM at 4 Hz). Cells re-roll at the measured dominant fluctuation rate of the ear whose residue the air displays, so steady hiss keeps a still grain while crackle and rain shimmer at their own measured speed; depth fades when the display cannot render the rate. Plainly: flickery noise makes the air itself flicker, at the sound's own pace."},
    {G::Ambient, "Pulse Breathing", &P::pulse_depth, nullptr, 0.0f, 0.5f, false,
     "Background luminance breathes at the published dominant pulse rate, with depth gated by pulse clarity; onsets softly pull the phase, since the modulation spectrum is magnitude-only and cannot supply it. The rate is measured, but the visual phase is therefore an estimate and may not land exactly on every beat. Plainly: the scene inhales at the detected pulse rate when that pulse is clear."},
    {G::Ambient, "Roughness Tremor", &P::roughness_strength, nullptr, 0.0f, 1.5f, false,
     "Inward tremor skin from Daniel–Weber-style roughness (asper). Total roughness controls the depth and contrast of recessed interference inside the live rim; the 47 specific half-Bark bands are folded onto chroma to place the effect. The rim and a clear attachment collar remain unchanged so interval braces retain their own lane. Left and right are analyzed independently and combined by the declared display rule. The static pattern is a long-exposure metaphor: no unpublished modulation rate is invented. Plainly: rough sound makes the disk surface look unable to settle."},
    {G::Ambient, "Sharpness Temperature", &P::temperature_strength, nullptr, 0.0f, 1.5f, false,
     "Global color-temperature tilt from sharpness (acum, DIN 45692 weighting): sharp spectra cool the scene toward blue, dull ones warm it; silence is presence-gated to neutral. A declared cross-modal mapping, monotone in the percept. Plainly: bright-sounding turns cooler-looking."},
    {G::Ambient, "Pitch Rays", &P::ray_strength, nullptr, 0.0f, 2.0f, false,
     "Extra ray reach and brightness at the chroma angles of the most salient heard pitches; the dominant partial's ray sways at the published vibrato rate and depth (cents map to angle at 30° per semitone, so ±20 cents is a visible ±6°). Rays currently boost halo already supported by the gated helix rather than creating independent additive light. Plainly: established pitch angles throw farther light, and vibrato adds a narrow moving boost."},
    {G::PerceptCalibration, "Root Fusion Gamma", &P::root_fusion_gamma, nullptr, 0.0f, 4.0f, true,
     "Shapes harmonicity × confidence before it controls root saturation. Zero pins the core to the root's full color whenever any candidate exists; below one lifts uncertain but plausible roots; above one reserves strong color for highly fused pitches."},
    {G::PerceptCalibration, "Root Transparency Gamma", &P::root_presence_gamma, nullptr, 0.0f, 4.0f, true,
     "Independent exponent over the same fusion signal, driving core opacity instead of hue: weakly fused frames dissolve the core into the background air. Zero keeps the core always present (the classic look); above one reserves a solid core for confidently fused pitches."},
    {G::PerceptCalibration, "Noise Contrast", &P::noise_contrast_gamma, nullptr, 0.25f, 4.0f, true,
     "Power curve over the fraction rejected by Tonal Gating. Below one makes small residue fractions more visible; above one reserves the air for strongly rejected frames."},
    {G::PerceptCalibration, "Pulse Clarity Floor", &P::pulse_clarity_floor, nullptr, 0.0f, 0.9f, false,
     "Clarity at or below this value produces no breathing; the remaining 0–1 range is renormalized. Raise it if weakly periodic or settling material breathes falsely."},
    {G::PerceptCalibration, "Roughness Half-Point", &P::roughness_half_asper, nullptr, 0.02f, 5.0f, true,
     "Total roughness that maps to half of the pre-slider tremor target. Lower makes ordinary roughness more visible; higher reserves a deeper, high-contrast skin for extreme asper values."},
    {G::PerceptCalibration, "Temperature Neutral", &P::temperature_neutral_acum, nullptr, 0.2f, 4.0f, true,
     "Sharpness in acum that produces no warm/cool shift. Most repository music fixtures sit below the original 1.6-acum default, so this is the first temperature calibration knob."},
    {G::PerceptCalibration, "Temperature Span", &P::temperature_span_acum, nullptr, 0.1f, 4.0f, true,
     "Acum distance from neutral needed to reach a full warm or cool target before the main strength slider. Smaller is more sensitive."},
    {G::PerceptCalibration, "Ray Minimum", &P::ray_min_strength, nullptr, 0.0f, 0.5f, false,
     "Rejects pitch and vibrato rays whose confidence-weighted source strength is below this value. Raise it to remove a weak halo comb; lower it to inspect tentative pitches."},
};

}  // namespace

std::span<const PanelSlider> panel_sliders() { return kSliders; }

namespace panel_text {
const std::string_view geometry_hover = "The disk's shape controls. The contour itself is a Catmull-Rom spline through the chroma fold, which the shader derives from the perceptual helix.";
const std::string_view hearing_hover = "The weights that turn each measured ear helix into a heard one. Audibility and tonality are applied independently to left and right before the selected display fold, so cancellation and cross-ear gate leakage cannot occur. Both fade in with their analysis node's warmup.";
const std::string_view calibration_hover = "Magnitude sums are display diagnostics, not physical energy: better-ear and RMS fold retained and routed magnitudes independently, so those two rows need not add back to the audible row. For a pixel-identical frozen comparison, disable the global phosphor post-process; it lives outside this scene.";
const std::string_view freeze_hover = "Captures Chroma 2's current analysis snapshot and stops its local animation clock. Analysis continues in the background. Thresholds and mapping controls still remap the captured data, so this is a calibration freeze rather than a paused update loop.";
const std::string_view percept_layers_hover = "Each layer is driven by one published percept frame and fades by its confidence and warmup. Every animated element moves at a published rate (beats, vibrato, pulse) or not at all; the two cross-modal mappings (roughness tremor, sharpness temperature) are declared as such.";
const std::string_view focus_hover = "Focus changes only final layer gains; it leaves analysis, smoothing, event detection, and the base Chroma geometry running so switching layers compares the same underlying moment.";
const std::string_view detection_hover = "These controls change which future tonal-novelty events are accepted or linked. They do not claim to identify a piano, ostinato, or other source.";
const std::string_view reset_appearance_hover = "Resets Shape, Motion, and Color & material — not Detection & selection. Applies to every retained current immediately.";
const std::string_view percept_diagnostics_hover = "Target is the feature-to-visual mapping before scene EMA; smooth is the live scene state; final includes the effect slider and Layer focus where applicable.";
const std::string_view stereo_fold_hover =
    "Governs the helix magnitude ONLY. Every other cross-ear reduction in this scene is fixed by the quantity's type (magnitude, detection, ratio, or categorical) rather than by preference, because a maximum means something different on a detection quantity than on a magnitude, and averaging is never right for a rate."
    "\n\n"
    "The default quadratic mean √((L²+R²)/2) is the arithmetic form of ECMA-418-2:2025's binaural combination (Formula 118 loudness, 112 roughness, 170 fluctuation) applied to display magnitudes. Diotic content returns the single-ear value; one silent ear returns 0.707×, matching the measured ~0.67 monaural/binaural loudness ratio. Better-ear max is retained as a diagnostic: it displays a hard-panned source identically to a centred one.";
const std::string_view folds_note = "All folds combine magnitudes after independent per-ear hearing gates, once and at the end. They are display folds over two monaural results — not a loudness, not a binaural metric, and not a binaural tonality.";
}  // namespace panel_text

}  // namespace scene::chroma_disk2
