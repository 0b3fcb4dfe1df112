/*
 * Drives the vocal enhancer through its three modes and checks latency, processor settings, saved
 * state and sound. Settings are read from the inner processors through a subclass that makes their
 * accessors public. Signals go through Run, which cuts them into uneven blocks, so the results
 * must not depend on block size. The tests at the end compute their own reference, an equaliser
 * response and a compressor curve, and compare it with tone levels measured in the output.
 */
#include "zelaudiofilters/creative/VocalEnhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "zelaccelerate/denormal.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::vocalenhancer {
namespace {

// Adds no behaviour: the using declarations republish accessors of the base class so that tests
// can look at the processors, and UI forwards to GetUIParameter.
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
    // Processes all channels together and returns output of the same length, with the latency
    // still in it. Every channel must be as long as the first. The input is taken by value, since
    // Process needs pointers to writable samples. The given flags are passed with every block.
    std::vector<std::vector<float>> Run(std::vector<std::vector<float>> in, SilenceFlags flags = SilenceFlags())
    {
        std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        // The sizes repeat in turn and mix a single sample with large and odd blocks; the last
        // block is cut to what is left.
        const std::size_t sizes[] = {700, 1, 4096, 33};
        for (std::size_t done = 0, k = 0; done < in[0].size(); ++k) {
            const std::size_t n = std::min(sizes[k % 4], in[0].size() - done);
            std::vector<float*> i, o;
            for (std::size_t c = 0; c < in.size(); ++c) i.push_back(in[c].data() + done), o.push_back(out[c].data() + done);
            // All bits are set beforehand, so the check after the call passes only if Process
            // clears them itself.
            SilenceFlags outFlags(~0ull);
            effect->Process(i.data(), o.data(), static_cast<int>(n), flags, outFlags);
            EXPECT_EQ(outFlags, SilenceFlags());
            done += n;
        }
        return out;
    }
    // Declared before the effect, so this host is destroyed after the fixture lets go of the
    // effect.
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
    // Only mode 0 adds the delay of the crossover split. Mode 1.7 is cut to 1 and so has the delay
    // of mode 1.
    const struct {
        float mode;
        unsigned delay;
    } rows[] = {{0.0f, click + split + dynamics}, {1.0f, click + dynamics}, {1.7f, click + dynamics}, {2.0f, click + dynamics}};
    for (const auto& r : rows) {
        // SetParameter takes normalized values, so the mode number is converted first.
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
        // A preset set while suspended takes effect at once, so the mode is in place before the
        // first block.
        effect->Suspend();
        effect->SetFactoryPreset(mode);
        effect->Resume();
        std::vector<float> x(4096);
        // The phase of 0.5 makes the very first sample nonzero, about 0.3 * 0.479 / 400 = 0.00036.
        // Starting from sin(0) would make the signal appear one sample late.
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * std::sin(0.05f * float(i) + 0.5f) * std::min(1.0f, float(i + 1) / 400.0f);
        const auto out = Run({x, x});
        // Counts the exact zeros ahead of the signal. If nothing came out the count would be 4096,
        // which fails the comparison below.
        std::size_t first = 0;
        while (first < out[0].size() && out[0][first] == 0.0f) ++first;
        EXPECT_EQ(first, static_cast<std::size_t>(effect->GetInitialDelay())) << "mode " << mode;
    }
}

TEST_F(VocalEnhancerTest, DenormalModesAreRestoredAfterProcess)
{
    std::vector<std::vector<float>> in = {std::vector<float>(256, 0.1f), std::vector<float>(256, -0.1f)};
    // All four combinations are tried, because code that only switched the modes off again would
    // pass with both off.
    for (bool daz : {false, true})
        for (bool ftz : {false, true}) {
            accelerate::SetDenormalsAreZero(daz);
            accelerate::SetFlushDenormalsToZero(ftz);
            Run(in);
            EXPECT_EQ(accelerate::GetDenormalsAreZero(), daz);
            EXPECT_EQ(accelerate::GetFlushDenormalsToZero(), ftz);
        }
    // These modes belong to the thread, so they are switched off for whatever runs on it next.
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

    // SetDSPParameter takes the mode number itself, unlike SetParameter, which wants it
    // normalized.
    effect->SetDSPParameter(0, 2.0f);
    EXPECT_TRUE(effect->IsClickBypassed());
    EXPECT_EQ(effect->Equaliser().GetBandShape(3), 0u);
    EXPECT_FLOAT_EQ(effect->Equaliser().GetGain(3), -4.2f);
    EXPECT_FLOAT_EQ(effect->DynamicsA().GetOutputGain(), -1.3f);
    EXPECT_FLOAT_EQ(effect->DynamicsB().GetCompThreshold(), -14.5f) << "B keeps the Low Tone settings";

    effect->SetDSPParameter(0, 7.0f);  // held at Music
    EXPECT_EQ(effect->GetMode(), 2u);
    EXPECT_EQ(effect->GetDSPParameter(0), 2.0f);
    // There is no parameter 3: the write is dropped and the read gives 0.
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
    // The click reducer is bypassed in this mode, yet its delay still counts in the latency; there
    // is one delay line for each of the two channels.
    EXPECT_EQ(effect->GetClickDelayLineCount(), 2u);
    for (std::size_t i = 0; i < static_cast<std::size_t>(effect->GetInitialDelay()); ++i) ASSERT_EQ(music[0][i], 0.0f);
    double energy = 0.0;
    for (float v : music[0]) energy += double(v) * v;
    // The input holds an energy of roughly 115 (mean square 0.02 over 6000 samples, less the
    // fade-in), so this limit only tells sound from silence.
    EXPECT_GT(energy, 1.0);
}

TEST_F(VocalEnhancerTest, ChunksAndPresets)
{
    effect->SetFactoryPreset(1);
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    const std::vector<std::uint8_t> expected = {0x12, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The chunk is compared byte for byte, because any change of layout would make presets already
    // saved unreadable.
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
        // With 3 the last value byte is cut off; with 4 the payload keeps its full 16 bytes.
        payload.resize(12 + valueBytes);
        std::vector<std::uint8_t> chunk(16, 0);
        // The first header byte carries the payload size, 15 or 16 here, so it fits in one byte.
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
    // The mode was 2 after the chunk before, so reading 1 shows that this load took effect.
    EXPECT_EQ(effect->UI(0), 1.0f);

    // Presets run from 0 to 2; calls outside that range leave the mode alone.
    effect->SetFactoryPreset(3);
    effect->SetFactoryPreset(-1);
    EXPECT_EQ(effect->UI(0), 1.0f);
    EXPECT_EQ(effect->GetFactoryPresetName(2), L"Music");
    EXPECT_EQ(effect->GetFactoryPresetName(3), L"");
    // The old names come from the same kind of string lookup as other display text, so the test
    // passes in whatever Localize returns.
    const WString male = Localize(
        "$$$/zelaudiofilters/VocalEnhancerPresets/Preset1Name_Legacy=Male#{comment}Not visible on the user interface.");
    const WString female = Localize(
        "$$$/zelaudiofilters/VocalEnhancerPresets/Preset2Name_Legacy=Female#{comment}Not visible on the user interface.");
    EXPECT_EQ(effect->MigratePresetName(male), L"Low Tone");
    EXPECT_EQ(effect->MigratePresetName(female), L"High Tone");
}

TEST_F(VocalEnhancerTest, SilentInputBlockStillCarriesTheDelayedSignal)
{
    // One mode runs the click reducer and the other bypasses it, so both ways of delaying the
    // signal are covered.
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
        // Only the start of the block is summed, where the tail of x comes out. At the input's
        // mean square of 0.045, about 23 samples would be enough to pass the limit.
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
    // A lone sample is what the click reducer takes for a click, so this sends one through the
    // mono chain.
    x[10] = 0.3f;
    const auto out = Run({x});
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace zelaudiofilters::vocalenhancer

namespace zelaudiofilters::vocalenhancer {
namespace {

// The tones and filter formulas below assume this rate. The fixture sets none on the effect, so
// the two agree only while the effect starts at 44100.
constexpr double kRate = 44100.0;

std::vector<float> Tone(double f, double amplitude, std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(amplitude * std::sin(2.0 * M_PI * f * double(i) / kRate));
    return v;
}

// Amplitude of the component at f in x from `from` on (Hann-windowed correlation).
double ToneAmplitude(const std::vector<float>& x, double f, std::size_t from)
{
    const double n = double(x.size() - from);
    double c = 0.0, s = 0.0, weight = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) {
        // The Hann window fades both ends to zero, so a tone that does not fit a whole number of
        // periods hardly disturbs the result.
        const double h = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - from) / n);
        const double w = 2.0 * M_PI * f * double(i) / kRate;
        c += h * x[i] * std::cos(w);
        s += h * x[i] * std::sin(w);
        weight += h;
    }
    // Each windowed product averages half the amplitude, hence the factor 2. Combining cosine and
    // sine makes the phase irrelevant, so the latency need not be removed first.
    return 2.0 * std::hypot(c, s) / weight;
}

// Converts an amplitude ratio, which must be above 0: a ratio of 2 gives 6.02 dB.
double DB(double ratio) { return 20.0 * std::log10(ratio); }

enum class Section { kPeak, kHighPass, kLowPass };

// |H| in dB at f of an audio-EQ-cookbook section.
double SectionGainDB(Section kind, double f0, double gainDB, double q, double f)
{
    const double w0 = 2.0 * M_PI * f0 / kRate, cw = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    // This is the square root of the linear gain, used only by the peak. For 3 dB it is 1.189, and
    // at the centre frequency the section's gain is its square, 1.413.
    const double A = std::pow(10.0, gainDB / 40.0);
    // Both passes use these denominator values; the peak replaces the first and last.
    double b[3], a[3] = {1.0 + alpha, -2.0 * cw, 1.0 - alpha};
    if (kind == Section::kPeak) {
        b[0] = 1.0 + alpha * A, b[1] = -2.0 * cw, b[2] = 1.0 - alpha * A;
        a[0] = 1.0 + alpha / A, a[2] = 1.0 - alpha / A;
    } else if (kind == Section::kHighPass) {
        b[0] = (1.0 + cw) / 2.0, b[1] = -(1.0 + cw), b[2] = (1.0 + cw) / 2.0;
    } else {
        b[0] = (1.0 - cw) / 2.0, b[1] = 1.0 - cw, b[2] = (1.0 - cw) / 2.0;
    }
    // One sample of delay at frequency f. No division by a[0] is needed beforehand, because the
    // quotient below already contains it.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / kRate);
    return DB(std::abs((b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)));
}

// High Tone's equaliser: high passes at 219 Hz (Q 0.78) and 157 Hz (Q 0.91), a +3 dB peak at
// 4717 Hz (Q 0.91), a low pass at 15334 Hz (Q 0.56).
double HighToneEqualiserDB(double f)
{
    // The sections run one after another, so their gains in dB add up.
    return SectionGainDB(Section::kHighPass, 219.0, 0.0, 0.78, f) + SectionGainDB(Section::kHighPass, 157.0, 0.0, 0.91, f) +
           SectionGainDB(Section::kPeak, 4717.0, 3.0, 0.91, f) + SectionGainDB(Section::kLowPass, 15334.0, 0.0, 0.56, f);
}

class VocalEnhancerStageTest : public VocalEnhancerTest {
protected:
    // Runs a mono signal through both channels in mode 1 and returns the first. A new effect is
    // made each time, so no filter memory or gain reduction from an earlier tone reaches the next.
    std::vector<float> HighTone(const std::vector<float>& mono)
    {
        effect = std::make_shared<InspectedVocalEnhancer>();
        host.Attach(effect);
        effect->SetDSPParameter(0, 1.0f);
        effect->Resume();
        return Run({mono, mono})[0];
    }
};

TEST_F(VocalEnhancerStageTest, HighToneEqualiserBelowTheThresholdIsTheCookbookResponsePlusMakeUp)
{
    // -40 dBFS tones stay below the compressor's -14.5 dB threshold: the chain is the
    // equaliser and the compressor's +4 dB output gain (the click reducer leaves clean tones).
    for (const double f : {80.0, 219.0, 1000.0, 4717.0, 12000.0, 18000.0}) {
        const auto y = HighTone(Tone(f, 0.01, 40000));
        // The first 15000 samples, about a third of a second, are left out so that the filters
        // have settled.
        EXPECT_NEAR(DB(ToneAmplitude(y, f, 15000) / 0.01), HighToneEqualiserDB(f) + 4.0, 0.1) << f;
    }
}

TEST_F(VocalEnhancerStageTest, HighToneCompressorFollowsItsStaticCurve)
{
    // Above -14.5 dB the level rises 1 dB per 5.21 dB, then +4 dB of output gain; the level is
    // the tone's peak after the equaliser (a hard knee on a peak detector). Between the peaks
    // of a tone the reduction releases a little (4 ms attack, 100 ms release), so the output
    // lies up to 1 dB above the curve (0.5-0.7 dB here), a little more where it reduces more:
    // 4 dB more input gives 0.77 dB more output on the curve, 0.85-0.91 dB measured.
    std::vector<double> measured, curve;
    for (const double dBFS : {-10.0, -6.0, -2.0}) {
        const double amplitude = std::pow(10.0, dBFS / 20.0);
        const auto y = HighTone(Tone(1000.0, amplitude, 40000));
        // The compressor sees the tone after the equaliser, so the equaliser's gain at 1000 Hz is
        // added before the threshold check.
        const double level = dBFS + HighToneEqualiserDB(1000.0);
        ASSERT_GT(level, -14.5);
        // For a level of -4 dB the excess is 10.5 dB, which becomes 2.02 dB, so the curve gives
        // -14.5 + 2.02 + 4 = -8.48 dB.
        curve.push_back(-14.5 + (level + 14.5) / 5.21 + 4.0);
        // Skipping 20000 samples, about 0.45 s, leaves more than four release times for the
        // reduction to settle.
        measured.push_back(DB(ToneAmplitude(y, 1000.0, 20000)));
        EXPECT_GE(measured.back(), curve.back() - 0.1) << dBFS;
        EXPECT_LE(measured.back(), curve.back() + 1.0) << dBFS;
    }
    // Comparing steps between levels cancels the constant offset above the curve, which allows a
    // tighter limit than the 1 dB used for single levels.
    EXPECT_NEAR(measured[1] - measured[0], curve[1] - curve[0], 0.25);
    EXPECT_NEAR(measured[2] - measured[1], curve[2] - curve[1], 0.25);
}

}  // namespace
}  // namespace zelaudiofilters::vocalenhancer
