/*
 * Resamples a stream by the ratio up / down with a polyphase low-pass. polyphase_filter builds a
 * Kaiser-windowed sinc prototype, using bessel_i0 for the window, and deals its taps out into `up`
 * branches. The StreamResampler constructor builds these branches once. Each process call then
 * appends its input to `history`, computes every output whose centre input has arrived, and drops
 * inputs that no later output can reach. The absolute counters out_count, total_in and base map
 * each output index to its input position and branch, whatever the call sizes are.
 */
#include "analysis/tonality/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/panic.hpp"

namespace analysis::tonality::resample {

double bessel_i0(double x) {
    // Sums the series of q^k / (k!)^2 with q = (x/2)^2, getting each term from the previous one by
    // multiplying by q / k^2. The sum stops once a term falls below 1e-18 of the sum; for x = 0
    // the first term is already 0, so the result is 1.
    double q = (x * 0.5) * (x * 0.5);
    double sum = 1.0;
    double term = 1.0;
    for (uint64_t k = 1;; ++k) {
        double kk = static_cast<double>(k);
        term = term * q / (kk * kk);
        sum += term;
        if (term <= 1e-18 * sum) break;
    }
    return sum;
}

std::vector<std::vector<double>> polyphase_filter(uint64_t up, uint64_t down) {
    util::ensure(up >= 1 && down >= 1, "polyphase filter needs a ratio of positive integers");
    const uint64_t m = std::max(up, down);
    // The taps are centred on tap 10m. For 48000 / 44100 = 160 / 147, m = 160, which gives 3201
    // taps.
    const uint64_t taps = 20 * m + 1;
    const double md = static_cast<double>(m);
    const double c = static_cast<double>(10 * m);
    const double i0_beta = bessel_i0(5.0);

    std::vector<double> proto(taps);
    double sum = 0.0;
    for (uint64_t i = 0; i < taps; ++i) {
        double offset = static_cast<double>(i) - c;
        // Dividing by m puts the sinc zeros every m taps, so the cutoff follows the larger of up
        // and down.
        double t = offset / md;
        double s = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        double r = offset / c;
        // r runs from -1 at the first tap to 1 at the last; the max keeps rounding from passing a
        // negative value to sqrt.
        double w = bessel_i0(5.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        proto[i] = s * (1.0 / md) * w;
        sum += proto[i];
    }

    std::vector<std::vector<double>> branches(up);
    for (auto& b : branches) b.reserve(taps / up + 1);
    const double gain = static_cast<double>(up);
    // Dividing by the sum gives unity DC gain, and multiplying by up makes up for the
    // zero-stuffing. Branch j holds taps j, j + up, j + 2 up and so on.
    for (uint64_t k = 0; k < taps; ++k) branches[k % up].push_back(proto[k] / sum * gain);
    return branches;
}

StreamResampler::StreamResampler(uint64_t up_, uint64_t down_) : up(up_), down(down_) {
    util::ensure(up >= 1 && down >= 1, "resampler needs a ratio of positive integers");
    identity = up == 1 && down == 1;
    if (!identity) {
        branches = polyphase_filter(up, down);
        // keep is ceil(taps / up), the farthest back any output reaches, measured in input
        // samples.
        for (const auto& b : branches) keep = std::max<uint64_t>(keep, b.size());
        history.reserve(keep + 8192);
    }
}

void StreamResampler::process(std::span<const double> input, std::vector<double>& output) {
    // A 1 / 1 ratio copies the input but still advances both counters, so the counts stay in step.
    if (identity) {
        output.insert(output.end(), input.begin(), input.end());
        total_in += input.size();
        out_count += input.size();
        return;
    }
    history.insert(history.end(), input.begin(), input.end());
    total_in += input.size();

    uint64_t p = 0;
    for (;;) {
        // Output i sits at up-sampled position i * down. Its newest input is pos / up, and pos mod
        // up picks the branch. For example, with up = 2 and down = 1, output 3 gives pos 3, input
        // 1 and branch 1.
        const uint64_t pos = out_count * down;
        p = pos / up;
        // When the loop stops, p holds the input index that the next output will need.
        if (p >= total_in) break;
        const auto& branch = branches[pos % up];
        // Terms reach back no further than the first input.
        const uint64_t reach = std::min<uint64_t>(branch.size(), p - base + 1);
        const double* x = history.data() + (p - base);
        double y = 0.0;
        // Tap j of the branch pairs with input p - j, reading backwards through history.
        for (uint64_t j = 0; j < reach; ++j) y += branch[j] * *(x - j);
        output.push_back(y);
        ++out_count;
    }

    // The next output reaches back to input p + 1 - keep at the earliest.
    if (p + 1 > keep + base) {
        // When down exceeds up, p can lie beyond the stored inputs, so d is capped at the history
        // length and base advances only by what was erased.
        uint64_t d = std::min<uint64_t>(p + 1 - keep - base, history.size());
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(d));
        base += d;
    }
}

}  // namespace analysis::tonality::resample
