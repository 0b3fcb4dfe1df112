/*
 * Drives SingleBandCompressorDSP with sines of known level and checks its latency, static curve,
 * timing, channel linking, metering and silence handling. Make builds a compressor, Sine the
 * signal, and RunBlocks feeds it through in place, so the planes end up holding the output. RmsDB
 * then measures a stretch late enough for the gain to have settled. The compressor keeps its state
 * between calls, and some checks rely on that by processing further audio with the same object.
 */
#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"

#include <cmath>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::dynamics {
namespace {

constexpr double kRate = 44100.0;
using Compressor = SingleBandCompressorDSP;

// The raw pointer converts to the intrusive_ptr being returned, which takes the reference that
// keeps the compressor alive.
boost::intrusive_ptr<Compressor> Make(std::size_t channels)
{
    return new Compressor(kRate, channels == 1 ? zelmediatypes::CreateMonoChannelLayout()
                                               : zelmediatypes::CreateMultichannelLayout(channels));
}

// The amplitude is the peak, and the phase starts at zero.
std::vector<float> Sine(std::size_t frames, double hz, double amplitude)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    return x;
}

// Overwrites the planes with the output. The block must not be 0 or the loop never ends, and the
// same silence flags go with each block.
void RunBlocks(Compressor& c, std::vector<std::vector<float>>& planes, std::size_t block, Compressor::SilenceFlags flags = {})
{
    std::vector<float*> p(planes.size());
    for (std::size_t done = 0; done < planes[0].size(); done += block) {
        const std::size_t n = std::min(block, planes[0].size() - done);
        for (std::size_t k = 0; k < planes.size(); ++k) p[k] = planes[k].data() + done;
        c.Process(p.data(), p.data(), static_cast<std::uint32_t>(n), flags);
    }
}

// Measures the samples from up to but not including to, which must be greater. A sine of peak 1
// reads about -3.01 dB, which is why levels set by RMS need the sqrt(2) factor.
double RmsDB(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(SingleBandCompressorDSP, BelowThresholdIsTheInputDelayedByTheLatency)
{
    auto c = Make(2);
    c->SetThreshold(-20.0f);
    c->SetRatio(4.0f);
    const std::uint32_t latency = c->GetLatency();
    EXPECT_EQ(latency, static_cast<std::uint32_t>(std::lround(kRate * Compressor::kLookAheadSeconds)));
    // A peak of 0.05 is about -26 dB, below the -20 dB threshold, so the samples must match
    // exactly and not merely closely.
    std::vector<std::vector<float>> planes{Sine(4000, 300.0, 0.05), Sine(4000, 700.0, 0.05)};
    const auto input = planes;
    RunBlocks(*c, planes, 333);
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t i = latency; i < 4000; ++i) ASSERT_EQ(planes[k][i], input[k][i - latency]);
    EXPECT_EQ(c->GetGainReduction(), 0.0f);
}

// The static curve: a steady tone settles to the level the ratio gives, whatever the rate.
TEST(SingleBandCompressorDSP, SteadyToneSettlesOnTheRatio)
{
    struct Case {
        float threshold, ratio, levelDB, outputGain;
        bool autoMakeup;
    };
    // The cases cover plain compression, a fixed output gain, automatic makeup, and a ratio of 1,
    // which must not reduce at all.
    for (const Case k : {Case{-20, 4, -6, 0, false}, Case{-30, 2, -10, 3, false}, Case{-10, 8, -3, 0, true},
                         Case{-24, 1, -6, -2, false}}) {
        auto c = Make(1);
        c->SetThreshold(k.threshold);
        c->SetRatio(k.ratio);
        c->SetAttack(10.0f);
        c->SetRelease(100.0f);
        c->SetOutputGain(k.outputGain);
        c->SetAutoMakeupGain(k.autoMakeup);
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, k.levelDB / 20.0);
        std::vector<std::vector<float>> planes{Sine(static_cast<std::size_t>(kRate), 1000.0, amplitude)};
        RunBlocks(*c, planes, 512);
        const double reduction = std::max(0.0, (k.levelDB - k.threshold) * (1.0 - 1.0 / k.ratio));
        // Makeup is the reduction a 0 dB tone would get. For threshold -10, ratio 8 and level -3
        // the reduction is 6.125 dB and the makeup 8.75 dB, so the output is expected at -0.375
        // dB.
        const double makeup = k.autoMakeup ? -k.threshold * (1.0 - 1.0 / k.ratio) : 0.0;
        const double expected = k.levelDB - reduction + k.outputGain + makeup;
        EXPECT_NEAR(RmsDB(planes[0], 30000, 44100), expected, 0.1) << k.threshold << " " << k.ratio;
        // The meter shows the reduction alone as a positive number, without makeup or output gain.
        EXPECT_NEAR(c->GetGainReduction(), reduction, 0.1);
    }
}

TEST(SingleBandCompressorDSP, AttackAndReleaseTakeTheirTime)
{
    auto c = Make(1);
    c->SetThreshold(-40.0f);
    c->SetRatio(10.0f);
    c->SetAttack(50.0f);
    c->SetRelease(500.0f);
    std::vector<float> tone = Sine(static_cast<std::size_t>(kRate), 1000.0, 0.7);
    float* p = tone.data();
    // 10 ms into a loud tone the reduction is well short of its final value; 500 ms in it is there.
    c->Process(&p, &p, 441, {});
    // The meter is read between two calls on the same tone, so it shows the attack still under
    // way.
    const float early = c->GetGainReduction();
    p += 441;
    c->Process(&p, &p, 22050 - 441, {});
    const float settled = c->GetGainReduction();
    EXPECT_LT(early, 0.5f * settled);
    // The tone's RMS is about -6.1 dB, 33.9 dB over the threshold; at ratio 10 nine tenths of that
    // is removed, about 30.5 dB.
    EXPECT_GT(settled, 30.0f);
    // After the tone stops, 50 ms of silence leaves most of the reduction in place.
    std::vector<float> silence(2205, 0.0f);
    float* s = silence.data();
    c->Process(&s, &s, 2205, {});
    // The silence lasts a tenth of the 500 ms release, so a release that came at once would fail
    // here.
    EXPECT_GT(c->GetGainReduction(), 0.5f * settled);
}

TEST(SingleBandCompressorDSP, LinkedChannelsLevelsAndBadValues)
{
    auto c = Make(2);
    c->SetThreshold(-20.0f);
    c->SetRatio(4.0f);
    // Only the left channel is loud; the right one is turned down alike.
    std::vector<std::vector<float>> planes{Sine(22050, 1000.0, 0.7), Sine(22050, 500.0, 0.01)};
    RunBlocks(*c, planes, 1024);
    // The right tone alone, at about -43 dB, would never reach the threshold; any loss it shows
    // comes from the left channel's gain.
    const double rightGain = RmsDB(planes[1], 15000, 22050) - 20.0 * std::log10(0.01 / std::sqrt(2.0));
    EXPECT_NEAR(rightGain, -c->GetGainReduction(), 0.2);
    // One entry more than the compressor has channels, filled with a value that shows whether it
    // gets overwritten.
    zel::Vector<float> levels(3, 1.0f);
    c->GetLevels(levels);  // the peaks since the start, the attack included
    const float first = levels[0];
    // The early peaks pass before the gain has come down, but still cannot exceed the input's own
    // peak of about -3.1 dB.
    EXPECT_LT(first, 20.0 * std::log10(0.7) + 0.01);
    std::vector<std::vector<float>> more{Sine(4410, 1000.0, 0.7), Sine(4410, 500.0, 0.01)};
    RunBlocks(*c, more, 1024);
    c->GetLevels(levels);
    // The previous read cleared the peaks, so this one covers only the settled stretch, where the
    // peak is the input's less the reduction.
    EXPECT_NEAR(levels[0], 20.0 * std::log10(0.7) - c->GetGainReduction(), 0.6);
    EXPECT_LT(levels[0], first);
    EXPECT_EQ(levels[2], 1.0f);  // beyond the compressor's channels: untouched
    c->GetLevels(levels);
    EXPECT_EQ(levels[0], -144.0f);  // nothing processed since

    // NaN and infinity keep the old values, whereas the finite but negative attack is clamped to
    // 0.
    c->SetRatio(std::nanf(""));
    c->SetThreshold(INFINITY);
    c->SetAttack(-5.0f);
    EXPECT_EQ(c->GetRatio(), 4.0f);
    EXPECT_EQ(c->GetThreshold(), -20.0f);
    EXPECT_EQ(c->GetAttack(), 0.0f);
    c->SetAutoMakeupGain(true);
    EXPECT_TRUE(c->GetAutoMakeupGain());
}

TEST(SingleBandCompressorDSP, InPlaceMatchesSeparateBuffersAndSilenceReadsAsZero)
{
    auto a = Make(2), b = Make(2);
    for (auto* c : {a.get(), b.get()}) {
        c->SetThreshold(-30.0f);
        c->SetRatio(3.0f);
    }
    std::vector<std::vector<float>> in{Sine(3000, 440.0, 0.5), Sine(3000, 660.0, 0.5)};
    std::vector<std::vector<float>> out(2, std::vector<float>(3000));
    float* pin[] = {in[0].data(), in[1].data()};
    float* pout[] = {out[0].data(), out[1].data()};
    // Separate input and output arrays here, against the in-place run below; with equal settings
    // and block size the results must be identical.
    a->Process(pin, pout, 3000, {});
    auto same = in;
    RunBlocks(*b, same, 3000);
    EXPECT_EQ(out, same);

    // A channel flagged silent is read as zeros: the other channel alone drives the gain.
    auto c = Make(2), d = Make(1);
    for (auto* k : {c.get(), d.get()}) {
        k->SetThreshold(-30.0f);
        k->SetRatio(3.0f);
    }
    auto two = in;
    Compressor::SilenceFlags flags;
    // The flagged channel still holds its 660 Hz tone in the buffer. If the flag were ignored,
    // that tone could affect the shared gain and the left channel would no longer match the mono
    // run.
    flags.Set(1);
    RunBlocks(*c, two, 500, flags);
    std::vector<std::vector<float>> one{in[0]};
    RunBlocks(*d, one, 500);
    EXPECT_EQ(two[0], one[0]);
}

}  // namespace
}  // namespace dsp::dynamics
