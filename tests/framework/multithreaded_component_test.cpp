/*
 * Checks how an effect with one component per channel spreads work, parameters and state over
 * those components. GainEffect forwards its one parameter to them, and Planes supplies channel
 * buffers as the pointer arrays that Process takes. The threading tests use block sizes around
 * 2048 frames, where silent channels stop being skipped. The others change the channel count or
 * bus layout and check what reaches the components and the buffers.
 */
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilters/framework/MultithreadedComponentBase.h"

namespace zelaudiofilters {
namespace {

// A per-channel gain with a fixed latency of 3 frames, counting its rate changes.
struct GainComponent {
    void Process(const float* in, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i) out[i] = in[i] * gain;
    }
    void SetSampleRate(int r)
    {
        rate = r;
        ++rateCalls;
    }
    int GetLatency() const { return 3; }
    void Suspend() { suspended = true; }
    void Resume() { suspended = false; }
    float gain = 1.0f;
    int rate = 0, rateCalls = 0;
    bool suspended = false;
};

class GainEffect : public MultithreadedComponentBase<GainComponent> {
public:
    GainEffect() : MultithreadedComponentBase(L"mt", L"MT", 32) {}
    int GetParameterCount() override { return 1; }
    // Stores the value and pushes twice that to the components existing at the time, so 0.75 gives
    // a component gain of 1.5. Components made later need it applied again, which
    // ChannelChangeCarriesParametersAndRate expects to happen without a call of its own.
    void SetParameter(int index, float value) override
    {
        if (index != 0) return;
        gain_ = value;
        for (std::size_t c = 0; c < GetComponentCount(); ++c) GetComponent(c).gain = value * 2.0f;
    }
    float GetParameter(int index) override { return index == 0 ? gain_ : 0.0f; }
    using MultithreadedComponentBase::GetComponent;
    using MultithreadedComponentBase::GetComponentCount;

private:
    // Agrees with the components' starting gain, 0.5 * 2 = 1, before any SetParameter call.
    float gain_ = 0.5f;
};

// The pointers aim into the vectors in data, so resizing a plane could leave them dangling, and a
// copy would still point into the original's planes.
struct Planes {
    Planes(std::size_t channels, std::size_t frames) : data(channels, std::vector<float>(frames))
    {
        for (auto& p : data) pointers.push_back(p.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

void Configure(GainEffect& effect, std::size_t channels)
{
    effect.RequestIOConfiguration({zelmediatypes::CreateMultichannelLayout(channels)},
                                  {zelmediatypes::CreateMultichannelLayout(channels)});
}

// Channel 1 is flagged silent although its input holds 0.25, and its output starts at 7, so a
// skipped channel shows 7 and a processed one 0.25. It is skipped at 2047 frames and runs at 2048;
// the output flag stays set both times.
TEST(MultithreadedComponentThreading, SilentChannelSkippedOnlyBelowThreshold)
{
    GainEffect effect;
    effect.SetParameter(0, 0.5f);  // component gain 1
    for (int frames : {2047, 2048}) {
        Planes in(2, static_cast<std::size_t>(frames)), out(2, static_cast<std::size_t>(frames));
        for (auto& p : in.data) std::fill(p.begin(), p.end(), 0.25f);
        std::fill(out.data[1].begin(), out.data[1].end(), 7.0f);
        SilenceFlags inFlags, outFlags;
        inFlags.Set(1);
        effect.Process(in.pointers.data(), out.pointers.data(), frames, inFlags, outFlags);
        EXPECT_EQ(out.data[0].back(), 0.25f);
        EXPECT_EQ(out.data[1].back(), frames < 2048 ? 7.0f : 0.25f) << frames;
        EXPECT_EQ(outFlags, inFlags);
    }
}

TEST(MultithreadedComponentThreading, LatentComponentsRunOnSilentChannels)
{
    GainEffect effect;
    // Makes channel 1 run at 64 frames too. Its output flag must then be clear, since a component
    // with latency can still sound after its input falls silent.
    effect.SetProcessesSilentChannels(true);
    effect.SetParameter(0, 0.5f);
    for (int frames : {64, 2048}) {
        Planes in(2, static_cast<std::size_t>(frames)), out(2, static_cast<std::size_t>(frames));
        for (auto& p : in.data) std::fill(p.begin(), p.end(), 0.25f);
        std::fill(out.data[1].begin(), out.data[1].end(), 7.0f);
        SilenceFlags inFlags, outFlags;
        inFlags.Set(1);
        effect.Process(in.pointers.data(), out.pointers.data(), frames, inFlags, outFlags);
        EXPECT_EQ(out.data[1].back(), 0.25f) << frames;
        EXPECT_TRUE(outFlags.IsEmpty()) << frames;
    }
}

TEST(MultithreadedComponentThreading, ManyChannelsInParallelAreAllProcessed)
{
    GainEffect effect;
    Configure(effect, 32);
    effect.SetParameter(0, 1.0f);  // gain 2
    Planes in(32, 4096), out(32, 4096);
    // Each channel carries its own index, so swapped channels would show: channel 5 must come out
    // as 10.
    for (std::size_t c = 0; c < 32; ++c) std::fill(in.data[c].begin(), in.data[c].end(), static_cast<float>(c));
    SilenceFlags flags;
    effect.Process(in.pointers.data(), out.pointers.data(), 4096, {}, flags);
    for (std::size_t c = 0; c < 32; ++c) EXPECT_EQ(out.data[c][4095], 2.0f * static_cast<float>(c)) << c;
}

TEST(MultithreadedComponentBase, ChannelChangeCarriesParametersAndRate)
{
    GainEffect effect;
    // Rate and gain are set before the channel count changes, so the six components have them only
    // if the base class passes them on.
    effect.SetSampleRate(48000.0f);
    effect.SetParameter(0, 0.75f);
    Configure(effect, 6);
    ASSERT_EQ(effect.GetComponentCount(), 6u);
    EXPECT_EQ(effect.GetParameter(0), 0.75f);
    for (std::size_t c = 0; c < 6; ++c) {
        EXPECT_EQ(effect.GetComponent(c).gain, 1.5f);
        EXPECT_EQ(effect.GetComponent(c).rate, 48000);
    }
    // Channels run side by side, so the delay is one component's 3 frames, not 6 * 3 = 18.
    EXPECT_EQ(effect.GetInitialDelay(), 3);
}

TEST(MultithreadedComponentBase, SubHertzRateLeavesDefaultAndSameRateIsIgnored)
{
    GainEffect effect;
    effect.SetSampleRate(0.5f);
    Configure(effect, 6);
    EXPECT_EQ(effect.GetComponent(0).rate, 0);
    effect.SetSampleRate(44100.0f);
    effect.SetSampleRate(44100.0f);
    // A repeated 44100 reaching the component would make this 2, as would a rate call during
    // Configure.
    EXPECT_EQ(effect.GetComponent(0).rateCalls, 1);
    effect.Suspend();
    EXPECT_TRUE(effect.GetComponent(5).suspended);
    effect.Resume();
    EXPECT_FALSE(effect.GetComponent(5).suspended);
}

TEST(MultithreadedComponentBase, FewerOutputPlanesThanInputsStaysInBounds)
{
    GainEffect effect;
    effect.SetParameter(0, 0.5f);
    // Input bus of 4, output bus of 2: only two channels can be processed.
    BusList in, out;
    in.emplace_back(L"in", zelmediatypes::CreateMultichannelLayout(4), 0);
    out.emplace_back(L"out", zelmediatypes::CreateMultichannelLayout(2), 0);
    effect.RequestBusConfiguration(in, out);
    effect.SetParameter(0, 0.75f);  // component gain 1.5
    for (int frames : {64, 4096}) {  // below and above the size that runs channels in parallel
        SCOPED_TRACE(frames);
        // The output pointer array has just two entries, so looping over the four inputs would
        // read past its end.
        Planes input(4, static_cast<std::size_t>(frames)), output(2, static_cast<std::size_t>(frames));
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < input.data[c].size(); ++i)
                input.data[c][i] = static_cast<float>(c + 1) * 0.125f + static_cast<float>(i % 7) * 0.001f;
        for (auto& p : output.data) std::fill(p.begin(), p.end(), 7.0f);
        const auto before = input.data;
        SilenceFlags flags;
        effect.Process(input.pointers.data(), output.pointers.data(), frames, {}, flags);
        // The two outputs hold the first two inputs at the component gain; the inputs are left
        // as they were.
        for (std::size_t c = 0; c < 2; ++c) {
            std::vector<float> expected(before[c]);
            // The same single float multiplication as in the component, so exact comparison is
            // valid.
            for (float& x : expected) x *= 1.5f;
            EXPECT_EQ(output.data[c], expected) << "output " << c;
        }
        EXPECT_EQ(input.data, before);
    }
}

}  // namespace
}  // namespace zelaudiofilters
