// The melodic current against a model written here from its definition: acceptance at the
// coverage and concentration floors (from both sides), islands and glints, links by gap (below
// 0.12 s, near both timing preferences, past the longest link), the transition memory with its
// 3 s half-life and reinforcement, the current strength, and the packed traces' opacity, travel
// phase and glints as the clock moves on. A three-step melody repeats so the memory learns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// Clamps x into [lo, hi]; when lo exceeds hi, as never happens here, the result is hi.
double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// One onset of the melody: its time offset, the fold bins of its islands, the two floors' inputs
// and the onset value that sets trace strength.
struct Event {
    double gap;     // seconds after the previous event
    int fold_bin;   // the heavier island's peak
    int second;     // a lighter second island's bin, or -1
    double coverage, concentration, value;
};
// Gaps near 0.203 s and 0.406 s, at 0.1 s (never linked), past 0.48 s (unlinked); two events at the
// floors' either side.
const std::vector<Event> kEvents = {
    {0.0, 10, -1, 0.9, 0.8, 1.0},    {0.21, 58, 100, 0.9, 0.7, 0.9},  {0.19, 106, -1, 0.8, 0.6, 0.7},
    {0.41, 10, 70, 0.9, 0.9, 1.2},   {0.23, 58, -1, 0.5, 0.35, 0.8},  {0.1, 106, -1, 0.9, 0.8, 0.9},
    {0.3, 106, 20, 0.9, 0.5, 0.6},   {0.2, 10, -1, 0.049, 0.9, 0.9},  {0.01, 10, -1, 0.051, 0.9, 0.9},
    {0.205, 58, -1, 0.9, 0.29, 0.9}, {0.02, 58, -1, 0.9, 0.3, 0.9},   {0.5, 106, -1, 0.9, 0.8, 1.1},
    {0.2, 10, 130, 0.9, 0.8, 0.8},   {0.36, 58, -1, 0.9, 0.45, 0.95}, {0.47, 106, 40, 0.9, 0.8, 0.7},
    {0.203, 10, -1, 0.9, 1.0, 2.0},  {0.22, 58, 94, 0.9, 0.8, 0.9},   {0.44, 106, -1, 0.9, 0.6, 0.85},
    {0.18, 10, -1, 0.9, 0.8, 0.5},   {0.21, 58, -1, 0.9, 0.8, 0.75},  {0.26, 106, 5, 0.9, 0.8, 0.9},
};
// Threshold and spread passed with every event; strength is (value − 0.4) / 0.45 clamped to [0.22,
// 1], so value 0.6 gives 0.444 and any value from 0.85 up gives 1.
constexpr double kThreshold = 0.4, kSd = 0.15;
constexpr int kOctave = 4;  // the islands sit in this octave of the helix

// Every fold bin gets a default mean position; the peak bin gets d = 1.0, its neighbour 0.6 and
// the optional second island 0.5, each placed in octave kOctave with a 0.3 offset. The modulo
// wraps a neighbour past the last fold bin back to bin 0.
cd2::OnsetProfile profile_of(const Event& e) {
    cd2::OnsetProfile p;
    for (std::size_t q = 0; q < cd2::kFoldBins; ++q) p.mean_position[q] = static_cast<float>(q);
    auto put = [&](int q, float d) {
        const std::size_t b = static_cast<std::size_t>(q) % cd2::kFoldBins;
        p.entries[b] = {0.5f * d, 0.3f * d, 0.2f * d, d};
        p.mean_position[b] = static_cast<float>(b + kOctave * 144) + 0.3f;
    };
    put(e.fold_bin, 1.0f);
    put(e.fold_bin + 1, 0.6f);
    if (e.second >= 0) put(e.second, 0.5f);
    p.coverage = static_cast<float>(e.coverage);
    p.concentration = static_cast<float>(e.concentration);
    return p;
}

using Kernel = std::array<double, 24>;
// Spreads a helix position onto a 24-step circle over one 144-bin octave with a Gaussian of width
// 2 steps and wrapped distance. For position 586.3, c = 10.3 / 144 × 24 ≈ 1.717, and step 2 gets
// about 0.99.
Kernel kernel(double position) {
    const double c = std::fmod(std::fmod(position, 144.0) + 144.0, 144.0) / 144.0 * 24.0;
    Kernel k{};
    for (int j = 0; j < 24; ++j) {
        const double d = std::min(std::fabs(j - c), 24.0 - std::fabs(j - c));
        k[static_cast<std::size_t>(j)] = std::exp(-0.5 * (d / 2.0) * (d / 2.0));
    }
    return k;
}

// A current or gap of −1 marks a trace that was never linked to a predecessor.
struct Trace {
    std::vector<std::array<double, 2>> glints;  // bin, weight
    double birth = 0, strength = 0, lifetime = 0, conc = 0, current = -1, gap = -1;
    bool active = false;
};

// memory is a 24×24 matrix: row i is the predecessor's kernel step and column j is the
// successor's.
struct Model {
    std::array<double, 576> memory{};
    double last_decay = 0, pred_time = 0;
    Kernel pred{};
    bool has_pred = false;
    std::array<Trace, 8> traces{};

    // Returns false at either floor and then leaves memory, decay time and predecessor untouched.
    // Coverage must exceed 0.05 strictly, so 0.049 is rejected and 0.051 accepted.
    bool accept(const Event& e, double t, const cd2::Chroma2Params& p) {
        // The profile carries both as floats; the floors compare those.
        if (!(static_cast<float>(e.coverage) > 0.05f) || !(static_cast<float>(e.concentration) >= p.attack_trace_min_concentration)) {
            return false;
        }
        // Islands: the peak pair, and the lone second bin; weights (d - floor) / range, floor 0.18.
        const double w_pair = (0.6 - 0.18) / 0.82;
        const double pos0 = e.fold_bin + kOctave * 144 + 0.3, pos1 = pos0 + 1.0;
        const double m0 = 1.0 + std::pow(w_pair, 1.35);
        std::vector<std::array<double, 2>> islands = {{(pos0 + std::pow(w_pair, 1.35) * pos1) / m0, m0}};
        if (e.second >= 0) islands.push_back({e.second + kOctave * 144 + 0.3, std::pow((0.5 - 0.18) / 0.82, 1.35)});
        Trace tr;
        for (const auto& is : islands) tr.glints.push_back({is[0], std::min(std::sqrt(is[1] / islands[0][1]), 1.0)});
        const Kernel ka = kernel(islands[0][0]);

        // Memory halves every 3 s of event time; a 0.41 s gap scales each cell by about 0.909.
        for (double& c : memory) c *= std::exp2(-(t - last_decay) / 3.0);
        last_decay = t;
        const double gap = t - pred_time;
        // Links need a predecessor and a gap above 0.12 s and within the longest link, so the 0.1
        // s and 0.5 s gaps stay unlinked.
        if (has_pred && gap > 0.12 && gap <= p.attack_trace_max_link_gap_s) {
            // The timing preference is the larger of two bumps. A 0.21 s gap gives about 0.992
            // from the 0.203 s bump. A 0.41 s gap gives about 0.519 from the 0.406 s bump, scaled
            // by 0.52.
            const double g = std::min(std::max(std::exp(-0.5 * std::pow((gap - 0.203) / 0.055, 2.0)),
                                               0.52 * std::exp(-0.5 * std::pow((gap - 0.406) / 0.09, 2.0))),
                                      1.0);
            // Predicted successor profile: the predecessor kernel pushed through the memory, read
            // before this event reinforces it.
            Kernel row{};
            for (int i = 0; i < 24; ++i)
                for (int j = 0; j < 24; ++j) row[static_cast<std::size_t>(j)] += pred[static_cast<std::size_t>(i)] * memory[static_cast<std::size_t>(i * 24 + j)];
            std::size_t best = 0;
            double best_score = 0.0;
            // Each glint scores its weight times 0.12 plus 20 times the kernel-weighted mean of
            // the prediction. The winner moves to the front, while ka still belongs to the heavier
            // island.
            for (std::size_t k = 0; k < tr.glints.size(); ++k) {
                const Kernel kk = kernel(tr.glints[k][0]);
                double num = 0.0, den = 0.0;
                for (int j = 0; j < 24; ++j) num += kk[static_cast<std::size_t>(j)] * row[static_cast<std::size_t>(j)], den += kk[static_cast<std::size_t>(j)];
                const double score = tr.glints[k][1] * (0.12 + 20.0 * num / den);
                if (k == 0 || score > best_score) best = k, best_score = score;
            }
            std::swap(tr.glints[0], tr.glints[best]);
            double expected = 0.0;
            for (int j = 0; j < 24; ++j) expected += row[static_cast<std::size_t>(j)] * ka[static_cast<std::size_t>(j)];
            // With empty memory expected is 0 and the current is 0.55·g; a strongly expected
            // island raises it towards g.
            tr.current = g * (0.55 + 0.45 * clampd(1.0 - std::exp(-30.0 * g * expected), 0.0, 1.0));
            // Concentration 0.7 maps past 1 and gives the full g; 0.35 gives sqrt(0.556) ≈ 0.745
            // of g.
            const double amount = std::sqrt(clampd((e.concentration - 0.1) / 0.45, 0.2, 1.0)) * g;
            // Reinforcement is the outer product of predecessor and successor kernels, added after
            // the current is read, so the current reflects only earlier transitions.
            for (int i = 0; i < 24; ++i)
                for (int j = 0; j < 24; ++j) memory[static_cast<std::size_t>(i * 24 + j)] += amount * pred[static_cast<std::size_t>(i)] * ka[static_cast<std::size_t>(j)];
            tr.gap = gap;
        }
        // A free slot is used first; with all eight live, the earliest-born trace is overwritten.
        Trace* slot = nullptr;
        for (Trace& x : traces) {
            if (!x.active) {
                slot = &x;
                break;
            }
        }
        if (slot == nullptr) {
            slot = &traces[0];
            for (Trace& x : traces) slot = x.birth < slot->birth ? &x : slot;
        }
        tr.birth = t;
        tr.strength = clampd((e.value - kThreshold) / (3.0 * kSd + 1e-6), 0.22, 1.0);
        tr.lifetime = p.attack_trace_lifetime_s;
        tr.conc = e.concentration;
        tr.active = true;
        *slot = tr;
        // Every accepted event becomes the next predecessor, whether it linked or not.
        has_pred = true;
        pred = ka;
        pred_time = t;
        return true;
    }

    // The packed traces at a clock time: opacity, age, current strength, travel phase; glints.
    std::vector<std::array<double, 4>> pack(double clock, std::vector<std::vector<std::array<double, 2>>>& glints) {
        std::vector<Trace*> live;
        for (Trace& x : traces) {
            if (!x.active) continue;
            const double age = clock - x.birth;
            if (age < 0.0 || age >= x.lifetime) {
                x = Trace{};
                continue;
            }
            live.push_back(&x);
        }
        std::stable_sort(live.begin(), live.end(), [](const Trace* a, const Trace* b) { return a->birth < b->birth; });
        std::vector<std::array<double, 4>> out;
        for (std::size_t k = 0; k < live.size(); ++k) {
            const Trace& x = *live[k];
            const double age = clock - x.birth, n = age / x.lifetime;
            const double opacity = std::pow(1.0 - n, 1.35) * (1.0 - std::exp(-age / 0.02)) * std::min(x.strength, 1.0) * std::sqrt(x.conc);
            std::array<double, 4> o{opacity, age, -1.0, -1.0};
            // The oldest live trace never shows a current. A later one shows it only when its own
            // link gap matches the spacing to the previous live trace within 1 ms, that is, when
            // its predecessor is still drawn. Travel phase is age / clamp(0.7·spacing, 0.12,
            // 0.24); a 0.21 s spacing gives a 0.147 s period.
            if (k > 0 && x.current >= 0.0) {
                const double spacing = x.birth - live[k - 1]->birth;
                if (std::fabs(spacing - x.gap) <= 0.001) o[2] = x.current, o[3] = age / clampd(0.7 * spacing, 0.12, 0.24);
            }
            out.push_back(o);
            glints.push_back(x.glints);
        }
        return out;
    }
};

// A 1.1 s lifetime keeps several earlier traces alive at each packing, so ordering, expiry and
// slot reuse are all exercised.
TEST(Chroma2CurrentModel, AcceptanceLinksMemoryAndPackingFollowTheirDefinition) {
    cd2::Chroma2Params params;
    params.attack_trace_lifetime_s = 1.1f;
    auto state = std::make_unique<cd2::Chroma2State>();
    Model m;
    double t = 2.0;
    int linked = 0, accepted = 0;
    for (std::size_t n = 0; n < kEvents.size(); ++n) {
        const Event& e = kEvents[n];
        t += e.gap;
        const float tf = static_cast<float>(t);
        const cd2::OnsetProfile profile = profile_of(e);
        const bool got = cd2::accept_trace_event(*state, params, {tf, static_cast<float>(e.value), static_cast<float>(kThreshold),
                                                                  static_cast<float>(kSd), &profile});
        const bool want = m.accept(e, tf, params);
        ASSERT_EQ(got, want) << "event " << n;
        accepted += want ? 1 : 0;
        for (std::size_t c = 0; c < 576; ++c) {
            ASSERT_NEAR(state->transition_memory.cells[c], m.memory[c], 1e-5 * (1.0 + m.memory[c])) << "memory cell " << c << " after event " << n;
        }
        // Pack at a clock a little after the event; the record is the one just born.
        const double clock = t + 0.013 * static_cast<double>(n % 5);
        state->animation_clock = static_cast<float>(clock);
        cd2::SceneUniforms u;
        u.geom = {0.265f, 0.38f, 0.022f, 0.2f};
        u.style = {2.8f, 1.8f, 38.0f, 0.0f};
        cd2::pack_traces(*state, params, u);
        std::vector<std::vector<std::array<double, 2>>> glints;
        // The model gets the float-rounded clock so both sides measure ages from the same time.
        const auto packed = m.pack(static_cast<float>(clock), glints);
        ASSERT_EQ(u.counts.w, static_cast<float>(packed.size())) << "event " << n;
        for (std::size_t k = 0; k < packed.size(); ++k) {
            const float lanes[4] = {u.attack_traces[k].x, u.attack_traces[k].y, u.attack_traces[k].z, u.attack_traces[k].w};
            for (std::size_t j = 0; j < 4; ++j) {
                ASSERT_NEAR(lanes[j], packed[k][j], 1e-4 * (1.0 + std::fabs(packed[k][j]))) << "trace " << k << " lane " << j << " after event " << n;
            }
            for (std::size_t j = 0; j < 3; ++j) {
                const cd2::Vec4& g = u.attack_glints[3 * k + j];
                // Each trace has three glint slots; the empty ones are expected to be zero in both
                // bin and weight.
                const double bin = j < glints[k].size() ? glints[k][j][0] : 0.0;
                const double weight = j < glints[k].size() ? glints[k][j][1] : 0.0;
                ASSERT_NEAR(g.w, bin, 2e-3) << "glint " << j << " of trace " << k << " after event " << n;
                ASSERT_NEAR(g.z, weight, 1e-5) << "glint " << j << " of trace " << k << " after event " << n;
            }
            // Counts packings in which the newest trace carries a current, that is, links that are
            // drawn.
            linked += packed[k][2] >= 0.0 && k + 1 == packed.size() ? 1 : 0;
        }
    }
    // Exactly two events fall below a floor: the 0.049 coverage and the 0.29 concentration.
    EXPECT_EQ(accepted, static_cast<int>(kEvents.size()) - 2);
    EXPECT_GT(linked, 8);
}

}  // namespace
