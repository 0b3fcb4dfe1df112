// Effects whose rate and channel count may change while they run: the main thread changes
// both while the processing thread runs blocks. Processing must never touch memory that the
// change replaces, and must settle at the new configuration without a Resume.
#include <gtest/gtest.h>

#include <thread>

#include "ConformanceHarness.h"
#include "zelaudiofilters/dynamics/Dynamics.h"
#include "zelaudiofilters/dynamics/HardLimiter.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zeltest::conformance {
namespace {

std::vector<EffectCase> ReconfigurableCases()
{
    const zel::WString ids[] = {zelaudiofilters::kDynamicsID, zelaudiofilters::kHardLimiterID};
    std::vector<EffectCase> cases;
    for (const EffectCase& c : EffectCases())
        if (std::find(std::begin(ids), std::end(ids), c.id) != std::end(ids)) cases.push_back(c);
    return cases;
}

class ConformanceReconfigurationThreading : public ::testing::TestWithParam<EffectCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConformanceReconfigurationThreading);

TEST_P(ConformanceReconfigurationThreading, RateAndChannelChangesRaceProcess)
{
    const zel::WString& id = GetParam().id;
    Instance e(id);
    e.Prepare(48000.0f, 256, 2);
    auto* multi = dynamic_cast<zelaudiofilters::MultiChannelAudioFilterBase*>(e.filter.get());
    ASSERT_NE(multi, nullptr);
    const auto input = Noise(e.InputChannels(), 256, Seed(id, 83), 0.0);

    e.pumpBetweenBlocks = false;
    std::atomic<bool> done{false};
    RunReport processed;
    std::thread processing([&] {
        for (int block = 0; block < 300; ++block) {
            RunReport r = e.Run(input, {256});
            processed.nonFinite += r.nonFinite;
            processed.unwritten += r.unwritten;
            if (processed.guardDamage.empty()) processed.guardDamage = r.guardDamage;
        }
        done.store(true);
    });
    // The planes stay those of two channels; the effect works on one or two of them.
    const float rates[] = {44100.0f, 96000.0f, 22050.0f, 192000.0f, 48000.0f};
    for (int round = 0; round < 20 || !done.load(); ++round) {
        e->SetSampleRate(rates[round % 5]);
        multi->OnNumberOfChannelsChanged(round % 3 == 0 ? 1 : 2);
        (void)e->GetInitialDelay();
        std::this_thread::yield();
    }
    processing.join();
    EXPECT_EQ(processed.guardDamage, "");
    EXPECT_EQ(processed.nonFinite, 0u);
    EXPECT_EQ(processed.unwritten, 0u);

    // Still running: the last configuration is taken over and an impulse comes out as late
    // as the latency says, on both channels.
    e->SetSampleRate(44100.0f);
    multi->OnNumberOfChannelsChanged(2);
    const int latency = e->GetInitialDelay();
    Planar impulse(static_cast<std::size_t>(e.InputChannels()), std::vector<float>(44100 + 2048, 0.0f));
    impulse[0][44100] = impulse[1][44100] = 0.25f;
    const RunReport r = e.Run(impulse, {256});
    for (std::size_t c = 0; c < 2; ++c) {
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < r.output[c].size(); ++i)
            if (std::fabs(r.output[c][i]) > std::fabs(r.output[c][loudest])) loudest = i;
        EXPECT_EQ(loudest, 44100u + static_cast<std::size_t>(latency)) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, ConformanceReconfigurationThreading, ::testing::ValuesIn(ReconfigurableCases()),
                         CaseName<::testing::TestParamInfo<EffectCase>>);

}  // namespace
}  // namespace zeltest::conformance
