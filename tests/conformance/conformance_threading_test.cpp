// Every effect with the host's two threads at work at once: the processing thread runs
// blocks (and automation between them) while the main thread sets parameters, reads them back,
// pumps messages, ticks the timer and loads presets. Thread checkers see any unguarded value.
#include <gtest/gtest.h>

#include <thread>

#include "ConformanceHarness.h"

namespace zeltest::conformance {
namespace {

class ConformanceThreading : public ::testing::TestWithParam<EffectCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConformanceThreading);

TEST_P(ConformanceThreading, SetParameterRacesProcess)
{
    const zel::WString& id = GetParam().id;
    const int channels = PreferredChannelCount(id);
    Instance e(id);
    e.Prepare(48000.0f, 256, channels);
    PresetData saved;
    ASSERT_TRUE(e->SaveSettings(saved));
    const int count = e->GetParameterCount();
    const int presets = e->GetNumFactoryPresets();
    const auto input = Noise(e.InputChannels(), 256, Seed(id, 71), 0.0);

    e.pumpBetweenBlocks = false;
    std::atomic<bool> done{false};
    RunReport processed;
    std::thread processing([&] {
        Random random(Seed(id, 73));
        for (int block = 0; block < 120; ++block) {
            RunReport r = e.Run(input, {256});
            processed.allocations += r.allocations;
            processed.nonFinite += r.nonFinite;
            processed.unwritten += r.unwritten;
            if (processed.guardDamage.empty()) processed.guardDamage = r.guardDamage;
            // Automation arrives on the processing thread between blocks.
            if (count > 0 && block % 4 == 0) e->SetParameterAutomated(random.Below(count), random.Uniform());
        }
        done.store(true);
    });

    Random random(Seed(id, 79));
    for (int round = 0; round < 4 || !done.load(); ++round) {
        for (int i = 0; i < count; ++i) {
            e->SetParameter(i, random.Uniform());
            (void)e->GetParameter(i);
            (void)e->GetParameterString(i);
        }
        e.PumpMessages();
        if (round % 8 == 3 && presets > 0) e->LoadFactoryPreset(random.Below(presets));
        if (round % 8 == 7) AudioFilterHost::LoadSettings(*e, saved);
        std::this_thread::yield();
    }
    processing.join();
    e.PumpMessages();

    EXPECT_EQ(processed.guardDamage, "");
    EXPECT_EQ(processed.nonFinite, 0u);
    EXPECT_EQ(processed.unwritten, 0u);
    if (!Excepted(id, Check::kNoAllocation)) {
        EXPECT_EQ(processed.allocations, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, ConformanceThreading, ::testing::ValuesIn(EffectCases()),
                         CaseName<::testing::TestParamInfo<EffectCase>>);

}  // namespace
}  // namespace zeltest::conformance
