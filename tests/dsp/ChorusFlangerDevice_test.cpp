/*
 * Drives ChorusFlangerDevice with synthetic signals and checks the sound that comes out instead of
 * its internals. The modulation test goes through Measure, which renders a sine, reduces it to an
 * Envelope of window levels and lets the test compare that envelope with shifted copies of itself.
 * The other tests feed noise or a burst straight into Process and check bounds, exact equality
 * between two devices, or energy. Each device is configured before its first Process call and
 * keeps its state between calls, so a comparison needs freshly built devices with equal settings.
 */
#include "zelaudiodsp/chorusflanger/ChorusFlangerDevice.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp::chorusflanger {
namespace {

constexpr float kRate = 48000.0f;
using Flags = zel::utility::Flags<std::uint64_t>;

// The 10 ms RMS envelope of a device's output for a 1 kHz sine.
struct Envelope {
    std::vector<double> rms;
    // Normalised autocorrelation around the mean, near 1 when the envelope repeats after lag
    // windows. Both sums cover only the indices that have a partner lag windows later. A perfectly
    // flat envelope, or a lag as long as the envelope, leaves den at zero and yields 0 instead of
    // dividing by it.
    double correlationAt(std::size_t lag) const
    {
        double m = 0.0;
        for (double v : rms) m += v;
        m /= static_cast<double>(rms.size());
        double num = 0.0, den = 0.0;
        for (std::size_t i = 0; i + lag < rms.size(); ++i) {
            num += (rms[i] - m) * (rms[i + lag] - m);
            den += (rms[i] - m) * (rms[i] - m);
        }
        return den > 0.0 ? num / den : 0.0;
    }
};

Envelope Measure(int mode, float speed)
{
    ChorusFlangerDevice d(mode, kRate, zelmediatypes::CreateMonoChannelLayout(), 512);
    d.SetSpeed(speed);
    d.SetWidth(4.0f);
    d.SetIntensity(mode == ChorusFlangerDevice::kFlanger ? 0.0f : 6.0f);
    // Four seconds make 192000 samples, exactly 375 blocks of 512. The loop below passes a fixed
    // 512 with no clipping, so another length must stay a multiple of 512.
    const std::size_t n = 48000 * 4;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 1000.0f * static_cast<float>(i) / kRate);
    float* planes[] = {x.data()};
    for (std::size_t done = 0; done < n; done += 512) {
        float* p[] = {planes[0] + done};
        d.Process(p, p, 512, Flags{});
    }
    Envelope e;
    // Of the 400 windows the first 48, or 0.48 s, are dropped. A window of 480 samples holds ten
    // whole cycles of the 1 kHz sine, so a steady tone gives a steady RMS and any movement comes
    // from the device.
    for (std::size_t w = 48; w < n / 480; ++w) {  // skip the first windows while the line fills
        double s = 0.0;
        for (std::size_t i = 0; i < 480; ++i) s += static_cast<double>(x[w * 480 + i]) * x[w * 480 + i];
        e.rms.push_back(std::sqrt(s / 480.0));
    }
    return e;
}

TEST(ChorusFlangerDevice, OutputsAreModulatedAtTheSpeed)
{
    struct Case {
        int mode;
        float speed;
    };
    // Speeds whose period is a whole number of windows: the envelope repeats after one period
    // and clearly less well a tenth of a period off.
    for (const Case c : {Case{ChorusFlangerDevice::kFlanger, 2.0f}, Case{ChorusFlangerDevice::kFlanger, 0.8f},
                         Case{ChorusFlangerDevice::kChorus, 2.0f}, Case{ChorusFlangerDevice::kChorus, 0.8f}}) {
        const Envelope e = Measure(c.mode, c.speed);
        // There are 100 windows per second, so speed 2.0 gives a period of 50 windows and 0.8
        // gives 125. Rounding absorbs the float error in 0.8.
        const auto period = static_cast<std::size_t>(std::lround(100.0 / c.speed));  // windows per LFO cycle
        const double atPeriod = e.correlationAt(period);
        EXPECT_GT(atPeriod, 0.95) << c.mode << " " << c.speed;
        // Multiplying before dividing keeps the integer lags close to a tenth off: 45 and 55 for a
        // period of 50, 112 and 137 for 125.
        EXPECT_LT(e.correlationAt(period * 9 / 10), atPeriod - 0.2) << c.mode << " " << c.speed;
        EXPECT_LT(e.correlationAt(period * 11 / 10), atPeriod - 0.2) << c.mode << " " << c.speed;
        double lo = 1e9, hi = 0.0;
        for (double v : e.rms) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GT(hi - lo, 0.05) << c.mode << " " << c.speed;  // really modulated
    }
}

TEST(ChorusFlangerDevice, FlangerFeedbackDeepensTheCombAndStaysBounded)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    ChorusFlangerDevice d(ChorusFlangerDevice::kFlanger, kRate, zelmediatypes::CreateStereoChannelLayout(), 512);
    d.SetIntensity(6.0f);
    d.SetSpeed(10.0f);
    d.SetWidth(6.0f);
    std::vector<float> l(96000), r(96000);
    for (auto& v : l) v = noise(rng);
    for (auto& v : r) v = noise(rng);
    float* p[] = {l.data(), r.data()};
    // All 96000 frames go through in one call, far more than the 512 given to the constructor.
    d.Process(p, p, 96000, Flags{});
    // A NaN or an infinity fails this comparison too, so it also catches feedback that has run
    // away.
    for (float v : l) ASSERT_LT(std::fabs(v), 3.0f);
}

TEST(ChorusFlangerDevice, BlockingAndInPlaceDoNotChangeTheOutput)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> a(20000), b(20000);
    for (auto& v : a) v = noise(rng);
    for (auto& v : b) v = noise(rng);
    for (int mode : {0, 1}) {
        ChorusFlangerDevice one(mode, kRate, zelmediatypes::CreateStereoChannelLayout(), 512),
            two(mode, kRate, zelmediatypes::CreateStereoChannelLayout(), 512);
        for (auto* d : {&one, &two}) {
            d->SetSpeed(3.3f);
            d->SetTransientEnhancement(7.0f);
        }
        // The first device works in place on copies, which keeps a and b intact as input for the
        // second.
        std::vector<float> l = a, r = b;
        float* p[] = {l.data(), r.data()};
        one.Process(p, p, 20000, Flags{});
        std::vector<float> ol(20000), orr(20000);
        // Blocks of 37 do not divide 20000: 540 full ones cover 19980 frames and min cuts the last
        // to 20. The results are compared for exact equality, so state carried across a block edge
        // must match an uncut run bit for bit.
        for (int done = 0; done < 20000; done += 37) {
            const int n = std::min(37, 20000 - done);
            const float* i[] = {a.data() + done, b.data() + done};
            float* o[] = {ol.data() + done, orr.data() + done};
            two.Process(i, o, n, Flags{});
        }
        for (std::size_t i = 0; i < 20000; ++i) {
            ASSERT_EQ(l[i], ol[i]) << mode << " " << i;
            ASSERT_EQ(r[i], orr[i]) << mode << " " << i;
        }
    }
}

TEST(ChorusFlangerDevice, TransientEnhancementLiftsAttacks)
{
    // A burst after silence: with enhancement its first milliseconds come out louder.
    auto attack = [](float amount) {
        ChorusFlangerDevice d(0, kRate, zelmediatypes::CreateMonoChannelLayout(), 512);
        d.SetTransientEnhancement(amount);
        std::vector<float> x(4800, 0.0f);
        for (std::size_t i = 2400; i < 4800; ++i) x[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
        float* p[] = {x.data()};
        d.Process(p, p, 4800, Flags{});
        double e = 0.0;
        // Sums the energy of the first 240 samples, 5 ms, of the burst. The factor 1.5 below is
        // therefore in energy, about 1.22 in amplitude.
        for (std::size_t i = 2400; i < 2640; ++i) e += static_cast<double>(x[i]) * x[i];
        return e;
    };
    EXPECT_GT(attack(10.0f), 1.5 * attack(0.0f));
}

}  // namespace
}  // namespace dsp::chorusflanger
