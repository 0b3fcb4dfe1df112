/*
 * Checks CrossOver by splitting noise, tones and an impulse and looking at the separate bands and
 * their sum. Split feeds the signal in uneven blocks and collects channel 0 of each band, and
 * RmsDB turns a band into a level. The parameterised tests run over several types and cutoff
 * lists; the linear-phase types must add up to the delayed input sample by sample, while the
 * zero-latency type is judged by level because its sum has a changed phase. The remaining tests
 * cover latency, skipped outer bands and oversized blocks.
 */
#include "zelaudiodsp/crossover/CrossOver.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <random>
#include <vector>

namespace {

using dsp::crossover::CrossOver;
using dsp::crossover::CrossOverType;
using Flags = zel::utility::Flags<std::uint64_t>;

constexpr float kRate = 44100.0f;

// One parameter set for the CrossOverSplit tests; n cutoffs give n + 1 bands.
struct SplitCase {
    CrossOverType type;
    std::vector<float> cutoffs;  // as the caller passes them, not necessarily sorted
};

// Runs a signal through in uneven blocks and returns every band of channel 0.
std::vector<std::vector<float>> Split(CrossOver& x, const std::vector<float>& left, const std::vector<float>& right)
{
    const std::size_t bands = x.GetNumBands();
    std::vector<std::vector<float>> out(bands, std::vector<float>(left.size()));
    const std::size_t sizes[] = {1000, 1, 333, 4096, 77};
    std::size_t done = 0;
    for (std::size_t i = 0; done < left.size(); ++i) {
        const std::size_t n = std::min(sizes[i % 5], left.size() - done);
        // Two plane pointers are passed even when the crossover was built for one channel, as in
        // the middle-band test, where both point at the same noise.
        const float* planes[] = {left.data() + done, right.data() + done};
        x.Process(static_cast<unsigned>(n), planes, Flags());
        // The band outputs start at index 0 for the block just processed, so they are copied out
        // to position done before the next Process call.
        for (std::size_t b = 0; b < bands; ++b)
            std::copy_n(x.GetCrossOverOutput(static_cast<unsigned>(b), 0), n, out[b].begin() + static_cast<long>(done));
        done += n;
    }
    return out;
}

// Mean-square level in dB from frame `from` on, which lets callers leave out latency and filter
// settling. The 1e-30 term keeps the logarithm finite: pure silence reads as -300 dB. v must be
// longer than from.
double RmsDB(const std::vector<float>& v, std::size_t from)
{
    double s = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return 10.0 * std::log10(s / double(v.size() - from) + 1e-30);
}

class CrossOverSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CrossOverSplit, BandsSumToDelayedInput)
{
    const SplitCase& c = GetParam();
    boost::intrusive_ptr<CrossOver> x(new CrossOver(8192, kRate, 2, nullptr, 4, c.type, nullptr));
    x->SetCutoffs(c.cutoffs.data(), c.cutoffs.size());
    ASSERT_EQ(x->GetNumBands(), c.cutoffs.size() + 1);
    // The cutoffs read back in the order the caller gave, so {5000, 300} is not reported as sorted
    // even though the bands run from low to high.
    for (std::size_t i = 0; i < c.cutoffs.size(); ++i) EXPECT_EQ(x->GetCutoff(i), c.cutoffs[i]);

    if (c.type == dsp::crossover::kCrossOverTypeComplementaryIIR) {
        // The zero-latency bands add up to an all-pass: every tone keeps its level.
        for (double hz : {40.0, 120.0, 300.0, 1000.0, 2000.0, 3500.0, 5000.0, 10000.0, 16000.0}) {
            std::vector<float> tone(22050);
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / kRate));
            // The same instance serves all the tones, so the ringing of the previous one has to be
            // cleared first.
            x->Reset();
            const auto bands = Split(*x, tone, tone);
            std::vector<float> sum(tone.size(), 0.0f);
            for (const auto& band : bands)
                for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += band[i];
            // The first 11025 frames, a quarter of a second, are left out so that the filters have
            // settled before the levels are compared.
            EXPECT_NEAR(RmsDB(sum, 11025) - RmsDB(tone, 11025), 0.0, 0.01) << hz << " Hz";
        }
        return;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    std::vector<float> left(20000), right(20000);
    // The right channel gets different noise, so leakage from it into channel 0 would show up in
    // the sum.
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = u(rng), right[i] = u(rng);
    const auto bands = Split(*x, left, right);
    const std::size_t delay = x->GetSystemDelay();
    double worst = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        float sum = 0.0f;
        for (const auto& b : bands) sum += b[i];
        // Before the delay has passed the bands must add up to silence; after it, to the left
        // input from delay frames earlier.
        const float expected = i >= delay ? left[i - delay] : 0.0f;
        worst = std::max(worst, double(std::fabs(sum - expected)));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST_P(CrossOverSplit, EachBandPassesItsCentreAndStopsFarAway)
{
    const SplitCase& c = GetParam();
    boost::intrusive_ptr<CrossOver> x(new CrossOver(8192, kRate, 2, nullptr, 4, c.type, nullptr));
    x->SetCutoffs(c.cutoffs.data(), c.cutoffs.size());
    // The band edges are needed in rising order, whereas the parameter may list them in any order.
    std::vector<float> edges = c.cutoffs;
    std::sort(edges.begin(), edges.end());
    const bool fir = c.type != dsp::crossover::kCrossOverTypeComplementaryIIR;
    for (std::size_t b = 0; b <= edges.size(); ++b) {
        // The outermost bands have one real edge, so the other is set three octaves away, with the
        // top limited to 0.45 of the sample rate. For edges 300 and 5000 the geometric centres are
        // about 106, 1225 and 9961 Hz.
        const double lo = b == 0 ? edges[0] / 8.0 : edges[b - 1];
        const double hi = b == edges.size() ? std::min(8.0 * edges.back(), 0.45 * kRate) : edges[b];
        const double centre = std::sqrt(lo * hi);
        // A tone three octaves beyond an edge.
        const double far = b == 0 ? 8.0 * edges[0] : edges[b - 1] / 8.0;
        for (const auto& [hz, pass] : {std::pair{centre, true}, std::pair{far, false}}) {
            // Skips tones below 20 Hz or too near half the sample rate. With a lowest edge of 120
            // Hz, the far tone of the second band would be 15 Hz and is left out.
            if (hz < 20.0 || hz > 0.45 * kRate) continue;
            std::vector<float> tone(44100);
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / kRate));
            x->Reset();
            const auto out = Split(*x, tone, tone);
            const double gain = RmsDB(out[b], 8000) - RmsDB(tone, 8000);
            if (pass)
                // (the zero-latency bands overlap where two cutoffs lie within an octave)
                EXPECT_NEAR(gain, 0.0, fir ? 0.5 : 1.5) << "band " << b << " at " << hz << " Hz";
            else
                EXPECT_LT(gain, fir ? -40.0 : -60.0) << "band " << b << " at " << hz << " Hz";
        }
    }
}

// Several lists are unsorted to exercise the ordering, and 3500 with 6500 Hz is the pair less than
// an octave apart that needs the wider pass tolerance.
INSTANTIATE_TEST_SUITE_P(
    TypesAndBands, CrossOverSplit,
    ::testing::Values(SplitCase{dsp::crossover::kCrossOverTypeComplementaryIIR, {1000.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeComplementaryIIR, {5000.0f, 300.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeComplementaryIIR, {10000.0f, 120.0f, 2000.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeComplementaryIIR, {6500.0f, 3500.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeShortLinearPhase, {2000.0f, 700.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeLinearPhase, {162.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeLinearPhase, {5000.0f, 2000.0f}},
                      SplitCase{dsp::crossover::kCrossOverTypeLinearPhase, {10000.0f, 2000.0f, 250.0f}}));

// Pins the reported latency for a type and rate, then confirms with a real impulse that the
// reported figure is what the signal experiences.
TEST(CrossOver, LatencyFollowsTypeAndRateAndMatchesAnImpulse)
{
    const float defaults[] = {120.0f, 2000.0f, 10000.0f};
    // Four bands need three default cutoffs, so index 2 is the last of them.
    boost::intrusive_ptr<CrossOver> x(new CrossOver(1024, kRate, 1, nullptr, 4, 2u, defaults));
    EXPECT_EQ(x->GetCrossoverType(), dsp::crossover::kCrossOverTypeLinearPhase);
    EXPECT_EQ(x->GetCutoff(2), 10000.0f);
    EXPECT_EQ(x->GetSystemDelay(), 256u + 1024u);
    x->SetCrossoverType(0u);
    EXPECT_EQ(x->GetSystemDelay(), 0u);
    x->SetCrossoverType(2u);
    x->SetSampleRate(96000.0f);
    // The part that was 1024 at 44.1 kHz doubles at 96 kHz while the 256 stays, so a host has to
    // ask for the delay again after a rate change.
    EXPECT_EQ(x->GetSystemDelay(), 256u + 2048u);

    // The middle band's impulse response peaks at the reported delay (linear phase).
    x->SetSampleRate(kRate);
    const float cut[] = {500.0f, 4000.0f};
    // Two cutoffs make three bands here, so output index 1 below is the middle one.
    x->SetCutoffs(cut, 2);
    std::vector<float> in(4096, 0.0f), mid(4096);
    in[0] = 1.0f;
    // Blocks of 1024 are the largest this instance was prepared for. The peak is expected at frame
    // 256 + 1024 = 1280, in the second block.
    for (std::size_t done = 0; done < in.size(); done += 1024) {
        const float* p[] = {in.data() + done};
        x->Process(1024, p, Flags());
        std::copy_n(x->GetCrossOverOutput(1, 0), 1024, mid.begin() + static_cast<long>(done));
    }
    // Compares magnitudes, so a negative peak would be found as well.
    const auto peak = std::max_element(mid.begin(), mid.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(static_cast<unsigned>(peak - mid.begin()), x->GetSystemDelay());
}

// The de-esser's use: three zero-latency bands, of which broadband mode reads the middle one
// alone. Skipping the outer bands leaves the middle band exactly as the full split gives it.
TEST(CrossOver, ZeroLatencyMiddleBandAloneMatchesTheFullSplit)
{
    const float cut[] = {3500.0f, 6500.0f};
    boost::intrusive_ptr<CrossOver> full(new CrossOver(8192, kRate, 1, nullptr, 3, 2u, cut));
    boost::intrusive_ptr<CrossOver> middle(new CrossOver(8192, kRate, 1, nullptr, 3, 2u, cut));
    // Both instances start as linear phase and are switched to the zero-latency type afterwards,
    // with identical calls, so that the skip flag is the one difference between them.
    for (CrossOver* x : {full.get(), middle.get()}) {
        x->SetCrossoverType(0u);
        x->SetNumBands(3);
        x->SetCutoffs(cut, 2);
    }
    middle->SetSkipLowHighBands(true);
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> noise(10000);
    for (float& v : noise) v = g(rng);
    const auto a = Split(*full, noise, noise);
    const auto b = Split(*middle, noise, noise);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // Exact equality: skipping may save work but must not alter the middle band's arithmetic.
        // The skipped bands must read as zeros rather than hold old data.
        ASSERT_EQ(a[1][i], b[1][i]) << i;
        ASSERT_EQ(b[0][i], 0.0f) << i;
        ASSERT_EQ(b[2][i], 0.0f) << i;
    }
}

TEST(CrossOver, BlockLargerThanPreparedIsCutAndNothingOverruns)
{
    boost::intrusive_ptr<CrossOver> x(new CrossOver(64, kRate, 2, nullptr, 2, dsp::crossover::kCrossOverTypeComplementaryIIR, nullptr));
    std::vector<float> a(1000, 0.25f), b(1000, 0.25f);
    const float* p[] = {a.data(), b.data()};
    x->Process(1000, p, Flags());  // must not write past 64 frames
    // Band 9 of two and channel 2 of two are out of range and must give null instead of a pointer
    // past the buffers.
    EXPECT_EQ(x->GetCrossOverOutput(9), nullptr);
    EXPECT_EQ(x->GetCrossOverOutput(0, 2), nullptr);
}

}  // namespace
