// Output fingerprints of the dynamics band in each of its processing paths (two channels with
// the compressor alone, the general step on one and two channels, linked channels, a channel
// flagged silent now and then) over a fixed signal whose level rises and falls past the
// thresholds. The table was recorded before the gain computation was made faster: each case
// stores a 64-bit FNV-1a hash of every output sample's bits and 64 samples at fixed positions.
// A case whose arithmetic was deliberately changed may drop the exact hash but must still match
// the samples within 1e-6. ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "zelaudiodsp/dynamics/DynamicsBand.h"
#include "support/SampleBitsHash.h"

namespace {

using dsp::dynamics::DynamicsBand;
using Flags = zel::utility::Flags<std::uint64_t>;

constexpr std::size_t kFrames = 24000;
constexpr std::size_t kPicks = 64;

struct Golden {
    const char* name;
    std::uint64_t hash;
    bool exact;
    float samples[kPicks];
};

// Noise and a tone whose level steps between -40 and -1 dBFS every 1500 frames.
std::vector<std::vector<float>> Signal()
{
    const double levels[] = {0.01, 0.9, 0.05, 0.3, 0.6, 0.02, 0.15, 0.8};
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) * (1.0 / 16777216.0) - 0.5;
            const double tone = std::sin(2.0 * M_PI * (330.0 + 50.0 * double(c)) * double(i) / 48000.0);
            const double level = levels[(i / 1500 + 3 * c) % 8];
            in[c][i] = static_cast<float>(level * (0.6 * tone + 0.8 * noise));
        }
    return in;
}

// Blocks of uneven sizes; with flagEvery, channel 1 is flagged silent in every flagEvery-th block.
std::vector<std::vector<float>> Render(DynamicsBand& band, std::vector<std::vector<float>> x, std::size_t channels,
                                    std::size_t flagEvery = 0)
{
    x.resize(channels);
    const std::size_t sizes[] = {700, 1, 4096, 33, 512};
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        const std::size_t n = std::min(sizes[k % 5], kFrames - done);
        std::vector<float*> p;
        for (auto& plane : x) p.push_back(plane.data() + done);
        Flags flags;
        if (flagEvery && k % flagEvery == 1) flags.Set(1);
        band.ProcessInPlace(static_cast<unsigned>(n), p.data(), flags);
        done += n;
    }
    return x;
}

std::size_t Pick(std::size_t k, std::size_t planes) { return (k * 7919 + 257) % (planes * kFrames); }

const Golden& Find(const char* name);

void Check(const char* name, const std::vector<std::vector<float>>& out)
{
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    auto at = [&](std::size_t k) {
        const std::size_t p = Pick(k, out.size());
        return out[p / kFrames][p % kFrames];
    };
    if (std::getenv("ZEL_GOLDEN_PRINT")) {
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull, true, {", name, hash);
        for (std::size_t k = 0; k < kPicks; ++k) std::printf("%s%.9ef", k ? ", " : "", double(at(k)));
        std::printf("}},\n");
        return;
    }
    const Golden& g = Find(name);
    if (g.exact) {
        EXPECT_EQ(hash, g.hash) << g.name << ": the output bits changed";
    }
    for (std::size_t k = 0; k < kPicks; ++k)
        EXPECT_NEAR(at(k), g.samples[k], 1e-6f) << g.name << " sample " << Pick(k, out.size());
}

const Golden kGolden[] = {
#include "DynamicsBandGolden_table.inc"
};

const Golden& Find(const char* name)
{
    for (const Golden& g : kGolden)
        if (!std::strcmp(g.name, name)) return g;
    static const Golden missing{"missing", 0, true, {}};
    ADD_FAILURE() << "no golden row " << name;
    return missing;
}

boost::intrusive_ptr<DynamicsBand> Band(std::size_t channels, const std::function<void(DynamicsBand&)>& set)
{
    const auto layout =
        channels == 1 ? zelmediatypes::CreateMonoChannelLayout() : zelmediatypes::CreateStereoChannelLayout();
    boost::intrusive_ptr<DynamicsBand> band(new DynamicsBand(48000.0f, layout, 8192));
    set(*band);
    return band;
}

void Compressor(DynamicsBand& b)
{
    b.SetRMSDetection(false);
    b.SetAutoSmoothing(false);
    b.SetCompThreshold(-14.5f);
    b.SetCompRatio(5.21f);
    b.SetCompAttack(4.0f);
    b.SetCompRelease(100.0f);
    b.SetOutputGain(4.0f);
}

void AllStages(DynamicsBand& b)
{
    b.SetGateThreshold(-35.0f);
    b.SetGateRatio(2.0f);
    b.SetGateAttack(1.0f);
    b.SetGateRelease(50.0f);
    b.SetCompThreshold(-20.0f);
    b.SetCompRatio(3.0f);
    b.SetCompAttack(5.0f);
    b.SetCompRelease(80.0f);
    b.SetLimThreshold(-6.0f);
    b.SetLimRatio(20.0f);
    b.SetLimAttack(0.0f);
    b.SetLimRelease(30.0f);
    b.SetAutoMakeupGain(true);
}

TEST(DynamicsBandGolden, EveryProcessingPath)
{
    const auto in = Signal();
    const auto comp = [](DynamicsBand& b) { Compressor(b); };
    Check("compressor-stereo", Render(*Band(2, comp), in, 2));
    Check("compressor-mono", Render(*Band(1, comp), in, 1));
    Check("compressor-flagged", Render(*Band(2, comp), in, 2, 3));
    Check("rms-smoothing-stereo", Render(*Band(2, AllStages), in, 2));
    Check("peak-mono", Render(*Band(1, [](DynamicsBand& b) {
                                     AllStages(b);
                                     b.SetRMSDetection(false);
                                 }),
                                 in, 1));
    // Linked, with an upward gate (ratio below 1) and peak detection, as the single-band
    // dynamics effect drives it.
    Check("linked-upward-gate", Render(*Band(2, [](DynamicsBand& b) {
                                              AllStages(b);
                                              b.SetRMSDetection(false);
                                              b.SetGateRatio(0.5f);
                                              b.SetLinkChannels(true);
                                          }),
                                          in, 2, 4));
}

}  // namespace
