// The three guitar-suite filter models: Retro (state-variable), Rez (ladder) and TalkBox
// (vowel formants), measured with steady sines.
#include "zelaudiodsp/guitar/Rez.h"
#include "zelaudiodsp/guitar/Retro.h"
#include "zelaudiodsp/guitar/TalkBox.h"

#include <cmath>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::guitarsuite {
namespace {

constexpr double kRate = 44100.0;

// Steady-state gain in dB of a sine through the filter (mono).
double GainDB(FilterModel& filter, double hz, double amplitude = 0.1)
{
    // The same filter is measured many times in a row; without this the tail of the previous sine
    // would leak into the next result.
    filter.Reset();
    const std::size_t frames = 16384;
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    std::vector<float> y = x;
    float* plane = y.data();
    filter.ProcessInPlace(static_cast<std::uint32_t>(frames), &plane, {});
    double in = 0, out = 0;
    // Sums energy over the second half only, after the filter has settled. Input and output use
    // the same window, so phase shift and an incomplete last cycle hardly affect the ratio. It is
    // a ratio of powers, hence 10 * log10.
    for (std::size_t i = frames / 2; i < frames; ++i) {
        in += static_cast<double>(x[i]) * x[i];
        out += static_cast<double>(y[i]) * y[i];
    }
    return 10.0 * std::log10(out / in);
}

template <class Filter>
boost::intrusive_ptr<Filter> Make(float cutoff, float resonance)
{
    boost::intrusive_ptr<Filter> f(new Filter(static_cast<float>(kRate), zelmediatypes::CreateMonoChannelLayout()));
    f->SetCutoff(cutoff);
    f->SetResonance(resonance);
    return f;
}

TEST(FilterModel, RetroSlopesAndBandPassPeak)
{
    auto f = Make<retro::Retro>(1000.0f, 0.0f);
    EXPECT_NEAR(GainDB(*f, 100.0), 0.0, 0.2);
    // With no resonance the cutoff is the -3 dB point.
    EXPECT_NEAR(GainDB(*f, 1000.0), -3.0, 0.3);
    // 4000 Hz is two octaves above the cutoff, so the slope gives about -24 dB; the bound leaves 2
    // dB of room. The high-pass check mirrors it at 250 Hz.
    EXPECT_LT(GainDB(*f, 4000.0), -22.0);  // 12 dB per octave
    f->SetMode(retro::Retro::kHighPass);
    EXPECT_LT(GainDB(*f, 250.0), -22.0);
    EXPECT_NEAR(GainDB(*f, 10000.0), 0.0, 0.3);
    f->SetMode(retro::Retro::kBandPass);
    EXPECT_NEAR(GainDB(*f, 1000.0), 0.0, 0.2);
    EXPECT_LT(GainDB(*f, 100.0), -15.0);
    // An unknown mode must not be stored as given.
    f->SetMode(7);
    EXPECT_EQ(f->GetMode(), 2u);
    // Resonance lifts the corner above the pass band.
    auto resonant = Make<retro::Retro>(1000.0f, 1.0f);
    // Subtracting the gain at 100 Hz measures the peak against the pass band, whatever the overall
    // level.
    EXPECT_GT(GainDB(*resonant, 1000.0) - GainDB(*resonant, 100.0), 10.0);
}

TEST(FilterModel, RezIsFourPoles)
{
    auto f = Make<rez::Rez>(1000.0f, 0.0f);
    EXPECT_NEAR(GainDB(*f, 100.0), 0.0, 0.3);
    // Two octaves at this slope come to about -48 dB.
    EXPECT_LT(GainDB(*f, 4000.0), -40.0);  // 24 dB per octave
    f->SetMode(rez::Rez::kHighPass);
    EXPECT_LT(GainDB(*f, 250.0), -40.0);
    EXPECT_NEAR(GainDB(*f, 15000.0), 0.0, 0.5);
    f->SetMode(rez::Rez::kBandPass);
    EXPECT_NEAR(GainDB(*f, 1000.0), 0.0, 0.5);
    EXPECT_LT(GainDB(*f, 250.0), -11.0);  // 12 dB per octave each side
    EXPECT_LT(GainDB(*f, 4000.0), -11.0);
    auto resonant = Make<rez::Rez>(1000.0f, 0.9f);
    EXPECT_GT(GainDB(*resonant, 1000.0) - GainDB(*resonant, 100.0), 6.0);
    // Loud input stays bounded at full resonance.
    auto loud = Make<rez::Rez>(1000.0f, 1.0f);
    // A full-scale sine at the cutoff is the hardest case for the feedback. Output that turned
    // into NaN would fail as well, since comparing NaN is false.
    EXPECT_LT(GainDB(*loud, 1000.0, 1.0), 20.0);
}

TEST(FilterModel, TalkBoxPeaksOnTheVowelsFormants)
{
    // A cutoff of 20 kHz keeps the shaping filter away from the formants while they are measured.
    auto f = Make<talkbox::TalkBox>(20000.0f, 0.5f);
    for (std::uint32_t vowel = talkbox::TalkBox::kA; vowel <= talkbox::TalkBox::kU; ++vowel) {
        f->SetVowelMode(vowel);
        const auto* formants = talkbox::TalkBox::GetFormants(vowel);
        const double f1 = formants[0].frequency, f2 = formants[1].frequency;
        // The geometric mean is the midpoint on a logarithmic frequency scale: 400 and 1600 Hz
        // would give 800.
        const double between = std::sqrt(f1 * f2);
        SCOPED_TRACE(vowel);
        EXPECT_NEAR(GainDB(*f, f1), 0.0, 1.5);
        EXPECT_GT(GainDB(*f, f1), GainDB(*f, between) + 6.0);
        EXPECT_GT(GainDB(*f, f1), GainDB(*f, 5000.0) + 20.0);
    }
    // The shaping filter follows the cutoff.
    f->SetVowelMode(talkbox::TalkBox::kA);
    const double open = GainDB(*f, 2250.0);
    f->SetCutoff(500.0f);
    // 2250 Hz is a little over two octaves above the new cutoff, so its level has to fall sharply.
    EXPECT_LT(GainDB(*f, 2250.0), open - 20.0);
    // The vowel was kA before this call, so reading back kU shows that a value out of range is
    // held at the last vowel, not ignored.
    f->SetVowelMode(99);
    EXPECT_EQ(f->GetVowelMode(), talkbox::TalkBox::kU);
}

TEST(FilterModel, SettingsAndChannels)
{
    boost::intrusive_ptr<retro::Retro> f(new retro::Retro(44100.0f, zelmediatypes::CreateStereoChannelLayout()));
    EXPECT_EQ(f->GetNumChannels(), 2u);
    // Non-finite settings are not clamped like large numbers: infinity reads back as resonance 0,
    // while 3.0 below becomes 1.
    f->SetCutoff(std::nanf(""));
    f->SetResonance(INFINITY);
    EXPECT_EQ(f->GetCutoff(), 1000.0f);
    EXPECT_EQ(f->GetResonance(), 0.0f);
    f->SetResonance(3.0f);
    EXPECT_EQ(f->GetResonance(), 1.0f);
    // A silent channel is left as it is; cutoffs beyond the rate are held below Nyquist.
    f->SetCutoff(1e9f);
    std::vector<float> a(64, 0.5f), b(64, 0.5f);
    float* planes[] = {a.data(), b.data()};
    SilenceFlags flags;
    flags.Set(1);
    f->ProcessInPlace(64, planes, flags);
    EXPECT_EQ(b[10], 0.5f);
    // A cutoff of 1e9 Hz used unlimited could make the filter blow up; the last sample shows that
    // the processed channel stayed finite.
    EXPECT_TRUE(std::isfinite(a[63]));
    // The layout can change on a filter that has already processed audio, and the channel count
    // follows.
    f->SetAudioChannelLayout(zelmediatypes::CreateMonoChannelLayout());
    EXPECT_EQ(f->GetNumChannels(), 1u);
}

}  // namespace
}  // namespace dsp::guitarsuite
