// Output fingerprints of the guitar suite over a fixed signal: every factory preset, the
// distortion models alone (the filter bypassed) in each model, mono, stereo and three
// channels, and a loud burst that drives the shapers into their clipped range. The table was
// recorded before the distortion and delay paths were made faster: each row is a 64-bit
// FNV-1a hash of every output sample's bits, which must not change.
// ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/GuitarSuite.h"
#include "support/SampleBitsHash.h"

namespace zelaudiofilters::guitarsuite {
namespace {

using Planes = std::vector<std::vector<float>>;

constexpr std::size_t kFrames = 24000;

struct Golden {
    const char* name;
    std::uint64_t hash;
};

const Golden kGolden[] = {
#include "GuitarSuiteGolden_table.inc"
};

// Noise and a swept tone, different on every channel, with a burst far above full scale.
Planes Signal(std::size_t channels)
{
    Planes in(channels, std::vector<float>(kFrames));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) * (1.0 / 16777216.0) - 0.5;
            const double t = double(i) / 48000.0;
            const double tone = std::sin(2.0 * M_PI * (80.0 + 2000.0 * t + 50.0 * double(c)) * t);
            const double level = i >= 15000 && i < 17000 ? 6.0 : 1.0;
            in[c][i] = static_cast<float>(level * (0.4 * tone + 0.4 * noise));
        }
    return in;
}

std::uint64_t Hash(const Planes& planes)
{
    return zelaudiofilters::testing::HashSampleBits(planes, 0xcbf29ce484222325ull);
}

// preset < 0: Slightly Burned with the filter bypassed and the given distortion model.
std::uint64_t Render(int preset, int distType, std::size_t channels)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    GuitarSuite g;
    const auto layout = channels == 1   ? zelmediatypes::CreateMonoChannelLayout()
                        : channels == 2 ? zelmediatypes::CreateStereoChannelLayout()
                                        : zelmediatypes::CreateMultichannelLayout(channels);
    zelaudiofilterhost::AudioFilterHost::Prepare(g, 48000.0f, 8192, layout);
    if (preset >= 0) {
        g.SetDSPProgram(GuitarSuite::kFactoryPresets[preset]);
    } else {
        g.SetDSPProgram(GuitarSuite::kFactoryPresets[13]);
        g.SetDSPParameter(GuitarSuite::kBypassFilter, 1.0f);
        g.SetDSPParameter(GuitarSuite::kDistType, static_cast<float>(distType));
    }
    const Planes input = Signal(channels);
    Planes output(channels, std::vector<float>(kFrames));
    const std::size_t blocks[] = {700, 1, 4096, 333, 9000};
    std::vector<float*> in(channels), out(channels);
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        const std::size_t n = std::min(blocks[k % 5], kFrames - done);
        for (std::size_t c = 0; c < channels; ++c) {
            in[c] = const_cast<float*>(input[c].data()) + done;
            out[c] = output[c].data() + done;
        }
        SilenceFlags flags;
        g.Process(in.data(), out.data(), static_cast<int>(n), SilenceFlags{}, flags);
        done += n;
    }
    return Hash(output);
}

TEST(GuitarSuiteGolden, OutputBitsUnchanged)
{
    const bool print = std::getenv("ZEL_GOLDEN_PRINT") != nullptr;
    std::vector<Golden> rows;
    std::vector<std::string> names;
    for (int p = 0; p < 18; ++p) names.push_back("preset-" + std::to_string(p));
    for (int d = 0; d < 3; ++d)
        for (std::size_t ch : {1u, 2u, 3u}) names.push_back("drive-" + std::to_string(d) + "-ch" + std::to_string(ch));
    std::size_t row = 0;
    for (int p = 0; p < 18; ++p, ++row) rows.push_back({names[row].c_str(), Render(p, 0, 2)});
    for (int d = 0; d < 3; ++d)
        for (std::size_t ch : {1u, 2u, 3u}) {
            rows.push_back({names[row].c_str(), Render(-1, d, ch)});
            ++row;
        }
    if (print) {
        for (const Golden& r : rows) std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", r.name, r.hash);
        return;
    }
    ASSERT_EQ(std::size(kGolden), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(kGolden[i].name, rows[i].name);
        EXPECT_EQ(kGolden[i].hash, rows[i].hash) << rows[i].name;
    }
}

}  // namespace
}  // namespace zelaudiofilters::guitarsuite
