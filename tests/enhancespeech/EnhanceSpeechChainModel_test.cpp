// Enhance Speech's chain around a test model in place of the enhancer: a model that only
// converts its chunk to 48 kHz (band-limited, no delay) makes the whole chain an identity
// within the model's band, so lengths, click positions and the normalisation gain can be
// checked exactly at every host rate.
#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "EnhanceSpeechRunSupport.h"
#include "TestModel.h"
#include "zelcore/debugdatabase.h"

namespace zelaudiofilters::enhancespeech {
namespace {

using namespace test;

std::vector<float> Clicks(std::size_t length, const std::vector<std::size_t>& at)
{
    std::vector<float> x(length, 0.0f);
    for (std::size_t i : at) x[i] = 0.5f;
    return x;
}

std::vector<std::size_t> Peaks(const std::vector<float>& y, std::size_t count)
{
    // The largest local maxima, in position order.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 1; i + 1 < y.size(); ++i)
        if (y[i] > y[i - 1] && y[i] >= y[i + 1]) candidates.push_back(i);
    std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return y[a] > y[b]; });
    candidates.resize(std::min(count, candidates.size()));
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

TEST(EnhanceSpeechChain, ClicksStayInPlaceAndLengthsAreExactAtEveryRate)
{
    ScopedTestModel model(UpsampleModel());
    for (unsigned rate : {16000u, 44100u, 48000u}) {
        const std::size_t n = rate * 3;
        const std::vector<std::size_t> at = {rate / 10, rate + 12345, 2 * rate + 777};
        const auto input = Clicks(n, at);
        struct Request {
            std::int64_t start, length;
        };
        for (const Request r : {Request{0, static_cast<std::int64_t>(n)}, Request{static_cast<std::int64_t>(rate / 2), static_cast<std::int64_t>(2 * rate)}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz from " << r.start);
            Host host(static_cast<float>(rate), input);
            ASSERT_EQ(host.Run(r.start, r.length), zel::result::kSuccess);
            ASSERT_EQ(static_cast<std::int64_t>(host.output.size()), r.length);
            std::vector<std::size_t> expected;
            for (std::size_t i : at)
                if (std::int64_t(i) >= r.start && std::int64_t(i) < r.start + r.length) expected.push_back(i - std::size_t(r.start));
            EXPECT_EQ(Peaks(host.output, expected.size()), expected);
        }
    }
}

TEST(EnhanceSpeechChain, ARequestDeepInALongFileStaysExact)
{
    // Past 2^24 model frames single-precision frame arithmetic would lose frames; the chain's
    // stays exact. Clicks are synthesised by the read callback instead of being stored.
    ScopedTestModel model(UpsampleModel());
    for (unsigned rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::int64_t start = (std::int64_t(1) << 26) + 12345, length = rate;
        const std::vector<std::int64_t> at = {start + 1000, start + 40000};
        Host host(static_cast<float>(rate), {});
        host.effect->SetReadAudioFunction([&](float* const* channels, std::size_t, std::int64_t position, int frames) {
            for (int i = 0; i < frames; ++i)
                channels[0][i] = std::find(at.begin(), at.end(), position + i) != at.end() ? 0.5f : 0.0f;
        });
        ASSERT_EQ(host.Run(start, length), zel::result::kSuccess);
        ASSERT_EQ(static_cast<std::int64_t>(host.output.size()), length);
        EXPECT_EQ(Peaks(host.output, 2), (std::vector<std::size_t>{1000, 40000}));
    }
}

// A 440 Hz tone of peak 0.5 through the chain, with the normalisation switches set.
struct ToneRun {
    float modelPeak = 0.0f;  // what the model was given
    double outputGain = 0.0; // output over input, by RMS in the middle
};
ToneRun RunTone(const char* target, bool denormalise)
{
    auto& db = zel::debug::DebugDatabase::Instance();
    if (target) db.SetEntry("EnhanceSpeech.Normalization.Target", target);
    db.SetEntry("EnhanceSpeech.Denormalization.Enabled", denormalise ? "true" : "false");
    std::atomic<float> peak{0.0f};
    ScopedTestModel model(UpsampleModel(&peak));
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    Host host(48000.0f, tone);
    EXPECT_EQ(host.Run(0, 48000), zel::result::kSuccess);
    db.RemoveEntry("EnhanceSpeech.Normalization.Target");
    db.RemoveEntry("EnhanceSpeech.Denormalization.Enabled");
    double in = 0, out = 0;
    for (std::size_t i = 12000; i < 36000; ++i) in += double(tone[i]) * tone[i], out += double(host.output[i]) * host.output[i];
    return {peak.load(), std::sqrt(out / in)};
}

TEST(EnhanceSpeechChain, NormalisationScalesTheModelInputAndUndoesItAfter)
{
    struct Case {
        const char* target;
        bool denormalise;
        float modelPeak;
        double outputGain;
    };
    for (const Case c : {Case{nullptr, true, 0.8f, 1.0}, Case{nullptr, false, 0.8f, 1.6}, Case{"0.4", false, 0.4f, 0.8},
                         Case{"-1", false, 0.5f, 1.0}, Case{"0", false, 0.5f, 1.0}}) {
        SCOPED_TRACE(testing::Message() << (c.target ? c.target : "default") << (c.denormalise ? ", undone" : ""));
        const ToneRun r = RunTone(c.target, c.denormalise);
        EXPECT_NEAR(r.modelPeak, c.modelPeak, 2e-3);
        EXPECT_NEAR(r.outputGain, c.outputGain, 2e-3);
    }
}

}  // namespace
}  // namespace zelaudiofilters::enhancespeech
