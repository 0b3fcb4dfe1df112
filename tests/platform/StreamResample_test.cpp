// Streaming converters: dsp::Resample (push) and the pull-driven OmegaEngine. Both must be
// time-aligned (no delay of their own), of the exact length once flushed, independent of how
// the stream is cut into calls, and keep the level of an in-band tone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiodsp/StreamResample.h"
#include "zelaudiodsp/stretch/OmegaEngine.h"

namespace dsp {
namespace {

struct RatePair {
    double from, to;
};
// Covers conversion up and down, with whole ratios such as 48000 to 16000 (3:1) and fractional
// ones such as 48000 to 44100 (160:147).
const RatePair kPairs[] = {{48000, 44100}, {44100, 16000}, {48000, 16000}, {16000, 48000}, {44100, 48000}, {22050, 16000}};

// An impulse at frame `at` over a quiet 500 Hz tone of the given length.
std::vector<float> TestSignal(double rate, std::size_t length, std::size_t at)
{
    // The tone's amplitude of 0.01 stays far below the unit impulse, so the largest magnitude
    // marks the impulse while the tone still exercises the whole length. The position must be less
    // than the length.
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 500.0 * static_cast<double>(i) / rate));
    x[at] += 1.0f;
    return x;
}

// Compares magnitudes, so a negative peak counts too; among equal peaks the first wins.
std::size_t PeakIndex(const std::vector<float>& x)
{
    return static_cast<std::size_t>(std::max_element(x.begin(), x.end(), [](float a, float b) {
                                        return std::fabs(a) < std::fabs(b);
                                    }) - x.begin());
}

// Runs a whole signal through a fresh converter: configure, initialise, push blocks, then flush
// the rest. Order and rates are set before Initialize, and the result joins the flushed tail to
// the block outputs.
std::vector<float> PushThrough(const RatePair& p, const std::vector<float>& x, std::size_t block, int order = 29)
{
    Resample r;
    r.SetFilterOrder(order);
    r.SetSampleRates(p.from, p.to, false);
    EXPECT_TRUE(r.Initialize());
    std::vector<float> out;
    for (std::size_t done = 0; done < x.size();) {
        const std::size_t n = std::min(block, x.size() - done);
        // The output buffer is sized anew for each block, and the check below confirms that
        // Process stays within the size the converter itself stated.
        std::vector<float> y(r.GetOutputBufferSize(n));
        const std::size_t got = r.Process(x.data() + done, y.data(), n);
        EXPECT_LE(got, y.size());
        out.insert(out.end(), y.begin(), y.begin() + static_cast<std::ptrdiff_t>(got));
        done += n;
        // Starting from 1000 the sizes run 1000, 2001, 4008, 3057; from 37 they run 37, 260, 1821,
        // 2748. The added 1 keeps the block between 1 and 5000, so the loop always advances.
        block = block * 7 % 5000 + 1;  // irregular block sizes
    }
    // The tail holds the frames the converter still owes, with 16 to spare. Flush fills it in
    // place without resizing, so the iterators in the same call stay valid.
    std::vector<float> tail(r.GetDelay() + 16);
    out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(r.Flush(tail.data(), tail.size())));
    return out;
}

TEST(StreamResample, AlignedExactLengthAndIndependentOfCallSizes)
{
    for (const RatePair& p : kPairs) {
        SCOPED_TRACE(testing::Message() << p.from << " -> " << p.to);
        // For 48000 to 44100 the output should hold 27562.5 frames, so 27562 and 27563 both pass,
        // and the impulse belongs at 11341.97, which is frame 11342.
        const std::size_t length = 30000, at = 12345;
        const auto x = TestSignal(p.from, length, at);
        const auto a = PushThrough(p, x, 1000), b = PushThrough(p, x, 37);
        EXPECT_NEAR(static_cast<double>(a.size()), length * p.to / p.from, 0.5 + 1e-9);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
        // The impulse lands where its time says, within half an output frame.
        EXPECT_NEAR(static_cast<double>(PeakIndex(a)), at * p.to / p.from, 0.5 + 1e-9);
    }
}

TEST(StreamResample, KeepsTheLevelOfAnInBandTone)
{
    for (const RatePair& p : kPairs) {
        SCOPED_TRACE(testing::Message() << p.from << " -> " << p.to);
        // One second of a 1 kHz tone, well below 8 kHz, half of the lowest rate in the table.
        std::vector<float> x(static_cast<std::size_t>(p.from));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / p.from));
        const auto y = PushThrough(p, x, 4096);
        // RMS over the middle half, away from the edges.
        double sum = 0.0;
        const std::size_t lo = y.size() / 4, hi = 3 * y.size() / 4;
        for (std::size_t i = lo; i < hi; ++i) sum += double(y[i]) * y[i];
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354; the level may differ
        // from that by 0.01 dB, roughly 0.1 percent.
        EXPECT_NEAR(20.0 * std::log10(std::sqrt(sum / double(hi - lo)) / (0.5 / std::sqrt(2.0))), 0.0, 0.01);
    }
}

TEST(StreamResample, RefusalsAndTheCopyCase)
{
    Resample r;
    float in[4] = {1, 2, 3, 4}, out[64] = {};
    EXPECT_EQ(r.Process(in, out, 4), 0u);  // never initialised
    // Zero, negative, NaN and infinite rates must fail in Initialize, and Process must then
    // produce nothing.
    for (const RatePair& bad : {RatePair{0, 48000}, RatePair{48000, -1}, RatePair{NAN, 48000}, RatePair{INFINITY, 1}}) {
        r.SetSampleRates(bad.from, bad.to, false);
        EXPECT_FALSE(r.Initialize());
        EXPECT_EQ(r.Process(in, out, 4), 0u);
    }
    r.SetSampleRates(48000, 44100, true);
    EXPECT_FALSE(r.Initialize());
    r.SetSampleRates(44100, 44100, false);
    ASSERT_TRUE(r.Initialize());
    // Equal rates copy the samples bit for bit and hold nothing back, which is why Flush returns
    // 0.
    EXPECT_EQ(r.Process(in, out, 4), 4u);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
    EXPECT_EQ(r.Flush(out, 64), 0u);
    // After Flush a stream takes no more input until it is initialised again.
    r.SetSampleRates(48000, 16000, false);
    ASSERT_TRUE(r.Initialize());
    EXPECT_EQ(r.Process(nullptr, out, 4), 0u);
    r.Flush(out, 64);
    EXPECT_EQ(r.Process(in, out, 4), 0u);
}

using stretch::omega::OmegaEngine;
using stretch::omega::OmegaOptions;

// Pulls `length` output frames, block by block, supplying exactly the input asked for.
struct Pulled {
    std::vector<float> out;
    // Counts every frame the engine asked for, including zeros supplied past the end of the
    // signal.
    std::uint64_t supplied = 0;
};
// Each round asks GetInputNeeded how much input the remaining output takes, then hands Convert
// exactly that. Calling the two in this order, with the same output count, is the protocol under
// test.
Pulled Pull(OmegaEngine& e, const std::vector<float>& x, std::size_t length, int block)
{
    Pulled r;
    // Sized once for 16000 output frames, the limit given to Create and the largest block used;
    // every request is checked against it.
    std::vector<float> in(static_cast<std::size_t>(e.GetInputBufferSize(16000, 1.0)));
    std::vector<float> y(static_cast<std::size_t>(block));
    while (r.out.size() < length) {
        const int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), length - r.out.size()));
        int written = 0;
        // Convert may deliver fewer frames than wanted, so the rest is requested again, at most
        // 100 rounds per block, each writing after the frames already there.
        for (int guard = 0; written < want && guard < 100; ++guard) {
            const int k = e.GetInputNeeded(want - written);
            EXPECT_LE(k, static_cast<int>(in.size()));
            for (int i = 0; i < k; ++i) in[static_cast<std::size_t>(i)] = r.supplied + i < x.size() ? x[r.supplied + i] : 0.0f;
            r.supplied += static_cast<std::uint64_t>(std::max(k, 0));
            const float* inPlane = in.data();
            float* outPlane = y.data() + written;
            written += e.Convert(&inPlane, k, &outPlane, want - written, 0);
        }
        EXPECT_EQ(written, want);
        r.out.insert(r.out.end(), y.begin(), y.begin() + written);
    }
    return r;
}

TEST(OmegaEngine, PullsExactlyTheStatedInputAndDeliversAlignedOutput)
{
    for (const RatePair& p : kPairs) {
        SCOPED_TRACE(testing::Message() << p.from << " -> " << p.to);
        const std::size_t length = 40000, at = 23456;
        const auto x = TestSignal(p.from, length, at);
        // Rounded to the nearest frame: 40000 frames from 44100 to 16000 make 14512.47, hence
        // 14512.
        const std::size_t outLength = static_cast<std::size_t>(std::llround(length * p.to / p.from));
        std::vector<float> results[2];
        int run = 0;
        for (int block : {16000, 1234}) {
            OmegaEngine* raw = nullptr;
            ASSERT_EQ(OmegaEngine::Create(&raw, p.from, 1, 16000, 0.0, 0.0625, 16.0, -48.0, 48.0), 0);
            ASSERT_TRUE(raw);
            ASSERT_EQ(raw->Configure(p.to, OmegaOptions{true, 37.0f, 1.0f}, static_cast<std::uint32_t>(length)), 0);
            // Ask for more than the input makes: the rest is silence.
            const Pulled r = Pull(*raw, x, outLength + 500, block);
            // Although 500 extra output frames are pulled, the engine must not request input
            // beyond the length passed to Configure.
            EXPECT_EQ(r.supplied, length);
            EXPECT_NEAR(static_cast<double>(PeakIndex(r.out)), at * p.to / p.from, 0.5 + 1e-9);
            // Starts one frame late to leave room for rounding at the end; from there the output
            // must be exactly zero.
            for (std::size_t i = outLength + 1; i < r.out.size(); ++i) ASSERT_EQ(r.out[i], 0.0f) << i;
            results[run++] = r.out;
            raw->Reset(0);
            OmegaEngine::Destroy(raw);
        }
        for (std::size_t i = 0; i < results[0].size(); ++i) ASSERT_NEAR(results[0][i], results[1][i], 1e-6f) << i;
    }
}

TEST(OmegaEngine, RefusesWhatItCannotDo)
{
    // Starts as a non-null pointer, so finding null after the failed Create proves that Create
    // cleared it.
    OmegaEngine* e = reinterpret_cast<OmegaEngine*>(&e);
    EXPECT_LT(OmegaEngine::Create(&e, 0.0, 1, 16000, 0, 0.0625, 16, -48, 48), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_LT(OmegaEngine::Create(&e, 44100, 0, 16000, 0, 0.0625, 16, -48, 48), 0);
    EXPECT_LT(OmegaEngine::Create(&e, 44100, 1, 0, 0, 0.0625, 16, -48, 48), 0);
    EXPECT_LT(OmegaEngine::Create(nullptr, 44100, 1, 16000, 0, 0.0625, 16, -48, 48), 0);
    ASSERT_EQ(OmegaEngine::Create(&e, 44100, 1, 16000, 0, 0.0625, 16, -48, 48), 0);
    EXPECT_LT(e->Configure(16000, OmegaOptions{true, 37.0f, 2.0f}, 100), 0);  // no time stretching
    EXPECT_LT(e->Configure(-1.0, OmegaOptions{}, 100), 0);
    float in[8] = {}, out[8] = {};
    const float* inPlane = in;
    float* outPlane = out;
    EXPECT_EQ(e->GetInputNeeded(8), 0);  // not configured
    EXPECT_EQ(e->Convert(&inPlane, 8, &outPlane, 8, 0), 0);
    // A length of 0 does not mean an empty stream: the engine still asks for input.
    ASSERT_EQ(e->Configure(16000, OmegaOptions{}, 0), 0);
    EXPECT_GT(e->GetInputNeeded(8), 0);
    EXPECT_EQ(e->GetMaxOutputCount(), 16000);
    OmegaEngine::Destroy(e);
}

}  // namespace
}  // namespace dsp
