/*
 * Feeds known signals to the spectrum meter and checks the bands it reports. In each test, setters
 * choose the FFT size and, where needed, window or spectrum type, Process takes planar channel
 * data, and GetBands reads the result. Sines complete whole cycles per FFT block, so their energy
 * falls exactly on one bin and the expected level can be stated directly. Other tests count input
 * frames to pin down when a reading first exists, and what Reset and Prepare do to it.
 */
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <vector>

namespace {

using namespace dsp::spectrummeter;
using Flags = zel::utility::Flags<std::uint64_t>;

TEST(SpectrumMeterDSP, FullScaleSineReadsZeroDecibelsInItsBin)
{
    for (FFTWindow w : {kWindowRectangular, kWindowHann, kWindowBlackmanHarris}) {
        boost::intrusive_ptr<SpectrumMeterDSP> m(new SpectrumMeterDSP(44100.0f, 2));
        m->SetFFTSize(kFFTSize2048);
        m->SetFFTWindow(w);
        const unsigned n = m->GetFFTBlockSize();
        ASSERT_EQ(n, 2048u);
        const unsigned bin = 93;
        // Bin 93 means 93 whole cycles per 2048 samples, so each block of that length holds a
        // periodic piece of the sine wherever it starts.
        std::vector<float> sine(3 * n);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<float>(std::sin(2.0 * M_PI * bin * double(i) / n));
        const std::vector<float> copy = sine;
        const float* planes[] = {sine.data(), sine.data()};
        m->Process(planes, static_cast<int>(sine.size()), Flags());
        EXPECT_EQ(sine, copy) << "the meter must not touch its input";

        // The 123 fill and the Power type are deliberately wrong answers: the checks below pass
        // only if GetBands overwrites them.
        std::vector<float> bands(n / 2 + 1, 123.0f);
        unsigned count = 0;
        SpectrumType type = kSpectrumTypePower;
        ASSERT_TRUE(m->GetBands(bands.data(), count, type, false));
        EXPECT_EQ(count, n / 2 + 1);
        EXPECT_EQ(type, kSpectrumTypeDecibel);
        EXPECT_NEAR(bands[bin], 0.0f, 0.01f) << "window " << w;
        EXPECT_LT(bands[bin + 40], -60.0f) << "window " << w;
    }
}

TEST(SpectrumMeterDSP, NoBandsBeforeAFrameAndAfterReset)
{
    boost::intrusive_ptr<SpectrumMeterDSP> m(new SpectrumMeterDSP(44100.0f, 1));
    m->SetFFTSize(kFFTSize512);
    // 511 samples are one short of a 512-point block, so the single extra sample further down
    // completes the first frame.
    std::vector<float> x(511, 0.5f), bands(257);
    unsigned count = 7;
    SpectrumType type{};
    const float* p[] = {x.data()};
    m->Process(p, 511, Flags());
    EXPECT_FALSE(m->GetBands(bands.data(), count, type, false));
    EXPECT_EQ(count, 7u);
    m->Process(p, 1, Flags());
    EXPECT_TRUE(m->GetBands(bands.data(), count, type, false));
    EXPECT_FALSE(m->GetBands(bands.data(), count, type, true)) << "nothing new since the last reading";
    // The last argument is false again below, which earlier allowed a repeated reading, so only
    // Reset can explain the refusal.
    m->Reset();
    EXPECT_FALSE(m->GetBands(bands.data(), count, type, false));
}

// A deferred analyser ignores what it is given until prepared, then reads as an eager one
// (a size and a window chosen before preparing are kept).
TEST(SpectrumMeterDSP, DeferredAnalyserStartsAtPrepare)
{
    boost::intrusive_ptr<SpectrumMeterDSP> m(new SpectrumMeterDSP(44100.0f, 1, DeferPreparation()));
    m->SetFFTSize(kFFTSize512);
    m->SetFFTWindow(kWindowHann);
    m->SetSampleRate(48000.0f);
    EXPECT_FALSE(m->IsPrepared());
    std::vector<float> x(2048, 0.5f), bands(257);
    unsigned count = 0;
    SpectrumType type{};
    const float* p[] = {x.data()};
    m->Process(p, 2048, Flags());
    EXPECT_FALSE(m->GetBands(bands.data(), count, type, false));
    m->Prepare();
    m->Prepare();
    EXPECT_TRUE(m->IsPrepared());
    // Had the 2048 earlier frames been kept, a reading would already exist here.
    m->Process(p, 511, Flags());
    EXPECT_FALSE(m->GetBands(bands.data(), count, type, false)) << "the input before Prepare was not kept";
    m->Process(p, 1, Flags());
    ASSERT_TRUE(m->GetBands(bands.data(), count, type, false));
    EXPECT_EQ(count, 257u);
    EXPECT_EQ(m->GetFFTWindow(), kWindowHann);
    EXPECT_NEAR(bands[0], 20.0f * std::log10(0.5f), 0.01f) << "a constant reads its level at DC";
}

TEST(SpectrumMeterDSP, SilentChannelsAndPhaseFlip)
{
    const unsigned bin = 20;
    std::vector<float> sine(4096);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2.0 * M_PI * bin * double(i) / 1024));
    const float* planes[] = {sine.data(), sine.data()};
    std::vector<float> bands(513);
    unsigned count = 0;
    SpectrumType type{};

    boost::intrusive_ptr<SpectrumMeterDSP> m(new SpectrumMeterDSP(44100.0f, 2));
    m->SetFFTSize(kFFTSize1024);
    m->SetSpectrumType(kSpectrumTypeLinear);
    // Flags(2) sets bit 1, hence channel 1; averaging the sine with silence gives (1 + 0) / 2 =
    // 0.5.
    m->Process(planes, 4096, Flags(2));  // channel 1 silent: half the mixed amplitude
    ASSERT_TRUE(m->GetBands(bands.data(), count, type, false));
    EXPECT_NEAR(bands[bin], 0.5f, 1e-3f);

    m->SetFlipChannelPhase(true);  // identical channels cancel
    // Drops the 0.5 reading, so the next bands come from flipped input alone.
    m->Reset();
    m->Process(planes, 4096, Flags());
    ASSERT_TRUE(m->GetBands(bands.data(), count, type, false));
    EXPECT_LT(bands[bin], 1e-6f);
}

}  // namespace
