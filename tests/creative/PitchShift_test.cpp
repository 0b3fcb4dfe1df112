/*
 * Tests the pitch shifter both by its sound and by its bookkeeping. The sound tests send sines or
 * noise through Process in blocks, then count zero crossings or correlate output with input. The
 * others set parameters, presets, rates or buses and compare the effect with its engine and with
 * the notifications a recording host has counted. Parameters on the effect are normalized, while
 * those read from the engine are in real units.
 */
#include "zelaudiofilters/creative/PitchShift.h"

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters {
namespace {

constexpr float kRate = 44100.0f;

struct Fixture {
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<PitchShift> effect = std::make_shared<PitchShift>();
    explicit Fixture(std::size_t channels = 1)
    {
        // The thread that builds the fixture becomes the main thread. The automation test relies
        // on this, because its worker must count as a different one.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        const auto layout =
            channels == 1 ? zelmediatypes::CreateMonoChannelLayout() : zelmediatypes::CreateStereoChannelLayout();
        // 8192 is the block size announced here, so Process below must not pass longer blocks.
        zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, 8192, layout);
    }
    std::vector<float> Parameters() const
    {
        std::vector<float> v;
        for (int i = 0; i < 6; ++i) v.push_back(effect->GetParameter(i));
        return v;
    }
};

// Sends the input through in consecutive blocks and returns output of the same length, latency
// included. Without a generator the blocks are 1024 samples; with one, each has a random size from
// 1 to 8192. The last block is cut to what remains.
std::vector<float> Process(PitchShift& effect, const std::vector<float>& input, std::mt19937* random)
{
    std::vector<float> output(input.size(), 0.0f);
    std::uniform_int_distribution<int> size(1, 8192);
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min<std::size_t>(random ? static_cast<std::size_t>(size(*random)) : 1024,
                                                    input.size() - done);
        // The effect takes pointers to non-const samples, so the const has to be cast away.
        float* in = const_cast<float*>(input.data()) + done;
        float* out = output.data() + done;
        SilenceFlags flags;
        effect.Process(&in, &out, static_cast<int>(n), SilenceFlags{}, flags);
        done += n;
    }
    return output;
}

TEST(PitchShift, RatioTwoTakes440To880)
{
    Fixture f;
    f.effect->SetParameter(0, 1.0f);  // normalized 1: ratio 2
    EXPECT_FLOAT_EQ(f.effect->GetEngine().GetParameter(0), 2.0f);
    const std::size_t length = 2 * static_cast<std::size_t>(kRate);
    std::vector<float> input(length);
    for (std::size_t i = 0; i < length; ++i)
        input[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    const auto output = Process(*f.effect, input, nullptr);
    // Frequency from the zero crossings of the second half.
    double first = -1, last = -1;
    int crossings = 0;
    // Starting halfway keeps the latency and the start of the tone out of the measurement.
    for (std::size_t i = length / 2; i < length; ++i)
        if (output[i - 1] < 0.0f && output[i] >= 0.0f) {
            // Linear interpolation places the crossing between the two samples: -0.1 followed by
            // 0.3 gives i - 1 + 0.25.
            const double t = static_cast<double>(i - 1) + output[i - 1] / (output[i - 1] - output[i]);
            // The first crossing only marks the start, so the count equals the whole periods
            // between first and last.
            if (first < 0) first = t;
            else ++crossings;
            last = t;
        }
    ASSERT_GT(crossings, 100);
    // Periods divided by seconds give the frequency; the tolerance is 1 percent of 880 Hz.
    EXPECT_NEAR(crossings * static_cast<double>(kRate) / (last - first), 880.0, 8.8);
}

// Automation on the processing thread is recorded there and handed to SoundTouch by the main
// thread's timer tick; the transposition is then heard.
TEST(PitchShift, AutomationOffTheMainThreadReachesTheEngineAtTheTimerTick)
{
    Fixture f;
    std::thread processing([&] { f.effect->SetParameterAutomated(0, 1.0f); });
    // Joining first means the checks below cannot race with the automation.
    processing.join();
    // The engine already reports the new ratio here, although the setting stays pending until the
    // tick.
    EXPECT_FLOAT_EQ(f.effect->GetEngine().GetParameter(0), 2.0f);
    EXPECT_TRUE(f.effect->GetEngine().HasPendingSettings());
    f.effect->OnUITimerTick();
    EXPECT_FALSE(f.effect->GetEngine().HasPendingSettings());

    const std::size_t length = static_cast<std::size_t>(kRate);
    std::vector<float> input(length);
    for (std::size_t i = 0; i < length; ++i)
        input[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    const auto output = Process(*f.effect, input, nullptr);
    int crossings = 0;
    for (std::size_t i = length / 2; i < length; ++i) crossings += output[i - 1] < 0.0f && output[i] >= 0.0f;
    EXPECT_NEAR(crossings, 440, 10);  // 880 Hz over half a second
}

TEST(PitchShift, UnityRatioIsTheInputDelayedByTheReportedLatency)
{
    Fixture f;
    EXPECT_FLOAT_EQ(f.effect->GetEngine().GetParameter(0), 1.0f);
    const int latency = f.effect->GetInitialDelay();
    ASSERT_GT(latency, 0);
    const std::size_t length = 3 * static_cast<std::size_t>(kRate);
    // The fixed seed makes the run repeatable. The same generator supplies the noise and then the
    // block sizes.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.25f);
    std::vector<float> input(length);
    for (auto& v : input) v = normal(random);
    const auto output = Process(*f.effect, input, &random);
    // The reported latency must stay the same however the input was cut into blocks.
    EXPECT_EQ(f.effect->GetInitialDelay(), latency);
    double ab = 0, aa = 0, bb = 0;
    // The first quarter second is skipped, and the loop condition keeps the delayed index inside
    // the output.
    for (std::size_t i = static_cast<std::size_t>(kRate) / 4; i + static_cast<std::size_t>(latency) < length; ++i) {
        const double x = input[i], y = output[i + static_cast<std::size_t>(latency)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // Normalized correlation ignores overall gain but not timing: with white noise, an error of
    // one sample in the latency would bring it close to 0.
    EXPECT_GT(ab / std::sqrt(aa * bb), 0.99);
}

TEST(PitchShift, OlderPresetsAreMigrated)
{
    const float* row0 = PitchShift::kFactoryPresets[0].values;
    struct Case {
        std::vector<float> values;
        float version;
        bool result;
    };
    // Up to six values are accepted and the rest filled in; seven are refused.
    const Case cases[] = {
        {{0.5f, 0.5f}, 1.0f, true},
        {{}, 1.0f, true},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 1.0f, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.effect->SetFactoryPreset(3);
        const auto before = f.Parameters();
        const int changes = f.host.presetChanged.load();
        PresetData preset;
        preset.SetVersion(c.version);
        preset.SetParamList(zel::Vector<float>(c.values.begin(), c.values.end()));
        EXPECT_EQ(f.effect->LoadParams(preset), c.result);
        // The host is notified once per load, even when the load is refused.
        EXPECT_EQ(f.host.presetChanged.load(), changes + 1);
        const auto after = f.Parameters();
        for (std::size_t i = 0; i < 6; ++i) {
            // A refused load leaves the old values. Otherwise stored values come first and the
            // first factory preset fills the rest: with {0.5, 0.5}, parameters 2 to 5 come from
            // row0.
            const float expected = !c.result ? before[i] : i < c.values.size() ? c.values[i] : row0[i];
            EXPECT_NEAR(after[i], expected, 1e-6f) << c.values.size() << " values, parameter " << i;
        }
    }
    // Version 2.0 goes to the host's reader, which wants all six values.
    Fixture f;
    PresetData current;
    current.SetVersion(2.0f);
    current.SetParamList(zel::Vector<float>{0.5f, 0.5f});
    EXPECT_FALSE(f.effect->LoadParams(current));
    current.SetParamList(zel::Vector<float>{1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f});
    EXPECT_TRUE(f.effect->LoadParams(current));
    EXPECT_FLOAT_EQ(f.effect->GetEngine().GetParameter(0), 2.0f);
}

TEST(PitchShift, ParametersComeFromTheEngine)
{
    Fixture f;
    ASSERT_EQ(f.effect->GetParameterCount(), 6);
    for (int i = 0; i < 6; ++i) {
        auto info = f.effect->GetParameterInfo(i);
        ASSERT_TRUE(info);
        float lo = 0, hi = 0;
        f.effect->GetEngine().GetBounds(i, lo, hi);
        EXPECT_EQ(info->GetLoBound(), lo);
        EXPECT_EQ(info->GetHiBound(), hi);
    }
    EXPECT_EQ(f.effect->GetParameterInfo(2)->GetUnitsLabel(), L"Hz");
    EXPECT_FALSE(f.effect->GetParameterInfo(6));
    EXPECT_FALSE(f.effect->GetParameterInfo(-1));
    EXPECT_TRUE(f.effect->GetParameterString(-1).empty());

    const auto before = f.Parameters();
    // -1 and 6 lie just outside the valid range 0 to 5, and writing to them must change nothing.
    f.effect->SetParameter(-1, 0.0f);
    f.effect->SetParameter(6, 0.0f);
    EXPECT_EQ(f.Parameters(), before);
    const int changes = f.host.presetChanged.load();
    // Presets run from 0 to 4, so neither call may change a value or notify the host.
    f.effect->SetFactoryPreset(5);
    f.effect->SetFactoryPreset(-1);
    EXPECT_EQ(f.host.presetChanged.load(), changes);
    EXPECT_EQ(f.Parameters(), before);

    f.effect->SetFactoryPreset(2);  // "Deathly Ill": down a semitone
    // A semitone down is 2^(-1/12), a ratio of about 0.944.
    EXPECT_NEAR(f.effect->GetEngine().GetParameter(0), std::pow(2.0f, -1.0f / 12.0f), 1e-4f);
    EXPECT_EQ(f.effect->GetFactoryPresetName(4), L"The Dark Lord");
    EXPECT_TRUE(f.effect->GetFactoryPresetName(5).empty());
    EXPECT_TRUE(f.effect->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(f.effect->ValidatePresetVersion(2.1f));
}

TEST(PitchShift, SampleRateReachesTheEngineTruncated)
{
    Fixture f;
    f.effect->SetSampleRate(48000.9f);
    EXPECT_EQ(f.effect->GetEngine().GetSampleRate(), 48000);
    // Handing the effect its own rate back must not shift the engine's rate.
    f.effect->SetSampleRate(f.effect->GetSampleRate());
    EXPECT_EQ(f.effect->GetEngine().GetSampleRate(), 48000);
}

TEST(PitchShift, OutputBusNarrowerThanTheInputIsNotOverrun)
{
    Fixture f(2);
    BusList inputs{AudioBusDescription::CreateStereo(L"in", 0)};
    BusList outputs{AudioBusDescription::CreateMono(L"out", 0)};
    f.effect->RequestBusConfiguration(inputs, outputs);
    // This must hold before processing, because outs below has a single pointer and a second
    // output channel would be looked up past its end.
    ASSERT_EQ(f.effect->GetNumberOfOutputChannels(), 1);
    std::vector<float> left(3000, 0.1f), right(3000, 0.2f), out(3000, 0.0f);
    float* in[] = {left.data(), right.data()};
    float* outs[] = {out.data()};
    SilenceFlags flags;
    f.effect->Process(in, outs, 3000, SilenceFlags{}, flags);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace zelaudiofilters
