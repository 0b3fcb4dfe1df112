/*
 * Tests the mastering chain of equaliser, reverb, exciter, widener, limiter and output gain, both
 * as a whole and stage by stage. A fixture attaches an effect to a recording host and pushes
 * signals through it in uneven blocks; filter and delay state carries over from one run to the
 * next on the same effect. The first group checks delay, parameter conversion, chunk layouts,
 * queued program changes, the meter and channel layouts. The second group builds a new chain for
 * each measurement, enables only the stage in question and compares tone levels or peaks with
 * calculated figures.
 */
#include "zelaudiofilters/creative/Mastering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::mastering {
namespace {

// Opens the protected setters and the processors for inspection.
class InspectedMastering : public Mastering {
public:
    using Mastering::CrossOverSplit;
    using Mastering::Equaliser;
    using Mastering::Exciter;
    using Mastering::GetOutputGainFactor;
    using Mastering::Limiter;
    using Mastering::Reverb;
    using Mastering::Widener;
    // Reads the user-interface copy of a setting, which can be ahead of the processors while a
    // program change is still queued.
    float UI(int i) const { return GetUIParameter(i); }
};

// Derived fixtures may replace effect, but must attach the new one to host before using it.
class MasteringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }

    // Processes two channels in uneven blocks into separate output buffers.
    std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in, SilenceFlags flags = SilenceFlags())
    {
        // All inputs must be as long as the first. The same flags go with every block, so a
        // channel flagged silent has to be silent for the whole run.
        std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        const std::size_t sizes[] = {1000, 1, 513, 8192, 64};
        for (std::size_t done = 0, k = 0; done < in[0].size(); ++k) {
            const std::size_t n = std::min(sizes[k % 5], in[0].size() - done);
            std::vector<float*> i, o;
            for (std::size_t c = 0; c < in.size(); ++c) {
                i.push_back(const_cast<float*>(in[c].data()) + done);
                o.push_back(out[c].data() + done);
            }
            SilenceFlags outFlags;
            // The effect keeps its state after the last block, so a second Run continues the
            // signal where the first one stopped.
            effect->Process(i.data(), o.data(), static_cast<int>(n), flags, outFlags);
            done += n;
        }
        return out;
    }

    // Declared before effect so that it is destroyed after the fixture has let go of the effect
    // attached to it.
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<InspectedMastering> effect = std::make_shared<InspectedMastering>();
};

std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.7f, 0.7f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

TEST_F(MasteringTest, FreshInstancePassesItsInputDelayedByTheInitialDelay)
{
    ASSERT_EQ(effect->GetNumberOfInputChannels(), 2);
    const auto delay = static_cast<std::size_t>(effect->GetInitialDelay());
    // Two stages contribute delay, the band splitter and the limiter, and both count even though
    // the limiter is at its neutral setting.
    EXPECT_EQ(delay, effect->CrossOverSplit().GetSystemDelay() + effect->Limiter().GetSystemDelay());
    const std::vector<std::vector<float>> in = {Noise(30000, 1), Noise(30000, 2)};
    const auto out = Run(in);
    double worst = 0.0;
    // The first delay samples are compared with zero, so anything coming out early counts as an
    // error too. The small tolerance leaves room for rounding, unlike a bit-exact comparison.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i)
            worst = std::max(worst, double(std::fabs(out[c][i] - (i >= delay ? in[c][i - delay] : 0.0f))));
    EXPECT_LT(worst, 1e-5);
}

TEST_F(MasteringTest, SilentInputBlockStillCarriesTheDelayedSignal)
{
    // The second half of channel 1 is digital silence and flagged so; the output must still
    // bring the delayed end of the first half.
    std::vector<std::vector<float>> in = {Noise(8000, 3), Noise(8000, 4)};
    std::fill(in[1].begin() + 4000, in[1].end(), 0.0f);
    std::vector<std::vector<float>> first = {std::vector<float>(in[0].begin(), in[0].begin() + 4000),
                                             std::vector<float>(in[1].begin(), in[1].begin() + 4000)};
    std::vector<std::vector<float>> second = {std::vector<float>(in[0].begin() + 4000, in[0].end()),
                                              std::vector<float>(4000, 0.0f)};
    const auto a = Run(first);
    // The flags are a bit mask, so 2 marks channel 1 alone.
    const auto b = Run(second, SilenceFlags(2));
    const std::size_t delay = static_cast<std::size_t>(effect->GetInitialDelay());
    // The first delay samples of this run are the last ones fed to the earlier run: sample 0 here
    // is input sample 4000 - delay.
    for (std::size_t i = 0; i < delay; ++i) ASSERT_NEAR(b[1][i], in[1][4000 + i - delay], 1e-5f) << i;
    for (std::size_t i = delay; i < 4000; ++i) ASSERT_NEAR(b[1][i], 0.0f, 1e-5f) << i;
    EXPECT_NEAR(a[0][delay], in[0][0], 1e-5f);
}

TEST_F(MasteringTest, ParametersReachTheProcessorsAsConverted)
{
    auto& e = *effect;
    // One reverb amount sets five values, each on a straight line. At 63 the wet level is 63 / 2 =
    // 31.5, the dry level 100 - 0.15 * 63 = 90.55, the room 0.1 + 0.007 * 63 = 0.541, the width
    // 0.017 * 63 = 1.071 and the damping 1 - 0.006 * 63 = 0.622.
    e.SetDSPParameter(9, 0.0f);
    EXPECT_EQ(e.Reverb().GetWetOutPercent(), 0.0f);
    EXPECT_EQ(e.Reverb().GetDryOutPercent(), 100.0f);
    EXPECT_FLOAT_EQ(e.Reverb().GetRoomSize(), 0.1f);
    EXPECT_EQ(e.Reverb().GetWidth(), 0.0f);
    EXPECT_EQ(e.Reverb().GetDampingHF(), 1.0f);
    e.SetDSPParameter(9, 63.0f);
    EXPECT_FLOAT_EQ(e.Reverb().GetWetOutPercent(), 31.5f);
    EXPECT_FLOAT_EQ(e.Reverb().GetDryOutPercent(), 90.55f);
    EXPECT_FLOAT_EQ(e.Reverb().GetRoomSize(), 0.541f);
    EXPECT_FLOAT_EQ(e.Reverb().GetWidth(), 1.071f);
    EXPECT_FLOAT_EQ(e.Reverb().GetDampingHF(), 0.622f);
    EXPECT_EQ(e.GetDSPParameter(9), 63.0f);

    const std::pair<float, float> widths[] = {{-100.0f, -1.0f}, {-45.0f, -0.45f}, {0.0f, 0.0f}, {100.0f, 1.0f}};
    for (auto [w, expected] : widths) {
        e.SetDSPParameter(10, w);
        EXPECT_FLOAT_EQ(e.Widener().GetWidth(), expected) << w;
    }
    // The threshold is -45 / 5 = -9 dB and the margin -0.015 * 45 = -0.675 dB.
    e.SetDSPParameter(12, 45.0f);
    EXPECT_FLOAT_EQ(e.Limiter().GetThreshold(), -9.0f);
    EXPECT_FLOAT_EQ(e.Limiter().GetMargin(), -0.675f);
    e.SetDSPParameter(12, 100.0f);
    EXPECT_FLOAT_EQ(e.Limiter().GetThreshold(), -20.0f);
    EXPECT_FLOAT_EQ(e.Limiter().GetMargin(), -1.5f);
    e.SetDSPParameter(11, 80.0f);
    EXPECT_FLOAT_EQ(e.Exciter().GetAmount(), 12.0f);
    e.SetDSPParameter(13, 0.0f);
    EXPECT_EQ(e.GetOutputGainFactor(), 1.0f);
    // The setting is in decibels: 10^(-30 / 20) is about 0.031623.
    e.SetDSPParameter(13, -30.0f);
    EXPECT_NEAR(e.GetOutputGainFactor(), 0.031623f, 1e-6f);
    // Not-a-number falls back to 0 dB, a factor of 1, and does not keep the -30 dB set before.
    // Infinity is limited to the top of the range, where 10^(15 / 20) is about 5.6234.
    e.SetDSPParameter(13, std::nanf(""));
    EXPECT_EQ(e.GetOutputGainFactor(), 1.0f);
    e.SetDSPParameter(13, INFINITY);
    EXPECT_NEAR(e.GetOutputGainFactor(), 5.6234f, 1e-3f) << "held at +15 dB";
    e.SetDSPParameter(17, 2.9f);
    EXPECT_EQ(e.Exciter().GetMode(), 2u);
    // Band switches count as on from 0.5 upwards. Parameters 14 to 16 belong to bands 0 to 2, so
    // 15 switches band 1.
    e.SetDSPParameter(15, 0.5f);
    EXPECT_TRUE(e.Equaliser().GetBandEnable(1));
    e.SetDSPParameter(15, 0.49f);
    EXPECT_FALSE(e.Equaliser().GetBandEnable(1));
    e.SetDSPParameter(4, -6.0f);
    EXPECT_EQ(e.Equaliser().GetGain(1), -6.0f);
    // 18 is one past the last parameter. A write to an index outside the range is dropped and a
    // read gives 0.
    for (int bad : {18, -1}) {
        e.SetDSPParameter(bad, 5.0f);
        EXPECT_EQ(e.GetDSPParameter(bad), 0.0f);
    }
}

TEST_F(MasteringTest, ConstructionStateReadsBackThroughTheUIValues)
{
    // Three frequencies, three gains and three widths for the equaliser bands, then reverb,
    // widener, exciter, limiter and output gain.
    const float expected[14] = {30, 780, 12000, 0, 0, 0, 6, 1, 6, 0, 0, 0, 0, 0};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(effect->UI(i), expected[i]) << i;
    for (int i = 14; i < 17; ++i) EXPECT_EQ(effect->UI(i), 1.0f) << "the equaliser's bands start enabled";
    EXPECT_EQ(effect->UI(17), 0.0f);
    EXPECT_EQ(effect->CrossOverSplit().GetNumBands(), 3u);
    EXPECT_EQ(effect->CrossOverSplit().GetCutoff(0), 2000.0f);
    EXPECT_EQ(effect->CrossOverSplit().GetCutoff(1), 5000.0f);
    // The equaliser has a further band that no parameter switches; it has to stay off.
    EXPECT_FALSE(effect->Equaliser().GetBandEnable(3));
}

void PutF32(std::vector<std::uint8_t>& b, float v)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    b.insert(b.end(), bytes, bytes + 4);
}
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST_F(MasteringTest, ChunkAfterProgramZeroHasItsExactBytes)
{
    effect->SetFactoryPreset(0);
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    std::vector<std::uint8_t> expected = {0x07, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    PutU32(expected, 18);
    PutU32(expected, 1);
    // The chunk groups values by band, as frequency, gain, width and an enable byte, so it does
    // not follow the parameter numbers: these three are parameters 0, 3 and 6, and the byte after
    // them is 14.
    for (float v : {30.0f, 0.0f, 12.0f}) PutF32(expected, v);
    expected.push_back(0);
    for (float v : {361.5f, -2.8f, 0.5f}) PutF32(expected, v);
    expected.push_back(1);
    for (float v : {2722.0f, 1.9f, 12.0f}) PutF32(expected, v);
    expected.push_back(1);
    for (float v : {10.0f, 0.0f, 80.0f, 20.0f, 0.0f}) PutF32(expected, v);
    PutU32(expected, 2);
    // 16 bytes of head, three bands of 13 bytes (39), five floats (20) and the 32-bit exciter mode
    // make 79.
    ASSERT_EQ(expected.size(), 79u);
    EXPECT_EQ(std::vector<std::uint8_t>(data.GetChunkData().begin(), data.GetChunkData().end()), expected);
    EXPECT_EQ(data.GetPresetType(), 1);
    EXPECT_EQ(data.GetVersion(), 2.0f);

    // Round trip into a second instance.
    auto other = std::make_shared<InspectedMastering>();
    ASSERT_TRUE(other->LoadChunkData(data));
    for (int i = 0; i < Mastering::kParameterCount; ++i) EXPECT_EQ(other->UI(i), effect->UI(i)) << i;
    EXPECT_EQ(other->Exciter().GetMode(), 2u);
    EXPECT_FALSE(other->Equaliser().GetBandEnable(0));
}

TEST_F(MasteringTest, OlderChunkIsReadInItsOwnOrder)
{
    auto legacy = [](std::size_t valueBytes) {
        std::vector<std::uint8_t> payload;
        PutU32(payload, 0x447FF3);
        PutU32(payload, 0);
        PutU32(payload, 63);
        // Here the floats follow the parameter numbers 0 to 13, all frequencies first, then all
        // gains, then all widths.
        for (float v : {100.0f, 1000.0f, 9000.0f, 1.0f, 2.0f, 3.0f, 0.5f, 0.7f, 0.9f, 11.0f, -12.0f, 13.0f, 14.0f, -3.0f})
            PutF32(payload, v);
        // An enable byte of 7 must read back as 1, since anything but zero means on.
        for (int en : {0, 7, 1}) payload.push_back(static_cast<std::uint8_t>(en));
        PutU32(payload, 1);
        // The values start 12 bytes into the payload and take 14 * 4 + 3 + 4 = 63 bytes. With 62
        // the exciter mode loses its last byte, and the length written below shrinks with it.
        payload.resize(12 + valueBytes);
        std::vector<std::uint8_t> chunk;
        for (int i = 0; i < 8; ++i) chunk.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
        chunk.resize(16, 0);
        chunk.insert(chunk.end(), payload.begin(), payload.end());
        chunk.push_back(0);
        PresetData data;
        data.SetPresetType(1);
        data.SetChunkData(chunk.data(), chunk.size());
        return data;
    };
    ASSERT_TRUE(effect->LoadChunkData(legacy(63)));
    const float expected[18] = {100, 1000, 9000, 1, 2, 3, 0.5f, 0.7f, 0.9f, 11, -12, 13, 14, -3, 0, 1, 1, 1};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(effect->UI(i), expected[i]) << i;

    auto other = std::make_shared<InspectedMastering>();
    EXPECT_FALSE(other->LoadChunkData(legacy(62))) << "fewer than 63 value bytes";
    EXPECT_EQ(other->UI(0), 30.0f);
}

TEST_F(MasteringTest, StereoToMonoProgramTravelsAsOneMessage)
{
    // A resumed effect passes program changes to the processors through the host's queue, while
    // the user-interface values change at once.
    effect->Resume();
    effect->SetFactoryPreset(7);
    EXPECT_EQ(effect->UI(10), -100.0f);
    for (int i = 14; i < 17; ++i) EXPECT_EQ(effect->UI(i), 0.0f);
    // A single message carries the whole program, so the processors never run with half of it
    // applied.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    EXPECT_EQ(effect->Widener().GetWidth(), 0.0f) << "the processors change when the message runs";
    host.RunProcessThreadMessages();
    EXPECT_EQ(effect->Widener().GetWidth(), -1.0f);
    EXPECT_FALSE(effect->Equaliser().GetBandEnable(1));
    effect->SetFactoryPreset(10);
    effect->SetFactoryPreset(-1);
    // Programs outside the list must queue nothing; the earlier message has already been run.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_EQ(effect->GetFactoryPresetName(10), L"");
    EXPECT_EQ(effect->GetFactoryPresetName(7), L"Stereo to Mono");
}

TEST_F(MasteringTest, CalculateIIRCoefficientsUsesTheUIValuesAndRefusesOtherBands)
{
    // The normalized value may not convert back to exactly 6, so the reference below takes the
    // gain from the user-interface value and the coefficients can be compared for equality.
    effect->SetParameter(4, effect->GetParameterInfo(4)->ToNormalized(6.0f));
    double c[5] = {7, 7, 7, 7, 7};
    effect->CalculateIIRCoefficients(1, c);
    double reference[5];
    dsp::MasteringEQ::MasteringEQ::CalculateIIRCoefficients(reference, 44100.0f, 0, 780.0f, effect->UI(4), 1.0f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], reference[i]);
    // Guards against both calls leaving their arrays alone: the 7s in c mark entries that were
    // never written.
    EXPECT_NE(c[1], 7.0);
    for (int band : {3, -1}) {
        double untouched[5] = {7, 7, 7, 7, 7};
        effect->CalculateIIRCoefficients(band, untouched);
        for (double v : untouched) EXPECT_EQ(v, 7.0);
    }
}

TEST_F(MasteringTest, MeterSeesTheFinalOutputOnlyWhileActive)
{
    auto meter = effect->GetSpectrumMeter();
    // A real transform of N samples has N / 2 + 1 distinct bins, which is the room GetBands needs.
    std::vector<float> bands(dsp::spectrummeter::SpectrumMeterDSP::GetFFTBlockSize(dsp::spectrummeter::kFFTSize8192) / 2 + 1);
    unsigned count = 0;
    dsp::spectrummeter::SpectrumType type{};
    Run({Noise(20000, 5), Noise(20000, 6)});
    // The meter was inactive during the first run, so it has nothing to show although audio went
    // through.
    EXPECT_FALSE(meter->GetBands(bands.data(), count, type, false));
    effect->SetMeterActive(true);
    Run({Noise(20000, 5), Noise(20000, 6)});
    EXPECT_TRUE(meter->GetBands(bands.data(), count, type, false));
}

TEST_F(MasteringTest, SixChannelsReachEveryProcessor)
{
    effect->RequestIOConfiguration({zelmediatypes::Create51ChannelLayout()}, {zelmediatypes::Create51ChannelLayout()});
    ASSERT_EQ(effect->GetNumberOfInputChannels(), 6);
    EXPECT_EQ(effect->Reverb().GetChannelCount(), 6);
    EXPECT_EQ(effect->Widener().GetChannelCount(), 6);
    EXPECT_EQ(effect->Exciter().GetChannelCount(), 6);
    EXPECT_EQ(effect->Limiter().GetChannelCount(), 6);
    EXPECT_EQ(effect->GetSpectrumMeter()->GetChannelCount(), 6);
    std::vector<std::vector<float>> in;
    // Each channel has its own seed, so channels mixed up inside the chain would fail the
    // comparison.
    for (unsigned c = 0; c < 6; ++c) in.push_back(Noise(4000, 10 + c));
    const auto out = Run(in);
    const std::size_t delay = static_cast<std::size_t>(effect->GetInitialDelay());
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t i = delay; i < 4000; ++i) ASSERT_NEAR(out[c][i], in[c][i - delay], 1e-5f);
}

}  // namespace
}  // namespace zelaudiofilters::mastering

namespace zelaudiofilters::mastering {
namespace {

constexpr double kRate = 44100.0;

std::vector<float> Tone(double f, double amplitude, std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(amplitude * std::sin(2.0 * M_PI * f * double(i) / kRate));
    return v;
}

// Amplitude of the component at f in x from `from` on: a Hann-windowed correlation over a
// long steady stretch, so that a strong neighbour leaks less than -140 dB into it.
double ToneAmplitude(const std::vector<float>& x, double f, std::size_t from)
{
    const double n = double(x.size() - from);
    double c = 0.0, s = 0.0, weight = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) {
        // The window falls to zero at both ends of the stretch, so f need not fit a whole number
        // of periods into it.
        const double h = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - from) / n);
        const double w = 2.0 * M_PI * f * double(i) / kRate;
        c += h * x[i] * std::cos(w);
        s += h * x[i] * std::sin(w);
        weight += h;
    }
    // Correlating with both cosine and sine makes the result independent of the tone's phase, and
    // so of the chain's delay. Each product averages half the amplitude, hence the 2, and dividing
    // by the summed window undoes its weighting.
    return 2.0 * std::hypot(c, s) / weight;
}

double DB(double ratio) { return 20.0 * std::log10(ratio); }

// |H| of the audio-EQ-cookbook peaking section at f.
double PeakingGainDB(double f0, double gainDB, double q, double f)
{
    // A is the square root of the peak gain. At f = f0 the ratio below reduces to A * A, so for +6
    // dB A is about 1.4125 and the result is 6 dB again.
    const double A = std::pow(10.0, gainDB / 40.0), w0 = 2.0 * M_PI * f0 / kRate, alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / kRate);
    const std::complex<double> num = (1.0 + alpha * A) - 2.0 * std::cos(w0) * z + (1.0 - alpha * A) * z * z;
    const std::complex<double> den = (1.0 + alpha / A) - 2.0 * std::cos(w0) * z + (1.0 - alpha / A) * z * z;
    return DB(std::abs(num / den));
}

class MasteringStageTest : public MasteringTest {
protected:
    // A fresh chain with only the settings given; every other stage at its neutral value.
    std::vector<float> Through(const std::vector<std::pair<int, float>>& settings, const std::vector<float>& mono)
    {
        // A new effect for each call keeps filter tails and settings of an earlier measurement out
        // of this one.
        effect = std::make_shared<InspectedMastering>();
        host.Attach(effect);
        // The bands start enabled, so they are switched off first; the order lets settings switch
        // one back on.
        for (int band = 14; band <= 16; ++band) effect->SetDSPParameter(band, 0.0f);
        for (const auto& [index, value] : settings) effect->SetDSPParameter(index, value);
        effect->Resume();
        return Run({mono, mono})[0];
    }
};

TEST_F(MasteringStageTest, EqualiserPeakHasItsGainAtTheCentreAndTheCookbookShapeAround)
{
    // Band 2 alone: a peak at 780 Hz, Q 1, +6 dB; the chain around it passes tones unchanged.
    for (const double f : {100.0, 400.0, 780.0, 1500.0, 6000.0}) {
        // The width is left at its starting value of 1. The tone is quiet enough that even +6 dB
        // brings it only to about 0.06, far below the limiter's threshold of 0 dB. Measuring from
        // frame 10000 skips the delay and the filters' settling.
        const auto y = Through({{15, 1.0f}, {4, 6.0f}}, Tone(f, 0.03, 30000));
        EXPECT_NEAR(DB(ToneAmplitude(y, f, 10000) / 0.03), PeakingGainDB(780.0, 6.0, 1.0, f), 0.05) << f;
    }
    const auto flat = Through({}, Tone(780.0, 0.03, 30000));
    EXPECT_NEAR(DB(ToneAmplitude(flat, 780.0, 10000) / 0.03), 0.0, 0.02);
}

TEST_F(MasteringStageTest, ExciterAddsHarmonicsOfTheHighBandOnly)
{
    // Level of the k-th harmonic relative to the fundamental. f * k must stay below 22050 Hz; 6000
    // * 3 = 18000 does.
    auto harmonic = [&](const std::vector<float>& y, double f, int k) {
        return DB(ToneAmplitude(y, f * k, 10000) / ToneAmplitude(y, f, 10000));
    };
    // Retro: odd harmonics of a tone above the 5 kHz split; Tube: even ones.
    const auto retro = Through({{11, 100.0f}, {17, 0.0f}}, Tone(6000.0, 0.1, 30000));
    EXPECT_GT(harmonic(retro, 6000.0, 3), -35.0);
    EXPECT_LT(harmonic(retro, 6000.0, 2), -100.0);
    const auto tube = Through({{11, 100.0f}, {17, 2.0f}}, Tone(6000.0, 0.1, 30000));
    EXPECT_GT(harmonic(tube, 6000.0, 2), -25.0);
    // A tone below the split, and any tone at amount 0, comes out without added harmonics.
    const auto low = Through({{11, 100.0f}, {17, 0.0f}}, Tone(1000.0, 0.1, 30000));
    EXPECT_LT(harmonic(low, 1000.0, 3), -120.0);
    const auto off = Through({{11, 0.0f}, {17, 0.0f}}, Tone(6000.0, 0.1, 30000));
    EXPECT_LT(harmonic(off, 6000.0, 3), -120.0);
}

TEST_F(MasteringStageTest, LimiterHoldsItsCeiling)
{
    // Amount a: threshold -a/5 dB (a drive of a/5 dB) and a ceiling of -1.5 a/100 dB.
    const auto noise = Noise(40000, 5);
    for (const float amount : {45.0f, 100.0f}) {
        const auto y = Through({{12, amount}}, noise);
        // The amounts give ceilings of about 0.925 and 0.841. Drives of 9 and 20 dB lift peaks of
        // 0.7 to about 1.97 and 7, so the limiter has to act in both cases.
        const double ceiling = std::pow(10.0, -1.5 * amount / 100.0 / 20.0);
        float peak = 0.0f;
        for (float v : y) peak = std::max(peak, std::fabs(v));
        // The upper bound allows for rounding only. The lower one fails if the chain merely turns
        // the signal down instead of driving it up to the ceiling.
        EXPECT_LE(peak, ceiling * 1.0001) << amount;
        EXPECT_GT(peak, ceiling * 0.98) << amount;  // the drive pushes 0.7 peaks well past it
    }
}

}  // namespace
}  // namespace zelaudiofilters::mastering
