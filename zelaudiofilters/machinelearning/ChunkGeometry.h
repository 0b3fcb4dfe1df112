#pragma once
// The description of an audio model that consumes overlapping chunks, and the frame arithmetic
// of a request: which input frames it reads and which output frames it answers.
#include <cstdint>

#include "zelcore/immutablestring.h"
#include "zelcore/valuerange.h"

namespace zelaudiofilters::machinelearning {

using zel::utility::ImmutableString;
using zel::utility::value_range;

struct AudioModelConfiguration {
    ImmutableString mInputFeatureName;   // model input that receives each chunk
    std::int32_t mInputSampleRate = 0;   // Hz, of the audio the model consumes
    ImmutableString mOutputFeatureName;  // model output that is read back
    std::int32_t mOutputSampleRate = 0;  // Hz, of the audio the model produces
    std::int64_t mChunkSize = 0;         // N: frames read per chunk, at the input rate
    std::int64_t mPadding = 0;           // P: context frames at each end, read but not kept
    std::int64_t mOverlap = 0;           // O: frames by which consecutive kept cores overlap
};

// The frames that processing the frames range reads, in the same timeline: from the read
// window of the earliest chunk whose core holds the first frame to that of the latest chunk
// whose core holds the last frame.
value_range<std::int64_t> GetReadCallbackRange(const value_range<std::int64_t>& range, std::int64_t chunkSize,
                                               std::int64_t padding, std::int64_t overlap);

// A request rebased for the pipeline, whose chunk 0 is the caller's first chunk.
struct ChunkRequest {
    std::int64_t readStart = 0;      // first frame read, in the caller's timeline
    std::int64_t readEnd = 0;        // one past the last frame read
    std::int64_t relativeStart = 0;  // s: first requested frame in the concatenated cores
    std::int64_t relativeEnd = 0;    // e: frames the chunk reader is given
    float ratio = 1.0f;              // output rate / input rate, single precision
    std::int64_t outChunkSize = 0;   // N' = trunc(N r)
    std::int64_t outPadding = 0;     // P' = trunc(P r)
    std::int64_t outOverlap = 0;     // O' = trunc(O r)
    std::int64_t outStart = 0;       // trunc(s r): requested output frames [outStart, outEnd)
    std::int64_t outEnd = 0;         // trunc(e r)
};

// The rebased request for range under configuration. The output-rate products are formed in
// single precision and truncated toward zero.
ChunkRequest GetChunkRequest(const AudioModelConfiguration& configuration, const value_range<std::int64_t>& range);

// trunc(value * ratio) with the product in single precision.
std::int64_t ScaleFrames(std::int64_t value, float ratio);

}  // namespace zelaudiofilters::machinelearning
