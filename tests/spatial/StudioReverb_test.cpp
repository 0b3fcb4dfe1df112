/*
 * Measures the reverb from its impulse response and checks the effect wrapper around the
 * processor. The acoustic tests set the parameters on a processor first, then pass it to a helper
 * that sets rate and channels, resumes it, feeds a unit impulse into channel 0 and returns that
 * channel's output. Decay times are fitted to band-filtered energy, and periodicity is read from
 * an autocorrelation. The wrapper tests start from an effect the host has prepared at 48 kHz and
 * look at presets, normalised parameter values and how rate and channel count reach the processor.
 */
#include "zelaudiofilters/spatial/StudioReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "zelaccelerate/fft.h"
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::AudioFilterHost;
constexpr int kRate = 48000;

// Impulse response of one channel of the tail: dry off, wet and reflections as given.
std::vector<float> ImpulseResponse(dsp::StudioVerb& r, std::size_t frames, int channels)
{
    r.SetSampleRate(kRate);
    r.SetChannels(channels);
    r.Resume();
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
    auto out = in;
    in[0][0] = 1.0f;
    std::vector<float*> ip, op;
    for (int c = 0; c < channels; ++c) {
        ip.push_back(in[static_cast<std::size_t>(c)].data());
        op.push_back(out[static_cast<std::size_t>(c)].data());
    }
    // Blocks of 512 frames, the last one cut to what remains: 56640 frames make 110 full blocks
    // and one of 320.
    for (std::size_t done = 0; done < frames; done += 512) {
        std::vector<float*> i2, o2;
        for (int c = 0; c < channels; ++c) {
            i2.push_back(ip[static_cast<std::size_t>(c)] + done);
            o2.push_back(op[static_cast<std::size_t>(c)] + done);
        }
        r.Process(i2.data(), o2.data(), static_cast<int>(std::min<std::size_t>(512, frames - done)));
    }
    return out[0];
}

// Reverberation time of one octave band: Schroeder backward integration, a least-squares line
// through the decay from -5 to -35 dB, extrapolated to -60 dB.
double DecaySeconds(const std::vector<float>& ir, double centre)
{
    // Two filters with equal coefficients run in series, each with its own state, for steeper
    // skirts than one gives. A Q of sqrt(2) matches a band one octave wide.
    dsp::filters::Biquad a, b;
    const auto c = dsp::filters::DesignBiquad(dsp::filters::BiquadType::kBandPass, centre, kRate, M_SQRT2);
    a.SetCoefficients(c);
    b.SetCoefficients(c);
    std::vector<double> energy(ir.size());
    for (std::size_t i = 0; i < ir.size(); ++i) {
        const double y = b.ProcessSample(a.ProcessSample(ir[i]));
        energy[i] = y * y;
    }
    // Running from the end, this turns each entry into the energy still to come, so entry 0 holds
    // the total and the curve never rises. The decrement inside the test starts the loop at the
    // last entry but one and ends it after 0.
    for (std::size_t i = ir.size() - 1; i-- > 0;) energy[i] += energy[i + 1];
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (std::size_t i = 0; i < ir.size(); ++i) {
        const double dB = 10.0 * std::log10(energy[i] / energy[0]);
        // Leaves out the onset and the far end, where the cut-off response makes the integral fall
        // too fast. Zero energy gives minus infinity and is skipped as well.
        if (dB > -5.0 || dB < -35.0) continue;
        const double t = static_cast<double>(i) / kRate;
        sx += t, sy += dB, sxx += t * t, sxy += t * dB, n += 1;
    }
    // The slope is in dB per second, so -30 gives a reverberation time of 2 seconds.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

// Opens both filters wide and turns damping off so that no band should decay faster than another,
// and removes the dry path, whose impulse would add energy at time zero. Parameters not named here
// keep the values they had.
void SetFlat(dsp::StudioVerb& r, float decayMs, float room)
{
    r.SetParameter(dsp::StudioVerb::kLowCut, 4.0f);
    r.SetParameter(dsp::StudioVerb::kHighCut, 20000.0f);
    r.SetParameter(dsp::StudioVerb::kDamping, 0.0f);
    r.SetParameter(dsp::StudioVerb::kDecay, decayMs);
    r.SetParameter(dsp::StudioVerb::kRoom, room);
    r.SetParameter(dsp::StudioVerb::kDry, 0.0f);
    r.SetParameter(dsp::StudioVerb::kWet, 100.0f);
}

TEST(StudioVerb, DecayTimeMeetsTheSettingInEveryBand)
{
    const std::pair<float, float> settings[] = {{800.0f, 40.0f}, {2500.0f, 70.0f}, {6000.0f, 100.0f}};
    for (const auto& [decayMs, room] : settings) {
        dsp::StudioVerb r;
        SetFlat(r, decayMs, room);
        // The response lasts 1.1 times the decay plus 0.3 s, about 1.18 s for 800 ms, which keeps
        // the fitted range clear of the cut-off end.
        const auto ir = ImpulseResponse(r, static_cast<std::size_t>(kRate * (decayMs * 0.0011 + 0.3)), 2);
        for (double band : {250.0, 1000.0, 4000.0}) {
            const double rt = DecaySeconds(ir, band);
            EXPECT_NEAR(rt, decayMs * 0.001, decayMs * 0.0001) << decayMs << " ms at " << band << " Hz";
        }
    }
}

TEST(StudioVerb, DampingShortensTheHighsOnly)
{
    dsp::StudioVerb r;
    SetFlat(r, 2000.0f, 70.0f);
    r.SetParameter(dsp::StudioVerb::kDamping, 100.0f);
    const auto ir = ImpulseResponse(r, kRate * 3, 2);
    EXPECT_NEAR(DecaySeconds(ir, 250.0), 2.0, 0.2);
    EXPECT_LT(DecaySeconds(ir, 4000.0), 1.4);
}

// Normalised autocorrelation of the wet impulse response at every lag past 50 ms: a periodic
// (metallic, fluttering) tail shows peaks there.
TEST(StudioVerb, NoPeriodicityInTheTail)
{
    for (int preset = 0; preset < StudioReverb::kFactoryPresetCount; ++preset) {
        StudioReverb e;
        e.SetFactoryPreset(preset);
        dsp::StudioVerb r;
        // Copies the preset into a bare processor by index, converting normalised values to plain
        // ones, which relies on both classes numbering their parameters alike. The loop stops
        // before the status parameter.
        for (int i = 0; i < dsp::StudioVerb::kIsProcessing; ++i)
            r.SetParameter(i, e.GetParameterInfo(i)->FromNormalized(e.GetParameter(i)));
        // The dry impulse would add to the energy at lag 0, and dividing by that would make peaks
        // look smaller.
        r.SetParameter(dsp::StudioVerb::kDry, 0.0f);
        const std::size_t n = 1 << 17;
        const auto ir = ImpulseResponse(r, n, 2);
        // Twice the length, padded with zeros, keeps the circular correlation from wrapping, so
        // lags below n are true ones. The inverse transform of the power spectrum is the
        // autocorrelation, and dividing by lag 0 cancels any transform scaling.
        accelerate::RealFFT fft(2 * n);
        std::vector<float> x(2 * n, 0.0f), ac(2 * n);
        std::copy(ir.begin(), ir.end(), x.begin());
        std::vector<std::complex<float>> spectrum(fft.GetBinCount());
        fft.Forward(x.data(), spectrum.data());
        for (auto& v : spectrum) v = std::norm(v);
        fft.Inverse(spectrum.data(), ac.data());
        ASSERT_GT(ac[0], 0.0f);
        float worst = 0.0f;
        std::size_t at = 0;
        for (std::size_t lag = kRate / 20; lag < n; ++lag)
            if (std::fabs(ac[lag]) / ac[0] > worst) worst = std::fabs(ac[lag]) / ac[0], at = lag;
        EXPECT_LT(worst, 0.1f) << "preset " << preset << " at lag " << at;
    }
}

TEST(StudioVerb, DryOnlyPassesTheInputAndSilenceStaysSilent)
{
    dsp::StudioVerb r;
    r.SetParameter(dsp::StudioVerb::kWet, 0.0f);
    r.SetParameter(dsp::StudioVerb::kDry, 100.0f);
    const auto ir = ImpulseResponse(r, 4096, 1);
    EXPECT_EQ(ir[0], 1.0f);
    for (std::size_t i = 1; i < ir.size(); ++i) ASSERT_EQ(ir[i], 0.0f) << i;
    EXPECT_EQ(r.GetParameter(dsp::StudioVerb::kIsProcessing), 0.0f);
}

TEST(StudioVerb, ParametersAreHeldToTheirBounds)
{
    dsp::StudioVerb r;
    r.SetParameter(dsp::StudioVerb::kDecay, 1e9f);
    EXPECT_EQ(r.GetParameter(dsp::StudioVerb::kDecay), 10000.0f);
    // The upper bound is already held at this point, so after a NaN the reading stays at 10000.
    r.SetParameter(dsp::StudioVerb::kDecay, std::nanf(""));
    EXPECT_EQ(r.GetParameter(dsp::StudioVerb::kDecay), 10000.0f);
    r.SetParameter(dsp::StudioVerb::kIsProcessing, 1.0f);
    EXPECT_EQ(r.GetParameter(dsp::StudioVerb::kIsProcessing), 0.0f);
    r.SetParameter(-1, 1.0f);
    r.SetParameter(99, 1.0f);
    EXPECT_EQ(r.GetParameter(99), 0.0f);
}

std::shared_ptr<StudioReverb> Make(const zelmediatypes::AudioChannelLayout& layout)
{
    auto e = std::make_shared<StudioReverb>();
    AudioFilterHost::Prepare(*e, 48000.0f, 512, layout);
    return e;
}

TEST(StudioReverb, ChannelCountParameter)
{
    auto e = Make(zelmediatypes::CreateStereoChannelLayout());
    // The count is normalised over 32: 2 / 32 = 0.0625 and 6 / 32 = 0.1875. The parameter info
    // uses a different scale, where 1.0 stands for 2.
    EXPECT_FLOAT_EQ(e->GetParameter(StudioReverb::kChannels), 0.0625f);
    e->OnNumberOfChannelsChanged(6);
    EXPECT_FLOAT_EQ(e->GetParameter(StudioReverb::kChannels), 0.1875f);
    EXPECT_EQ(e->GetProcessor().GetChannels(), 6);
    EXPECT_EQ(e->GetParameterInfo(StudioReverb::kChannels)->FromNormalized(1.0f), 2.0f);
}

TEST(StudioReverb, PresetsAndTheStatusParameter)
{
    auto e = Make(zelmediatypes::CreateStereoChannelLayout());
    EXPECT_EQ(e->GetNumFactoryPresets(), 15);
    EXPECT_EQ(e->GetFactoryPresetName(4), WString(L"Great Hall"));
    // Presets run from 0 to 14, so 15 is the first index past the end: it has no name, and
    // selecting it below must leave the decay as it was.
    EXPECT_TRUE(e->GetFactoryPresetName(15).empty());
    EXPECT_FALSE(e->ArePresetsSafeForPlayback());
    EXPECT_FALSE(e->GetParameterInfo(StudioReverb::kIsProcessing)->IsPersisted());
    EXPECT_FALSE(e->GetParameterInfo(13));

    e->SetFactoryPreset(4);
    const auto plain = [&](int i) { return e->GetParameterInfo(i)->FromNormalized(e->GetParameter(i)); };
    EXPECT_NEAR(plain(StudioReverb::kDecay), 6000.0f, 0.5f);
    EXPECT_NEAR(plain(StudioReverb::kHighCut), 4000.0f, 0.5f);
    EXPECT_NEAR(plain(StudioReverb::kRoom), 70.0f, 0.01f);
    const float decay = e->GetParameter(StudioReverb::kDecay);
    e->SetFactoryPreset(15);
    EXPECT_EQ(e->GetParameter(StudioReverb::kDecay), decay);
    e->SetParameter(StudioReverb::kIsProcessing, 1.0f);
    EXPECT_EQ(e->GetParameter(StudioReverb::kIsProcessing), 0.0f);
    EXPECT_EQ(e->GetInitialDelay(), 0);
}

TEST(StudioReverb, TheRateTheHostHoldsDoesNotReachTheProcessor)
{
    auto e = Make(zelmediatypes::CreateStereoChannelLayout());
    EXPECT_EQ(e->GetProcessor().GetSampleRate(), 48000);
    // The host's copy alone moves to 96000: the effect compares with that copy, not with the
    // processor's rate, so the same rate again does not reach the processor.
    e->AudioFilter::SetSampleRate(96000.0f);
    e->SetSampleRate(96000.0f);
    EXPECT_EQ(e->GetProcessor().GetSampleRate(), 48000);
    // Another rate does, truncated to an integer.
    e->SetSampleRate(44100.5f);
    EXPECT_EQ(e->GetProcessor().GetSampleRate(), 44100);
    // The host's copy keeps the fraction that the processor's integer rate drops.
    EXPECT_EQ(e->GetSampleRate(), 44100.5f);
}

}  // namespace
}  // namespace zelaudiofilters
