/*
 * Exercises DataTail as a circular history, where AppendCircular stores a block and
 * ExtractCircular reads it back by age, and as a linear buffer filled by Append. The input is a
 * ramp, so each value tells which frame it came from, and channel 1 is negated so that mixed-up
 * channels show. Read positions count back from the end of the history: -1 is the newest frame. A
 * last test checks AudioProcessor's smoothing coefficient.
 */
#include "zelaudiodsp/utility/DataTail.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiodsp/AudioProcessor.h"

namespace dsp {
namespace {

// Two channels of a ramp (channel 1 negated), starting at value first.
struct Ramp {
    std::vector<float> a, b;
    // These point into this object's own vectors, so a copied Ramp would still refer to the
    // source's samples.
    float* planes[2];
    Ramp(std::size_t n, float first) : a(n), b(n)
    {
        for (std::size_t i = 0; i < n; ++i) a[i] = first + static_cast<float>(i), b[i] = -a[i];
        planes[0] = a.data(), planes[1] = b.data();
    }
};

TEST(DataTail, DelaysThroughTheHistoryAcrossBlocks)
{
    // The stage-delay use: append a block, extract it again `delay` frames older, in pieces.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> size(1, 256);
    for (int delay : {0, 1, 44, 300}) {
        DataTail tail;
        tail.SetTailMode(2, 44100, 256, delay, true);
        EXPECT_EQ(tail.GetDelay(), delay);
        EXPECT_EQ(tail.GetCapacity(), 256 + delay);
        float next = 1.0f;
        std::vector<float> out0, out1;
        while (out0.size() < 4000) {
            const int n = size(random);
            Ramp in(static_cast<std::size_t>(n), next);
            next += static_cast<float>(n);
            tail.AppendCircular(in.planes, n, 0);
            std::vector<float> o0(static_cast<std::size_t>(n)), o1(o0.size());
            float* outs[2] = {o0.data(), o1.data()};
            // The block is already appended, so reading starts delay + n frames back. With delay
            // 44 and n 100, base is -144 and the last frame read is -45, 44 older than the newest.
            const int base = -(delay + n);
            const int half = n / 2;
            // Two reads must join without a seam: the second moves both the history position and
            // the output offset by half. For n = 1 the first read is empty.
            tail.ExtractCircular(outs, half, base, 0, ~0u);
            tail.ExtractCircular(outs, n - half, base + half, half, ~0u);
            out0.insert(out0.end(), o0.begin(), o0.end());
            out1.insert(out1.end(), o1.begin(), o1.end());
        }
        for (std::size_t i = 0; i < out0.size(); ++i) {
            const float expected = i < static_cast<std::size_t>(delay) ? 0.0f : static_cast<float>(i + 1 - static_cast<std::size_t>(delay));
            ASSERT_EQ(out0[i], expected) << delay << " at " << i;
            ASSERT_EQ(out1[i], -expected) << delay << " at " << i;
        }
    }
}

TEST(DataTail, ReadsOutsideTheHistoryAsZeroAndHonoursTheChannelMask)
{
    DataTail tail;
    tail.SetTailMode(2, 48000, 4, 2, true);  // 6 frames of history
    Ramp in(10, 1.0f);                       // more than the capacity: keeps 5..10
    tail.AppendCircular(in.planes, 10, 0);
    std::vector<float> o0(9, 7.0f), o1(9, 7.0f);
    float* outs[2] = {o0.data(), o1.data()};
    tail.ExtractCircular(outs, 9, -8, 0, 1u);  // ages 8 .. 0: two too old, the last not written
    EXPECT_EQ(o0, (std::vector<float>{0, 0, 5, 6, 7, 8, 9, 10, 0}));
    EXPECT_EQ(o1, std::vector<float>(9, 7.0f));  // not selected
    // Positions 2 to 4 lie after the newest frame. The buffer held 7 before, so zeros prove that
    // they were written.
    tail.ExtractCircular(outs, 3, 2, 0, ~0u);    // entirely in the future
    EXPECT_EQ(o1[0], 0.0f);
    EXPECT_EQ(o1[2], 0.0f);
}

TEST(DataTail, LinearAppendFillAndBlockLengthChangeKeepTheTail)
{
    DataTail tail;
    tail.SetTailMode(2, 0, 8, 0, true);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tail.GetChannel(c)) % DataTail::kAlignment, 0u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(tail[c][i], 0.0f);
    }
    Ramp in(6, 1.0f);
    EXPECT_EQ(tail.Append(in.planes, 4, 2), 4);   // 3 4 5 6
    EXPECT_EQ(tail.Append(in.planes, 6, 0), 4);   // room for 4 more: 1 2 3 4
    EXPECT_EQ(tail.GetFill(), 8);
    // Frame 4 of channel 1 is the first frame of the second append, the ramp's 1 negated.
    EXPECT_EQ(tail.GetChannels()[1][4], -1.0f);
    tail.ResetToVal(0.5f);
    EXPECT_EQ(tail[0][7], 0.5f);

    // History 1..8 in the ring; growing keeps it and the newest frame stays newest.
    tail.SetTailMode(2, 0, 8, 0, true);
    Ramp ring(8, 1.0f);
    tail.AppendCircular(ring.planes, 8, 0);
    tail.SetBlockLength(16);
    EXPECT_EQ(tail.GetCapacity(), 16);
    std::vector<float> o0(3), o1(3);
    float* outs[2] = {o0.data(), o1.data()};
    tail.ExtractCircular(outs, 3, -3, 0, ~0u);
    EXPECT_EQ(o0, (std::vector<float>{6, 7, 8}));
    tail.SetBlockLength(2);  // shrinking keeps the newest two
    tail.ExtractCircular(outs, 3, -3, 0, ~0u);
    // Three frames are asked for but two remain, so the oldest reads as zero.
    EXPECT_EQ(o0, (std::vector<float>{0, 7, 8}));

    DataTail copy(tail);
    // The copy must own its storage; otherwise resetting the original below would clear it too.
    EXPECT_NE(copy.GetChannel(0), tail.GetChannel(0));
    copy.ExtractCircular(outs, 2, -2, 0, ~0u);
    // Just two frames are extracted; the third value is left from the read before.
    EXPECT_EQ(o1, (std::vector<float>{-7, -8, -8}));
    tail.Reset();
    tail.ExtractCircular(outs, 2, -2, 0, ~0u);
    EXPECT_EQ(o0[0], 0.0f);
    EXPECT_EQ(o0[1], 0.0f);

    DataTail empty;  // no channels, no frames: every call is a no-op
    empty.AppendCircular(in.planes, 4, 0);
    empty.ExtractCircular(outs, 2, -2, 0, ~0u);
    EXPECT_EQ(empty.Append(in.planes, 4, 0), 0);
}

TEST(AudioProcessor, TimeToIirAGivesTheTimeConstant)
{
    // After `seconds` of a unit step the smoother reaches 1 - 1/e.
    for (float rate : {8000.0f, 44100.0f, 192000.0f}) {
        const float a = AudioProcessor::TimeToIirA(0.15f, rate);
        double p = 0.0;
        const int n = static_cast<int>(std::lround(0.15 * rate));
        // A one-pole smoother moving toward 1: after n steps p is 1 - (1 - a)^n, which should be
        // near 0.632 once n covers 0.15 s, 1200 steps at 8 kHz.
        for (int i = 0; i < n; ++i) p += (1.0 - p) * a;
        EXPECT_NEAR(p, 1.0 - std::exp(-1.0), 1e-3) << rate;
    }
    // An unusable time or rate gives a coefficient of 1, which makes such a smoother follow its
    // input at once instead of spreading NaN.
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_EQ(AudioProcessor::TimeToIirA(bad, 44100.0f), 1.0f);
        EXPECT_EQ(AudioProcessor::TimeToIirA(0.1f, bad), 1.0f);
    }
}

}  // namespace
}  // namespace dsp
