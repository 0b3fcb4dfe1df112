#pragma once
// Signals and a small driver for the dynamics effects' tests.
#include <cmath>
#include <numbers>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::testing {

using Planes = std::vector<std::vector<float>>;

inline std::vector<float> Sine(std::size_t frames, double frequency, double rate, double amplitude, double phase = 0.0)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    return x;
}

inline std::vector<float> Noise(std::size_t frames, float amplitude, unsigned seed)
{
    std::vector<float> x(frames);
    unsigned state = seed * 2654435761u + 1u;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Runs the filter over the planes (main input first, then any side-chain planes) in blocks,
// into as many output planes as outputs.
inline Planes RunBlocks(AudioFilter& filter, const Planes& input, std::size_t outputs, int block)
{
    const std::size_t frames = input.empty() ? 0 : input[0].size();
    Planes out(outputs, std::vector<float>(frames, 0.0f));
    std::vector<float*> in(input.size()), o(outputs);
    for (std::size_t done = 0; done < frames;) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(block), frames - done);
        for (std::size_t c = 0; c < input.size(); ++c) in[c] = const_cast<float*>(input[c].data()) + done;
        for (std::size_t c = 0; c < outputs; ++c) o[c] = out[c].data() + done;
        SilenceFlags outFlags;
        filter.Process(in.data(), o.data(), static_cast<int>(n), SilenceFlags(), outFlags);
        done += n;
    }
    return out;
}

// Sets a parameter by its plain value through its info.
inline void SetPlain(AudioFilter& filter, int index, float plain)
{
    filter.SetParameter(index, filter.GetParameterInfo(index)->ToNormalized(plain));
}

// RMS of x[from, to).
inline double Rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

inline double DB(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace zelaudiofilters::testing
