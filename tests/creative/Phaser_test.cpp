/*
 * Checks that Phaser's parameters reach the processor behind it with the right values and that
 * saved chunks load back correctly. Each test gets a new effect from the fixture, sets parameters
 * or a preset, then reads either the parameter or the processor. The chunk test builds its
 * old-format data by hand.
 */
#include "zelaudiofilters/creative/Phaser.h"

#include <thread>

#include <gtest/gtest.h>

#include "CreativeEffectChecks.h"

namespace zelaudiofilters::phaser {
namespace {

using namespace testing;

class PhaserTest : public ::testing::Test {
protected:
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
    std::shared_ptr<Phaser> effect = std::make_shared<Phaser>();
    const dsp::complexphaser::ComplexPhaser& dsp() const { return effect->GetProcessor(); }
};

TEST_F(PhaserTest, StartsWithTwoStagesWhileProgramZeroHasThree)
{
    EXPECT_EQ(effect->GetDSPParameter(Phaser::kStages), 2.0f);
    EXPECT_NEAR(effect->GetDSPParameter(Phaser::kIntensity), 95.0f, 1e-4f);
    EXPECT_EQ(effect->GetDSPParameter(Phaser::kMix), 50.0f);
    EXPECT_EQ(effect->GetDSPParameter(Phaser::kUpperFreq), 14000.0f);
    EXPECT_EQ(dsp().GetSweepStep(), 1u);
    EXPECT_TRUE(dsp().GetSyncChannelsEnable());
    effect->SetFactoryPreset(0);
    EXPECT_EQ(effect->GetDSPParameter(Phaser::kStages), 3.0f);
}

TEST_F(PhaserTest, MixIntensityAndStagesMapOntoTheProcessor)
{
    // Mix sets two levels at once: 30 gives 30 percent wet and 100 - 30 = 70 percent dry.
    effect->SetDSPParameter(Phaser::kMix, 30.0f);
    EXPECT_EQ(dsp().GetDryoutPercent(), 70.0f);
    EXPECT_EQ(dsp().GetWetOutPercent(0), 30.0f);
    EXPECT_EQ(effect->GetDSPParameter(Phaser::kMix), 30.0f);
    effect->SetDSPParameter(Phaser::kIntensity, 0.0f);
    EXPECT_FLOAT_EQ(dsp().GetR(0), 0.02f);
    effect->SetDSPParameter(Phaser::kIntensity, 100.0f);
    EXPECT_FLOAT_EQ(dsp().GetR(0), 0.98f);
    // The stage count is cut, not rounded: 4.7 gives 4 stages.
    effect->SetDSPParameter(Phaser::kStages, 4.7f);
    EXPECT_EQ(dsp().GetNumStages(), 4u);
    // Index 9 belongs to no parameter, so the write is dropped and the read gives 0.
    effect->SetDSPParameter(9, 3.0f);
    EXPECT_EQ(effect->GetDSPParameter(9), 0.0f);
}

TEST_F(PhaserTest, LegacyStagesCountFromZero)
{
    auto values = [](std::uint32_t stages) {
        Bytes v;
        for (float f : {0.0f, 50.0f, 10.0f, 0.0f, 3000.0f, 50.0f, 40.0f, 1.0f}) PutF32(v, f);
        PutU32(v, stages);
        return v;
    };
    // A stored count of n loads as n + 1, held at 6: 5 gives 6, and so do 6 and 9.
    const std::pair<std::uint32_t, float> cases[] = {{0, 1}, {2, 3}, {5, 6}, {6, 6}, {9, 6}};
    for (const auto& [stored, loaded] : cases) {
        ASSERT_TRUE(effect->LoadChunkData(ChunkOf(LegacyMagicChunk(0x448093, values(stored))))) << stored;
        EXPECT_EQ(effect->GetDSPParameter(Phaser::kStages), loaded) << stored;
        EXPECT_EQ(effect->GetDSPParameter(Phaser::kUpperFreq), 3000.0f);
    }
    // A current chunk keeps its stage count as it is.
    effect->SetFactoryPreset(9);
    const Bytes current = Saved(*effect);
    auto other = std::make_shared<Phaser>();
    ASSERT_TRUE(other->LoadChunkData(ChunkOf(current)));
    // Read by the from-zero rule, the saved 2 would come back as 3.
    EXPECT_EQ(other->GetDSPParameter(Phaser::kStages), 2.0f);
}

}  // namespace
}  // namespace zelaudiofilters::phaser
