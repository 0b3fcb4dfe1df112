// The mastering chain's smaller processors: widener, exciter and plate reverb.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <random>
#include <vector>

#include "zelaudiodsp/mastering/HarmonicExciter.h"
#include "zelaudiodsp/mastering/StereoWidener.h"
#include "zelaudiodsp/reverb/PlateReverb.h"

namespace {

// Fixed seeds make a run repeatable, and different seeds give channels that differ, so the side
// signal is not zero.
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// The mid signal stays and the side is scaled by 1 + width: -1 gives mono, -0.45 leaves 0.55 of
// the side, and 1 doubles it. The third channel has no partner to form a pair with.
TEST(StereoWidener, WidthScalesTheSideSignal)
{
    boost::intrusive_ptr<dsp::StereoWidener::StereoWidener> w(new dsp::StereoWidener::StereoWidener(44100.0f, 3));
    // With a delay the right channel would be shifted in time, and the sample-by-sample comparison
    // below would not hold.
    w->SetDelay(0.0f);
    const auto l0 = Noise(256, 1), r0 = Noise(256, 2), c0 = Noise(256, 3);
    for (float width : {0.0f, -1.0f, -0.45f, 1.0f}) {
        auto l = l0, r = r0, c = c0;
        float* p[] = {l.data(), r.data(), c.data()};
        w->SetWidth(width);
        w->ProcessInPlace(256, p);
        for (std::size_t i = 0; i < l.size(); ++i) {
            const float mid = 0.5f * (l0[i] + r0[i]), side = 0.5f * (l0[i] - r0[i]);
            // Width 0 is held to exact equality, since the pair should bypass the arithmetic; the
            // other widths may differ by rounding.
            if (width == 0.0f) {
                ASSERT_EQ(l[i], l0[i]);
                ASSERT_EQ(r[i], r0[i]);
            }
            ASSERT_NEAR(0.5f * (l[i] + r[i]), mid, 1e-6f);
            ASSERT_NEAR(0.5f * (l[i] - r[i]), (1.0f + width) * side, 1e-6f);
            ASSERT_EQ(c[i], c0[i]) << "an odd last channel passes";
        }
    }
}

// At width 0 without delay the pair passes untouched, yet the delay line keeps the right
// channel's history: a delay set afterwards reads the samples that came before it.
TEST(StereoWidener, UnchangedPairStillFeedsTheDelay)
{
    boost::intrusive_ptr<dsp::StereoWidener::StereoWidener> w(new dsp::StereoWidener::StereoWidener(44100.0f, 2));
    w->SetDelay(0.0f);
    w->SetWidth(0.0f);
    const auto r0 = Noise(3000, 4);
    auto l = Noise(3000, 5), r = r0;
    float* p[] = {l.data(), r.data()};
    w->ProcessInPlace(3000, p);
    EXPECT_EQ(r, r0);
    w->SetDelay(1.0f);  // 44 frames at 44.1 kHz
    std::vector<float> l1(100, 0.0f), r1(100, 0.0f);
    float* q[] = {l1.data(), r1.data()};
    w->ProcessInPlace(100, q);
    const std::size_t delay = 44;
    // One millisecond is 44.1 frames, cut to 44. Output 0 is thus the old sample 2956 and output
    // 43 the old sample 2999; from 44 on the silent new input comes through.
    for (std::size_t i = 0; i < delay; ++i) ASSERT_EQ(r1[i], r0[3000 - delay + i]) << i;
    for (std::size_t i = delay; i < 100; ++i) ASSERT_EQ(r1[i], 0.0f) << i;
}

TEST(HarmonicExciter, AmountZeroIsExactAndOtherwiseAddsUpperHarmonics)
{
    boost::intrusive_ptr<dsp::HarmonicExciter::HarmonicExciter> ex(new dsp::HarmonicExciter::HarmonicExciter(44100.0f, 1));
    ex->SetMixPercent(100.0f);
    std::vector<float> tone(8192);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * float(M_PI) * 3000.0f * float(i) / 44100.0f);
    for (unsigned mode = 0; mode < 3; ++mode) {
        ex->SetMode(mode);
        ex->SetAmount(0.0f);
        auto x = tone;
        float* p[] = {x.data()};
        ex->ProcessInPlace(8192, p);
        ASSERT_EQ(x, tone);
        ex->SetAmount(12.0f);
        // Clears what the pass at amount 0 left in the filters. x can be used again as input
        // because the check above showed that it still equals tone.
        ex->Reset();
        ex->ProcessInPlace(8192, p);
        double diff = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) diff += std::fabs(double(x[i]) - tone[i]);
        // The mean absolute change per sample, so the limit does not depend on the length of the
        // tone.
        EXPECT_GT(diff / double(x.size()), 1e-3) << "mode " << mode;
        for (float v : x) ASSERT_TRUE(std::isfinite(v));
    }
    // Modes run from 0 to 2. Asking for 3 leaves the mode at 2, which is also where the loop
    // ended.
    ex->SetMode(3);
    EXPECT_EQ(ex->GetMode(), 2u);
}

TEST(PlateReverb, TransparentAtDefaultsAndDecaysWhenWet)
{
    boost::intrusive_ptr<dsp::PlateReverb::PlateReverb> rv(new dsp::PlateReverb::PlateReverb(44100.0f, 2, 8192));
    auto l0 = Noise(4096, 4), r0 = Noise(4096, 5);
    auto l = l0, r = r0;
    float* p[] = {l.data(), r.data()};
    rv->ProcessInPlace(4096, p);
    // Exact equality: with the default settings the reverb must return the input bit for bit.
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);

    // Wet only: an impulse rings, then dies away, and stays finite.
    rv->SetWetOutPercent(50.0f);
    // Without the dry part the energies below measure only the reverb and not the impulse itself.
    rv->SetDryOutPercent(0.0f);
    rv->SetRoomSize(0.8f);
    rv->SetWidth(1.7f);
    std::vector<float> a(44100 * 4, 0.0f), b(44100 * 4, 0.0f);
    // Both channels get the same impulse, so any difference between them at the end was made by
    // the reverb.
    a[0] = b[0] = 1.0f;
    float* q[] = {a.data(), b.data()};
    // Feeds 43 blocks of 4096 frames and a last one of 272, which keeps each call within the 8192
    // given to the constructor; the tail has to carry across the calls.
    for (std::size_t done = 0; done < a.size(); done += 4096) {
        float* s[] = {q[0] + done, q[1] + done};
        rv->ProcessInPlace(static_cast<int>(std::min<std::size_t>(4096, a.size() - done)), s);
    }
    auto energy = [&](std::size_t from, std::size_t to) {
        double e = 0.0;
        for (std::size_t i = from; i < to; ++i) e += double(a[i]) * a[i] + double(b[i]) * b[i];
        return e;
    };
    EXPECT_GT(energy(0, 44100), 1e-3);
    // The fourth second must hold less than a hundredth of the energy of the first, a fall of at
    // least 20 dB.
    EXPECT_LT(energy(3 * 44100, 4 * 44100), energy(0, 44100) * 1e-2);
    for (float v : a) ASSERT_TRUE(std::isfinite(v));
    double diffLR = 0.0;
    for (std::size_t i = 0; i < 44100; ++i) diffLR += std::fabs(double(a[i]) - b[i]);
    EXPECT_GT(diffLR, 1e-3) << "the wet signal is stereo";
}

}  // namespace
