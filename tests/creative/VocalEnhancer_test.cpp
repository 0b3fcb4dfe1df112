#include "zelaudiofilters/creative/VocalEnhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "zelaccelerate/denormal.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::vocalenhancer {
namespace {

class InspectedVocalEnhancer : public VocalEnhancer {
public:
    using VocalEnhancer::ClickReducer;
    using VocalEnhancer::CrossOverSplit;
    using VocalEnhancer::DynamicsA;
    using VocalEnhancer::DynamicsB;
    using VocalEnhancer::Equaliser;
    using VocalEnhancer::GetClickDelayLineCount;
    using VocalEnhancer::GetMode;
    using VocalEnhancer::IsClickBypassed;
    float UI(int i) const { return GetUIParameter(i); }
};

class VocalEnhancerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    std::vector<std::vector<float>> Run(std::vector<std::vector<float>> in, SilenceFlags flags = SilenceFlags())
    {
        std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        const std::size_t sizes[] = {700, 1, 4096, 33};
        for (std::size_t done = 0, k = 0; done < in[0].size(); ++k) {
            const std::size_t n = std::min(sizes[k % 4], in[0].size() - done);
            std::vector<float*> i, o;
            for (std::size_t c = 0; c < in.size(); ++c) i.push_back(in[c].data() + done), o.push_back(out[c].data() + done);
            SilenceFlags outFlags(~0ull);
            effect->Process(i.data(), o.data(), static_cast<int>(n), flags, outFlags);
            EXPECT_EQ(outFlags, SilenceFlags());
            done += n;
        }
        return out;
    }
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<InspectedVocalEnhancer> effect = std::make_shared<InspectedVocalEnhancer>();
};

TEST_F(VocalEnhancerTest, LatencyPerModeIsTheSumOfItsProcessors)
{
    const unsigned click = effect->ClickReducer().GetSystemDelay();
    const unsigned split = effect->CrossOverSplit().GetSystemDelay();
    const unsigned dynamics = effect->DynamicsA().GetSystemDelay();
    EXPECT_GT(click, 0u);
    EXPECT_GT(split, 0u);
    const struct {
        float mode;
        unsigned delay;
    } rows[] = {{0.0f, click + split + dynamics}, {1.0f, click + dynamics}, {1.7f, click + dynamics}, {2.0f, click + dynamics}};
    for (const auto& r : rows) {
        effect->SetParameter(0, effect->GetParameterInfo(0)->ToNormalized(r.mode));
        EXPECT_EQ(static_cast<unsigned>(effect->GetInitialDelay()), r.delay) << r.mode;
        EXPECT_EQ(effect->GetMode(), static_cast<unsigned>(r.mode));
    }
}

// The first sample a signal brings out lies at the reported latency (the chain is causal).
// The signal fades in from its first sample: a lone impulse would be taken for a click.
TEST_F(VocalEnhancerTest, SignalArrivesAtTheReportedLatency)
{
    for (int mode : {1, 2}) {
        effect->Suspend();
        effect->SetFactoryPreset(mode);
        effect->Resume();
        std::vector<float> x(4096);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * std::sin(0.05f * float(i) + 0.5f) * std::min(1.0f, float(i + 1) / 400.0f);
        const auto out = Run({x, x});
        std::size_t first = 0;
        while (first < out[0].size() && out[0][first] == 0.0f) ++first;
        EXPECT_EQ(first, static_cast<std::size_t>(effect->GetInitialDelay())) << "mode " << mode;
    }
}

TEST_F(VocalEnhancerTest, DenormalModesAreRestoredAfterProcess)
{
    std::vector<std::vector<float>> in = {std::vector<float>(256, 0.1f), std::vector<float>(256, -0.1f)};
    for (bool daz : {false, true})
        for (bool ftz : {false, true}) {
            accelerate::SetDenormalsAreZero(daz);
            accelerate::SetFlushDenormalsToZero(ftz);
            Run(in);
            EXPECT_EQ(accelerate::GetDenormalsAreZero(), daz);
            EXPECT_EQ(accelerate::GetFlushDenormalsToZero(), ftz);
        }
    accelerate::SetDenormalsAreZero(false);
    accelerate::SetFlushDenormalsToZero(false);
}

TEST_F(VocalEnhancerTest, ModesSetTheProcessors)
{
    EXPECT_EQ(effect->UI(0), 0.0f);
    EXPECT_FALSE(effect->IsClickBypassed());
    EXPECT_EQ(effect->CrossOverSplit().GetNumBands(), 2u);
    EXPECT_EQ(effect->CrossOverSplit().GetCutoff(0), 162.0f);
    EXPECT_EQ(effect->Equaliser().GetBandShape(0), 2u);
    EXPECT_EQ(effect->Equaliser().GetFrequency(3), 16117.0f);
    EXPECT_FALSE(effect->Equaliser().GetBandEnable(4));
    EXPECT_FLOAT_EQ(effect->DynamicsA().GetCompThreshold(), -27.2f);
    EXPECT_FLOAT_EQ(effect->DynamicsB().GetCompRatio(), 5.21f);
    EXPECT_FALSE(effect->DynamicsA().GetRMSDetection());
    EXPECT_FALSE(effect->DynamicsB().GetAutoSmoothing());

    effect->SetDSPParameter(0, 2.0f);
    EXPECT_TRUE(effect->IsClickBypassed());
    EXPECT_EQ(effect->Equaliser().GetBandShape(3), 0u);
    EXPECT_FLOAT_EQ(effect->Equaliser().GetGain(3), -4.2f);
    EXPECT_FLOAT_EQ(effect->DynamicsA().GetOutputGain(), -1.3f);
    EXPECT_FLOAT_EQ(effect->DynamicsB().GetCompThreshold(), -14.5f) << "B keeps the Low Tone settings";

    effect->SetDSPParameter(0, 7.0f);  // held at Music
    EXPECT_EQ(effect->GetMode(), 2u);
    EXPECT_EQ(effect->GetDSPParameter(0), 2.0f);
    effect->SetDSPParameter(3, 1.0f);
    EXPECT_EQ(effect->GetDSPParameter(3), 0.0f);
}

TEST_F(VocalEnhancerTest, MusicModeRunsOneDelayLinePerChannel)
{
    effect->SetFactoryPreset(2);  // suspended: applied at once
    effect->Resume();
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.05f);
    std::vector<float> x(6000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * std::sin(0.03f * float(i)) * std::min(1.0f, float(i) / 400.0f) + 0.01f * g(rng);
    const auto music = Run({x, x});
    EXPECT_EQ(effect->GetClickDelayLineCount(), 2u);
    for (std::size_t i = 0; i < static_cast<std::size_t>(effect->GetInitialDelay()); ++i) ASSERT_EQ(music[0][i], 0.0f);
    double energy = 0.0;
    for (float v : music[0]) energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
}

TEST_F(VocalEnhancerTest, ChunksAndPresets)
{
    effect->SetFactoryPreset(1);
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    const std::vector<std::uint8_t> expected = {0x12, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(data.GetChunkData().begin(), data.GetChunkData().end()), expected);

    // A chunk carrying mode 7 loads as Music.
    std::vector<std::uint8_t> seven = expected;
    seven[16] = 7;
    data.SetChunkData(seven.data(), seven.size());
    ASSERT_TRUE(effect->LoadChunkData(data));
    EXPECT_EQ(effect->UI(0), 2.0f);
    EXPECT_EQ(effect->GetMode(), 2u);

    // Older layout: the magic form with three value bytes is refused, four are read.
    auto legacy = [](std::size_t valueBytes) {
        std::vector<std::uint8_t> payload = {0x89, 0x80, 0x44, 0x00, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0};
        payload.resize(12 + valueBytes);
        std::vector<std::uint8_t> chunk(16, 0);
        chunk[0] = static_cast<std::uint8_t>(payload.size());
        chunk.insert(chunk.end(), payload.begin(), payload.end());
        chunk.push_back(0);
        PresetData d;
        d.SetPresetType(1);
        d.SetChunkData(chunk.data(), chunk.size());
        return d;
    };
    EXPECT_FALSE(effect->LoadChunkData(legacy(3)));
    ASSERT_TRUE(effect->LoadChunkData(legacy(4)));
    EXPECT_EQ(effect->UI(0), 1.0f);

    effect->SetFactoryPreset(3);
    effect->SetFactoryPreset(-1);
    EXPECT_EQ(effect->UI(0), 1.0f);
    EXPECT_EQ(effect->GetFactoryPresetName(2), L"Music");
    EXPECT_EQ(effect->GetFactoryPresetName(3), L"");
    const WString male = Localize(
        "$$$/zelaudiofilters/VocalEnhancerPresets/Preset1Name_Legacy=Male#{comment}Not visible on the user interface.");
    const WString female = Localize(
        "$$$/zelaudiofilters/VocalEnhancerPresets/Preset2Name_Legacy=Female#{comment}Not visible on the user interface.");
    EXPECT_EQ(effect->MigratePresetName(male), L"Low Tone");
    EXPECT_EQ(effect->MigratePresetName(female), L"High Tone");
}

TEST_F(VocalEnhancerTest, SilentInputBlockStillCarriesTheDelayedSignal)
{
    for (int mode : {0, 2}) {
        effect->Suspend();
        effect->SetFactoryPreset(mode);
        effect->Resume();
        std::vector<float> x(3000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * float(i)) * std::min(1.0f, float(i) / 400.0f);
        Run({x, x});
        // The next block is flagged silent on channel 1: its output still brings the end of x.
        const auto out = Run({std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)}, SilenceFlags(3));
        double energy = 0.0;
        for (std::size_t i = 0; i < 400; ++i) energy += double(out[1][i]) * out[1][i];
        EXPECT_GT(energy, 1.0) << "mode " << mode;
    }
}

TEST_F(VocalEnhancerTest, MonoGivesEveryProcessorOneChannel)
{
    effect->RequestIOConfiguration({zelmediatypes::CreateMonoChannelLayout()}, {zelmediatypes::CreateMonoChannelLayout()});
    ASSERT_EQ(effect->GetNumberOfInputChannels(), 1);
    EXPECT_EQ(effect->Equaliser().GetChannelCount(), 1u);
    EXPECT_EQ(effect->DynamicsA().GetChannelCount(), 1u);
    EXPECT_EQ(effect->ClickReducer().GetChannelCount(), 1u);
    EXPECT_EQ(effect->GetClickDelayLineCount(), 1u);
    std::vector<float> x(3000, 0.0f);
    x[10] = 0.3f;
    const auto out = Run({x});
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace zelaudiofilters::vocalenhancer
