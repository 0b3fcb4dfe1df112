// The arithmetic and plumbing of Enhance Speech's chain: where a run reads and what it keeps,
// the normalisation gain, and the stage that cuts the output to exactly the request.
#include "zelaudiofilters/enhancespeech/EnhanceSpeechChain.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zelaudiofilters::enhancespeech {
namespace {

using namespace zelcore::async;

TEST(EnhanceSpeechGeometry, ReadRangeCoversWholeChunks)
{
    struct Row {
        std::int64_t s, e, a, b;
    };
    // Core 11904 frames, hop 10880, padding 2048.
    for (const Row& r : {Row{0, 16000, -2048, 24832}, Row{0, 10880, -2048, 13952}, Row{0, 10881, -2048, 24832},
                         Row{11904, 20000, 8832, 24832}, Row{11903, 20000, -2048, 24832}}) {
        std::int64_t a = 0, b = 0;
        GetReadRange(r.s, r.e, a, b);
        EXPECT_EQ(a, r.a) << r.s << ".." << r.e;
        EXPECT_EQ(b, r.b) << r.s << ".." << r.e;
    }
}

TEST(EnhanceSpeechGeometry, ConvertersStartOnCommonInstantsAndCoverTheRequest)
{
    for (double rate : {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 11025.0, 44101.0}) {
        for (auto [start, length] : {std::pair<std::int64_t, std::int64_t>{0, 48000}, {12345, 1}, {1000003, 777},
                                     {0, 1}, {5, 3 * 44100}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, [" << start << ", +" << length << ")");
            const auto g = ComputeRunGeometry(rate, start, length);
            ASSERT_TRUE(g);
            const std::int64_t R = g->hostRate;
            EXPECT_EQ(R, static_cast<std::int64_t>(rate));
            // The output converter starts on an instant that is a frame of both rates, before
            // the request by at least the context.
            EXPECT_EQ(g->s * R, g->outputStart * 16000);
            EXPECT_GE(g->outputSkip, 0);
            EXPECT_EQ(g->outputStart + g->outputSkip, start);
            EXPECT_TRUE(g->s == 0 || g->s * R <= start * 16000 - kContextFrames * R);
            EXPECT_GE(g->e * R, (start + length) * 16000 + kContextFrames * R);
            // The pipeline reads whole chunks around the model range.
            EXPECT_LE(g->a, g->s - kPadding);
            EXPECT_GE(g->b, g->e);
            // The input converter starts on a common instant before the read range.
            EXPECT_EQ(g->inputStart * R, g->hostInputStart * 16000);
            EXPECT_EQ(g->inputStart + g->inputSkip, g->a);
            EXPECT_GE(g->inputSkip, 0);
            EXPECT_GE(g->hostInputEnd * 16000, g->b * R);
        }
    }
    // At 16 kHz the input needs no converter: reading starts at the read range itself.
    const auto g = ComputeRunGeometry(16000.0, 0, 16000);
    EXPECT_EQ(g->hostInputStart, g->a);
    EXPECT_EQ(g->inputSkip, 0);
    EXPECT_EQ(g->a, -kPadding);  // frames before 0 come first, as zeros
}

TEST(EnhanceSpeechGeometry, RefusesWhatCannotBeProcessed)
{
    for (double rate : {0.0, -48000.0, double(NAN), double(INFINITY), 44100.5, 2e6}) EXPECT_FALSE(ComputeRunGeometry(rate, 0, 100)) << rate;
    EXPECT_FALSE(ComputeRunGeometry(48000, -1, 100));
    EXPECT_FALSE(ComputeRunGeometry(48000, 0, 0));
    EXPECT_FALSE(ComputeRunGeometry(48000, 0, -5));
    EXPECT_FALSE(ComputeRunGeometry(48000, std::int64_t(1) << 50, 100));
}

TEST(EnhanceSpeechGain, NormalisesOnlyAudibleInputToAUsableTarget)
{
    const float target = static_cast<float>(0.800000011921);
    EXPECT_EQ(ComputeNormalizationGain(0.5f, target), 0.800000011921f / 0.5f);
    EXPECT_EQ(ComputeNormalizationGain(0.5f, target), 1.6f);
    const float threshold = std::pow(10.0f, -2.25f);
    struct Row {
        float peak, target, gain;
    };
    for (const Row& r : {Row{threshold, target, 1.0f}, Row{0.0f, target, 1.0f}, Row{0.5f, -1.0f, 1.0f},
                         Row{0.5f, 0.0f, 1.0f}, Row{NAN, target, 1.0f}, Row{INFINITY, target, 1.0f},
                         Row{0.5f, NAN, 1.0f}, Row{2.0f, 1.0f, 0.5f}})
        EXPECT_EQ(ComputeNormalizationGain(r.peak, r.target), r.gain) << r.peak << " " << r.target;
}

// Buffers of the given sizes holding a running count 1, 2, 3, ..., then the end (or a failure).
std::shared_ptr<BufferGenerator> CountingGenerator(std::vector<std::size_t> sizes, bool failAtEnd = false)
{
    auto state = std::make_shared<std::pair<std::size_t, float>>(0, 0.0f);
    return CreateGenerator<BufferPtr>([state, sizes, failAtEnd]() -> Future<BufferPtr> {
        if (state->first == sizes.size())
            return failAtEnd ? MakeExceptionFuture<BufferPtr>({}, std::make_exception_ptr(zel::zel_exception("boom", 7)))
                             : MakeStopFuture<BufferPtr>();
        auto b = std::make_shared<dsp::AudioBuffer>(1, sizes[state->first++]);
        for (std::size_t i = 0; i < b->GetNumFrames(); ++i) b->GetChannel(0)[i] = ++state->second;
        return MakeValueFuture<BufferPtr>({}, b);
    });
}

struct Drained {
    std::vector<std::size_t> sizes;
    std::vector<float> samples;
    zel::ResultCode end = 0;
};

Drained Drain(BufferGenerator& g)
{
    Drained d;
    for (int guard = 0; guard < 100; ++guard) {
        Future<BufferPtr> f = g.Next();
        EXPECT_TRUE(WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        if (f.GetException()) {
            d.end = f.GetResult();
            return d;
        }
        const BufferPtr b = f.Get();
        d.sizes.push_back(b->GetNumFrames());
        d.samples.insert(d.samples.end(), b->GetChannel(0), b->GetChannel(0) + b->GetNumFrames());
    }
    ADD_FAILURE() << "no end";
    return d;
}

std::vector<float> Ramp(float from, std::size_t n, std::size_t zeros = 0)
{
    std::vector<float> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(from + float(i));
    v.resize(n + zeros, 0.0f);
    return v;
}

TEST(EnhanceSpeechExactLength, SkipsThenCutsOrPadsToTheLength)
{
    constexpr zel::ResultCode kStop = 0xF3610005;
    struct Case {
        std::int64_t skip, length;
        std::vector<std::size_t> sizes;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {6, 8, {5, 3, 10}, Ramp(7, 8)},           // skips a whole buffer and part of the next
        {0, 18, {5, 3, 10}, {}},                  // passes everything, buffers as they are
        {2, 30, {5, 3, 10}, Ramp(3, 16, 14)},     // the inner sequence is short: silence follows
        {0, 4, {5, 3, 10}, Ramp(1, 4)},
        {20, 3, {5, 3, 10}, Ramp(0, 0, 3)},       // the request lies beyond the inner output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "skip " << c.skip << " length " << c.length);
        const auto g = CreateExactLengthGenerator(CountingGenerator({5, 3, 10}), c.skip, c.length);
        const Drained d = Drain(*g);
        EXPECT_EQ(d.end, kStop);
        EXPECT_EQ(d.samples.size(), static_cast<std::size_t>(c.length));
        if (!c.samples.empty()) {
            EXPECT_EQ(d.samples, c.samples);
        }
        for (std::size_t n : d.sizes) EXPECT_GT(n, 0u);  // never an empty buffer
        if (c.length == 18) {
            EXPECT_EQ(d.sizes, (std::vector<std::size_t>{5, 3, 10}));
        }
    }
    // A failure of the inner sequence passes through; after the length nothing more is asked.
    const auto failing = CreateExactLengthGenerator(CountingGenerator({4}, true), 0, 10);
    EXPECT_EQ(Drain(*failing).end, 7u);
}

}  // namespace
}  // namespace zelaudiofilters::enhancespeech
