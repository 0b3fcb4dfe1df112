/*
 * Generates test signals, drives an effect through a host and measures what comes out.
 * HostedEffect attaches the effect on construction; Prepare must follow before Run, which cuts
 * planar audio into blocks and delivers main-thread messages after each one. The measuring
 * functions work on whole signals afterwards: tone amplitude by projection, energy and SNR in dB,
 * and delay by correlation.
 */
#pragma once
// Shared helpers of the restoration tests: generated signals, running an effect through a
// host block by block, and level measurements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::restorationtest {

using Signal = std::vector<float>;
using Planar = std::vector<Signal>;

// The angle is computed from the sample index instead of being accumulated, so rounding does not
// build up and long tones stay in phase with ToneAmplitude.
inline Signal Sine(std::size_t frames, double rate, double frequency, double amplitude, double phase = 0.0)
{
    Signal x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate + phase));
    return x;
}

// The mean is zero, so the standard deviation equals the RMS. Equal seeds give equal noise within
// one standard library; the distribution's algorithm is not fixed by the standard.
inline Signal WhiteNoise(std::size_t frames, double rms, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, rms);
    Signal x(frames);
    for (auto& v : x) v = static_cast<float>(normal(engine));
    return x;
}

// Takes a by value and adds into that copy, so callers keep their signal. The result has the
// length of a: a longer b is cut off, a shorter one leaves the tail as it was.
inline Signal Sum(Signal a, const Signal& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

// Amplitude of the component at frequency over [from, from + frames) by projection.
inline double ToneAmplitude(const Signal& x, double rate, double frequency, std::size_t from, std::size_t frames)
{
    double c = 0, s = 0;
    for (std::size_t i = from; i < from + frames && i < x.size(); ++i) {
        const double w = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        c += x[i] * std::cos(w);
        s += x[i] * std::sin(w);
    }
    // A tone of amplitude A sums to A x frames / 2: 0.02 over 48000 frames gives 480, and 2 x 480
    // / 48000 is 0.02 again. The hypotenuse removes the phase. The window should hold whole
    // periods, and a signal that ends early reads too low.
    return 2.0 * std::hypot(c, s) / static_cast<double>(frames);
}

// A sum, not a mean, so only ranges of equal length compare directly. The end is clipped to the
// signal, which is what makes the SIZE_MAX default work.
inline double Energy(const Signal& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    double e = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) e += double(x[i]) * x[i];
    return e;
}

// Takes a ratio of powers or energies; amplitudes must be squared first. Zero gives minus
// infinity.
inline double DB(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// SNR in dB of y against the clean reference, y read `delay` samples later, over
// [from, to) of the reference.
inline double SnrDB(const Signal& clean, const Signal& y, std::size_t delay, std::size_t from, std::size_t to)
{
    double s = 0, e = 0;
    // Only y is checked against its end, so to must not exceed the length of clean.
    for (std::size_t i = from; i < to && i + delay < y.size(); ++i) {
        const double d = double(y[i + delay]) - clean[i];
        s += double(clean[i]) * clean[i];
        e += d * d;
    }
    // The floor keeps an exact match finite instead of dividing by zero.
    return DB(s / std::max(e, 1e-30));
}

// The delay (0..maxLag) at which y best matches x, by normalised cross-correlation.
inline std::size_t BestLag(const Signal& x, const Signal& y, std::size_t maxLag)
{
    std::size_t best = 0;
    double bestScore = -1e300;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, yy = 0;
        for (std::size_t i = 0; i + lag < y.size() && i < x.size(); ++i) {
            xy += double(x[i]) * y[i + lag];
            yy += double(y[i + lag]) * y[i + lag];
        }
        // Dividing by the energy of y stops a loud stretch from winning over a better match. A
        // silent overlap can never win, and on a tie the smaller lag stays.
        const double score = yy > 0 ? xy / std::sqrt(yy) : -1e300;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The effect attached to its own host and prepared; Run processes planar audio in blocks.
class HostedEffect {
public:
    explicit HostedEffect(std::shared_ptr<AudioFilter> effect) : filter(std::move(effect))
    {
        // The constructing thread becomes the main thread, and Run also delivers main-thread
        // messages, so both belong on the same thread.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(filter);
    }
    void Prepare(float rate, int block, std::size_t channels)
    {
        const ChannelLayout layout = channels == 1 ? zelmediatypes::CreateMonoChannelLayout()
                                     : channels == 2 ? zelmediatypes::CreateStereoChannelLayout()
                                                     : zelmediatypes::CreateMultichannelLayout(channels);
        zelaudiofilterhost::AudioFilterHost::Prepare(*filter, rate, block, layout);
    }
    Planar Run(const Planar& input, std::size_t block)
    {
        // The first channel sets the length for all of them, so every channel must hold at least
        // that many frames.
        Planar output(input.size(), Signal(input.empty() ? 0 : input[0].size()));
        const std::size_t frames = input.empty() ? 0 : input[0].size();
        std::vector<float*> in(input.size()), out(input.size());
        for (std::size_t pos = 0; pos < frames; pos += block) {
            const std::size_t n = std::min(block, frames - pos);
            for (std::size_t c = 0; c < input.size(); ++c) {
                // The host takes mutable pointers for its inputs as well, hence the cast. Input
                // and output are separate buffers here.
                in[c] = const_cast<float*>(input[c].data()) + pos;
                out[c] = output[c].data() + pos;
            }
            SilenceFlags flags;
            host.ProcessBlock(*filter, in.data(), out.data(), static_cast<int>(n), SilenceFlags(), flags);
            // Messages posted during a block are handled before the next block starts, so results
            // do not depend on timing.
            host.RunMainThreadMessages();
        }
        return output;
    }
    Signal RunMono(const Signal& x, std::size_t block) { return Run(Planar{x}, block)[0]; }

    zelaudiofilterhost::AudioFilterHost host;
    std::shared_ptr<AudioFilter> filter;
};

}  // namespace zelaudiofilters::restorationtest
