#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/filters/GraphicEQ10Bands.h"
#include "zelaudiofilters/filters/GraphicEQ20Bands.h"
#include "zelaudiofilters/filters/GraphicEQ30Bands.h"

namespace zelaudiofilters {
namespace {

constexpr float kRate = 48000.0f;

std::shared_ptr<GraphicEQBase> Make(int bands)
{
    if (bands == 10) return std::make_shared<GraphicEQ10Bands>();
    if (bands == 20) return std::make_shared<GraphicEQ20Bands>();
    return std::make_shared<GraphicEQ30Bands>();
}

struct Fixture {
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<GraphicEQBase> effect;
    float rate;
    explicit Fixture(int bands, float sampleRate = kRate) : effect(Make(bands)), rate(sampleRate)
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        zelaudiofilterhost::AudioFilterHost::Prepare(*effect, rate, 4096, zelmediatypes::CreateMonoChannelLayout());
    }
    float Normalized(int index, float plain)
    {
        const auto info = effect->GetParameterInfo(index);
        return info->ToNormalized(plain);
    }
    // Runs the host's messages around each block, as a host does.
    std::vector<float> Run(std::vector<float> signal)
    {
        for (std::size_t done = 0; done < signal.size(); done += 4096) {
            float* p = signal.data() + done;
            SilenceFlags flags;
            host.ProcessBlock(*effect, &p, &p, static_cast<int>(std::min<std::size_t>(4096, signal.size() - done)), {}, flags);
            host.RunMainThreadMessages();
        }
        return signal;
    }
    std::vector<float> Impulse()
    {
        const auto length = static_cast<std::size_t>(2 * effect->GetInitialDelay() + 8192);
        std::vector<float> x(length, 0.0f);
        if (!x.empty()) x.front() = 1.0f;
        return Run(x);
    }
};

double GainDbAt(const std::vector<float>& h, double frequency, double rate = kRate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        if (h[n] != 0.0f) sum += std::polar(static_cast<double>(h[n]), -w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

// At the default accuracy (2432 points) and 44.1, 48 and 96 kHz, the measured gain at every
// band centre equals the band's setting plus the master gain, within 0.5 dB: alternating cuts
// and boosts band by band (the hardest case for the lowest bands, 6.4 Hz apart with 30 bands),
// every third band cut alone (three rounds cover all bands) and a random curve.
TEST(GraphicEQ, BandCentreGainsEqualTheSettings)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int bands : {10, 20, 30}) {
            for (int round = 0; round < 5; ++round) {
                SCOPED_TRACE(std::to_string(bands) + " bands at " + std::to_string(rate) + " Hz, round " + std::to_string(round));
                Fixture f(bands, rate);
                std::mt19937 random(static_cast<unsigned>(bands + round));
                std::uniform_real_distribution<float> gain(-12.0f, 12.0f);
                std::vector<float> set(static_cast<std::size_t>(bands));
                for (int b = 0; b < bands; ++b) {
                    float& g = set[static_cast<std::size_t>(b)];
                    if (round == 0) g = b % 2 ? 9.0f : -9.0f;
                    else if (round < 4) g = b % 3 == round - 1 ? -12.0f : 0.0f;
                    else g = gain(random);
                }
                f.effect->SetParameter(1, f.Normalized(1, -3.0f));
                f.effect->SetParameter(2, f.Normalized(2, 30.0f));
                for (int b = 0; b < bands; ++b) f.effect->SetParameter(4 + b, f.Normalized(4 + b, set[static_cast<std::size_t>(b)]));
                f.effect->Suspend();
                f.effect->Resume();
                const auto h = f.Impulse();
                const auto& graphic = f.effect->GetGraphic();
                for (int b = 0; b < bands; ++b) {
                    const double centre = graphic.GetBandFrequency(b);
                    ASSERT_LT(centre, 0.475 * rate);
                    EXPECT_NEAR(GainDbAt(h, centre, rate), set[static_cast<std::size_t>(b)] - 3.0, 0.5)
                        << "band " << b + 1 << " at " << centre << " Hz";
                }
            }
        }
    }
}

// The impulse response is symmetric about the reported latency (linear phase), and with a
// flat setting the output is the input delayed by exactly that many frames.
TEST(GraphicEQ, LatencyIsTheImpulseDelayAndFlatIsTransparent)
{
    for (int bands : {10, 20, 30}) {
        SCOPED_TRACE(bands);
        Fixture f(bands);
        const int latency = f.effect->GetInitialDelay();
        ASSERT_GT(latency, 0);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> x(static_cast<std::size_t>(latency + 20000));
        for (float& v : x) v = noise(random);
        const auto y = f.Run(x);
        float worst = 0.0f;
        for (std::size_t n = static_cast<std::size_t>(latency); n < y.size(); ++n)
            worst = std::max(worst, std::abs(y[n] - x[n - static_cast<std::size_t>(latency)]));
        EXPECT_LT(worst, 1e-6f) << "a flat setting is not transparent";

        f.effect->SetParameter(4, f.Normalized(4, 10.0f));
        f.effect->SetParameter(6, f.Normalized(6, -8.0f));
        f.effect->Suspend();
        f.effect->Resume();
        const auto h = f.Impulse();
        std::size_t peak = 0;
        for (std::size_t n = 0; n < h.size(); ++n)
            if (std::abs(h[n]) > std::abs(h[peak])) peak = n;
        EXPECT_EQ(peak, static_cast<std::size_t>(latency));
        // Mirrored samples as far as both sides exist (the shortest equaliser's latency is below 4000).
        for (int k = 1; k < std::min(4000, latency); k += 37)
            EXPECT_NEAR(h[static_cast<std::size_t>(latency + k)], h[static_cast<std::size_t>(latency - k)], 2e-6f);
    }
}

TEST(GraphicEQ, AccuracyWhileRunningSwapsByMessage)
{
    Fixture f(10);
    const int oldLatency = f.effect->GetInitialDelay();
    const int oldSize = f.effect->GetGraphic().GetFFTSize();
    const unsigned dirty = f.effect->GetParameterDirtyCount();
    f.effect->SetParameter(0, 1.0f);
    EXPECT_EQ(f.effect->GetGraphic().GetFFTSize(), oldSize) << "the old equaliser processes until the swap";
    EXPECT_EQ(f.host.GetPendingProcessMessageCount(), 1u);
    f.Run(std::vector<float>(64, 0.0f));
    EXPECT_NE(f.effect->GetGraphic().GetFFTSize(), oldSize);
    EXPECT_NE(f.effect->GetInitialDelay(), oldLatency);
    EXPECT_GT(f.effect->GetParameterDirtyCount(), dirty);
    EXPECT_EQ(f.host.latencyChanged.load(), 1);
    EXPECT_FLOAT_EQ(f.effect->GetParameter(0), 1.0f);

    // Suspended, the change reaches the equaliser at once and nothing is posted.
    f.effect->Suspend();
    f.effect->SetParameter(0, 0.0f);
    EXPECT_EQ(f.host.GetPendingProcessMessageCount(), 0u);
    // 512 points are below what the bands need at 48 kHz: twice the rate over the 31.25 Hz
    // between the two lowest centres.
    EXPECT_EQ(f.effect->GetGraphic().GetFilterLength(), 3072);
    EXPECT_TRUE(f.effect->GetGraphic().IsSuspended());
}

// The bands need a filter length that grows with the rate: a rate change while running brings
// a new equaliser by message, with a latency notice, and the bands still meet their settings.
TEST(GraphicEQ, ARateChangeWhileRunningSwapsInTheLengthTheBandsNeed)
{
    Fixture f(30);
    f.effect->SetParameter(4, f.Normalized(4, -9.0f));
    f.effect->SetParameter(5, f.Normalized(5, 9.0f));
    const int length = f.effect->GetGraphic().GetFilterLength();
    f.effect->SetSampleRate(96000.0f);
    EXPECT_EQ(f.host.GetPendingProcessMessageCount(), 1u);
    f.rate = 96000.0f;
    f.Run(std::vector<float>(64, 0.0f));
    EXPECT_EQ(f.host.latencyChanged.load(), 1);
    const auto& graphic = f.effect->GetGraphic();
    EXPECT_EQ(graphic.GetSampleRate(), 96000);
    EXPECT_GT(graphic.GetFilterLength(), 3 * length / 2);
    const auto h = f.Impulse();
    EXPECT_NEAR(GainDbAt(h, graphic.GetBandFrequency(0), 96000.0), -9.0, 0.5);
    EXPECT_NEAR(GainDbAt(h, graphic.GetBandFrequency(1), 96000.0), 9.0, 0.5);
}

TEST(GraphicEQ, ParametersPresetsAndLoads)
{
    for (int bands : {10, 20, 30}) {
        SCOPED_TRACE(bands);
        Fixture f(bands);
        const int count = f.effect->GetParameterCount();
        ASSERT_EQ(count, bands + 5);
        const int isProcessing = 4 + bands;
        EXPECT_EQ(f.effect->GetParameter(isProcessing), 1.0f);
        f.effect->SetParameter(isProcessing, 0.0f);
        EXPECT_EQ(f.effect->GetParameter(isProcessing), 1.0f);
        EXPECT_FALSE(f.effect->GetParameterInfo(isProcessing)->IsPersisted());
        f.effect->Suspend();
        EXPECT_EQ(f.effect->GetParameter(isProcessing), 0.0f);
        f.effect->Resume();

        EXPECT_EQ(f.effect->GetNumFactoryPresets(), bands == 30 ? 22 : 15);
        EXPECT_TRUE(f.effect->GetFactoryPresetName(f.effect->GetNumFactoryPresets()).empty());
        EXPECT_EQ(f.effect->GetFactoryPresetName(0), L"(Default)");
        const float band1 = f.effect->GetParameter(4);
        f.effect->SetFactoryPreset(-1);
        f.effect->SetFactoryPreset(f.effect->GetNumFactoryPresets());
        EXPECT_EQ(f.host.GetPendingProcessMessageCount(), 0u);
        EXPECT_EQ(f.effect->GetParameter(4), band1);

        // A preset while running arrives by swap; its band values read back.
        f.effect->SetFactoryPreset(1);
        f.Run(std::vector<float>(64, 0.0f));
        const auto& table = bands == 10 ? kGraphicEQ10BandsPresets : bands == 20 ? kGraphicEQ20BandsPresets : kGraphicEQ30BandsPresets;
        for (int b = 0; b < bands; ++b) EXPECT_NEAR(f.effect->GetParameter(4 + b), table[1].values[static_cast<std::size_t>(4 + b)], 1e-6);

        PresetData list;
        list.SetParamList(zel::Vector<float>(static_cast<std::size_t>(4 + bands), 0.5f));
        EXPECT_TRUE(f.effect->LoadParams(list));
        list.SetParamList(zel::Vector<float>(static_cast<std::size_t>(6 + bands), 0.5f));
        EXPECT_FALSE(f.effect->LoadParams(list));
        f.Run(std::vector<float>(64, 0.0f));
        EXPECT_NEAR(f.effect->GetParameter(4), 0.5f, 1e-6);
    }
}

// A band edit while running reaches the running equaliser directly.
TEST(GraphicEQ, BandEditsWhileRunningTakeEffect)
{
    Fixture f(10);
    const double centre = f.effect->GetGraphic().GetBandFrequency(5);
    f.effect->SetParameter(4 + 5, f.Normalized(4 + 5, 6.0f));
    EXPECT_EQ(f.host.GetPendingProcessMessageCount(), 0u);
    const auto h = f.Impulse();
    EXPECT_NEAR(GainDbAt(h, centre), 6.0, 0.5);

    // Reset flattens every band; the output is the delayed input again.
    f.effect->SetParameter(3, 1.0f);
    EXPECT_FLOAT_EQ(f.effect->GetParameter(4 + 5), 0.5f);
    const auto flat = f.Impulse();
    EXPECT_FLOAT_EQ(flat[static_cast<std::size_t>(f.effect->GetInitialDelay())], 1.0f);
}

}  // namespace
}  // namespace zelaudiofilters
