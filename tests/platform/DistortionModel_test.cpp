// The guitar-suite distortion models: harmonic content rising with the drive, no latency,
// no DC, and the dry/wet mix.
#include "zelaudiodsp/guitar/GarageFuzz.h"
#include "zelaudiodsp/guitar/SmoothOverdrive.h"
#include "zelaudiodsp/guitar/StraightFuzz.h"

#include <cmath>
#include <complex>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::guitarsuite {
namespace {

constexpr double kRate = 44100.0;
constexpr double kTone = 441.0;  // whole periods in the analysis window

std::vector<float> Tone(std::size_t frames, double amplitude)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * kTone * static_cast<double>(i) / kRate));
    return x;
}

// Magnitude of the correlation of n frames with a complex tone at hz, a single Fourier bin. It is
// not scaled by n, so the results are meant for ratios over the same window.
double Bin(const std::vector<float>& x, std::size_t from, std::size_t n, double hz)
{
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[from + i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / kRate);
    return std::abs(sum);
}

// Harmonics 2 to 10 against the fundamental.
double HarmonicRatio(const std::vector<float>& y)
{
    // The first 8820 frames, 200 ms, are left for settling. The window ends at 13230, so y must be
    // at least that long, which is the length the harmonics test uses.
    const std::size_t from = 8820, n = 4410;
    double harmonics = 0.0;
    for (int h = 2; h <= 10; ++h) harmonics += std::pow(Bin(y, from, n, kTone * h), 2.0);
    return std::sqrt(harmonics) / Bin(y, from, n, kTone);
}

// The guitar suite's mapping of its amount (0 to 1) onto each model.
void SetAmount(DistortionModel& d, int model, float n)
{
    // The arrays are indexed by the same model number as Make, so the two must keep the same
    // order. Model 1 at amount 0.3 gets input gain 3, overdrive 2.1 and trash 0.21.
    const float gains[] = {8.5f, 10.0f, 4.0f}, drives[] = {6.0f, 7.0f, 6.0f}, trash[] = {0.75f, 0.7f, 0.7f};
    d.SetInputGain(gains[model] * n);
    d.SetOverdrive(drives[model] * n);
    d.SetTrash(trash[model] * n);
}

boost::intrusive_ptr<DistortionModel> Make(int model)
{
    const auto mono = zelmediatypes::CreateMonoChannelLayout();
    if (model == 0) return new garagefuzz::GarageFuzz(mono);
    if (model == 1) return new smoothoverdrive::SmoothOverdrive(mono);
    return new straightfuzz::StraightFuzz(mono);
}

// Works on its own copy, so the caller's input stays intact for comparison, and runs the whole
// signal as one block.
std::vector<float> Shape(DistortionModel& d, std::vector<float> x)
{
    float* plane = x.data();
    d.ProcessInPlace(static_cast<std::uint32_t>(x.size()), &plane, {});
    return x;
}

TEST(DistortionModel, HarmonicsRiseWithTheAmountAndStayFinite)
{
    const auto input = Tone(13230, 0.3);
    for (int model = 0; model < 3; ++model) {
        SCOPED_TRACE(model);
        // Starts below any possible ratio, so the first amount passes and each later one must be
        // strictly higher.
        double previous = -1.0;
        for (float amount : {0.0f, 0.3f, 0.6f, 1.0f}) {
            // A new model for each amount keeps filter state from the previous run out of the
            // measurement.
            auto d = Make(model);
            SetAmount(*d, model, amount);
            const auto y = Shape(*d, input);
            for (float v : y) ASSERT_TRUE(std::isfinite(v));
            const double ratio = HarmonicRatio(y);
            EXPECT_GT(ratio, previous) << amount;
            previous = ratio;
        }
        EXPECT_GT(previous, 0.1);  // plainly distorted at full amount
    }
}

TEST(DistortionModel, NoDcAndNoDelay)
{
    for (int model = 0; model < 3; ++model) {
        auto d = Make(model);
        SetAmount(*d, model, 1.0f);
        // Replaces the trash amount set by the mapping, at most 0.75, with a much higher one.
        d->SetTrash(2.0f);
        const auto y = Shape(*d, Tone(44100, 0.5));
        double mean = 0.0;
        // Averages the second half alone, so a settling transient at the start does not count as
        // DC.
        for (std::size_t i = 22050; i < y.size(); ++i) mean += y[i];
        EXPECT_NEAR(mean / 22050.0, 0.0, 0.01) << model;
        // An impulse answers at once.
        auto e = Make(model);
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 0.5f;
        // Checks frame 0 of a model with its initial settings; a latency of even one frame would
        // leave it at zero.
        EXPECT_GT(std::fabs(Shape(*e, impulse)[0]), 0.01f) << model;
    }
}

TEST(DistortionModel, MixAndSettings)
{
    auto d = Make(1);
    d->SetMixPercent(0.0f);
    const auto input = Tone(1000, 0.4);
    // At 0 percent the dry signal must come through unchanged, bit for bit, with no rounding from
    // the mix.
    EXPECT_EQ(Shape(*d, input), input);
    // Too large a mix is limited to 100, while a NaN or infinite setting reads back as 0, so it
    // cannot reach the audio. A negative output gain is kept as given.
    d->SetMixPercent(250.0f);
    EXPECT_EQ(d->GetMixPercent(), 100.0f);
    d->SetOverdrive(std::nanf(""));
    d->SetInputGain(INFINITY);
    EXPECT_EQ(d->GetOverdrive(), 0.0f);
    EXPECT_EQ(d->GetInputGain(), 0.0f);
    d->SetOutputGain(-10.0f);
    EXPECT_EQ(d->GetOutputGain(), -10.0f);
}

}  // namespace
}  // namespace dsp::guitarsuite
