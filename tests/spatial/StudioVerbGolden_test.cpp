// Output fingerprints of the studio reverb's processor over a fixed signal, recorded from the
// straightforward sample-by-sample implementation before its processing was reorganised into
// vector loops. Each case stores a 64-bit FNV-1a hash of every output sample's bits, so any
// change to the arithmetic shows here. ZEL_GOLDEN_PRINT=1 prints the table rows instead.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "zelaudiodsp/reverb/StudioVerb.h"
#include "support/SampleBitsHash.h"

namespace {

using dsp::StudioVerb;

struct Case {
    const char* name;
    int rate;
    int channels;
    std::vector<std::pair<int, float>> settings;
    std::uint64_t hash;
};

// Noise bursts, a unit impulse in channel 0 and a stretch of silence, so both the response to
// a busy signal and the free decay are covered; channel c is delayed and scaled differently.
std::vector<std::vector<float>> Signal(int channels, std::size_t frames)
{
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            const bool burst = (i + 977 * c) % 9000 < 2500 && i < frames / 2;
            in[c][i] = burst ? noise * (0.8f - 0.05f * static_cast<float>(c % 8)) : 0.0f;
            if (c == 0 && i == frames / 2 + 11) in[c][i] = 1.0f;
        }
    return in;
}

std::uint64_t OutputHash(const Case& k, std::size_t frames)
{
    StudioVerb r;
    r.SetSampleRate(k.rate);
    r.SetChannels(k.channels);
    for (const auto& [id, value] : k.settings) r.SetParameter(id, value);
    auto in = Signal(k.channels, frames);
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(frames, 0.0f));
    const std::size_t sizes[] = {700, 1, 4096, 33, 512, 7, 31, 64, 2000};
    for (std::size_t done = 0, n = 0; done < frames; ++n) {
        const std::size_t b = std::min(sizes[n % 9], frames - done);
        std::vector<float*> ip, op;
        for (std::size_t c = 0; c < in.size(); ++c) {
            ip.push_back(in[c].data() + done);
            op.push_back(out[c].data() + done);
        }
        // Every third block runs in place.
        r.Process(ip.data(), n % 3 == 2 ? ip.data() : op.data(), static_cast<int>(b));
        if (n % 3 == 2)
            for (std::size_t c = 0; c < in.size(); ++c) std::copy(ip[c], ip[c] + b, op[c]);
        done += b;
    }
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    return hash;
}

TEST(StudioVerbGolden, OutputBitsAcrossRatesLayoutsAndSettings)
{
    const Case cases[] = {
        {"default-stereo-48k", 48000, 2, {}, 0x3bdb370971fefeb7ull},
        {"mono-44k", 44100, 1, {}, 0x67bd4aa272f8d9ffull},
        {"hall-damped-stereo-48k",
         48000,
         2,
         {{StudioVerb::kDecay, 6000.0f}, {StudioVerb::kHighCut, 4000.0f}, {StudioVerb::kDamping, 80.0f}, {StudioVerb::kRoom, 100.0f},
          {StudioVerb::kWidth, 100.0f}, {StudioVerb::kDry, 0.0f}, {StudioVerb::kWet, 100.0f}},
         0x5ecf8e8825e34a0bull},
        {"small-room-6ch-48k",
         48000,
         6,
         {{StudioVerb::kRoom, 1.0f}, {StudioVerb::kDecay, 200.0f}, {StudioVerb::kDiffusion, 100.0f}, {StudioVerb::kEarlyReflectionsDelay, 0.0f},
          {StudioVerb::kWidth, 0.0f}},
         0x6becbd68a545fea4ull},
        {"20ch-96k", 96000, 20, {{StudioVerb::kEarlyReflectionsDelay, 100.0f}, {StudioVerb::kLowCut, 800.0f}, {StudioVerb::kDamping, 0.0f}}, 0x5482436ca68a2819ull},
        {"stereo-8k", 8000, 2, {{StudioVerb::kRoom, 1.0f}, {StudioVerb::kDiffusion, 0.0f}, {StudioVerb::kEarlyReflections, 100.0f}}, 0xa2e21a56fe9ec0afull},
        {"3ch-2k", 2000, 3, {{StudioVerb::kRoom, 20.0f}}, 0x55b17bbbc20c64b2ull},
    };
    const bool print = std::getenv("ZEL_GOLDEN_PRINT") != nullptr;
    for (const Case& k : cases) {
        const std::size_t frames = static_cast<std::size_t>(k.rate) * 3 / 4;
        const std::uint64_t hash = OutputHash(k, frames);
        if (print)
            std::printf("%s 0x%016" PRIx64 "ull\n", k.name, hash);
        else
            EXPECT_EQ(hash, k.hash) << k.name << ": the output bits changed";
    }
}

}  // namespace

namespace {

// The ends of the rate range, the widest layout and blocks of every length class: the network
// blocks shrink to a few samples (or one) and the buffers to their smallest, and the output
// stays finite and bounded.
TEST(StudioVerbGolden, ExtremeRatesLayoutsAndBlocksStayFinite)
{
    const int rates[] = {1, 7, 300, 768000};
    const int layouts[] = {1, 2, 17, 32};
    for (int rate : rates)
        for (int channels : layouts) {
            StudioVerb r;
            r.SetSampleRate(rate);
            r.SetChannels(channels);
            r.SetParameter(StudioVerb::kRoom, rate < 1000 ? 1.0f : 100.0f);
            r.SetParameter(StudioVerb::kEarlyReflectionsDelay, 100.0f);
            const std::size_t frames = 6000;
            auto in = Signal(channels, frames);
            std::vector<std::vector<float>> out(in.size(), std::vector<float>(frames, 0.0f));
            const std::size_t sizes[] = {1, 7, 33, 4096, 8, 31};
            float peak = 0.0f;
            for (std::size_t done = 0, n = 0; done < frames; ++n) {
                const std::size_t b = std::min(sizes[n % 6], frames - done);
                std::vector<float*> ip, op;
                for (std::size_t c = 0; c < in.size(); ++c) {
                    ip.push_back(in[c].data() + done);
                    op.push_back(out[c].data() + done);
                }
                r.Process(ip.data(), op.data(), static_cast<int>(b));
                for (const auto& plane : out)
                    for (std::size_t t = done; t < done + b; ++t) {
                        ASSERT_TRUE(std::isfinite(plane[t])) << rate << " Hz, " << channels << " channels, frame " << t;
                        peak = std::max(peak, std::fabs(plane[t]));
                    }
                done += b;
            }
            EXPECT_LT(peak, 4.0f) << rate << " Hz, " << channels << " channels";
        }
}

}  // namespace
