// Recursive filters meet a NaN or an infinity: the block holding it may come out non-finite,
// but the next block starts from rest, exactly as a fresh filter would.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zelaccelerate/filter.h"
#include "zelaccelerate/vector.h"
#include "zelaudiodsp/filters/Biquad.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Steps a 32-bit generator that relies on unsigned wrap-around, then keeps the top 24 bits, which
// a float holds exactly, and maps them to -0.5 up to but not including 0.5. Equal seeds give equal
// samples, so runs can be compared bit for bit.
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// Runs `run(block)` over a damaged block and then a clean one; the clean block must equal what
// a fresh filter gives for it.
template <class Make, class Run>
void ExpectRestartAfter(float bad, const Make& make, const Run& run)
{
    auto damaged = make();
    auto fresh = make();
    std::vector<float> first = Noise(256, 1);
    // Frame 100 of 256 leaves 155 more frames for the bad value to circulate through the feedback
    // before the block ends.
    first[100] = bad;
    run(damaged, first);
    std::vector<float> a = Noise(256, 2), b = a;
    run(damaged, a);
    run(fresh, b);
    // The comparison is exact on purpose: any remainder of the old state shows up, and a surviving
    // NaN fails too because it equals nothing.
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i << " after " << bad;
}

TEST(NonFiniteRecovery, RecursiveSectionsRestartFromRestAfterTheBlock)
{
    const auto peak = dsp::filters::DesignBiquad(dsp::filters::BiquadType::kPeaking, 1000, 48000, 2, 6);
    // The taps go in as b0, b1, b2, a0, a1, a2, with a0 fixed at 1.
    const double taps[6] = {peak.b0, peak.b1, peak.b2, 1.0, peak.a1, peak.a2};
    const float tapsF[6] = {float(peak.b0), float(peak.b1), float(peak.b2), 1.0f, float(peak.a1), float(peak.a2)};
    for (float bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        ExpectRestartAfter(
            bad, [&] { dsp::filters::Biquad f; f.SetCoefficients(peak); return f; },
            [](dsp::filters::Biquad& f, std::vector<float>& x) { f.Process(x.data(), x.data(), x.size()); });
        ExpectRestartAfter(
            bad, [&] { dsp::filters::Biquad f; f.SetCoefficients(peak); return f; },
            [](dsp::filters::Biquad& f, std::vector<float>& x) {
                // Filtering sample by sample has no block end of its own, so the restart is called
                // once after the loop.
                for (auto& v : x) v = f.ProcessSample(v);
                f.RestartIfNotFinite();
            });
        ExpectRestartAfter(
            bad, [&] { return accelerate::filter::IIRFilter<double>(taps, 1); },
            [](accelerate::filter::IIRFilter<double>& f, std::vector<float>& x) {
                // The double filter works on a widened copy; NaN and infinities survive the
                // conversion both ways.
                std::vector<double> d(x.begin(), x.end());
                accelerate::filter::IIR_InPlace(d.size(), d.data(), f.Get());
                for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(d[i]);
            });
        ExpectRestartAfter(
            bad, [&] { return accelerate::filter::IIRFilter<float>(tapsF, 1); },
            [](accelerate::filter::IIRFilter<float>& f, std::vector<float>& x) {
                accelerate::filter::IIR(x.size(), x.data(), x.data(), f.Get());
            });
    }
}

TEST(NonFiniteRecovery, FiniteChecksOfVectors)
{
    // 37 is no multiple of 4 or 8, so index 36, damaged below, falls in the remainder a vector
    // loop would leave.
    std::vector<float> x = Noise(37, 3);
    // The largest float and the smallest denormal are still finite; a check that summed the
    // samples could overflow here.
    x[5] = std::numeric_limits<float>::max();
    x[6] = std::numeric_limits<float>::denorm_min();
    EXPECT_TRUE(accelerate::AllFinite(x.size(), x.data()));
    EXPECT_TRUE(accelerate::AllFinite(0, nullptr));
    for (float bad : {kNaN, kInf, -kInf}) {
        std::vector<float> y = x;
        y[36] = bad;
        EXPECT_FALSE(accelerate::AllFinite(y.size(), y.data())) << bad;
        accelerate::ZeroNonFinite(y.size(), y.data());
        EXPECT_EQ(y[36], 0.0f);
        // Zeroing must touch the bad sample alone and leave the extreme finite one as it was.
        EXPECT_EQ(y[5], x[5]);
    }
}

}  // namespace
