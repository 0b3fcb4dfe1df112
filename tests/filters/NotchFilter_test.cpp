/*
 * Exercises the notch filter through its host-facing interface, setting normalised parameters and
 * checking gains in dB. A gain comes either from a sine run through the filter or from the
 * response the filter calculates for itself; one test holds the two against each other, which lets
 * the others rely on the calculated curve. A changed section count takes effect at a rebuild, so
 * tests that change it call Suspend and then Resume to bring it in. The rest covers presets, saved
 * settings and the curve handed to a display.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelTestSupport.h"
#include "zelaudiofilters/filters/NotchFilter.h"

namespace zelaudiofilters::notchfilter {
namespace {

using channeltest::Amplitude;
using channeltest::Prepared;
using channeltest::Sine;
using channeltest::ToDB;

NotchFilter& AsNotch(Prepared& p)
{
    return static_cast<NotchFilter&>(*p.filter);
}

// Feeds the same sine to each input channel for 1.5 seconds (72000 frames at 48 kHz) and reads the
// gain from output channel 0. Dividing by 0.5 makes an output amplitude of 0.5 read as 0 dB.
double MeasuredDB(Prepared& p, double frequency, float rate)
{
    const auto frames = static_cast<std::size_t>(rate * 1.5f);
    const auto out = channeltest::RunFilter(*p.filter, channeltest::Planes(static_cast<std::size_t>(p->GetNumberOfInputChannels()), Sine(frequency, rate, frames)),
                                            static_cast<std::size_t>(p->GetNumberOfOutputChannels()));
    return ToDB(Amplitude(out[0], frequency, rate, frames / 3) / 0.5);
}

// Runs no audio. The GetCustomData call has to come before CalculateFilterResponse, and its
// one-point result is thrown away.
double CurveDB(Prepared& p, double frequency)
{
    std::vector<float> unused;
    p->GetCustomData(0, 1, unused);  // sets up the response bank
    return ToDB(AsNotch(p).CalculateFilterResponse(static_cast<float>(frequency)));
}

float Hz(double f, float rate)
{
    return static_cast<float>((f - 0.5) / (rate / 2.0 - 0.5));
}

TEST(NotchFilter, DefaultsAreSixSingleSectionNotches)
{
    Prepared p(kNotchFilterID, 44100.0f, 2);
    EXPECT_EQ(p->GetParameterCount(), 29);
    EXPECT_EQ(AsNotch(p).GetSectionCount(), 6u);
    // Neighbouring notches overlap a little: each alone has its gain at its centre.
    EXPECT_NEAR(CurveDB(p, 60.0), -25.0, 0.2);
    EXPECT_NEAR(CurveDB(p, 10000.0), 0.0, 0.05);
    // Counting from 1 leaves the first notch on. Without its neighbours the centre must meet -25
    // dB within 0.001 dB instead of 0.2 dB.
    for (int k = 1; k < 6; ++k) p->SetParameter(NotchFilter::kEnable1 + k, 0.0f);
    EXPECT_NEAR(CurveDB(p, 60.0), -25.0, 1e-3);
}

void OnlyFirstNotch(Prepared& p)
{
    for (int k = 1; k < 6; ++k) p->SetParameter(NotchFilter::kEnable1 + k, 0.0f);
}

TEST(NotchFilter, TheMeasuredResponseIsTheReportedCurveInBothForms)
{
    for (float ultra : {0.0f, 1.0f}) {
        for (float width : {0.0f, 1.0f}) {
            Prepared p(kNotchFilterID, 48000.0f, 2);
            p->SetParameter(NotchFilter::kUltraQuiet, ultra);
            p->SetParameter(NotchFilter::kNotchWidth, width);
            // Gains map -96 to 96 dB onto 0 to 1, so 24 dB is 120 / 192 = 0.625. The third notch,
            // at 300 Hz, becomes a boost, and the comparison covers both signs.
            p->SetParameter(NotchFilter::kGain1 + 2, (24.0f + 96.0f) / 192.0f);
            p->Suspend();
            p->Resume();
            for (double f : {60.0, 64.0, 180.0, 300.0, 330.0, 1000.0, 15000.0})
                EXPECT_NEAR(MeasuredDB(p, f, 48000.0f), CurveDB(p, f), 0.05) << f << " ultra " << ultra << " width " << width;
        }
    }
}

TEST(NotchFilter, WidthSplitsTheGainOverSections)
{
    Prepared p(kNotchFilterID, 44100.0f, 1);
    OnlyFirstNotch(p);
    p->SetParameter(NotchFilter::kNotchWidth, 1.0f);
    p->SetParameter(NotchFilter::kGain1, (-24.0f + 96.0f) / 192.0f);
    p->Suspend();
    p->Resume();
    // Full width takes three sections per notch, and the five disabled notches still count: 6 * 3
    // = 18. The centre must read the set -24 dB, not three times that.
    EXPECT_EQ(AsNotch(p).GetSectionCount(), 18u);
    EXPECT_NEAR(CurveDB(p, 60.0), -24.0, 1e-3);
}

TEST(NotchFilter, AmplifyAllUsesTheFixedGainAndAZeroGainSwitchesANotchOff)
{
    Prepared p(kNotchFilterID, 44100.0f, 1);
    OnlyFirstNotch(p);
    p->SetParameter(NotchFilter::kAmplifyAll, 1.0f);
    EXPECT_NEAR(CurveDB(p, 60.0), -30.0, 1e-3);
    // While Amplify All is on, writing the fixed gain also writes the six notch gains: 108 / 192 =
    // 0.5625 reads back from each.
    p->SetParameter(NotchFilter::kFixedGain, (12.0f + 96.0f) / 192.0f);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(p->GetParameter(NotchFilter::kGain1 + k), (12.0f + 96.0f) / 192.0f);
    EXPECT_NEAR(CurveDB(p, 60.0), 12.0, 1e-3);
    p->SetParameter(NotchFilter::kAmplifyAll, 0.0f);
    p->SetParameter(NotchFilter::kGain1, 0.5f);
    EXPECT_NEAR(CurveDB(p, 60.0), 0.0, 0.1);
}

TEST(NotchFilter, FactoryPresetsLandAtTheirFrequencyInHzAtAnyRate)
{
    Prepared p(kNotchFilterID, 48000.0f, 1);
    p->SetFactoryPreset(1);
    const auto info = p->GetParameterInfo(0);
    EXPECT_NEAR(info->FromNormalized(p->GetParameter(0)), 100.0f, 0.01f);
    EXPECT_EQ(AsNotch(p).GetSectionCount(), 6u);  // rebuilt for three sections at the next block
    p->Suspend();
    p->Resume();
    EXPECT_EQ(AsNotch(p).GetSectionCount(), 18u);
    EXPECT_LT(CurveDB(p, 100.0), -90.0);
}

TEST(NotchFilter, SettingsKeepTheirFrequenciesInHzAcrossRates)
{
    Prepared a(kNotchFilterID, 48000.0f, 1);
    a->SetParameter(0, Hz(1000.0, 48000.0f));
    // 23000 Hz lies below half of 48 kHz but above half of 44.1 kHz, so the load is expected to
    // limit it to 22050 Hz.
    a->SetParameter(1, Hz(23000.0, 48000.0f));
    PresetData saved;
    ASSERT_TRUE(a->SaveSettings(saved));
    Prepared b(kNotchFilterID, 44100.0f, 1);
    ASSERT_TRUE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*b.filter, saved));
    const auto info = b->GetParameterInfo(0);
    EXPECT_NEAR(info->FromNormalized(b->GetParameter(0)), 1000.0f, 0.05f);
    EXPECT_NEAR(info->FromNormalized(b->GetParameter(1)), 22050.0f, 0.05f);
    // Parameter 26 gives the rate of the filter that loaded the settings, not of the one that
    // saved them.
    EXPECT_EQ(b->GetParameterInfo(26)->FromNormalized(b->GetParameter(26)), 44100.0f);
}

TEST(NotchFilter, ARefusedLoadLeavesEverythingAsItWas)
{
    Prepared p(kNotchFilterID, 44100.0f, 1);
    p->SetFactoryPreset(5);
    std::vector<float> before;
    for (int i = 0; i < 29; ++i) before.push_back(p->GetParameter(i));
    PresetData shortList;
    shortList.SetParamList(zel::Vector<float>(10, 0.0f));
    EXPECT_FALSE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*p.filter, shortList));
    for (int i = 0; i < 29; ++i) EXPECT_EQ(p->GetParameter(i), before[static_cast<std::size_t>(i)]) << i;
}

TEST(NotchFilter, CustomDataRisesLogarithmicallyOverTheRange)
{
    Prepared p(kNotchFilterID, 44100.0f, 1);
    p->SetParameter(NotchFilter::kRangeStart, Hz(20.0, 44100.0f));
    p->SetParameter(NotchFilter::kRangeEnd, Hz(20000.0, 44100.0f));
    std::vector<float> out;
    ASSERT_EQ(p->GetCustomData(0, 4, out), 4u);
    const double lo = p->GetParameterInfo(27)->FromNormalized(p->GetParameter(27));
    const double hi = p->GetParameterInfo(28)->FromNormalized(p->GetParameter(28));
    // The points are spaced by a constant ratio and leave out the end of the range: 20 to 20000 Hz
    // is a factor of 1000, so each step multiplies by 1000^0.25 = 5.62.
    const double fs[] = {lo, lo * std::pow(hi / lo, 0.25), lo * std::pow(hi / lo, 0.5), lo * std::pow(hi / lo, 0.75)};
    EXPECT_NEAR(fs[1], 112.5, 0.1);
    EXPECT_NEAR(fs[3], 3556.6, 0.5);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], CurveDB(p, fs[i]), 1e-4) << i;
    // The vector still holds four values here, so the call must empty it as well as return 0.
    EXPECT_EQ(p->GetCustomData(1, 4, out), 0u);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace zelaudiofilters::notchfilter
