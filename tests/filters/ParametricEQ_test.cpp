/*
 * Checks the parametric equaliser by numeric parameter index, mostly starting from a factory
 * preset so that the values not under test are known. Plain values such as Hz or dB are converted
 * through the effect's own parameter info in both directions. Audio tests run noise or sines
 * through a prepared filter and compare the result with the input, with the reported curve or with
 * a second run. The remaining tests cover which writes are accepted, what survives a load or a
 * channel change, and indices outside the tables.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelTestSupport.h"
#include "zelaudiofilters/filters/ParametricEQ.h"

namespace zelaudiofilters {
namespace {

using channeltest::Amplitude;
using channeltest::Planes;
using channeltest::Prepared;
using channeltest::Sine;
using channeltest::ToDB;

// Normalised value of a plain one through the effect's info.
float N(Prepared& p, int index, float plain)
{
    // The conversion uses the info of the filter passed in, so p must be the same filter that then
    // receives the value.
    return p->GetParameterInfo(index)->ToNormalized(plain);
}

float Plain(Prepared& p, int index)
{
    return p->GetParameterInfo(index)->FromNormalized(p->GetParameter(index));
}

TEST(ParametricEQ, AtItsDefaultsTheOutputIsTheInput)
{
    Prepared p(kParametricEQID, 48000.0f, 2);
    p->SetFactoryPreset(0);
    const Planes input = {channeltest::Noise(6000, 1), channeltest::Noise(6000, 2)};
    // 0.00002 dB is a factor of about 1.0000023, which the relative tolerance of 3e-6 just covers.
    // The added 1e-12 leaves room at samples that are zero or almost zero.
    const auto out = channeltest::RunFilter(*p.filter, input, 2);
    // The stored output gain, 0.666667, stands for 0.00002 dB.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t t = 0; t < 6000; ++t) ASSERT_NEAR(out[c][t], input[c][t], 3e-6f * std::fabs(input[c][t]) + 1e-12f) << t;
    EXPECT_EQ(p->GetInitialDelay(), 0);
}

TEST(ParametricEQ, DefaultPresetPlacesTheBandsInHz)
{
    Prepared p(kParametricEQID, 48000.0f, 1);
    p->SetFactoryPreset(0);
    // Pairs of parameter index and plain value. The tolerance below is a thousandth of the value,
    // so 18 Hz at 18000 Hz but 0.04 Hz at 40 Hz.
    const float expected[][2] = {{0, 40}, {2, 18000}, {4, 50}, {8, 200}, {12, 800}, {16, 3200}, {20, 12800}, {38, 40}, {41, 18000}, {5, 2}, {32, 25}};
    for (const auto& e : expected) EXPECT_NEAR(Plain(p, static_cast<int>(e[0])), e[1], e[1] * 1e-3) << e[0];
}

TEST(ParametricEQ, TheMeasuredResponseIsTheReportedCurve)
{
    for (int preset : {1, 2, 9, 10}) {
        Prepared p(kParametricEQID, 48000.0f, 1);
        p->SetFactoryPreset(preset);
        std::vector<float> curve;
        ASSERT_EQ(p->GetCustomData(0, 16, curve), 16u);
        for (std::size_t i = 0; i < 16; i += 3) {
            // These two lines must follow the spacing of the reported curve. x runs linearly from
            // 20 towards 24000 and f maps it to a logarithmic scale, which comes to 20 * 1200^(i /
            // 16): point 0 is 20 Hz, point 3 about 75.6 Hz, and the end, 24000 Hz, is not reached.
            const double x = static_cast<double>(i) / 16.0 * (24000.0 - 20.0) + 20.0;
            const double f = std::pow(10.0, (x - 20.0) / (24000.0 - 20.0) * std::log10(24000.0 / 20.0) + std::log10(20.0));
            const auto frames = static_cast<std::size_t>(48000);
            const auto out = channeltest::RunFilter(*p.filter, Sine(f, 48000.0, frames));
            EXPECT_NEAR(ToDB(Amplitude(out[0], f, 48000.0, frames / 2) / 0.5), curve[i], 0.05) << preset << " at " << f;
        }
    }
}

TEST(ParametricEQ, TheThreadedPathIsBitIdenticalToTheSerialOne)
{
    // A multiple of both block sizes used below, giving 3 blocks of 4096 or 12 of 1024. Process is
    // handed a full block each time, so a size that does not divide this length would run past the
    // end of the buffers.
    const std::size_t frames = 4096 * 3;
    Planes input;
    for (unsigned c = 0; c < 4; ++c) input.push_back(channeltest::Noise(frames, 7 + c));
    // Each run builds its own filter and its own copy of the input: Process works in place here,
    // and filter state left from one run would change the next.
    auto run = [&](int block) {
        Prepared p(kParametricEQID, 44100.0f, 4);
        p->SetFactoryPreset(6);
        p->SetParameter(37, 1.0f);
        Planes buffers = input;
        for (std::size_t pos = 0; pos < frames; pos += static_cast<std::size_t>(block)) {
            std::vector<float*> planes;
            for (auto& b : buffers) planes.push_back(b.data() + pos);
            zelaudiofilterhost::SilenceFlags flags;
            p->Process(planes.data(), planes.data(), block, {}, flags);
        }
        return buffers;
    };
    // Compares the samples exactly, with no tolerance, so even a different rounding between the
    // two block sizes fails.
    EXPECT_EQ(run(4096), run(1024));
}

TEST(ParametricEQ, ConstantQDecidesWhetherQOrBandwidthIsTaken)
{
    Prepared p(kParametricEQID, 48000.0f, 2);
    p->SetFactoryPreset(0);
    // Preset 0 has constant Q on. In that state a write to the bandwidth (32) is ignored and a
    // write to the Q (5) is taken; clearing parameter 25 reverses the two.
    const float bandwidth = p->GetParameter(32);
    p->SetParameter(32, N(p, 32, 300.0f));
    EXPECT_EQ(p->GetParameter(32), bandwidth);
    p->SetParameter(5, N(p, 5, 4.0f));
    EXPECT_NEAR(Plain(p, 5), 4.0f, 1e-3f);
    p->SetParameter(25, 0.0f);
    const float q = p->GetParameter(5);
    p->SetParameter(5, N(p, 5, 8.0f));
    EXPECT_EQ(p->GetParameter(5), q);
    p->SetParameter(32, N(p, 32, 300.0f));
    EXPECT_NEAR(Plain(p, 32), 300.0f, 0.01f);
}

TEST(ParametricEQ, SlopesAreATenthOfTheProcessorsValue)
{
    Prepared p(kParametricEQID, 48000.0f, 2);
    p->SetParameter(39, 0.4f);
    EXPECT_FLOAT_EQ(p->GetParameter(39), 0.4f);
    // Values up to and including 1 read back as written, while a larger one is taken as ten times
    // the slope: 4.0 reads back as 0.4.
    p->SetParameter(39, 4.0f);
    EXPECT_FLOAT_EQ(p->GetParameter(39), 0.4f);
    p->SetParameter(39, 1.0f);
    EXPECT_FLOAT_EQ(p->GetParameter(39), 1.0f);
    p->SetParameter(39, 0.2f);
    EXPECT_FLOAT_EQ(p->GetParameter(39), 0.2f);
}

TEST(ParametricEQ, AHighPassOfFourPolesFallsTwentyFourDecibelsAnOctave)
{
    Prepared p(kParametricEQID, 48000.0f, 1);
    p->SetFactoryPreset(0);
    p->SetParameter(37, 1.0f);
    p->SetParameter(38, N(p, 38, 1000.0f));
    auto response = [&](double f) {
        const auto out = channeltest::RunFilter(*p.filter, Sine(f, 48000.0, 48000));
        return ToDB(Amplitude(out[0], f, 48000.0, 24000) / 0.5);
    };
    // -3.01 dB is half power, the Butterworth level at the cutoff. The slope is taken between 125
    // and 250 Hz, far below the 1000 Hz cutoff, because nearer to it the curve has not yet reached
    // its full 6 dB per pole and octave.
    EXPECT_NEAR(response(1000.0), -3.01, 0.05);
    EXPECT_NEAR(response(250.0) - response(125.0), 24.0, 0.3);
}

TEST(ParametricEQ, LoadingAndChannelChangesClearBypassAndKeepTheValues)
{
    Prepared p(kParametricEQID, 48000.0f, 2);
    p->SetFactoryPreset(1);
    // Preset 1 leaves Bypass on, so the zero seen after the load shows that loading cleared it.
    // The loops stop at 43 to keep Bypass out of the comparison.
    EXPECT_EQ(p->GetParameter(43), 1.0f);
    PresetData saved;
    ASSERT_TRUE(p->SaveSettings(saved));
    Prepared q(kParametricEQID, 48000.0f, 2);
    ASSERT_TRUE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*q.filter, saved));
    EXPECT_EQ(q->GetParameter(43), 0.0f);
    for (int i = 0; i < 43; ++i) EXPECT_EQ(q->GetParameter(i), p->GetParameter(i)) << i;

    std::vector<float> before;
    for (int i = 0; i < 45; ++i) before.push_back(p->GetParameter(i));
    // Prepares the same filter again, now with six channels instead of two.
    zelaudiofilterhost::AudioFilterHost::Prepare(*p.filter, 48000.0f, 512, channeltest::LayoutFor(6));
    EXPECT_EQ(p->GetNumberOfOutputChannels(), 6);
    EXPECT_EQ(p->GetParameter(43), 0.0f);
    // Every value but the original rate is carried over to the new channels.
    for (int i = 0; i < 43; ++i) {
        if (i != 31) {
            EXPECT_EQ(p->GetParameter(i), before[static_cast<std::size_t>(i)]) << i;
        }
    }
    // The original rate may change when the filter is prepared, so its new value becomes the
    // expected one for the final loop, which does not skip index 31.
    before[31] = p->GetParameter(31);

    // A refused load keeps every value but Bypass, which it clears like any load.
    p->SetParameter(43, 1.0f);
    ASSERT_EQ(p->GetParameter(43), 1.0f);
    PresetData wrong;
    wrong.SetParamList(zel::Vector<float>(3, 0.0f));
    EXPECT_FALSE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*p.filter, wrong));
    EXPECT_EQ(p->GetParameter(43), 0.0f);
    for (int i = 0; i < 43; ++i) EXPECT_EQ(p->GetParameter(i), before[static_cast<std::size_t>(i)]) << i;
}

TEST(ParametricEQ, CustomDataAndPresetIndicesOutsideTheTables)
{
    Prepared p(kParametricEQID, 48000.0f, 1);
    // Starts with one element so that the call can be seen to empty the vector.
    std::vector<float> curve{1.0f};
    EXPECT_EQ(p->GetCustomData(1, 512, curve), 0u);
    EXPECT_TRUE(curve.empty());
    p->SetFactoryPreset(7);
    ASSERT_EQ(p->GetCustomData(0, 1, curve), 1u);
    // A one-point curve holds just the start of the range, 20 Hz. The sine lasts two seconds, or
    // 40 periods, as such a low tone needs a longer run.
    const auto out = channeltest::RunFilter(*p.filter, Sine(20.0, 48000.0, 96000));
    EXPECT_NEAR(ToDB(Amplitude(out[0], 20.0, 48000.0, 48000) / 0.5), curve[0], 0.05);
    EXPECT_TRUE(p->GetFactoryPresetName(12).empty());
    EXPECT_TRUE(p->GetFactoryPresetName(-1).empty());
    const float before = p->GetParameter(0);
    // An index outside the table must be ignored, leaving the values of preset 7 in place.
    p->SetFactoryPreset(12);
    EXPECT_EQ(p->GetParameter(0), before);
}

}  // namespace
}  // namespace zelaudiofilters
