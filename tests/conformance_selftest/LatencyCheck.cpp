// The suite's latency check against effects whose true delay is known: an honest report
// passes, a report off by a single frame either way fails, and a causal filter behind the
// delay does not blur the verdict.
#include <gtest/gtest.h>

#include "ConformanceHarness.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zeltest::conformance {
namespace {

using namespace zelaudiofilters;

// A delay of `delay` frames, optionally through a one-pole low pass, reporting `reported`.
class KnownDelay : public AudioFilter {
public:
    // `delay` must be zero or more, since the ring length is `delay + 1` and serves as a modulus.
    // `reported` is free to disagree with it, which is how the failing cases are built.
    KnownDelay(int delay, int reported, float smoothing)
        : AudioFilter(L"zel.latencycheck", L"Known Delay", false), delay_(delay), reported_(reported), smoothing_(smoothing)
    {
        AddInputBus(AudioBusDescription::CreateStereo(L"In", AudioBusDescription::kMain));
        AddOutputBus(AudioBusDescription::CreateStereo(L"Out", AudioBusDescription::kMain));
        // Two rings of `delay + 1` frames lie back to back, one per channel. The extra slot lets a
        // delay of 0 work with a ring of length 1.
        line_.assign(2 * static_cast<std::size_t>(delay + 1), 0.0f);
    }
    int GetInitialDelay() override { return reported_; }
    void Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags) override
    {
        const std::size_t length = static_cast<std::size_t>(delay_ + 1);
        for (int i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < 2; ++c) {
                float* line = line_.data() + c * length;
                line[write_] = in[c][i];
                // The slot after the write position is the oldest: with a delay of 64 the ring
                // holds 65 frames, so it was written 64 frames ago. At delay 0 it is the slot just
                // written, so the store has to come first.
                const float delayed = line[(write_ + 1) % length];
                // Smoothing 0.3 turns a unit impulse into 0.7, 0.21, 0.063 and so on; the largest
                // value stays on the delayed frame, so the true latency is still `delay_`.
                state_[c] += (delayed - state_[c]) * (1.0f - smoothing_);
                out[c][i] = state_[c];
            }
            // Advances once per frame, after both channels have used the same index.
            write_ = (write_ + 1) % length;
        }
        outFlags = SilenceFlags();
    }

private:
    int delay_, reported_;
    float smoothing_;
    std::vector<float> line_;
    std::size_t write_ = 0;
    float state_[2] = {0.0f, 0.0f};
};

// Builds a fresh effect per call, so no ring or filter state carries over between cases.
bool Passes(int delay, int reported, float smoothing)
{
    auto effect = std::make_shared<KnownDelay>(delay, reported, smoothing);
    AudioFilterHost host;
    host.Attach(effect);
    AudioFilterHost::Prepare(*effect, 48000.0f, 512, zelmediatypes::CreateStereoChannelLayout());
    const auto input = Noise(2, 40000, 5, 0.0);
    Planar output(2, std::vector<float>(input[0].size()));
    // Steps of 500 stay within the 512 frames given to Prepare.
    for (std::size_t p = 0; p < input[0].size(); p += 500) {
        float* in[2] = {const_cast<float*>(input[0].data()) + p, const_cast<float*>(input[1].data()) + p};
        float* out[2] = {output[0].data() + p, output[1].data() + p};
        SilenceFlags flags;
        host.ProcessBlock(*effect, in, out, static_cast<int>(std::min<std::size_t>(500, input[0].size() - p)), {}, flags);
    }
    std::string why;
    return LatencyMatches(CrossCorrelate(input, output, 8192), effect->GetInitialDelay(), why);
}

TEST(LatencyCheck, HonestReportsPassAndReportsOffByOneFrameFail)
{
    struct Case {
        int delay, reported;
        float smoothing;
        bool passes;
    };
    const Case cases[] = {
        {0, 0, 0.0f, true},     {64, 64, 0.0f, true},    {64, 63, 0.0f, false}, {64, 65, 0.0f, false},
        {64, 0, 0.0f, false},   {300, 300, 0.3f, true},  {300, 299, 0.3f, false}, {300, 301, 0.3f, false},
        {1000, 1000, 0.0f, true}, {0, 1, 0.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Passes(c.delay, c.reported, c.smoothing), c.passes)
            << "delay " << c.delay << ", reported " << c.reported << ", smoothing " << c.smoothing;
}

}  // namespace
}  // namespace zeltest::conformance
