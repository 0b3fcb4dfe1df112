// Output fingerprints of the look-ahead limiter over a fixed signal, recorded from the
// implementation as it stood before its loop was split into passes: a 64-bit FNV-1a hash of
// every output sample's bits (the arithmetic is unchanged, so the bits must be too) and the
// reported gain reduction. ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include "zelaudiodsp/mastering/TubeLimiter.h"
#include "support/SampleBitsHash.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using dsp::TubeLimiter::TubeLimiter;
using Flags = zel::utility::Flags<std::uint64_t>;

struct Case {
    const char* name;
    float rate;
    int channels;
    float threshold, margin, character;
    bool intersample;
    bool inPlace;
    std::uint64_t hash;
    float reduction;
};

TEST(TubeLimiterGolden, OutputsKeepTheirRecordedBits)
{
    const Case cases[] = {
#include "TubeLimiterGolden_table.inc"
    };
    for (const Case& k : cases) {
        boost::intrusive_ptr<TubeLimiter> lim(new TubeLimiter(8192, k.rate, k.channels));
        lim->SetThreshold(k.threshold);
        lim->SetMargin(k.margin);
        lim->SetCharacter(k.character);
        lim->SetPreventIntersampleClips(k.intersample);
        const std::size_t frames = 40000;
        std::vector<std::vector<float>> in(static_cast<std::size_t>(k.channels), std::vector<float>(frames));
        std::uint32_t seed = 99;
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = 0; i < frames; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
                const float level = (i / 3000) % 3 == 0 ? 4.0f : ((i / 3000) % 3 == 1 ? 0.3f : 1.2f);
                in[c][i] = level * noise + 0.3f * static_cast<float>(std::sin(0.01 * double(i) * double(c + 1)));
                if (c == 0 && i == 12345) in[c][i] = std::numeric_limits<float>::quiet_NaN();
                if (c == 0 && i == 23456) in[c][i] = std::numeric_limits<float>::infinity();
            }
        auto out = in;
        const std::size_t sizes[] = {700, 1, 4096, 33, 512, 71, 72, 73, 2};
        float reduction = 0.0f;  // the last reading
        for (std::size_t done = 0, b = 0; done < frames; ++b) {
            const std::size_t n = std::min(sizes[b % 9], frames - done);
            std::vector<const float*> ip;
            std::vector<float*> op;
            for (std::size_t c = 0; c < in.size(); ++c) {
                ip.push_back((k.inPlace ? out[c].data() : in[c].data()) + done);
                op.push_back(out[c].data() + done);
            }
            lim->Process(static_cast<int>(n), ip.data(), op.data(), Flags());
            if (b % 9 == 8) reduction = lim->GetGainReduction();
            done += n;
        }
        reduction = lim->GetGainReduction();  // over the frames since the last reading
        const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
        if (std::getenv("ZEL_GOLDEN_PRINT")) {
            std::printf("        {\"%s\", %.1ff, %d, %.3ff, %.3ff, %.1ff, %s, %s, 0x%016" PRIx64 "ull, %.9ef},\n", k.name,
                        double(k.rate), k.channels, double(k.threshold), double(k.margin), double(k.character),
                        k.intersample ? "true" : "false", k.inPlace ? "true" : "false", hash, double(reduction));
            continue;
        }
        EXPECT_EQ(hash, k.hash) << k.name << ": the output bits changed";
        EXPECT_EQ(reduction, k.reduction) << k.name;
    }
}

}  // namespace
