#pragma once
// Generated test signals of the loudness tests and a driver that runs the loudness meter over
// them through the host's preparation.
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/metering/LoudnessMeter.h"

namespace zelaudiofilters::testing {

using Planes = std::vector<std::vector<float>>;

// Appends seconds of a sine of the given peak level (dBFS) to the channels whose gain is not 0
// (gain in dB relative to the level); channels with a gain of exactly 0.0 linear stay silent.
inline void AppendSine(Planes& planes, double rate, double seconds, double levelDb, const std::vector<double>& gainsDb,
                       double frequency = 1000.0, double phaseDeg = 0.0)
{
    const auto n = static_cast<std::size_t>(std::llround(seconds * rate));
    for (std::size_t c = 0; c < planes.size(); ++c) {
        const bool silent = c >= gainsDb.size() || std::isnan(gainsDb[c]);
        const double amplitude = silent ? 0.0 : std::pow(10.0, (levelDb + gainsDb[c]) / 20.0);
        const std::size_t start = planes[c].size();
        planes[c].resize(start + n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(start + i);
            planes[c][start + i] = static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * frequency * t / rate + phaseDeg * std::numbers::pi / 180.0));
        }
    }
}

// A loudness meter prepared through the host for a rate, block size and layout.
struct MeterRig {
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<LoudnessMeter> meter = std::make_shared<LoudnessMeter>();
    MeterRig(float rate, int block, const ChannelLayout& layout)
    {
        host.Attach(meter);
        zelaudiofilterhost::AudioFilterHost::Prepare(*meter, rate, block, layout);
    }
    // Runs the planes through in blocks of `block` frames; after every block calls onBlock.
    template <class OnBlock>
    void Run(Planes planes, std::size_t block, OnBlock&& onBlock)
    {
        const std::size_t frames = planes.empty() ? 0 : planes[0].size();
        std::vector<float*> in(planes.size()), out(planes.size());
        Planes output(planes.size(), std::vector<float>(block));
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(block, frames - done);
            for (std::size_t c = 0; c < planes.size(); ++c) in[c] = planes[c].data() + done, out[c] = output[c].data();
            SilenceFlags outFlags;
            meter->Process(in.data(), out.data(), static_cast<int>(n), SilenceFlags(), outFlags);
            done += n;
            onBlock(done);
        }
    }
    void Run(Planes planes, std::size_t block = 4096) { Run(std::move(planes), block, [](std::size_t) {}); }
};

}  // namespace zelaudiofilters::testing
