/*
 * Maps a requested frame range to the input frames to read and the output frames to answer.
 * GetChunkRequest widens the range to whole chunks through GetReadCallbackRange, rebases it on the
 * first chunk's core, then carries sizes and bounds to the output rate with ScaleFrames. It keeps
 * no state.
 */
#include "zelaudiofilters/machinelearning/ChunkGeometry.h"

#include <cmath>
#include <limits>

#include "zelaudiodsp/ml/Chunking.h"

namespace zelaudiofilters::machinelearning {

value_range<std::int64_t> GetReadCallbackRange(const value_range<std::int64_t>& range, std::int64_t chunkSize,
                                               std::int64_t padding, std::int64_t overlap)
{
    const auto first = dsp::GetChunksContaining(range.GetMin(), chunkSize, padding, overlap).GetMin();
    // The maximum is exclusive, so the last frame looked up is one below it: 999 for [0, 1000).
    const auto last = dsp::GetChunksContaining(range.GetMax() - 1, chunkSize, padding, overlap).GetMax();
    return {dsp::GetChunkRange(first, chunkSize, padding, overlap).GetMin(),
            dsp::GetChunkRange(last, chunkSize, padding, overlap).GetMax()};
}

std::int64_t ScaleFrames(std::int64_t value, float ratio)
{
    const float product = static_cast<float>(value) * ratio;
    // Out-of-range products (a broken configuration) are held at the int64 limits.
    if (!(product > -9.2e18f)) return product != product ? 0 : std::numeric_limits<std::int64_t>::min();
    // 9.2e18 lies just under 2^63, so the cast below stays in range. NaN never gets here, because
    // the negated test above catches it.
    if (!(product < 9.2e18f)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(product);
}

ChunkRequest GetChunkRequest(const AudioModelConfiguration& c, const value_range<std::int64_t>& range)
{
    ChunkRequest q;
    const auto read = GetReadCallbackRange(range, c.mChunkSize, c.mPadding, c.mOverlap);
    q.readStart = read.GetMin();
    q.readEnd = read.GetMax();
    // The read starts one padding before the first core, so that is subtracted too: start 1000,
    // readStart 700 and padding 100 give 200.
    q.relativeStart = range.GetMin() - q.readStart - c.mPadding;
    q.relativeEnd = range.GetMax() - q.readStart - c.mPadding;
    q.ratio = c.mInputSampleRate != 0
                  ? static_cast<float>(c.mOutputSampleRate) / static_cast<float>(c.mInputSampleRate)
                  : 1.0f;
    q.outChunkSize = ScaleFrames(c.mChunkSize, q.ratio);
    q.outPadding = ScaleFrames(c.mPadding, q.ratio);
    q.outOverlap = ScaleFrames(c.mOverlap, q.ratio);
    q.outStart = ScaleFrames(q.relativeStart, q.ratio);
    q.outEnd = ScaleFrames(q.relativeEnd, q.ratio);
    return q;
}

}  // namespace zelaudiofilters::machinelearning
