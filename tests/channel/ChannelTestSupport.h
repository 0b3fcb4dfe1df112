/*
 * Supplies the channel-effect tests with input signals, level measurements and ways to run a
 * filter. A test usually builds a Prepared, sets parameters through its arrow operator, passes
 * Planes (one sample vector per channel) to RunFilter and examines the returned planes. The
 * signals are deterministic, so expected values can be compared exactly between runs. Filter state
 * lives in the filter, not here, so successive RunFilter calls continue one stream.
 */
#pragma once
// Signals, measurements and drivers for the channel-effect tests.
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters::channeltest {

using Planes = std::vector<std::vector<float>>;

inline std::vector<float> Sine(double frequency, double rate, std::size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    return out;
}

inline std::vector<float> Noise(std::size_t frames, unsigned seed = 1)
{
    // The same seed and length give the same samples, so a test can call Noise again instead of
    // keeping a copy. The top 24 bits, centred and divided by 2^24, give values from -0.5 up to
    // just below 0.5, all exact as floats.
    std::vector<float> out(frames);
    unsigned s = seed * 2654435761u + 1;
    for (auto& v : out) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(s >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
    }
    return out;
}

// Amplitude of the component at frequency in y[start..], by a least-squares fit of a sine and
// a cosine (exact for a steady sinusoid).
inline double Amplitude(const std::vector<float>& y, double frequency, double rate, std::size_t start = 0)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = start; i < y.size(); ++i) {
        const double w = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // Cramer's rule on the two normal equations. The determinant is zero when the sine term
    // vanishes, as at frequency 0, or when start leaves no samples, so the fit needs a frequency
    // strictly between 0 and half the rate.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + b * b);
}

inline double ToDB(double ratio)
{
    // For amplitudes, not powers: 0.5 gives -6.02 dB, and 0 gives minus infinity.
    return 20.0 * std::log10(ratio);
}

inline zelmediatypes::AudioChannelLayout LayoutFor(std::size_t channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(channels);
    }
}

// Runs planes through the filter in one call, in place when inPlace is set.
inline Planes RunFilter(zelaudiofilterhost::AudioFilter& filter, const Planes& input, std::size_t outputs, bool inPlace = false)
{
    // Working on a copy keeps the caller's planes intact even in place. The first plane sets the
    // frame count, so the others must be at least as long.
    Planes in = input;
    const std::size_t frames = in.empty() ? 0 : in[0].size();
    Planes out(outputs, std::vector<float>(frames, 0.0f));
    std::vector<float*> inPtr, outPtr;
    for (auto& p : in) inPtr.push_back(p.data());
    for (auto& p : (inPlace ? in : out)) outPtr.push_back(p.data());
    zelaudiofilterhost::SilenceFlags outFlags;
    filter.Process(inPtr.data(), outPtr.data(), static_cast<int>(frames), {}, outFlags);
    if (inPlace) {
        in.resize(outputs);
        return in;
    }
    return out;
}

inline Planes RunFilter(zelaudiofilterhost::AudioFilter& filter, const std::vector<float>& mono)
{
    return RunFilter(filter, Planes{mono}, 1);
}

// A filter created by ID on a host, prepared for rate, block size and channel count.
struct Prepared {
    // Declared before filter, so on destruction the filter reference is released first, while the
    // host still exists.
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<zelaudiofilterhost::AudioFilter> filter;

    Prepared(const zel::WString& id, float rate, std::size_t channels, int blockSize = 4096)
    {
        filter = host.CreateFilter(id);
        if (filter) zelaudiofilterhost::AudioFilterHost::Prepare(*filter, rate, blockSize, LayoutFor(channels));
    }
    zelaudiofilterhost::AudioFilter* operator->() const { return filter.get(); }
    zelaudiofilterhost::AudioFilter& operator*() const { return *filter; }
};

}  // namespace zelaudiofilters::channeltest
