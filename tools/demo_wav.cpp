// Writes the demonstration WAV used by scripts/run.sh: a few seconds of 48 kHz stereo, 24-bit
// PCM, made here so that the main job needs no downloaded audio. An A major chord of harmonic
// tones (slightly apart in the two channels) sounds over a 1 kHz tone amplitude-modulated at
// 70 Hz (rough) whose modulation slows to 4 Hz (fluctuating) in the second half, with a short
// silence at the start.
//
// usage: auralith_demo_wav <output.wav> [seconds]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A harmonic tone of six partials with falling amplitudes, peak about `level`.
double harmonic_tone(double t, double f0, double level) {
    double s = 0.0;
    for (int k = 1; k <= 6; ++k) s += std::sin(kTwoPi * f0 * k * t) / (k * k);
    return level * s / 1.55;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: auralith_demo_wav <output.wav> [seconds]\n");
        return 2;
    }
    const double seconds = argc == 3 ? std::atof(argv[2]) : 6.0;
    if (!(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "auralith_demo_wav: seconds must be above 0 and at most 600\n");
        return 2;
    }
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> interleaved(frames * 2);
    const double chord[3] = {220.0, 277.1826, 329.6276};  // A3, C#4, E4
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        // 0.25 s of silence, then 50 ms fades in and out.
        const double start = 0.25;
        double env = t < start ? 0.0 : std::fmin(1.0, (t - start) / 0.05);
        env *= std::fmin(1.0, (seconds - t) / 0.05);
        const double mod_hz = t < seconds / 2 ? 70.0 : 4.0;
        const double am = 0.5 * (1.0 + std::sin(kTwoPi * mod_hz * t));
        const double rough = 0.12 * am * std::sin(kTwoPi * 1000.0 * t);
        double left = rough, right = rough;
        for (int i = 0; i < 3; ++i) {
            left += harmonic_tone(t, chord[i], 0.14);
            right += harmonic_tone(t, chord[i] * 1.0015, 0.12);  // a little detuned: slow beating
        }
        interleaved[2 * n] = static_cast<float>(env * left);
        interleaved[2 * n + 1] = static_cast<float>(env * right);
    }

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "auralith_demo_wav: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames) || closed != 0) {
        std::fprintf(stderr, "auralith_demo_wav: failed to write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%.2f s, %d Hz stereo, 24-bit)\n", argv[1], seconds, kRate);
    return 0;
}
