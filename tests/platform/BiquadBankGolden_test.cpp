// Output fingerprints of the biquad bank in each of its processing paths: the two-channel
// cascade with 1 to 8 active bands, more active bands than the cascade holds, one channel,
// an odd channel count, separate input and output planes, settings changed between blocks and
// a non-finite burst in the input. The table was recorded before the cascade was rewritten:
// each row is a 64-bit FNV-1a hash of every output sample's bits, which must not change.
// ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "zelaudiodsp/eq/BiquadBank.h"
#include "support/SampleBitsHash.h"

namespace {

using dsp::eq::BandResponse;
using dsp::eq::BiquadBank;
using Planes = std::vector<std::vector<float>>;

constexpr std::size_t kFrames = 20000;

struct Golden {
    const char* name;
    std::uint64_t hash;
};

const Golden kGolden[] = {
#include "BiquadBankGolden_table.inc"
};

// Noise and a swept tone, different on every channel.
Planes Signal(std::size_t channels)
{
    Planes in(channels, std::vector<float>(kFrames));
    std::uint32_t seed = 777;
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) * (1.0 / 16777216.0) - 0.5;
            const double t = double(i) / 48000.0;
            const double tone = std::sin(2.0 * M_PI * (100.0 + 3000.0 * t + 70.0 * double(c)) * t);
            in[c][i] = static_cast<float>(0.4 * tone + 0.5 * noise);
        }
    return in;
}

// The settings of band b in a varied order of responses, frequencies, gains and qualities.
void SetBand(BiquadBank& bank, std::size_t b)
{
    const BandResponse responses[] = {BandResponse::kPeak,     BandResponse::kHighShelf, BandResponse::kLowShelf,
                                      BandResponse::kHighPass, BandResponse::kPeak,      BandResponse::kLowPass,
                                      BandResponse::kNotch,    BandResponse::kBandPass,  BandResponse::kPeak};
    bank.SetResponse(b, responses[b % 9]);
    bank.SetFrequency(b, static_cast<float>(60.0 * std::pow(1.9, double(b))));
    bank.SetGain(b, static_cast<float>(b % 2 ? 4.5 + double(b) : -3.0 - 0.5 * double(b)));
    bank.SetQ(b, static_cast<float>(0.5 + 0.37 * double(b)));
    bank.SetEnable(b, true);
}

// Blocks of uneven sizes (an empty one among them); between blocks, change(k) may alter settings.
Planes Render(BiquadBank& bank, const Planes& x, bool inPlace,
              const std::function<void(BiquadBank&, std::size_t)>& change = nullptr)
{
    Planes out = inPlace ? x : Planes(x.size(), std::vector<float>(kFrames, 9.0f));
    Planes in = x;
    const std::size_t sizes[] = {700, 1, 0, 4096, 33, 512, 2};
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        if (change) change(bank, k);
        const std::size_t n = std::min(sizes[k % 7], kFrames - done);
        std::vector<const float*> i;
        std::vector<float*> o;
        for (std::size_t c = 0; c < x.size(); ++c) {
            i.push_back((inPlace ? out[c].data() : in[c].data()) + done);
            o.push_back(out[c].data() + done);
        }
        bank.Process(n, i.data(), o.data(), x.size());
        done += n;
    }
    return out;
}

void Check(const char* name, const Planes& out)
{
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    if (std::getenv("ZEL_GOLDEN_PRINT")) {
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", name, hash);
        return;
    }
    for (const Golden& g : kGolden)
        if (!std::strcmp(g.name, name)) {
            EXPECT_EQ(hash, g.hash) << name << ": the output bits changed";
            return;
        }
    ADD_FAILURE() << "no golden row " << name;
}

// The bank at 48 kHz on `channels` channels, the first `active` enabled.
void Configure(BiquadBank& bank, std::size_t active, std::size_t channels)
{
    bank.SetSampleRate(48000.0f);
    bank.SetChannelCount(channels);
    for (std::size_t b = 0; b < active; ++b) SetBand(bank, b);
}

TEST(BiquadBankGolden, StereoCascadeOfOneToNineBands)
{
    const Planes x = Signal(2);
    for (std::size_t active = 1; active <= 9; ++active) {
        BiquadBank bank(10);
        Configure(bank, active, 2);
        const std::string name = "stereo-" + std::to_string(active);
        Check(name.c_str(), Render(bank, x, true));
    }
}

TEST(BiquadBankGolden, ChannelCountsAndPlanes)
{
    struct Case {
        const char* name;
        std::size_t channels, active;
        bool inPlace;
    } cases[] = {
        {"mono-4", 1, 4, true},          {"three-channels-5", 3, 5, true}, {"four-channels-3", 4, 3, true},
        {"stereo-4-out-of-place", 2, 4, false}, {"mono-2-out-of-place", 1, 2, false},
    };
    for (const Case& c : cases) {
        BiquadBank bank(6);
        Configure(bank, c.active, c.channels);
        Check(c.name, Render(bank, Signal(c.channels), c.inPlace));
    }
}

TEST(BiquadBankGolden, SettingsChangedBetweenBlocks)
{
    BiquadBank bank(6);
    Configure(bank, 4, 2);
    // Gaps between the active bands, a band switched off and on, a gain moved, a band made identity.
    bank.SetEnable(1, false);
    SetBand(bank, 5);
    Check("stereo-changes", Render(bank, Signal(2), true, [](BiquadBank& b, std::size_t k) {
              if (k == 3) b.SetGain(0, 9.0f);
              if (k == 5) b.SetEnable(2, false);
              if (k == 8) b.SetEnable(2, true);
              if (k == 9) b.SetGain(4, 0.0f);
              if (k == 12) b.SetFrequency(3, 5000.0f);
          }));
}

TEST(BiquadBankGolden, NonFiniteBurstRestartsTheSections)
{
    Planes x = Signal(2);
    for (std::size_t i = 5000; i < 5010; ++i) x[i % 2][i] = std::numeric_limits<float>::quiet_NaN();
    x[0][9000] = std::numeric_limits<float>::infinity();
    BiquadBank bank(6);
    Configure(bank, 4, 2);
    Check("stereo-non-finite", Render(bank, x, true));
}

}  // namespace
