// Output fingerprints of the vocal enhancer and the mastering chain over a fixed signal. The
// table was recorded from the implementation as it stood before its processing was made
// faster; any change to the output shows here. Each case stores a 64-bit FNV-1a hash of every
// output sample's bits and 32 samples at fixed positions: a case whose processing order was
// deliberately changed may drop the exact hash but must still match the samples within 1e-6.
// ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/Mastering.h"
#include "zelaudiofilters/creative/VocalEnhancer.h"
#include "support/SampleBitsHash.h"

namespace zelaudiofilters {
namespace {

constexpr std::size_t kFrames = 40000;
constexpr std::size_t kPicks = 32;

struct Golden {
    const char* name;
    std::uint64_t hash;
    bool exact;  // false once a case's processing order changed on purpose
    float samples[kPicks];
};

// Noise and a tone in both channels with short clicks of up to 8 samples every 2999 frames,
// so the click repair really runs.
std::vector<std::vector<float>> Signal()
{
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    std::uint32_t seed = 777;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            const float tone = static_cast<float>(std::sin(2.0 * M_PI * (220.0 + 110.0 * double(c)) * double(i) / 44100.0));
            in[c][i] = 0.2f * noise + 0.5f * tone;
            if (i % 2999 == 1500 + 7 * c && i + 8 < kFrames)
                for (std::size_t k = 0; k < 1 + (i / 2999) % 8; ++k) in[c][i + k] = (k % 2 ? -0.95f : 0.95f);
        }
    return in;
}

std::vector<std::vector<float>> RunBlocks(AudioFilter& effect, const std::vector<std::vector<float>>& in)
{
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size(), 0.0f));
    const std::size_t sizes[] = {700, 1, 4096, 33, 512};
    for (std::size_t done = 0, k = 0; done < in[0].size(); ++k) {
        const std::size_t n = std::min(sizes[k % 5], in[0].size() - done);
        std::vector<float*> i, o;
        for (std::size_t c = 0; c < in.size(); ++c) {
            i.push_back(const_cast<float*>(in[c].data()) + done);
            o.push_back(out[c].data() + done);
        }
        SilenceFlags outFlags;
        effect.Process(i.data(), o.data(), static_cast<int>(n), SilenceFlags(), outFlags);
        done += n;
    }
    return out;
}

std::size_t Pick(std::size_t k) { return (k * 2473 + 611) % (2 * kFrames); }

void Check(const Golden& g, const std::vector<std::vector<float>>& out)
{
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    auto at = [&](std::size_t k) { const std::size_t p = Pick(k); return out[p / kFrames][p % kFrames]; };
    if (std::getenv("ZEL_GOLDEN_PRINT")) {
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull, true, {", g.name, hash);
        for (std::size_t k = 0; k < kPicks; ++k) std::printf("%s%.9ef", k ? ", " : "", double(at(k)));
        std::printf("}},\n");
        return;
    }
    if (g.exact) {
        EXPECT_EQ(hash, g.hash) << g.name << ": the output bits changed";
    }
    for (std::size_t k = 0; k < kPicks; ++k) EXPECT_NEAR(at(k), g.samples[k], 1e-6f) << g.name << " sample " << Pick(k);
}

// Recorded table (see the file comment).
const Golden kGolden[] = {
#include "GoldenOutput_table.inc"
};

const Golden& Find(const char* name)
{
    for (const Golden& g : kGolden)
        if (!std::strcmp(g.name, name)) return g;
    static const Golden missing{"missing", 0, true, {}};
    ADD_FAILURE() << "no golden row " << name;
    return missing;
}

class GoldenOutputTest : public ::testing::Test {
protected:
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
    zelaudiofilterhost::RecordingHost host;
};

TEST_F(GoldenOutputTest, VocalEnhancerEveryMode)
{
    const auto in = Signal();
    const char* names[] = {"vocal-low-tone", "vocal-high-tone", "vocal-music"};
    for (int mode = 0; mode < 3; ++mode) {
        auto effect = std::make_shared<vocalenhancer::VocalEnhancer>();
        host.Attach(effect);
        effect->SetFactoryPreset(mode);
        host.RunProcessThreadMessages();
        effect->Resume();
        Check(Find(names[mode]), RunBlocks(*effect, in));
    }
}

TEST_F(GoldenOutputTest, MasteringPrograms)
{
    const auto in = Signal();
    struct Case {
        const char* name;
        std::function<void(mastering::Mastering&)> set;
    };
    mastering::MasteringProgram all = mastering::Mastering::kFactoryPresets[2];
    all.enable1 = all.enable2 = all.enable3 = true;
    all.reverbAmount = 40;
    all.widenerWidth = 60;
    all.exciterAmount = 50;
    all.maximizerAmount = 70;
    all.outputGain = -1;
    all.exciterMode = 1;
    const Case cases[] = {
        {"mastering-default", [](mastering::Mastering&) {}},
        {"mastering-bright-hype", [](mastering::Mastering& m) { m.SetFactoryPreset(0); }},
        {"mastering-club", [](mastering::Mastering& m) { m.SetFactoryPreset(1); }},
        {"mastering-stereo-to-mono", [](mastering::Mastering& m) { m.SetFactoryPreset(7); }},
        {"mastering-every-stage", [&](mastering::Mastering& m) { m.SetProgram(all); }},
        // The benchmarked jobs: the maximizer alone at full amount, the reverb alone.
        {"mastering-limiter", [](mastering::Mastering& m) { m.SetDSPParameter(12, 100.0f); }},
        {"mastering-reverb", [](mastering::Mastering& m) { m.SetDSPParameter(9, 63.0f); }},
    };
    for (const Case& c : cases) {
        auto effect = std::make_shared<mastering::Mastering>();
        host.Attach(effect);
        c.set(*effect);
        host.RunProcessThreadMessages();
        effect->Resume();
        Check(Find(c.name), RunBlocks(*effect, in));
    }
}

}  // namespace
}  // namespace zelaudiofilters
