/*
 * Checks ComplexPhaser mostly through its frequency response. Static builds a phaser that does not
 * sweep, ImpulseResponse records its reaction to a single unit sample, and MagnitudeDB evaluates
 * that recording at a chosen frequency, so notches can be counted and measured. The sweeping cases
 * use noise instead and compare channels or whole devices sample by sample. A phaser carries state
 * from one Process call to the next, so each measurement starts from a new device or follows a
 * Reset.
 */
#include "zelaudiodsp/complexphaser/ComplexPhaser.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp::complexphaser {
namespace {

constexpr float kRate = 48000.0f;
using Flags = zel::utility::Flags<std::uint64_t>;

// Zero depth and zero feedback keep the notches still, so one impulse response describes the
// phaser at all frequencies. Dry and wet are mixed at 50 percent each because equal parts in
// opposite phase cancel, which makes the notches deep.
boost::intrusive_ptr<ComplexPhaser> Static(unsigned stages, float freq)
{
    boost::intrusive_ptr<ComplexPhaser> p(new ComplexPhaser(kRate, zelmediatypes::CreateMonoChannelLayout()));
    p->SetDryoutPercent(50);
    p->SetWetOutPercent(0, 50);
    p->SetFeedbackPercent(0, 0);
    p->SetDepth(0, 0);
    p->SetR(0, 0.9f);
    p->SetFreq(0, freq);
    p->SetNumStages(stages);
    return p;
}

// Processes in place and advances the phaser's state. The length must be at least 1, and long
// enough for the response to die away, or the cut-off tail blurs the magnitudes.
std::vector<float> ImpulseResponse(ComplexPhaser& p, std::size_t length)
{
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    float* planes[] = {x.data()};
    p.Process(planes, planes, static_cast<int>(length), Flags{});
    return x;
}

// Evaluates the Fourier sum of h at the single frequency f in Hz. The added 1e-12 keeps the
// logarithm finite in a perfect null, which then reads -240 dB.
double MagnitudeDB(const std::vector<float>& h, double f)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * M_PI * f / kRate;
    for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum) + 1e-12);
}

TEST(ComplexPhaser, StagesSetTheNotchesAroundTheFrequency)
{
    for (unsigned stages = 1; stages <= 6; ++stages) {
        auto p = Static(stages, 2000.0f);
        const auto h = ImpulseResponse(*p, 1024);
        std::vector<double> response;
        std::vector<double> freqs;
        // A geometric step of 0.4 percent gives equal resolution per octave, about 8 Hz near 2000
        // Hz, fine enough to land inside each notch.
        for (double f = 20.0; f < 20000.0; f *= 1.004) {
            freqs.push_back(f);
            response.push_back(MagnitudeDB(h, f));
        }
        int notches = 0;
        // Counts local minima below -20 dB, so shallow ripple is ignored. The test is strict on
        // the left and loose on the right, so a bottom made of two equal points counts once.
        for (std::size_t i = 1; i + 1 < response.size(); ++i)
            if (response[i] < response[i - 1] && response[i] <= response[i + 1] && response[i] < -20.0) ++notches;
        EXPECT_EQ(notches, static_cast<int>(stages)) << stages;
        // An odd count puts a notch on the frequency, an even one a peak.
        if (stages % 2)
            EXPECT_LT(MagnitudeDB(h, 2000.0), -40.0) << stages;
        else
            EXPECT_GT(MagnitudeDB(h, 2000.0), -0.5) << stages;
    }
}

TEST(ComplexPhaser, NotchFollowsTheFrequencyAndTheMixSetsItsDepth)
{
    auto p = Static(1, 5000.0f);
    auto h = ImpulseResponse(*p, 4096);
    EXPECT_LT(MagnitudeDB(h, 5000.0), -40.0);
    EXPECT_GT(MagnitudeDB(h, 2000.0), -3.0);
    // A new phaser starts without the tail of the impulse measured above. With no wet signal there
    // is nothing to cancel against, so the former notch must read 0 dB.
    p = Static(1, 5000.0f);
    p->SetDryoutPercent(100);
    p->SetWetOutPercent(0, 0);
    h = ImpulseResponse(*p, 4096);
    EXPECT_NEAR(MagnitudeDB(h, 5000.0), 0.0, 0.01);
    p->SetGain(-6.0f);
    // The same phaser has already run an impulse, so it is reset before the gain is measured.
    p->Reset();
    h = ImpulseResponse(*p, 4096);
    EXPECT_NEAR(MagnitudeDB(h, 5000.0), -6.0, 0.01);
}

TEST(ComplexPhaser, PhaseDifferenceSeparatesTheChannels)
{
    auto run = [](float diff) {
        ComplexPhaser p(kRate, zelmediatypes::CreateStereoChannelLayout());
        p.SetRate(0, 2.0f);
        p.SetDepth(0, 100.0f);
        p.SetPhaseDiff(diff);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> l(24000), r;
        for (auto& v : l) v = noise(rng);
        r = l;
        float* planes[] = {l.data(), r.data()};
        p.Process(planes, planes, 24000, Flags{});
        double d = 0.0;
        // Both channels start with the same noise, so a sum of exactly 0 requires every pair of
        // output samples to be equal. The limit of 100 over 24000 samples means an average
        // difference above about 0.004.
        for (std::size_t i = 0; i < l.size(); ++i) d += std::fabs(l[i] - r[i]);
        return d;
    };
    EXPECT_EQ(run(0.0f), 0.0);
    EXPECT_GT(run(180.0f), 100.0);
}

TEST(ComplexPhaser, SweepIsBlockIndependentAndBounded)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(30000);
    for (auto& v : input) v = noise(rng);
    ComplexPhaser a(kRate, zelmediatypes::CreateStereoChannelLayout()), b(kRate, zelmediatypes::CreateStereoChannelLayout());
    for (auto* p : {&a, &b}) {
        p->SetRate(0, 4.0f);
        p->SetFeedbackPercent(0, 90.0f);
        p->SetNumStages(6);
        p->SetR(0, 0.98f);
        p->SetPhaseDiff(90.0f);
    }
    std::vector<float> l = input, r = input;
    float* planes[] = {l.data(), r.data()};
    a.Process(planes, planes, 30000, Flags{});
    std::vector<float> ol(30000), orr(30000);
    // Blocks of 101 leave a final one of 3 frames, since 297 times 101 is 29997. Both inputs may
    // point at the same buffer because the output goes elsewhere.
    for (int done = 0; done < 30000; done += 101) {
        const int n = std::min(101, 30000 - done);
        const float* i[] = {input.data() + done, input.data() + done};
        float* o[] = {ol.data() + done, orr.data() + done};
        b.Process(i, o, n, Flags{});
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], ol[i]) << i;
        ASSERT_EQ(r[i], orr[i]) << i;
        // High feedback and R near 1 make this a demanding setting for stability; NaN fails the
        // comparison as well.
        ASSERT_LT(std::fabs(l[i]), 10.0f);
    }
}

}  // namespace
}  // namespace dsp::complexphaser
