// Output fingerprints of the crossover over a fixed signal, recorded from the implementation
// as it stood before its convolution (linear-phase types) and its section cascades (type 0)
// were made faster. Each case stores a 64-bit
// FNV-1a hash of every band sample's bits and 32 samples at fixed positions; a case whose
// arithmetic was deliberately reordered may drop the exact hash but must still match the
// samples within 1e-6. ZEL_GOLDEN_PRINT=1 prints the table rows instead of checking them.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "zelaudiodsp/crossover/CrossOver.h"
#include "support/SampleBitsHash.h"

namespace {

using dsp::crossover::CrossOver;
using Flags = zel::utility::Flags<std::uint64_t>;

constexpr std::size_t kFrames = 30000;
constexpr std::size_t kPicks = 32;

struct Golden {
    const char* name;
    std::uint64_t hash;
    bool exact;  // false once the case's arithmetic was reordered on purpose
    float samples[kPicks];
};

const Golden kGolden[] = {
#include "CrossOverGolden_table.inc"
};

struct Case {
    const char* name;
    unsigned type;
    float rate;
    std::vector<float> cutoffs;
    std::vector<float> later;  // cutoffs set half way through, when not empty
    bool clearHistory = false;
    bool middleOnly = false;
};

// Noise and a tone per channel, with a click every 2999 frames.
std::vector<std::vector<float>> Signal(float rate)
{
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    std::uint32_t seed = 4242;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            const double hz = 1500.0 + 2500.0 * double(c);
            in[c][i] = 0.4f * noise + 0.4f * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / rate));
            if (i % 2999 == 100 + 13 * c) in[c][i] = 0.95f;
        }
    return in;
}

// Every band of both channels, band-major, run in uneven blocks.
std::vector<float> Render(const Case& k)
{
    const auto in = Signal(k.rate);
    boost::intrusive_ptr<CrossOver> x(new CrossOver(4096, k.rate, 2, nullptr, 4, k.type, nullptr));
    x->clearHistoryOnCutoffChange = k.clearHistory;
    x->SetSkipLowHighBands(k.middleOnly);
    x->SetCutoffs(k.cutoffs.data(), k.cutoffs.size());
    const std::size_t bands = x->GetNumBands();
    std::vector<float> out(bands * 2 * kFrames);
    const std::size_t sizes[] = {700, 1, 4096, 33, 512, 256, 255};
    bool changed = false;
    for (std::size_t done = 0, b = 0; done < kFrames; ++b) {
        const std::size_t n = std::min(sizes[b % 7], kFrames - done);
        if (!k.later.empty() && !changed && done >= kFrames / 2) {
            x->SetCutoffs(k.later.data(), k.later.size());
            changed = true;
        }
        const float* planes[] = {in[0].data() + done, in[1].data() + done};
        x->Process(static_cast<unsigned>(n), planes, Flags());
        for (std::size_t band = 0; band < bands; ++band)
            for (unsigned c = 0; c < 2; ++c)
                std::copy_n(x->GetCrossOverOutput(static_cast<unsigned>(band), c), n,
                            out.begin() + static_cast<long>((band * 2 + c) * kFrames + done));
        done += n;
    }
    return out;
}

void CheckGolden(const std::vector<Case>& cases)
{
    for (const Case& k : cases) {
        const auto out = Render(k);
        const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out);
        auto at = [&](std::size_t i) { return out[(i * 7919 + 1301) % out.size()]; };
        if (std::getenv("ZEL_GOLDEN_PRINT")) {
            std::printf("    {\"%s\", 0x%016" PRIx64 "ull, true, {", k.name, hash);
            for (std::size_t i = 0; i < kPicks; ++i) std::printf("%s%.9ef", i ? ", " : "", double(at(i)));
            std::printf("}},\n");
            continue;
        }
        const Golden* g = nullptr;
        for (const Golden& row : kGolden)
            if (!std::strcmp(row.name, k.name)) g = &row;
        ASSERT_NE(g, nullptr) << "no golden row " << k.name;
        if (g->exact) {
            EXPECT_EQ(hash, g->hash) << k.name << ": the output bits changed";
        }
        for (std::size_t i = 0; i < kPicks; ++i) EXPECT_NEAR(at(i), g->samples[i], 1e-6f) << k.name << " pick " << i;
    }
}

TEST(CrossOverGolden, LinearPhaseSplitsKeepTheirRecordedOutput)
{
    const Case cases[] = {
        {"type2-mastering-48k", 2, 48000.0f, {2000.0f, 5000.0f}, {}},
        {"type2-four-bands-44k", 2, 44100.0f, {10000.0f, 2000.0f, 250.0f}, {}},
        {"type2-one-cutoff-96k", 2, 96000.0f, {162.0f}, {}},
        {"type2-cutoffs-change", 2, 44100.0f, {2000.0f, 5000.0f}, {800.0f, 7000.0f}},
        {"type2-cutoffs-change-cleared", 2, 44100.0f, {2000.0f, 5000.0f}, {800.0f, 7000.0f}, true},
        {"type1-two-cutoffs-44k", 1, 44100.0f, {2000.0f, 700.0f}, {}},
    };
    CheckGolden(std::vector<Case>(std::begin(cases), std::end(cases)));
}

// The Linkwitz-Riley tree: the de-esser's three bands in both its modes, more bands, one
// cutoff, and cutoffs changed while running.
TEST(CrossOverGolden, LinkwitzRileyTreeKeepsItsRecordedOutput)
{
    const Case cases[] = {
        {"type0-deesser-48k", 0, 48000.0f, {4410.0f, 7000.0f}, {}},
        {"type0-deesser-middle-48k", 0, 48000.0f, {4410.0f, 7000.0f}, {}, false, true},
        {"type0-five-bands-44k", 0, 44100.0f, {10000.0f, 2000.0f, 250.0f, 600.0f}, {}},
        {"type0-eight-bands-middle-96k", 0, 96000.0f, {50.0f, 300.0f, 900.0f, 2000.0f, 5000.0f, 9000.0f, 15000.0f}, {}, false, true},
        {"type0-one-cutoff-44k", 0, 44100.0f, {162.0f}, {}},
        {"type0-cutoffs-change", 0, 44100.0f, {2000.0f, 5000.0f}, {800.0f, 7000.0f}},
    };
    CheckGolden(std::vector<Case>(std::begin(cases), std::end(cases)));
}

}  // namespace
