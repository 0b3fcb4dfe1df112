#include <gtest/gtest.h>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiodsp/ChannelMixer.h"
#include "zelaudiodsp/GainRamp.h"

namespace {

TEST(AudioBufferTest, PlanesViewsAndCopies)
{
    dsp::AudioBuffer b(2, 8);
    EXPECT_EQ(b.GetNumChannels(), 2u);
    EXPECT_EQ(b.GetNumFrames(), 8u);
    for (std::size_t i = 0; i < 8; ++i) b[1][i] = static_cast<float>(i);
    EXPECT_EQ(b.GetPlanes()[1], b.GetChannel(1));

    dsp::AudioSubBuffer view(b, 2, 4);
    EXPECT_EQ(view.GetNumFrames(), 4u);
    EXPECT_EQ(view[1][0], 2.0f);
    const auto inner = view.SubBuffer(3, 10);  // cut to the view's end
    EXPECT_EQ(inner.GetNumFrames(), 1u);
    EXPECT_EQ(inner[1][0], 5.0f);
    EXPECT_EQ(dsp::AudioSubBuffer(b, 6, 10).GetNumFrames(), 2u);
    EXPECT_EQ(dsp::AudioSubBuffer(b, 20, 10).GetNumFrames(), 0u);
    view.Zero();
    EXPECT_EQ(b[1][1], 1.0f);
    EXPECT_EQ(b[1][2], 0.0f);
    EXPECT_EQ(b[1][6], 6.0f);

    dsp::AudioBuffer copy = b;
    copy[1][7] = 42.0f;
    EXPECT_EQ(b[1][7], 7.0f);
    EXPECT_EQ(copy.GetPlanes()[1], copy.GetChannel(1));
    dsp::AudioSubBuffer(copy).CopyFrom(dsp::AudioSubBuffer(b));
    EXPECT_EQ(copy[1][7], 7.0f);
}

TEST(ChannelMixerDspTest, MixesThroughTheMatrixEvenInPlace)
{
    dsp::ChannelMixer m;
    m.SetChannelCount(2, 2);
    EXPECT_EQ(m.GetChannelCount(), (std::pair<std::size_t, std::size_t>{2, 2}));
    m.SetParameter(0 * 8 + 1, 1.0f);  // input 2 to output 1
    m.SetParameter(1 * 8 + 0, 0.5f);  // input 1 to output 2
    m.SetParameter(1 * 8 + 1, 0.25f);
    m.SetParameter(64, 9.0f);
    m.SetParameter(-1, 9.0f);
    EXPECT_EQ(m.GetParameter(64), 0.0f);
    EXPECT_EQ(m.GetParameter(9), 0.25f);
    std::vector<float> a(1000, 1.0f), b(1000, 2.0f);
    float* planes[2] = {a.data(), b.data()};
    zel::utility::Flags<std::uint64_t> outFlags;
    m.Process(planes, planes, 1000, zel::utility::Flags<std::uint64_t>(0), outFlags);
    EXPECT_EQ(a, std::vector<float>(1000, 2.0f));
    EXPECT_EQ(b, std::vector<float>(1000, 1.0f));
    EXPECT_TRUE(outFlags.IsEmpty());
    // Output 1 is fed by input 2 only: silent when input 2 is.
    m.Process(planes, planes, 1000, zel::utility::Flags<std::uint64_t>(2), outFlags);
    EXPECT_TRUE(outFlags.IsSet(0));
    EXPECT_FALSE(outFlags.IsSet(1));
    m.SetChannelCount(20, 20);
    EXPECT_EQ(m.GetChannelCount().first, 8u);
}

TEST(GainRampTest, GlidesLinearlyAndLandsOnTarget)
{
    dsp::GainRamp ramp(1000.0f, 1.0f, 0.005f);
    EXPECT_EQ(ramp.GetRampLength(), 5);
    ramp.SetTargetGain(0.0f);
    std::vector<float> g(8, 1.0f);
    float* p = g.data();
    EXPECT_EQ(ramp.Process(&p, 1, 8), 0);
    const float expected[8] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(g[static_cast<std::size_t>(i)], expected[i], 1e-6f) << i;
    EXPECT_EQ(g[4], 0.0f);  // exactly on target at the end of the ramp
    // Shorter than a sample: the target from the first sample.
    dsp::GainRamp quick(8.0f, 1.0f, 0.005f);
    quick.SetTargetGain(0.25f);
    std::vector<float> h(3, 1.0f);
    float* q = h.data();
    quick.Process(&q, 1, 3);
    EXPECT_EQ(h, std::vector<float>(3, 0.25f));
    EXPECT_EQ(quick.Process(nullptr, 1, 3), -1);
}

}  // namespace
