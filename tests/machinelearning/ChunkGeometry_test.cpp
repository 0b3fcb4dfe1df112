/*
 * Checks the arithmetic that cuts audio into overlapping chunks against results worked out by
 * hand. A chunk of N frames loses P frames of padding at both ends, which leaves a core of L = N -
 * 2P; cores start every H = L - O frames, so chunk k reads [kH - P, kH - P + N). The tests go from
 * the chunks that hold one position, to the input range a request has to read, to the same request
 * scaled to the model's output rate. Ranges of frames are half-open, while ranges of chunk indices
 * include their last chunk.
 */
#include "zelaudiofilters/machinelearning/ChunkGeometry.h"

#include <gtest/gtest.h>

#include "zelaudiodsp/ml/Chunking.h"

using namespace zelaudiofilters::machinelearning;
using Range = value_range<std::int64_t>;

TEST(ChunkGeometry, ReadRangesOfRequests)
{
    // Each answer runs from the start of the first chunk that holds the request's first frame to
    // the end of the last chunk that holds its last frame. With P 2, O 3 and request [5, 13), H is
    // 3: frame 5 is first held by chunk 0, which starts at -2, and frame 12 is last held by chunk
    // 4, which covers [10, 20), so the answer is [-2, 20). A negative start is expected, since the
    // padding of chunk 0 lies before the audio.
    struct Row {
        std::int64_t padding, overlap;
        Range request, answer;
    };
    // N = 10 throughout.
    const Row rows[] = {
        {0, 0, {19, 31}, {10, 40}}, {0, 0, {10, 40}, {10, 40}}, {0, 0, {0, 10}, {0, 10}},
        {2, 0, {11, 21}, {4, 26}},  {2, 0, {6, 24}, {4, 26}},   {2, 0, {0, 6}, {-2, 8}},
        {0, 4, {9, 25}, {0, 34}},   {0, 4, {6, 28}, {0, 34}},   {0, 4, {0, 10}, {0, 16}},
        {2, 3, {5, 13}, {-2, 20}},  {2, 3, {3, 15}, {-2, 20}},  {2, 3, {0, 6}, {-2, 11}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "P " << row.padding << " O " << row.overlap << " request ["
                                        << row.request.GetMin() << ", " << row.request.GetMax() << ")");
        const auto answer = GetReadCallbackRange(row.request, 10, row.padding, row.overlap);
        EXPECT_EQ(answer.GetMin(), row.answer.GetMin());
        EXPECT_EQ(answer.GetMax(), row.answer.GetMax());
    }
    // The speech model's geometry: the first 16000 frames need chunks 0 and 1.
    EXPECT_EQ(GetReadCallbackRange({0, 16000}, 16000, 2048, 1024), (Range{-2048, 24832}));
}

TEST(ChunkGeometry, ChunksContainingAPositionAndChunkWindows)
{
    // N 10, P 2, O 3: L 6, H 3; cores [0,6), [3,9), [6,12) ...
    struct Row {
        std::int64_t position;
        std::uint32_t first, last;
    };
    // The rows sit on both sides of the core edges: frame 2 is in chunk 0 alone, frame 3 also
    // opens chunk 1, and frame 6 has left chunk 0 and opens chunk 2.
    const Row rows[] = {{0, 0, 0}, {2, 0, 0}, {3, 0, 1}, {5, 0, 1}, {6, 1, 2}, {8, 1, 2}, {9, 2, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.position);
        const auto chunks = dsp::GetChunksContaining(row.position, 10, 2, 3);
        EXPECT_EQ(chunks.GetMin(), row.first);
        EXPECT_EQ(chunks.GetMax(), row.last);
    }
    EXPECT_EQ(dsp::GetChunkRange(0, 10, 2, 3), (value_range<std::int64_t>{-2, 8}));
    // Chunk 5 has its core at 5 * 3 = 15 and reads from 15 - 2 = 13.
    EXPECT_EQ(dsp::GetChunkRange(5, 10, 2, 3), (value_range<std::int64_t>{13, 23}));
    EXPECT_EQ(dsp::GetChunkRange(1, 16000, 2048, 1024), (value_range<std::int64_t>{10880 - 2048, 10880 - 2048 + 16000}));
    // Geometry without a positive hop answers no chunks rather than dividing by zero.
    EXPECT_EQ(dsp::GetChunksContaining(5, 10, 5, 0), (value_range<std::uint32_t>{0, 0}));
}

TEST(ChunkGeometry, RebasedRequestsAndOutputRateFrames)
{
    AudioModelConfiguration c{ImmutableString(), 16000, ImmutableString(), 48000, 10, 2, 3};
    struct Row {
        Range request;
        std::int64_t readStart, readEnd, s, e, outStart, outEnd;
    };
    // For request [7, 16) the chunks are 1 to 5, so the read covers [1, 23). Relative positions
    // count from the first chunk's core at 3, giving 4 and 13, and the output positions are those
    // times 48000 / 16000 = 3, giving 12 and 39.
    const Row rows[] = {
        {{7, 16}, 1, 23, 4, 13, 12, 39},
        {{0, 20}, -2, 26, 0, 20, 0, 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.GetMin());
        const auto q = GetChunkRequest(c, row.request);
        EXPECT_EQ(q.readStart, row.readStart);
        EXPECT_EQ(q.readEnd, row.readEnd);
        EXPECT_EQ(q.relativeStart, row.s);
        EXPECT_EQ(q.relativeEnd, row.e);
        EXPECT_EQ(q.outStart, row.outStart);
        EXPECT_EQ(q.outEnd, row.outEnd);
        EXPECT_EQ(q.outChunkSize, 30);
        EXPECT_EQ(q.outPadding, 6);
        EXPECT_EQ(q.outOverlap, 9);
    }
    const AudioModelConfiguration speech{ImmutableString(), 16000, ImmutableString(), 48000, 16000, 2048, 1024};
    const auto q = GetChunkRequest(speech, {0, 16000});
    // The hop at the output rate has to be three times the input hop of 16000 - 2 * 2048 - 1024 =
    // 10880, or successive chunks would drift apart.
    EXPECT_EQ(q.outChunkSize - 2 * q.outPadding - q.outOverlap, 32640);
    EXPECT_EQ(q.outEnd, 48000);
    // Products are formed in single precision: past 2^24 they are rounded before truncation.
    EXPECT_EQ(ScaleFrames(16777217, 1.0f), 16777216);
    // 7 * 2.75625 is 19.29, and the fraction is dropped.
    EXPECT_EQ(ScaleFrames(7, 44100.0f / 16000.0f), 19);
}
