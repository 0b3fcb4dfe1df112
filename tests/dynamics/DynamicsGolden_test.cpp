// Output fingerprints of the dynamics processor over fixed signals. The 48 samples at fixed
// positions and the sum of squares of the output were recorded from the implementation as it
// stood before its processing was made faster, and must still match within 1e-6; the 64-bit
// FNV-1a hash of every output sample's bits is today's, so that any change of the output bits
// shows (re-recorded only when the arithmetic is reordered on purpose, after the whole
// renders were compared with ZEL_GOLDEN_REF).
// ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them; ZEL_GOLDEN_DUMP=dir
// writes each case's whole output there (raw floats, channel after channel) and
// ZEL_GOLDEN_REF=dir reports and checks the largest difference from such a dump.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DynamicsTestSupport.h"
#include "zelaudiofilters/dynamics/Dynamics.h"
#include "support/SampleBitsHash.h"

namespace zelaudiofilters::testing {
namespace {

using D = Dynamics;

constexpr std::size_t kFrames = 48000;
constexpr std::size_t kPicks = 48;

struct Golden {
    const char* name;
    std::uint64_t hash;
    bool exact;  // false: the hash is not checked
    double energy;
    float samples[kPicks];
};

// Noise and a tone whose level steps every 3000 frames between silence, quiet and full scale,
// so that the limiter attacks, holds and releases.
Planes Signal()
{
    const float levels[] = {0.05f, 0.8f, 0.3f, 1.0f, 0.01f, 0.6f, 0.0f, 0.9f};
    Planes in(2, std::vector<float>(kFrames));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 8388608.0f) - 1.0f;
            const float tone = static_cast<float>(std::sin(2.0 * M_PI * (70.0 + 900.0 * double(c)) * double(i) / 48000.0));
            const float level = levels[(i / 3000 + c) % 8];
            in[c][i] = level * (0.6f * noise + 0.4f * tone);
        }
    return in;
}

// The same noise and tones under a level rising steadily from -60 dB to 0 dB full scale, so
// that the detector passes slowly through every level about the threshold.
Planes Ramp()
{
    Planes in(2, std::vector<float>(kFrames));
    std::uint32_t seed = 777;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 8388608.0f) - 1.0f;
            const float tone = static_cast<float>(std::sin(2.0 * M_PI * (110.0 + 700.0 * double(c)) * double(i) / 48000.0));
            const double dB = -60.0 + 60.0 * double(i) / double(kFrames);
            in[c][i] = static_cast<float>(std::pow(10.0, dB / 20.0)) * (0.6f * noise + 0.4f * tone);
        }
    return in;
}

// change, when given, runs before the first block from frame 20000 on.
Planes Render(AudioFilter& effect, const Planes& in, const std::function<void(Dynamics&)>& change)
{
    Planes out(in.size(), std::vector<float>(kFrames, 0.0f));
    const std::size_t sizes[] = {700, 1, 4096, 33, 512, 289, 290};
    std::vector<float*> i(in.size()), o(in.size());
    bool changed = false;
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        if (change && !changed && done >= 20000) {
            change(static_cast<Dynamics&>(effect));
            changed = true;
        }
        const std::size_t n = std::min(sizes[k % 7], kFrames - done);
        for (std::size_t c = 0; c < in.size(); ++c) {
            i[c] = const_cast<float*>(in[c].data()) + done;
            o[c] = out[c].data() + done;
        }
        SilenceFlags outFlags;
        effect.Process(i.data(), o.data(), static_cast<int>(n), SilenceFlags(), outFlags);
        done += n;
    }
    return out;
}

std::size_t Pick(std::size_t k) { return (k * 1999 + 733) % (2 * kFrames); }

void Check(const char* name, const Golden& g, const Planes& out)
{
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    double energy = 0.0;
    for (const auto& plane : out)
        for (float v : plane) energy += static_cast<double>(v) * v;
    auto at = [&](std::size_t k) { const std::size_t p = Pick(k); return out[p / kFrames][p % kFrames]; };
    const std::string file = std::string("/") + name + ".f32";
    if (const char* dir = std::getenv("ZEL_GOLDEN_DUMP")) {
        std::ofstream f(dir + file, std::ios::binary);
        for (const auto& plane : out) f.write(reinterpret_cast<const char*>(plane.data()), static_cast<std::streamsize>(plane.size() * 4));
    }
    if (const char* dir = std::getenv("ZEL_GOLDEN_REF")) {
        std::ifstream f(dir + file, std::ios::binary);
        ASSERT_TRUE(f) << "no reference " << dir + file;
        double worst = 0.0;
        for (const auto& plane : out) {
            std::vector<float> ref(plane.size());
            f.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * 4));
            for (std::size_t i = 0; i < plane.size(); ++i) worst = std::max(worst, std::fabs(double(plane[i]) - ref[i]));
        }
        std::printf("%s: largest difference %.3g\n", name, worst);
        EXPECT_LE(worst, 1e-6) << name;
    }
    if (std::getenv("ZEL_GOLDEN_PRINT")) {
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull, true, %.17g, {", name, hash, energy);
        for (std::size_t k = 0; k < kPicks; ++k) std::printf("%s%.9ef", k ? ", " : "", double(at(k)));
        std::printf("}},\n");
        return;
    }
    if (g.exact) {
        EXPECT_EQ(hash, g.hash) << g.name << ": the output bits changed";
    }
    EXPECT_NEAR(energy, g.energy, 1e-6 * g.energy) << g.name;
    for (std::size_t k = 0; k < kPicks; ++k) EXPECT_NEAR(at(k), g.samples[k], 1e-6f) << g.name << " sample " << Pick(k);
}

// Recorded table (see the file comment).
const Golden kGolden[] = {
#include "DynamicsGolden_table.inc"
};

const Golden& Find(const char* name)
{
    for (const Golden& g : kGolden)
        if (!std::strcmp(g.name, name)) return g;
    static const Golden missing{"missing", 0, true, 0.0, {}};
    if (!std::getenv("ZEL_GOLDEN_PRINT")) ADD_FAILURE() << "no golden row " << name;
    return missing;
}

TEST(DynamicsGolden, PresetsAndBandSplits)
{
    const Planes steps = Signal(), ramp = Ramp();
    struct Case {
        const char* name;
        std::function<void(Dynamics&)> set;
        std::function<void(Dynamics&)> change = {};
        const Planes* in = nullptr;  // the level steps unless given
    };
    constexpr int kVocalLimiter = 31, kClassicSoftKnee = 6, kDeEsserHard = 8;
    const Case cases[] = {
        {"vocal-limiter", [](Dynamics& d) { d.SetFactoryPreset(kVocalLimiter); }},
        {"vocal-limiter-above-100hz",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kLowCutoff, 100.0f);
         }},
        {"vocal-limiter-300hz-to-8khz",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kLowCutoff, 300.0f);
             SetPlain(d, D::kHighCutoff, 8000.0f);
         }},
        {"classic-soft-knee-linked", [](Dynamics& d) { d.SetFactoryPreset(kClassicSoftKnee); }},
        {"deesser-hard", [](Dynamics& d) { d.SetFactoryPreset(kDeEsserHard); }},
        {"peak-gate-with-lookahead",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kNoiseGating, 1.0f);
             SetPlain(d, D::kPeakRMS, 0.0f);
             SetPlain(d, D::kLookahead, 5.0f);
         }},
        // A new curve while running redesigns the band filter; the delay lines keep their contents.
        {"vocal-limiter-above-100hz-new-curve",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kLowCutoff, 100.0f);
         },
         [](Dynamics& d) { SetPlain(d, D::kFirstPoint + 3, -20.0f); }},
        {"envelope-only-linked",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kEnvelopeOnly, 1.0f);
             SetPlain(d, D::kLinkChannels, 1.0f);
         }},
        {"vocal-limiter-level-ramp", [](Dynamics& d) { d.SetFactoryPreset(kVocalLimiter); }, {}, &ramp},
        {"deesser-hard-level-ramp", [](Dynamics& d) { d.SetFactoryPreset(kDeEsserHard); }, {}, &ramp},
        {"envelope-only-level-ramp",
         [](Dynamics& d) {
             d.SetFactoryPreset(kVocalLimiter);
             SetPlain(d, D::kEnvelopeOnly, 1.0f);
         },
         {},
         &ramp},
    };
    for (const Case& c : cases) {
        auto d = std::make_shared<Dynamics>();
        zelaudiofilterhost::AudioFilterHost::Prepare(*d, 48000.0f, 4096, zelmediatypes::CreateStereoChannelLayout());
        d->Suspend();
        c.set(*d);
        d->Resume();
        Check(c.name, Find(c.name), Render(*d, c.in ? *c.in : steps, c.change));
    }
}

}  // namespace
}  // namespace zelaudiofilters::testing
