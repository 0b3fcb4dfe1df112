/*
 * Checks a recursive filter effect by comparing what it does to audio with what it reports about
 * itself. A Fixture attaches the effect to a recording host and prepares it, after which a test
 * sets normalized parameters or picks a factory preset. From there it either pushes samples
 * through Run or asks GetAnalysisData for the linear magnitude, phase and group delay at one
 * frequency. The remaining tests cover loading settings, preset bookkeeping and the frequency
 * curve, which must agree with the same analysis data.
 */
#include "zelaudiofilters/filters/ScientificFilter.h"

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::scientificfilter {
namespace {

using Dsp = dsp::scientificfilter::ScientificFilterDSP;

// Parameters are set on a 0 to 1 scale, so tests state plain values and map them linearly between
// the bounds the DSP gives for that index: with bounds of 0 and 10, a plain 4 becomes 0.4. Equal
// bounds would divide by zero.
float Normalized(int index, float plain)
{
    float lo = 0.0f, hi = 1.0f;
    Dsp::GetBounds(index, lo, hi);
    return (plain - lo) / (hi - lo);
}

// Owns the host and one prepared effect. A test can pass its own subclass as the effect, as the
// preset bookkeeping test does.
struct Fixture {
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<ScientificFilter> effect;
    explicit Fixture(float rate = 48000.0f, std::shared_ptr<ScientificFilter> e = std::make_shared<ScientificFilter>())
        : effect(std::move(e))
    {
        // The constructing thread is registered as the main thread before the effect is attached
        // and prepared, so the later calls from the test body count as main-thread calls.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        zelaudiofilterhost::AudioFilterHost::Prepare(*effect, rate, 4096, zelmediatypes::CreateMonoChannelLayout());
    }
    // Takes the signal by value and processes the copy in place, with the same plane as input and
    // output, so the caller's vector stays unchanged. Filter state carries over from one block to
    // the next and from one Run to the next.
    std::vector<float> Run(std::vector<float> signal)
    {
        // Blocks never exceed the 4096 frames announced to Prepare; 48000 samples go through as
        // eleven full blocks and one of 2944.
        for (std::size_t done = 0; done < signal.size(); done += 4096) {
            float* p = signal.data() + done;
            SilenceFlags flags;
            effect->Process(&p, &p, static_cast<int>(std::min<std::size_t>(4096, signal.size() - done)), {}, flags);
        }
        return signal;
    }
};

// Converts a linear amplitude ratio to decibels: 0.5 gives about -6.02, and 0 gives minus
// infinity.
double Db(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// The measured response of the processed impulse matches the analysis data: magnitude, phase
// and group delay (from the impulse's transform, Re(DTFT(n h) / DTFT(h))).
TEST(ScientificFilter, AnalysisDataEqualsTheMeasuredResponse)
{
    Fixture f;
    // Each pair is a parameter index and its plain value. Indexes 4, 9 and 12 are not listed and
    // keep their defaults.
    const float values[][2] = {{0, 3}, {1, 2}, {2, 4}, {3, 1}, {5, 400}, {6, 500}, {7, 1500}, {8, 1800}, {10, 0.5f}, {11, 6}};
    for (const auto& v : values) f.effect->SetParameter(static_cast<int>(v[0]), Normalized(static_cast<int>(v[0]), v[1]));
    std::vector<float> impulse(1 << 16, 0.0f);
    impulse[0] = 1.0f;
    const auto h = f.Run(impulse);
    // The sums below stand for an infinite transform but stop at 65536 samples, so they are only
    // valid if the response has decayed by then.
    EXPECT_LT(std::abs(h[h.size() - 1]), 1e-7f) << "the impulse response has not died away";
    for (double freq : {100.0, 450.0, 600.0, 1000.0, 1400.0, 3000.0, 12000.0}) {
        SCOPED_TRACE(freq);
        const double w = 2.0 * M_PI * freq / 48000.0;
        // Both sums run over the same terms, the second weighted by the sample index. A pure delay
        // of 5 samples has a single term at n = 5, so weighted / sum is exactly 5, the group delay
        // in samples.
        std::complex<double> sum = 0.0, weighted = 0.0;
        for (std::size_t n = 0; n < h.size(); ++n) {
            const std::complex<double> e = std::polar(static_cast<double>(h[n]), -w * static_cast<double>(n));
            sum += e;
            weighted += static_cast<double>(n) * e;
        }
        double magnitude = 0.0, phase = 0.0, delay = 0.0;
        f.effect->GetAnalysisData(static_cast<float>(freq), magnitude, phase, delay);
        EXPECT_NEAR(Db(std::abs(sum)), Db(magnitude), 0.001);
        // Deep in the stopband the sum is close to zero, so its angle and the quotient for the
        // delay are dominated by rounding; only the magnitude is compared there.
        if (Db(magnitude) > -60.0) {
            // The remainder folds the difference into -pi to pi, so equal angles on either side of
            // the wrap still match: 3.1415 and -3.1415 differ by 6.283, which folds to about
            // -0.0002.
            EXPECT_NEAR(std::remainder(std::arg(sum) - phase, 2.0 * M_PI), 0.0, 1e-3);
            // The tolerance grows with the delay: a delay of 100 samples may be off by 0.02.
            EXPECT_NEAR((weighted / sum).real(), delay, 0.01 + 1e-4 * std::abs(delay));
        }
    }
}

// Every factory preset designs a stable filter of at least the first order at every rate from
// 8 to 192 kHz, and noise through it stays finite and bounded.
TEST(ScientificFilter, EveryPresetIsStableFrom8To192kHz)
{
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f}) {
        Fixture f(rate);
        // One effect serves all presets of a rate, so each later preset is selected on a filter
        // that has already processed the noise of the one before.
        for (int preset = 0; preset < ScientificFilter::kPresetCount; ++preset) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, preset " + std::to_string(preset));
            f.effect->SetFactoryPreset(preset);
            Dsp::Design design;
            f.effect->GetFilter().MakeDesign(design, false);
            EXPECT_GE(design.order, 1);
            for (int s = 0; s < design.sections.count; ++s) {
                const auto& q = design.sections.sections[static_cast<std::size_t>(s)];
                // Inside the stability triangle: |a2| < 1 and |a1| < 1 + a2.
                EXPECT_LT(std::abs(q.a2), 1.0);
                // For example a1 = -1.8 with a2 = 0.81 passes, 1.8 against 1.81, and has a double
                // pole at 0.9. A pole pair on the unit circle has a2 = 1 and fails the first
                // check.
                EXPECT_LT(std::abs(q.a1), 1.0 + q.a2);
            }
            // Reseeding inside the loop gives every preset of a rate the same noise, one second of
            // it.
            std::mt19937 random(7);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            std::vector<float> signal(static_cast<std::size_t>(rate));
            for (float& x : signal) x = noise(random);
            float peak = 0.0f;
            for (float y : f.Run(signal)) {
                // This has to be checked before the maximum is taken: std::max(peak, NaN) returns
                // peak, so a NaN would otherwise vanish from the result.
                ASSERT_TRUE(std::isfinite(y));
                peak = std::max(peak, std::abs(y));
            }
            EXPECT_LT(peak, 20.0f);
        }
    }
}

// One point of a preset's response with the range in dB it must fall into. A lowDb of -300, a
// magnitude of 1e-15, leaves the range practically open downwards, and limits such as -1.01 or
// 0.01 allow a hundredth of a dB beyond the round figure.
struct PresetPoint {
    int preset;
    double frequency, lowDb, highDb;
};

// What the presets promise, at 44.1 kHz.
TEST(ScientificFilter, PresetsShapeTheSpectrumAsNamed)
{
    const PresetPoint points[] = {
        {1, 60.0, -300.0, -20.0}, {1, 40.0, -1.0, 0.01},       // 60 Hz hum notch
        {2, 100.0, -300.0, -40.0}, {2, 250.0, -1.01, 0.01},    // drop off below 250 Hz
        {2, 2000.0, -1.01, 0.01},  {3, 11250.0, -300.0, -9.99}, // hiss cut above 10 kHz
        {3, 1000.0, -0.1, 0.01},   {4, 200.0, -1.01, 0.01},     // leave the bass
        {4, 5.0, -300.0, -3.0},    {4, 2000.0, -300.0, -9.99},
        {5, 965.0, -300.0, -5.99}, {5, 900.0, -0.02, 0.01},     // notch around 1 kHz by 6 dB
        {5, 1200.0, -0.02, 0.01},  {6, 10.0, -300.0, -40.0},    // subsonic rumble
        {6, 100.0, -1.01, 0.01},   {7, 1000.0, 1.99, 3.01},     // strictly 1 kHz, +3 dB
        {7, 400.0, -300.0, -11.99}, {7, 2000.0, -300.0, -11.99},
    };
    Fixture f(44100.0f);
    for (const auto& p : points) {
        SCOPED_TRACE("preset " + std::to_string(p.preset) + " at " + std::to_string(p.frequency) + " Hz");
        f.effect->SetFactoryPreset(p.preset);
        double magnitude = 0.0, phase = 0.0, delay = 0.0;
        // No audio is run here; the analysis data must follow the preset as soon as it is
        // selected.
        f.effect->GetAnalysisData(static_cast<float>(p.frequency), magnitude, phase, delay);
        EXPECT_GE(Db(magnitude), p.lowDb);
        EXPECT_LE(Db(magnitude), p.highDb);
    }
    f.effect->SetFactoryPreset(7);
    EXPECT_GE(f.effect->QueryOrderValues(), 2.0);
    EXPECT_LE(f.effect->QueryActualRipple(), 1.0 + 1e-3);
}

TEST(ScientificFilter, LoadedValuesReachTheFilterWhenLoadingFinishes)
{
    Fixture f;
    const float order = Normalized(2, 7.0f);
    f.effect->StartLoadingSettings();
    f.effect->SetParameter(2, order);
    // Between start and finish a set value is held back, so GetParameter still answers with the
    // old one.
    EXPECT_NE(f.effect->GetParameter(2), order);
    f.effect->FinishLoadingSettings(true);
    EXPECT_FLOAT_EQ(f.effect->GetParameter(2), order);
    EXPECT_EQ(f.host.presetChanged.load(), 1);

    // A refused load leaves every value as it was.
    const float before = f.effect->GetParameter(5);
    PresetData wrong;
    // Five values do not match the effect's 13 parameters, which is why the load is refused.
    wrong.SetParamList(zel::Vector<float>(5, 0.25f));
    EXPECT_FALSE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*f.effect, wrong));
    EXPECT_FLOAT_EQ(f.effect->GetParameter(5), before);
    EXPECT_FLOAT_EQ(f.effect->GetParameter(2), order);

    // A whole list loads, the sample-rate parameter too.
    zel::Vector<float> values(13);
    for (int i = 0; i < 13; ++i) values[static_cast<std::size_t>(i)] = ScientificFilter::kFactoryPresets[3].values[i];
    PresetData list;
    list.SetParamList(values);
    EXPECT_TRUE(zelaudiofilterhost::AudioFilterHost::LoadSettings(*f.effect, list));
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(f.effect->GetParameter(i), values[static_cast<std::size_t>(i)], 1e-6);
}

// Counts the SetParameter calls that arrive while a preset is being applied. This works because
// SetFactoryPreset goes through the virtual SetParameter once for each of the 13 parameters.
class PresetWatcher : public ScientificFilter {
public:
    void SetParameter(int index, float value) override
    {
        updatingSeen += PresetIsUpdating() ? 1 : 0;
        ScientificFilter::SetParameter(index, value);
    }
    int updatingSeen = 0;
};

TEST(ScientificFilter, PresetBookkeepingAndIndexChecks)
{
    auto watcher = std::make_shared<PresetWatcher>();
    Fixture f(48000.0f, watcher);
    watcher->SetFactoryPreset(4);
    EXPECT_EQ(watcher->updatingSeen, 13);
    EXPECT_FALSE(watcher->PresetIsUpdating());
    // A direct call is not part of a preset, so the count must stay at 13.
    watcher->SetParameter(1, 0.0f);
    EXPECT_EQ(watcher->updatingSeen, 13);
    const float mode = watcher->GetParameter(1);
    // Valid presets are 0 to 7, so 8 and -1 are the nearest indexes outside, and neither may touch
    // a parameter.
    watcher->SetFactoryPreset(8);
    watcher->SetFactoryPreset(-1);
    EXPECT_EQ(watcher->GetParameter(1), mode);
    EXPECT_EQ(watcher->GetParameterInfo(13), nullptr);
    EXPECT_TRUE(watcher->GetFactoryPresetName(8).empty());
    EXPECT_EQ(watcher->GetFactoryPresetName(5), L"Notch around 1kHz by 6dB");
}

TEST(ScientificFilter, FrequencyCurveSweepsALogarithmicAxis)
{
    Fixture f;
    f.effect->SetFactoryPreset(2);
    std::vector<float> magnitude, phase, delay;
    f.effect->GetFrequencyCurveData(0, 20.0f, 20000.0f, magnitude, phase, delay);
    EXPECT_TRUE(magnitude.empty() && phase.empty() && delay.empty());

    f.effect->GetFrequencyCurveData(100, 20.0f, 20000.0f, magnitude, phase, delay);
    ASSERT_EQ(magnitude.size(), 100u);
    ASSERT_EQ(delay.size(), 100u);
    for (int k : {0, 37, 99}) {
        // Point k of n lies at lo * (hi / lo)^(k / n), so the upper limit itself is never reached:
        // k = 99 is about 18665 Hz, not 20000.
        const double freq = 20.0 * std::pow(1000.0, k / 100.0);
        double a = 0.0, b = 0.0, c = 0.0;
        f.effect->GetAnalysisData(static_cast<float>(freq), a, b, c);
        // The curve holds decibels while GetAnalysisData returns a linear magnitude, hence the
        // conversion on one side only.
        EXPECT_NEAR(magnitude[static_cast<std::size_t>(k)], Db(a), 1e-3);
        EXPECT_NEAR(phase[static_cast<std::size_t>(k)], b, 1e-5);
    }

    // From 0 the sweep starts at hi / 1024 x 10^(-10/1023) and spans ten decades.
    f.effect->GetFrequencyCurveData(1024, 0.0f, 20000.0f, magnitude, phase, delay);
    ASSERT_EQ(magnitude.size(), 1024u);
    double a = 0.0, b = 0.0, c = 0.0;
    // A logarithmic axis cannot begin at 0 Hz; with these numbers the first point is at about 19.1
    // Hz.
    f.effect->GetAnalysisData(static_cast<float>(20000.0 / 1024.0 * std::pow(10.0, -10.0 / 1023.0)), a, b, c);
    EXPECT_NEAR(magnitude[0], Db(a), 1e-3);
}

}  // namespace
}  // namespace zelaudiofilters::scientificfilter
