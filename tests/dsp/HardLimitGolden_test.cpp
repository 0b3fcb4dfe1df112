// Output fingerprints of the limiter: true-peak mode linked and unlinked, with and without
// decay to ceiling, at several rates and channel counts, in blocks of uneven sizes, with a
// silent channel, and with a not-a-number and an infinity in the input; the sample-peak modes
// alongside. Each row is a 64-bit FNV-1a hash of every output sample's bits, recorded before
// the detector was reworked, which must not change.
// ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include "zelaudiodsp/HardLimit.h"
#include "support/SampleBitsHash.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

using Planes = std::vector<std::vector<float>>;

constexpr std::size_t kFrames = 12000;

struct Golden {
    const char* name;
    std::uint64_t hash;
};

const Golden kGolden[] = {
#include "HardLimitGolden_table.inc"
};

// Noise at levels from quiet to far above the ceiling and a high tone near the Nyquist frequency (whose peaks fall
// between samples), different on every channel.
Planes Signal(std::size_t channels, int rate, bool oddValues)
{
    Planes in(channels, std::vector<float>(kFrames));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) * (1.0 / 16777216.0) - 0.5;
            const double t = double(i) / rate;
            const double tone = std::sin(2.0 * M_PI * (0.45 * rate - 40.0 * double(c)) * t + 0.3 * double(c));
            const double levels[] = {0.1, 1.8, 0.4, 0.05, 0.9};
            const double burst = levels[(i / 1300 + c) % 5];
            in[c][i] = static_cast<float>(burst * (0.6 * noise + 0.7 * tone));
        }
    if (oddValues) {
        in[0][3001] = std::numeric_limits<float>::quiet_NaN();
        in[channels - 1][5003] = std::numeric_limits<float>::infinity();
        in[0][7000] = -std::numeric_limits<float>::infinity();
    }
    return in;
}

Planes Render(HardLimit& limiter, const Planes& x, HardLimit::SilenceFlags silence)
{
    Planes out(x.size(), std::vector<float>(kFrames, 9.0f));
    const std::size_t sizes[] = {700, 1, 0, 4096, 33, 512, 2, 64, 63};
    std::vector<float*> i(x.size()), o(x.size());
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        const std::size_t n = std::min(sizes[k % 9], kFrames - done);
        for (std::size_t c = 0; c < x.size(); ++c) {
            i[c] = const_cast<float*>(x[c].data()) + done;
            o[c] = out[c].data() + done;
        }
        limiter.Process(i.data(), o.data(), static_cast<int>(n), silence);
        done += n;
    }
    return out;
}

void Check(const std::string& name, const Planes& out)
{
    const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
    if (std::getenv("ZEL_GOLDEN_PRINT")) {
        std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", name.c_str(), hash);
        return;
    }
    for (const Golden& g : kGolden)
        if (name == g.name) {
            EXPECT_EQ(hash, g.hash) << name << ": the output bits changed";
            return;
        }
    ADD_FAILURE() << "no golden row " << name;
}

TEST(HardLimitGolden, ModesRatesAndChannelCounts)
{
    struct Case {
        const char* name;
        int channels, rate;
        float ceiling, boost, lookahead, release;
        bool link, decay, truePeak, oddValues;
        std::uint64_t silent;
    } cases[] = {
        {"truepeak-preset-stereo-48k", 2, 48000, -1.0f, 0.0f, 7.0f, 400.0f, true, true, true, false, 0},
        {"truepeak-stereo-44k-boost", 2, 44100, -0.1f, 6.0f, 2.0f, 150.0f, true, true, true, false, 0},
        {"truepeak-mono-96k", 1, 96000, -3.0f, 4.0f, 5.0f, 50.0f, true, true, true, false, 0},
        {"truepeak-6ch-unlinked", 6, 48000, -1.0f, 3.0f, 2.0f, 100.0f, false, true, true, false, 0},
        {"truepeak-3ch-linear-release", 3, 32000, -2.0f, 2.0f, 1.0f, 20.0f, true, false, true, false, 0},
        {"truepeak-no-lookahead", 2, 48000, -1.0f, 6.0f, 0.0f, 0.0f, true, true, true, false, 0},
        {"truepeak-odd-values", 2, 48000, -1.0f, 3.0f, 7.0f, 400.0f, true, true, true, true, 0},
        {"truepeak-unlinked-odd-values", 3, 44100, -0.5f, 3.0f, 2.0f, 150.0f, false, false, true, true, 0},
        {"truepeak-silent-channel", 3, 48000, -1.0f, 3.0f, 2.0f, 150.0f, true, true, true, false, 2},
        {"sample-peak-stereo", 2, 48000, -3.0f, 6.0f, 2.0f, 150.0f, true, true, false, false, 0},
        {"sample-peak-unlinked-odd", 3, 44100, -1.0f, 6.0f, 2.0f, 150.0f, false, false, false, true, 0},
    };
    for (const Case& c : cases) {
        HardLimit limiter(true);
        limiter.SetChannels(c.channels);
        limiter.SetSampleRate(c.rate);
        const float values[] = {c.ceiling, c.boost, c.lookahead, c.release, c.link ? 1.0f : 0.0f,
                                c.decay ? 1.0f : 0.0f, c.truePeak ? 1.0f : 0.0f};
        for (int p = 0; p < HardLimit::kParameterCount; ++p) limiter.SetParameter(p, values[p]);
        limiter.Resume();
        const Planes x = Signal(static_cast<std::size_t>(c.channels), c.rate, c.oddValues);
        Check(c.name, Render(limiter, x, HardLimit::SilenceFlags(c.silent)));
    }
}

}  // namespace
}  // namespace dsp
